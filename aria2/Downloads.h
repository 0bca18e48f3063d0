// Where Quillon's downloads go and which aria2 takes them: the settings, and the
// aria2 to use (the configured one alone when aria2_rpc is set, else the one at the
// default address when it is the user's, else Quillon's private one).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "aria2/Aria2Client.h"

#include "settings/Settings.h"

namespace quillon::aria2 {

struct DownloadSettings {
    // aria2_rpc (the form http://token:SECRET@host:port/jsonrpc carries the secret) and
    // aria2_secret (it wins over one in the address; "token:SECRET" there is SECRET).
    Endpoint endpoint;
    // aria2_rpc was set in the settings file or the environment: that aria2 alone takes
    // the downloads, and Quillon never starts its own.
    bool rpcConfigured = false;
    // Where the secret came from, for messages: "aria2_secret in FILE",
    // "QUILLON_ARIA2_SECRET", "aria2_rpc in FILE" (its token: part) or
    // "QUILLON_ARIA2_RPC"; only the key when the origins are unknown; empty without one.
    std::string secretOrigin;
    // The settings file, for the message that says where a secret goes; empty when the
    // origins are unknown.
    std::string settingsFile;
    // download_dir; by default the user's XDG download folder, else ~/Downloads.
    std::string downloadDir;
    // Where Quillon's private aria2 is recorded: $XDG_RUNTIME_DIR/quillon, else a
    // per-user folder under /tmp.
    std::string runtimeDir;
    // Where the private aria2 keeps its session: $XDG_STATE_HOME/quillon, else
    // ~/.local/state/quillon.
    std::string stateDir;
    // The aria2c program on PATH; empty when there is none.
    std::string aria2c;
    // connections_per_site, min_split_size (bytes), renewals: how aria2 splits one
    // download and how many times its links are renewed.
    int connectionsPerSite = 2;
    std::uint64_t minSplitSize = std::uint64_t{1} << 20;
    int renewals = 5;
    // history_file: the record of Quillon's downloads.
    std::string historyFile;
    // aria2_remote: whether the aria2 at aria2_rpc is on another machine.
    enum class Remote { Auto, Yes, No };
    Remote remote = Remote::Auto;
    // remote_dir: where a remote aria2 saves; empty: its own "dir".
    std::string remoteDir;
    // path_map: a remote aria2's folder as this machine sees it; none when its remote
    // folder is empty.
    settings::PathMap pathMap;
};

// Whether the aria2 at that endpoint is on another machine: never Quillon's private
// one; otherwise aria2_remote, and for "auto" whether the address's host is another
// machine (IsRemoteHost).
bool IsRemoteAria2(const DownloadSettings& settings, const Endpoint& endpoint);

// The download settings of Quillon's settings object; aria2c is looked for on its PATH.
// Without the origins aria2_rpc counts as not configured.
DownloadSettings DownloadSettingsFrom(const settings::Settings& all);
// The same, with where aria2_rpc and the secret came from.
DownloadSettings DownloadSettingsFrom(const settings::Loaded& loaded);

// The aria2 to hand downloads to. When aria2_rpc is configured, that aria2 alone: a
// failure when it does not answer ("aria2 at ADDRESS does not answer: WHY"), refuses
// the secret ("aria2 refused the secret (ORIGIN)", "aria2 wants a secret (aria2_secret
// in FILE)"; Failure::Rpc) or is another user's listener (Failure::Untrusted).
// Otherwise the aria2 at the default address when it is the user's and answers, else
// a private aria2 that Quillon started earlier and that still answers, or one it
// starts now when aria2c is installed (this process is then registered as its user,
// see ReleasePrivateAria2). A failure says why in its message.
Result<Client> FindOrStartAria2(const DownloadSettings& settings);

// What to say when the configured aria2 answers "Unauthorized": "aria2 refused the
// secret (ORIGIN)", or "aria2 wants a secret (aria2_secret in FILE)" without one.
std::string SecretRefusal(const DownloadSettings& settings);

// Whose failure a failed FindOrStartAria2 is, for the fronts' words.
enum class Aria2Trouble {
    None,
    NoAria2,    // none answers and Quillon's own cannot be had: "install aria2"
    UsersAria2  // the user's aria2 (configured, or at the default address) failed
};
Aria2Trouble TroubleOf(const DownloadSettings& settings, const Result<Client>& found);

// Where a file name's extension starts: its last dot, when that is not the first
// character and leaves at most 32 bytes; the name's size when it has none.
std::size_t ExtensionStart(std::string_view name);

// The name in at most `most` bytes (most > 32): the part before the extension cut at a
// character boundary, the extension kept.
std::string FitFileName(const std::string& name, std::size_t most);

// A file name from a reply made safe to save under in the download folder: no path
// separators ("/" and "\\" become "_"), no control characters, no leading dots or
// spaces, at most 255 bytes (the extension kept); "download" when nothing is left.
std::string SafeFileName(std::u16string_view name);

// Whether the text is a SHA-1 value: 40 hexadecimal digits, either case.
bool IsSha1Text(std::string_view text);

// The aria2 options of one download Quillon adds: the User-Agent of Quillon's own
// request (msInet::kAgent), "out" when a file name is given, "checksum" sha-1 when
// sha1 is 40 hexadecimal digits, "referer" when one is given.
Options DownloadOptions(const std::string& fileName, const std::string& sha1,
                        const std::string& referer);

}  // namespace quillon::aria2
