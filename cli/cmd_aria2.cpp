// quillon-cli aria2: which aria2 downloads would use and whether it can be used, one
// "label: value" line each; Quillon's private aria2 is never started for it.
#include <algorithm>
#include <string>

#include "aria2/Downloads.h"
#include "aria2/Probe.h"
#include "cli/commands.h"
#include "cli/downloads_text.h"
#include "platform/textcase.h"
#include "settings/Settings.h"

namespace quillon::cli {
namespace {

// A look waits no longer than a download's first call to aria2 would.
constexpr long kMostWaitMs = 5000;

// Turns report.which into words. A configured endpoint is named by where the aria2_rpc setting
// came from: the environment variable or the settings file.
std::string Which(const aria2::Aria2Report& report, const settings::Loaded& loaded) {
    switch (report.which) {
        case aria2::Aria2Report::Which::Configured:
            return settings::OriginOf(loaded, "aria2_rpc").source == settings::Source::Environment
                       ? "configured in QUILLON_ARIA2_RPC"
                       : "configured in " + loaded.file;
        case aria2::Aria2Report::Which::Private:
            return "Quillon's private aria2";
        case aria2::Aria2Report::Which::UsersOwn:
            return "the user's own at the default address";
        case aria2::Aria2Report::Which::None:
            break;
    }
    // None, and any value outside the listed cases, falls through to here.
    return "none running";
}

// An unknown count is shown as "?" instead of 0.
std::string Count(const std::optional<std::uint64_t>& n) { return n ? std::to_string(*n) : "?"; }

}  // namespace

// Problems in the settings are printed first and end with kExitUsage; the command takes no
// arguments.
int Aria2Command(const Args& args, const settings::Loaded& loaded) {
    if (!ReportSettingsProblems(loaded)) return kExitUsage;
    if (!args.empty()) {
        WriteErr("usage: quillon-cli aria2\n");
        return kExitUsage;
    }
    const aria2::DownloadSettings settings = aria2::DownloadSettingsFrom(loaded);
    // The wait is the smaller of 5000 ms and the configured timeout; for example, 30000 gives
    // 5000, and 2000 stays 2000.
    const long waitMs = std::min<long>(kMostWaitMs, static_cast<long>(loaded.settings.timeoutMs));
    const aria2::Aria2Report report = aria2::LookAtAria2(settings, waitMs);
    // With no aria2 found, a stated problem that makes the report unusable ends with status 1.
    // Otherwise the command explains that one will be started and shows the aria2c found.
    if (report.which == aria2::Aria2Report::Which::None) {
        if (!report.usable() && !report.problem.empty()) {
            WriteErr("quillon-cli: " + report.problem + "\n");
            return 1;
        }
        WriteOut(
            "no aria2 is running; Quillon starts its own when a download needs it (aria2c "
            "found at " +
            Shown(settings.aria2c) + ")\n");
        return 0;
    }
    // The address passes through MaskAddress before it is shown.
    std::string table = "address: " + Shown(settings::MaskAddress(report.endpoint.url)) + "\n";
    table += "aria2: " + Shown(Which(report, loaded)) + "\n";
    table += std::string("answers: ") + (report.answers ? "yes" : "no") + "\n";
    if (!report.version.empty()) table += "version: " + Shown(report.version) + "\n";
    if (report.answers) {
        // The four combinations: a secret set and accepted or refused, or no secret set and none
        // needed or one needed.
        const bool secret = !report.endpoint.secret.empty();
        table += std::string("secret: ") +
                 (report.secretAccepted ? (secret ? "accepted" : "none set, none needed")
                                        : (secret ? "refused" : "none set, one needed")) +
                 "\n";
    }
    table += std::string("place: ") + (report.remote ? "remote" : "local") + "\n";
    // The folder, the save place and the download counts are printed only once the secret was
    // accepted.
    if (report.secretAccepted) {
        table += "dir: " + (report.dir.empty() ? std::string("?") : Shown(report.dir)) + "\n";
        // Where Quillon's downloads go there: never a folder of this machine.
        if (report.remote)
            table += "saves to: " +
                     (settings.remoteDir.empty()
                          ? (report.dir.empty() ? std::string("?") : Shown(report.dir)) +
                                " (aria2's dir)"
                          : Shown(settings.remoteDir) + " (remote_dir)") +
                     "\n";
        // Each count is "?" when aria2 gave none.
        table += "downloads: " + Count(report.active) + " active, " + Count(report.waiting) +
                 " waiting, " + Count(report.stopped) + " stopped\n";
    }
    WriteOut(table);
    // On the way to another machine over http anyone on the network can read the secret.
    if (report.remote && !report.endpoint.secret.empty() &&
        textcase::StartsWithIgnoringCase(report.endpoint.url, "http://"))
        WriteErr("quillon-cli: warning: the secret goes to " +
                 Shown(aria2::HostOf(report.endpoint.url)) +
                 " unencrypted over http; an aria2 with --rpc-secure and an https:// address "
                 "keeps it private\n");
    // An unusable aria2 ends with status 1, but only after the table has shown what was found.
    if (!report.usable()) {
        WriteErr("quillon-cli: " + Shown(report.problem) + "\n");
        return 1;
    }
    return 0;
}

}  // namespace quillon::cli
