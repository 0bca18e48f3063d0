// quillon-cli config: the settings file read, then every setting with its effective
// value and where it came from, secrets masked.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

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
    if (loaded.warningsLeftOut > 0)
        WriteErr("quillon-cli: warning: and " + std::to_string(loaded.warningsLeftOut) +
                 " more warnings about the settings\n");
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
    const std::vector<settings::Shown> rows = settings::Describe(loaded);
    std::size_t width = 0;  // the longest key's
    for (const settings::Shown& row : rows) width = std::max(width, row.key.size());
    for (const settings::Shown& row : rows) {
        std::string key = row.key;
        key.resize(width, ' ');
        WriteOut(key + " = " + Shown(row.value) + "  (" + Shown(row.from) + ")\n");
    }
    // The table goes out before the errors that explain it.
    std::fflush(stdout);
    return ReportSettingsProblems(loaded) ? 0 : kExitUsage;
}

}  // namespace quillon::cli
