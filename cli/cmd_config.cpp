// quillon-cli config: the settings file read, then every setting with its effective
// value and where it came from, secrets masked.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "platform/utf8.h"
#include "settings/Settings.h"

namespace quillon::cli {
namespace {

// A value from a file or the environment as a terminal may show it.
std::string Shown(const std::string& text) { return TerminalSafe(utf8::ToUtf16(text)); }

}  // namespace

bool ReportSettingsProblems(const settings::Loaded& loaded) {
    // Load keeps the first errors only; the rest are a count.
    for (const std::string& e : loaded.errors) WriteErr("quillon-cli: " + Shown(e) + "\n");
    if (loaded.errorsLeftOut > 0)
        WriteErr("quillon-cli: and " + std::to_string(loaded.errorsLeftOut) +
                 " more errors in the settings\n");
    for (const std::string& w : loaded.warnings)
        WriteErr("quillon-cli: warning: " + Shown(w) + "\n");
    return loaded.errors.empty();
}

int ConfigCommand(const Args& args, const settings::Loaded& loaded) {
    if (!args.empty()) {
        WriteErr("usage: quillon-cli config\n");
        return kExitUsage;
    }
    WriteOut(loaded.fileFound
                 ? "settings file: " + Shown(loaded.file) + "\n"
                 : "settings file: none (" + Shown(loaded.file) + " does not exist)\n");
    for (const settings::Shown& row : settings::Describe(loaded)) {
        std::string key = row.key;
        key.resize(18, ' ');  // the longest key, max_document_chars
        WriteOut(key + " = " + Shown(row.value) + "  (" + Shown(row.from) + ")\n");
    }
    // The table goes out before the errors that explain it.
    std::fflush(stdout);
    return ReportSettingsProblems(loaded) ? 0 : kExitUsage;
}

}  // namespace quillon::cli
