// Where Quillon's downloads go and which aria2 takes them: the settings, and the
// aria2 to use (the configured one when it answers, else Quillon's private one).
#pragma once

#include <string>
#include <string_view>

#include "aria2/Aria2Client.h"

namespace quillon::settings {
struct Settings;
}

namespace quillon::aria2 {

struct DownloadSettings {
    // aria2_rpc (the form http://token:SECRET@host:port/jsonrpc carries the secret) and
    // aria2_secret (it wins over one in the address).
    Endpoint endpoint;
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
};

// The download settings of Quillon's settings object; aria2c is looked for on its PATH.
DownloadSettings DownloadSettingsFrom(const settings::Settings& all);

// The aria2 to hand downloads to: the configured one when it answers; otherwise a
// private aria2 that Quillon started earlier and that still answers, or one it starts
// now when aria2c is installed. A failure (no aria2 answers and none can be started)
// says why in its message.
Result<Client> FindOrStartAria2(const DownloadSettings& settings);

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
