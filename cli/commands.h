// Subcommands of quillon-cli. Each takes the arguments after its name (UTF-8) and
// returns the process exit code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dialogs.h"
#include "platform/result.h"

namespace quillon::mGetJson {
struct Settings;
}
namespace quillon::lookup {
struct Failure;
}
namespace quillon::settings {
struct Loaded;
struct Settings;
}  // namespace quillon::settings

namespace quillon::cli {

using Args = std::vector<std::string>;

// Exit code for a usage or input error, and for settings that cannot be used.
inline constexpr int kExitUsage = 2;

// Each command gets the settings read at start.
int JsonCommand(const Args& args, const settings::Settings& settings);
int RecordsCommand(const Args& args, const settings::Settings& settings);
int ScriptCommand(const Args& args, const settings::Settings& settings);
int DecodeCommand(const Args& args, const settings::Settings& settings);
int KindCommand(const Args& args, const settings::Settings& settings);
int Base64EncodeCommand(const Args& args, const settings::Settings& settings);
int Base64DecodeCommand(const Args& args, const settings::Settings& settings);
int FetchCommand(const Args& args, const settings::Settings& settings);
int LookupCommand(const Args& args, const settings::Settings& settings);
// config reports the settings' errors itself, after its table. download and downloads
// report them first, and take the settings' origins (whether aria2_rpc was set).
int ConfigCommand(const Args& args, const settings::Loaded& loaded);
int DownloadFilesCommand(const Args& args, const settings::Loaded& loaded);
int DownloadsCommand(const Args& args, const settings::Loaded& loaded);
// aria2 reports the settings' errors first, and takes where aria2_rpc came from.
int Aria2Command(const Args& args, const settings::Loaded& loaded);

// Writes each settings error ("quillon-cli: ERROR") and warning ("quillon-cli:
// warning: WARNING") to standard error; false when there was an error.
bool ReportSettingsProblems(const settings::Loaded& loaded);

// Reads a whole file, or standard input for "-" or no name; false with a message
// on standard error when it cannot, or when the input passes maxBytes
// (max_input_bytes).
bool ReadInput(const Args& args, std::size_t index, std::string& out, std::uint64_t maxBytes);

// Writes UTF-8 bytes to a standard stream as they are.
void WriteOut(const std::string& utf8);
void WriteErr(const std::string& utf8);

// Text that came from a server or a file, as UTF-8 safe to show on a terminal:
// control characters (C0 but tab, and line feed where kept; DEL; C1) become visible
// escapes (\n, \r, \xHH, \u0085), so that the text can neither forge lines nor
// send terminal control sequences.
std::string TerminalSafe(std::u16string_view text, bool keepLineFeeds = false);

// A message box as the command line shows it: one line "TITLE: TEXT" on standard
// error, its control characters (line breaks included) shown as escapes.
void WriteBox(std::u16string_view text, std::u16string_view title);

// The boxes the service client itself shows (start-up failure, certificate) as
// WriteBox lines, installed as the process-wide dialogs while the object lives; an
// input box answers cancelled.
class BoxLines final : public Dialogs {
public:
    BoxLines() { SetCurrentDialogs(this); }
    ~BoxLines() override { SetCurrentDialogs(nullptr); }
    BoxLines(const BoxLines&) = delete;
    BoxLines& operator=(const BoxLines&) = delete;

    void MsgBox(std::u16string_view text, std::u16string_view caption, MsgBoxIcon) override {
        WriteBox(text, caption);
    }
    std::optional<std::u16string> InputBox(std::u16string_view, std::u16string_view,
                                           std::u16string_view) override {
        return std::nullopt;
    }
};

// When the ANSI code page cannot hold a character of the text, says so on standard
// error, naming the first such character and what the text is, and returns true.
bool RefuseUnrepresentable(std::u16string_view text, std::string_view what);

// What a pickup code or share link led to, looked up as `lookup` does (lookup::LookUp).
struct FoundFile {
    std::u16string input;
    std::u16string code;  // after normalising
    std::u16string fileName;
    std::u16string sha1;
    std::u16string links[3];  // telecom, netcom, backup; empty when the reply has none
};

// The file, or why nothing was found (UTF-8, may quote the service): Invalid for a code
// that cannot be asked about, Transport when no reply came or it could not be read, Rpc
// when the service refused the code. Needs no session of the window's; the
// certificate box goes to standard error.
Result<FoundFile> LookUpFile(std::u16string_view input, const mGetJson::Settings& request);

// The box a failed lookup shows beside its reason (an untrusted certificate), as a
// WriteBox line.
void WriteLookupBoxes(const lookup::Failure& failure);

}  // namespace quillon::cli
