// quillon-cli: the command-line front of Quillon's libraries. Arguments and
// standard streams are UTF-8.
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <iostream>
#include <string>

#include "cli/commands.h"

namespace quillon::cli {

bool ReadInput(const Args& args, std::size_t index, std::string& out) {
    const bool useStdin = args.size() <= index || args[index] == "-";
    const std::string name = useStdin ? "standard input" : args[index];
    std::FILE* f = useStdin ? stdin : std::fopen(name.c_str(), "rb");
    if (!f) {
        WriteErr("quillon-cli: cannot read " + name + ": " + std::strerror(errno) + "\n");
        return false;
    }
    out.clear();
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    const bool failed = std::ferror(f);
    const int err = errno;
    if (!useStdin) std::fclose(f);
    if (failed) {
        WriteErr("quillon-cli: cannot read " + name + ": " + std::strerror(err) + "\n");
        return false;
    }
    return true;
}

void WriteOut(const std::string& utf8) { std::fwrite(utf8.data(), 1, utf8.size(), stdout); }
void WriteErr(const std::string& utf8) { std::fwrite(utf8.data(), 1, utf8.size(), stderr); }

namespace {

struct Command {
    const char* name;
    int (*run)(const Args&);
    const char* usage;
};

const Command kCommands[] = {
    {"json", JsonCommand, "json [FILE]                 parse JSON (FILE or standard input), write it back"},
    {"records", RecordsCommand,
     "records DATABASE SQL        export the rows of an SQLite query as a records document\n"
     "  records --delimited TEXT    export \"|\"-separated records of \"~\"-separated name/value pairs"},
    {"script", ScriptCommand,
     "script [FILE]               evaluate a JSON script (FILE or standard input), write its text"},
    {"decode", DecodeCommand,
     "decode LINK                 write the URL behind a thunder/qqdl/Flashget/http/ftp link"},
    {"kind", KindCommand, "kind LINK                   write the scheme of a link"},
    {"base64-encode", Base64EncodeCommand,
     "base64-encode TEXT          write the base64 of TEXT's ANSI bytes"},
    {"base64-decode", Base64DecodeCommand,
     "base64-decode TEXT          write the text of base64 TEXT (ANSI bytes)"},
    {"fetch", FetchCommand,
     "fetch CODE                  write the service's reply for a pickup code (exit 1 when empty)"},
    {"lookup", LookupCommand,
     "lookup INPUT                look up a pickup code or share link as the fetch button does,\n"
     "                              log lines on standard output (exit 1 unless the boxes were filled)"},
};

void Usage(std::FILE* to) {
    std::fprintf(to, "usage: quillon-cli COMMAND [ARGS]\n\ncommands:\n");
    for (const auto& c : kCommands) std::fprintf(to, "  %s\n", c.usage);
}

}  // namespace
}  // namespace quillon::cli

int main(int argc, char** argv) {
    using namespace quillon::cli;
    std::ios::sync_with_stdio(false);
    if (argc < 2) {
        Usage(stderr);
        return kExitUsage;
    }
    std::string name = argv[1];
    if (name == "-h" || name == "--help" || name == "help") {
        Usage(stdout);
        return 0;
    }
    Args args(argv + 2, argv + argc);
    for (const auto& c : kCommands) {
        if (name == c.name) return c.run(args);
    }
    std::fprintf(stderr, "quillon-cli: unknown command \"%s\"\n\n", name.c_str());
    Usage(stderr);
    return kExitUsage;
}
