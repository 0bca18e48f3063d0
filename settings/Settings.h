// Quillon's settings: one object read once at start from the built-in defaults, then
// the settings file ($XDG_CONFIG_HOME/quillon/quillon.conf), then the environment.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::settings {

struct Settings {
    // The service
    std::string apiHost = "115.com";
    std::uint16_t apiPort = 80;
    std::string checksum = "Q7x3K9m";
    std::string credential = "qln_user01";  // never logged or shown
    std::uint32_t timeoutMs = 60000;        // connect, and each wait for data
    std::uint32_t deadlineMs = 120000;      // one whole request
    std::uint64_t maxReplyBytes = std::uint64_t{64} << 20;
    // quillon-cli's bounds
    std::uint64_t maxInputBytes = std::uint64_t{1} << 30;
    std::uint64_t maxDocumentChars = std::uint64_t{1} << 30;
    // The desktop
    std::string codepage = "CP936";
    std::string browser = "xdg-open";
    std::string forumUrl = "http://www.dravonel.com/bbs/";
    // Downloads
    std::string aria2Rpc = "http://127.0.0.1:6800/jsonrpc";
    std::string aria2Secret;  // none
    // How long a followed download may go without an answer from aria2 before Quillon
    // stops following it (aria2 keeps it).
    std::uint32_t aria2WaitMs = 120000;
    std::string downloadDir;  // Load's default: the XDG download folder, else ~/Downloads
    // aria2's split of one download: connections to each site, the smallest piece one
    // connection takes (bytes), and how many times a download's links are renewed.
    std::uint32_t connectionsPerSite = 2;
    std::uint64_t minSplitSize = std::uint64_t{1} << 20;
    std::uint32_t renewals = 5;
    // Load's default: $XDG_DATA_HOME/quillon/downloads.sqlite, else under ~/.local/share.
    std::string historyFile;
    // A desktop notice when a download completes or fails.
    bool notifications = true;
    // An aria2 on another machine: "auto" (when aria2_rpc's host is neither a loopback
    // address nor this machine's name), "yes" or "no".
    std::string aria2Remote = "auto";
    // Where a remote aria2 saves Quillon's downloads; empty: aria2's own "dir".
    std::string remoteDir;
    // "REMOTE_PREFIX = LOCAL_PREFIX": a remote aria2's folder as it is seen here (a NAS
    // share mounted on this machine); empty: none.
    std::string pathMap;
    // The certificate authorities that an https aria2_rpc's certificate is checked
    // against; empty: the system's.
    std::string aria2CaFile;

    // Not settings of their own: the places the environment names, for the parts that
    // keep files there or look for programs. Empty when unset.
    std::string home;  // HOME (else the user's entry in the password database)
    // The XDG folders only when they are absolute paths, as the XDG base directories say.
    std::string runtimeDir;  // XDG_RUNTIME_DIR
    std::string stateHome;   // XDG_STATE_HOME
    std::string dataHome;    // XDG_DATA_HOME
    std::string path;        // PATH
};

// The environment as a lookup from name to value; the programs build it from their
// own environment, tests give their own.
using Environment = std::map<std::string, std::string, std::less<>>;

// The environment block of a program ("NAME=value" entries up to a null pointer); the
// first entry of a name counts, as in the C library's own lookup.
Environment EnvironmentFrom(const char* const* block);

enum class Source { Default, File, Environment };

// Where a setting's value came from: its line in the settings file, or its variable.
struct Origin {
    Source source = Source::Default;
    int line = 0;
};

inline constexpr std::size_t kSettingCount = 25;

// The most errors Load keeps word for word; the rest are only counted. The window and
// quillon-cli show these and then the count.
inline constexpr std::size_t kErrorsKept = 20;

struct Loaded {
    Settings settings;
    std::string file;  // the settings file looked for
    bool fileFound = false;
    // One line each: "FILE:LINE: KEY: why", "FILE:LINE: why", "VARIABLE: why". A bad
    // setting keeps what it had before (the default, or the file's good value). The
    // first kErrorsKept errors; errorsLeftOut counts the ones after them.
    std::vector<std::string> errors;
    std::size_t errorsLeftOut = 0;
    // Advice that does not stop anything: a settings file with secrets others can read,
    // an unknown key or QUILLON_ variable ("FILE:LINE: unknown setting \"KEY\", ignored;
    // did you mean KEY?"), a key set on more than one line. The first kErrorsKept;
    // warningsLeftOut counts the ones after them.
    std::vector<std::string> warnings;
    std::size_t warningsLeftOut = 0;
    std::array<Origin, kSettingCount> origins{};  // in the order of Describe
};

// Where the setting of that key ("aria2_rpc") came from; Default for a key there is none of.
Origin OriginOf(const Loaded& loaded, std::string_view key);

// Reads the settings: the defaults, then the file, then the environment, which wins;
// an empty variable counts as unset. Every error is collected. In the file a "#" or
// ";" after a blank starts a comment; of a key set on several lines the last valid one
// counts.
Loaded Load(const Environment& environment);

// One setting as `quillon-cli config` shows it.
struct Shown {
    std::string key;       // "api_port"
    std::string variable;  // "QUILLON_API_PORT"
    std::string value;     // secrets as "********"; "(unset)" for an empty one
    std::string from;      // "default", "FILE:LINE" or the variable's name
};

// Every setting in a fixed order, with its effective value and where it came from.
std::vector<Shown> Describe(const Loaded& loaded);

// Where the user part of an address lies ("token:SECRET" in
// "http://token:SECRET@host:6800/jsonrpc"). It starts after "scheme://" (at the start
// of a text without a scheme). aria2's "token:SECRET" ends at the last "@" of the
// whole text, as its secret may hold any character ("/", "@", ":" too); any other user
// part ends at the last "@" before the first "/", "?" or "#". MaskAddress and the aria2
// client's address parser both go by this, so what one masks the other takes out.
struct UserPart {
    static constexpr std::size_t npos = std::string_view::npos;
    std::size_t begin = 0;
    std::size_t end = npos;       // the "@" that ends it; npos when there is none
    std::size_t password = npos;  // just after its first ":"; npos when it has none
    bool token = false;           // it is aria2's "token:SECRET" (any case of "token")
    bool found() const { return end != npos; }
};
UserPart FindUserPart(std::string_view address);

// The SECRET of aria2's "token:SECRET" (any case of "token"); nothing for a text that
// does not begin so. The address's user part and the aria2_secret setting both go by it.
std::optional<std::string_view> TokenSecret(std::string_view text);

// An address with the password of its user part (the secret of "token:SECRET@") as
// "********".
std::string MaskAddress(std::string_view address);

// An absolute path on aria2's machine: "/..." or, for an aria2 on Windows, "C:\\..." or
// "C:/...".
bool IsRemoteAbsolute(std::string_view path);

// path_map's two folders: a remote aria2's folder and the same folder as this machine
// sees it. Parsed from "REMOTE = LOCAL" (the first " = ", else the first "="), "~" in
// LOCAL expanded, trailing slashes dropped; nothing unless both are absolute.
struct PathMap {
    std::string remote;
    std::string local;
};
std::optional<PathMap> ParsePathMap(std::string_view text, const std::string& home = {});
// The remote path as this machine sees it through the map: LOCAL and what follows
// REMOTE, when the path is REMOTE or lies under it; nothing otherwise, and nothing for
// a path with a "." or ".." part or a control character, which could lead out of LOCAL.
std::optional<std::string> LocalPath(const PathMap& map, std::string_view remotePath);

// XDG_DOWNLOAD_DIR from the text of a user-dirs.dirs file, with $HOME expanded; empty
// when the file names none.
std::string XdgDownloadDir(std::string_view userDirs, const std::string& home);

}  // namespace quillon::settings
