// quillon-cli: the command-line front of Quillon's libraries. Arguments and
// standard streams are UTF-8.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "cli/commands.h"
#include "platform/codepage.h"
#include "platform/shell.h"
#include "platform/utf8.h"
#include "settings/Settings.h"

// The process environment, which Run hands to the settings loader so that the QUILLON_* variables
// are read from it.
extern char** environ;

namespace quillon::cli {

// Reads the argument at index as a file name, or reads standard input when that argument is
// missing or is "-". On success, out holds the whole input. When the input passes maxBytes, out is
// emptied and false is returned.
bool ReadInput(const Args& args, std::size_t index, std::string& out, std::uint64_t maxBytes) {
    const bool useStdin = args.size() <= index || args[index] == "-";
    const std::string name = useStdin ? "standard input" : args[index];
    std::FILE* f = useStdin ? stdin : std::fopen(name.c_str(), "rb");
    if (!f) {
        WriteErr("quillon-cli: cannot read " + name + ": " + std::strerror(errno) + "\n");
        return false;
    }
    const std::uint64_t limit = maxBytes;
    out.clear();
    // A file's size reserves the text once, instead of doubling it as it grows.
    struct stat info {};
    // Only a regular file with a positive size reserves space, since pipes and terminals give no
    // usable size. The reservation is capped at limit plus one, so a huge file does not reserve
    // memory beyond what could be kept.
    if (fstat(fileno(f), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        out.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), limit) + 1));
    char buf[65536];
    std::size_t n;
    bool tooLarge = false;
    // Invariant: out never holds more than limit bytes. With limit 100000 and 98304 bytes held,
    // the next 65536-byte chunk sets tooLarge, only 1696 bytes are appended, and the loop stops.
    while (!tooLarge && (n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        // Read no further than one byte past the bound: /dev/zero ends here too.
        tooLarge = out.size() + n > limit;
        out.append(buf, tooLarge ? static_cast<std::size_t>(limit - out.size()) : n);
    }
    // A read error counts only when the bound was not hit. errno is saved before fclose can change
    // it.
    const bool failed = !tooLarge && std::ferror(f);
    const int err = errno;
    // Standard input stays open; only a file this function opened is closed.
    if (!useStdin) std::fclose(f);
    if (tooLarge) {
        // The partial text is dropped and its memory released, so a refused input does not hold up
        // to limit bytes.
        out.clear();
        out.shrink_to_fit();
        WriteErr("quillon-cli: " + name + " is larger than " + std::to_string(limit) +
                 " bytes (QUILLON_MAX_INPUT_BYTES)\n");
        return false;
    }
    if (failed) {
        WriteErr("quillon-cli: cannot read " + name + ": " + std::strerror(err) + "\n");
        return false;
    }
    return true;
}

std::string TerminalSafe(std::u16string_view text, bool keepLineFeeds) {
    std::u16string shown;
    shown.reserve(text.size());
    for (char16_t c : text) {
        // Works on UTF-16 units. Tab always passes, and a line feed passes only with
        // keepLineFeeds. Every other C0 unit, DEL, every C1 unit and the bidirectional controls
        // are escaped.
        const bool control = (c < 0x20 && c != u'\t' && !(keepLineFeeds && c == u'\n')) ||
                             (c >= 0x7F && c <= 0x9F) || utf8::IsBidiControl(c);
        if (!control) {
            shown += c;
        } else if (c == u'\n') {
            shown += u"\\n";
        } else if (c == u'\r') {
            shown += u"\\r";
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, c <= 0x7F ? "\\x%02X" : "\\u%04X",
                          static_cast<unsigned>(c));
            shown.append(buf, buf + std::strlen(buf));
        }
    }
    return utf8::FromUtf16(shown);
}

// Title and text are both escaped, so a line break inside the text cannot split the box across
// lines.
void WriteBox(std::u16string_view text, std::u16string_view title) {
    WriteErr(TerminalSafe(title) + ": " + TerminalSafe(text) + "\n");
}

bool RefuseUnrepresentable(std::u16string_view text, std::string_view what) {
    const std::optional<std::size_t> at = codepage::FirstUnrepresentable(text);
    if (!at) return false;
    // A surrogate pair is one character; a lone surrogate is named by its code alone.
    char32_t c = text[*at];
    std::size_t units = 1;
    // A high surrogate followed by a low one is combined into one code point. D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = U+1F600, and both units are quoted.
    if (c >= 0xD800 && c <= 0xDBFF && *at + 1 < text.size() && text[*at + 1] >= 0xDC00 &&
        text[*at + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (text[*at + 1] - 0xDC00);
        units = 2;
    }
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    // Only a surrogate that could not be combined stays in the range D800 to DFFF. It is named by
    // its code alone, without a quoted form.
    const bool lone = c >= 0xD800 && c <= 0xDFFF;
    WriteErr("quillon-cli: " + std::string(what) + " holds " +
             (lone ? std::string() : "\"" + TerminalSafe(text.substr(*at, units)) + "\" ") + "(" +
             code + "), which the ANSI code page " + codepage::AnsiCodePage() + " cannot hold\n");
    return true;
}

// Bytes are written unconverted, with no newline added and no flush.
void WriteOut(const std::string& utf8) { std::fwrite(utf8.data(), 1, utf8.size(), stdout); }
void WriteErr(const std::string& utf8) { std::fwrite(utf8.data(), 1, utf8.size(), stderr); }

namespace {

// One row of the command table. In kCommands each entry sets exactly one of run and
// runWithProblems, and Run prefers runWithProblems when it is set.
struct Command {
    const char* name;
    int (*run)(const Args&, const settings::Settings&);
    const char* usage;
    const char* details;  // what `help NAME` adds below the usage
    // Instead of run, for a command that reports the settings' errors itself.
    int (*runWithProblems)(const Args&, const settings::Loaded&) = nullptr;
};

// Usage lists the commands in this order. It prefixes only a usage's first line with two spaces,
// so continuation lines carry their own indent.
const Command kCommands[] = {
    {"json", JsonCommand,
     "json [FILE]                 parse JSON (FILE or standard input), write it back",
     "Reads with the lenient reader (comments, parentheses, either quote, bare member\n"
     "names, missing commas) and writes the value back as JSON. Faults go to standard\n"
     "error. Exit 0 without faults, 1 with faults, 2 on a usage or input error (input\n"
     "beyond QUILLON_MAX_INPUT_BYTES included)."},
    {"records", RecordsCommand,
     "records DATABASE SQL        export the rows of an SQLite query as a records document\n"
     "  records --delimited TEXT    export \"|\"-separated records of \"~\"-separated name/value "
     "pairs",
     "The database is opened read-only; statements that would write are refused. A\n"
     "document longer than QUILLON_MAX_DOCUMENT_CHARS stops with an error. Exit 0 with\n"
     "the document (or null for no rows), 2 with a message on any error."},
    {"script", ScriptCommand,
     "script [FILE]               evaluate a JSON script (FILE or standard input), write its text",
     "Message boxes go to standard error as \"TITLE: MESSAGE\"; an input box reads one\n"
     "line of standard input. Exit 0 with the script's text, 1 when the script does not\n"
     "parse or fails, 2 on a usage or input error."},
    {"decode", DecodeCommand,
     "decode LINK                 write the URL behind a thunder/qqdl/Flashget/http/ftp link",
     "Exit 0 when the link was recognised and decoded; 1 for any other link, a payload\n"
     "that is empty or lacks its wrapper, or an empty address inside."},
    {"kind", KindCommand, "kind LINK                   write the scheme of a link",
     "Writes the scheme as written before \"://\", \"未知链接\" without one. Exit 0."},
    {"base64-encode", Base64EncodeCommand,
     "base64-encode TEXT          write the base64 of TEXT's ANSI bytes",
     "The ANSI code page is QUILLON_CODEPAGE (CP936 by default). Text it cannot hold is\n"
     "refused with exit 1, naming the first such character."},
    {"base64-decode", Base64DecodeCommand,
     "base64-decode TEXT          write the text of base64 TEXT (ANSI bytes)",
     "Lenient: padding optional, characters outside the alphabet tolerated. Exit 0."},
    {"fetch", FetchCommand,
     "fetch CODE                  write the service's reply for a pickup code (exit 1 when empty)",
     "Sends the window's one GET to QUILLON_API_HOST:QUILLON_API_PORT. Exit 0 with the\n"
     "reply's body; 1 with the reason on standard error when no reply came (refused, not\n"
     "resolved, timed out, too large, cut off, certificate refused, redirect refused) or\n"
     "the code holds a character the ANSI code page cannot hold."},
    {"lookup", LookupCommand,
     "lookup INPUT                look up a pickup code or share link as the fetch button does,\n"
     "                              log lines on standard output (exit 1 unless the boxes were "
     "filled)\n"
     "  lookup --json INPUT...      one JSON object a line per input: input, code, fileName, "
     "sha1,\n"
     "                              links {telecom, netcom, backup}, or error (exit 1 unless "
     "all found)",
     "Strips the share-page prefixes and spaces and runs the 读取 button's lookup. Exit\n"
     "0 when the result boxes were filled, 1 otherwise (with the reason when no reply\n"
     "came), 2 on a usage error."},
    {"download", nullptr,
     "download [--dir DIR] INPUT...\n"
     "                              download the files of pickup codes or share links with "
     "aria2,\n"
     "                              each SHA-1 checked (exit 1 unless every file completed; "
     "Ctrl-C\n"
     "                              pauses them, the same command again resumes them)",
     "Each file goes to aria2 with all its links as mirrors (connections_per_site\n"
     "connections to each site, pieces of min_split_size), its SHA-1 as the check.\n"
     "Files go to DIR or QUILLON_DOWNLOAD_DIR through the aria2 at QUILLON_ARIA2_RPC\n"
     "(secret QUILLON_ARIA2_SECRET) when that is set, else through a private aria2\n"
     "that Quillon starts. Links that die are renewed by asking the service again\n"
     "(at most `renewals` times); every download is kept in the history (see\n"
     "`downloads`), and the same code or SHA-1 goes on with its own download. A file\n"
     "already under the reply's name stays as it is: the download is then saved as\n"
     "NAME (1).EXT. A file that fails its check is removed. Each file's result is\n"
     "printed when it ends, and a table of all of them at the end. Exit 0 when every\n"
     "file completed, 1 when any failed, 2 on a usage error, 130 after Ctrl-C.",
     DownloadFilesCommand},
    {"downloads", nullptr,
     "downloads [--json]          list the download history, newest first\n"
     "  downloads pause|resume|retry|remove [--delete-file] ID...\n"
     "  downloads clear             act on downloads of the history; forget ended ones",
     "The history ($XDG_DATA_HOME/quillon/downloads.sqlite, setting history_file)\n"
     "holds every download Quillon handed to aria2, from the window or the command\n"
     "line. The list shows id, status, size, pickup code, path and reason; --json\n"
     "writes one object a line (id, code, name, path, status, sha1, size, bytes,\n"
     "renewals, reason, added, ended; times in seconds since 1970) in UTF-8. remove\n"
     "takes the download out of aria2; with --delete-file its file goes too, when it\n"
     "is still the file Quillon saved. clear forgets ended downloads; their files\n"
     "stay. Exit 0, 1 when an action failed, 2 on a usage error.",
     DownloadsCommand},
    {"aria2", nullptr,
     "aria2                       test the aria2 that downloads would use (never starts one)",
     "Prints one \"label: value\" line each about the aria2 that downloads would use:\n"
     "address (its secret as ********), which aria2 (configured in FILE or\n"
     "QUILLON_ARIA2_RPC, Quillon's private aria2, or the user's own at the default\n"
     "address), whether it answers, version, whether the secret is accepted, place\n"
     "(local or remote), dir, and its active, waiting and stopped downloads. When it\n"
     "cannot be used, why follows on standard error (connection refused, no answer in\n"
     "time, no aria2 at that path, secret refused, certificate not accepted). Without\n"
     "aria2_rpc and with no aria2 running it says so: Quillon's private aria2 is\n"
     "started by a download, not by this test. Exit 0 when the aria2 can be used, or\n"
     "none runs and aria2c is installed; 1 otherwise; 2 on a usage error.",
     Aria2Command},
    {"config", nullptr,
     "config                      show the settings file and every setting's value and source",
     "Prints the settings file read (\"settings file: FILE\", or \"settings file: none\n"
     "(FILE does not exist)\"), then one line a setting: KEY = VALUE (SOURCE), the\n"
     "source being \"default\", FILE:LINE or the environment variable. checksum,\n"
     "credential, aria2_secret and the secret in an aria2_rpc address show as ********;\n"
     "an empty one as (unset). Errors and warnings follow on standard error. Exit 0; 2\n"
     "when a setting cannot be used, or on a usage error.",
     ConfigCommand},
};

constexpr const char* kSettingsHelp =
    "\nsettings: the file ~/.config/quillon/quillon.conf ($XDG_CONFIG_HOME/quillon/\n"
    "quillon.conf), then QUILLON_* environment variables, which win; `quillon-cli config`\n"
    "shows them. A setting that cannot be used stops every command with exit 2.\n";

// Prints every command's usage, then the settings note. Run sends this to standard output when
// help is asked for, and to standard error on a mistake.
void Usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: quillon-cli COMMAND [ARGS]\n"
                 "       quillon-cli help COMMAND | COMMAND --help | --version\n\ncommands:\n");
    for (const auto& c : kCommands) std::fprintf(to, "  %s\n", c.usage);
    std::fputs(kSettingsHelp, to);
}

// Exact, case-sensitive match on the name; null for any name not in the table.
const Command* Find(const std::string& name) {
    for (const auto& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

// One command's usage and what it does.
void CommandHelp(const Command& c) {
    // Always writes to standard output, since it answers an explicit help request.
    std::fprintf(stdout, "usage: quillon-cli %s\n\n%s\n", c.usage, c.details);
}

}  // namespace
}  // namespace quillon::cli

namespace {

// The last word on a failure that no command caught: one line, exit 2, never an
// abort with a core.
[[noreturn]] void OnTerminate() {
    // The text stays "internal error" unless the exception is a bad_alloc or a length_error, which
    // are both reported as out of memory. It also stays when there is no current exception.
    const char* what = "internal error";
    try {
        // Rethrowing the current exception lets the catch clauses tell its type; when there is
        // none, nothing is thrown.
        if (const std::exception_ptr e = std::current_exception()) std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
        what = "out of memory";
    } catch (const std::length_error&) {
        what = "out of memory";
    } catch (...) {
    }
    std::fprintf(stderr, "quillon-cli: %s\n", what);
    // _Exit ends the process at once, without running destructors or atexit handlers.
    std::_Exit(quillon::cli::kExitUsage);
}

// Whether everything written to standard output reached it (a full disk, a closed
// pipe): flushed and closed here, so that a failure is reported, not lost.
bool OutputWritten() {
    // Standard output is flushed and then closed, so nothing may write to it after this. When the
    // flush fails, the message uses the flush's saved errno; otherwise it uses the errno left by
    // fclose.
    const bool ok = std::fflush(stdout) == 0 && !std::ferror(stdout);
    const int err = errno;
    const bool closed = std::fclose(stdout) == 0;
    if (ok && closed) return true;
    std::fprintf(stderr, "quillon-cli: cannot write the output: %s\n",
                 std::strerror(ok ? errno : err));
    return false;
}

// Settings are loaded, and the code page and browser opener set from them, before the command name
// is looked at. Their problems are reported only on the way to running a command, so --version and
// help never report them.
int Run(int argc, char** argv) {
    using namespace quillon::cli;
    // Read once, before anything else; only a command that runs is stopped by them.
    const quillon::settings::Loaded loaded =
        quillon::settings::Load(quillon::settings::EnvironmentFrom(environ));
    quillon::codepage::SetAnsiCodePage(loaded.settings.codepage);
    quillon::shell::SetBrowserOpener(loaded.settings.browser);
    if (argc < 2) {
        Usage(stderr);
        return kExitUsage;
    }
    std::string name = argv[1];
    if (name == "--version") {
        std::fprintf(stdout, "quillon-cli %s\n", QUILLON_VERSION);
        return 0;
    }
    // Only a lone "-h", "--help" or "help" prints the full list with exit 0. "help a b" keeps the
    // name "help", which Find does not know, so it ends in the unknown-command message.
    if ((name == "-h" || name == "--help" || name == "help") && argc == 2) {
        Usage(stdout);
        return 0;
    }
    // "help NAME" looks up NAME instead: "help json" prints json's help.
    if (name == "help" && argc == 3) name = argv[2];
    const Command* command = Find(name);
    // A command's help is shown for "help NAME", and for "NAME --help" or "NAME -h" given as the
    // only argument. "json --help x" runs json with those two arguments instead.
    if (command &&
        (std::string(argv[1]) == "help" ||
         (argc == 3 && (std::string(argv[2]) == "--help" || std::string(argv[2]) == "-h")))) {
        CommandHelp(*command);
        return 0;
    }
    // Everything after the command name, still UTF-8.
    Args args(argv + 2, argv + argc);
    if (command && std::string(argv[1]) != "help") {
        // A command that takes the Loaded settings handles their problems itself. Any other
        // command has them written out here first, and is stopped with exit 2 when they hold an
        // error.
        if (command->runWithProblems) return command->runWithProblems(args, loaded);
        if (!ReportSettingsProblems(loaded)) return kExitUsage;
        return command->run(args, loaded.settings);
    }
    // Reached for any unknown name, including the one after help: "help nosuch" reports "nosuch".
    std::fprintf(stderr, "quillon-cli: unknown command \"%s\"\n\n", name.c_str());
    Usage(stderr);
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    // Installed before Run, so any exception not caught below ends with one line and exit 2
    // instead of an abort.
    std::set_terminate(OnTerminate);
    int rc;
    try {
        rc = Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "quillon-cli: out of memory\n");
        rc = quillon::cli::kExitUsage;
    } catch (const std::length_error&) {
        std::fprintf(stderr, "quillon-cli: out of memory\n");
        rc = quillon::cli::kExitUsage;
    }
    // Runs whatever Run returned, so a failure to write the output turns any exit code into 2;
    // otherwise the command's own code stands.
    if (!OutputWritten()) rc = quillon::cli::kExitUsage;
    return rc;
}
