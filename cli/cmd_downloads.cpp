// quillon-cli downloads: the download history, newest first, and the actions on its
// downloads (pause, resume, retry, remove, clear), all through the downloads core.
#include <cstdlib>
#include <string>
#include <vector>

#include "aria2/PrivateAria2.h"
#include "cli/commands.h"
#include "cli/downloads_text.h"
#include "downloads/Downloads.h"
#include "settings/Settings.h"

namespace quillon::cli {
namespace {

int Usage() {
    WriteErr(
        "usage: quillon-cli downloads [--json]\n"
        "       quillon-cli downloads pause|resume|retry|remove [--delete-file] ID...\n"
        "       quillon-cli downloads clear\n");
    return kExitUsage;
}

// Accepts only ASCII digits, at most 18 of them, which stays below the int64 maximum so strtoll
// cannot overflow. Zero is rejected; "007" gives 7.
bool ParseId(const std::string& text, std::int64_t& id) {
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != text.npos)
        return false;
    id = std::strtoll(text.c_str(), nullptr, 10);
    return id > 0;
}

// Builds one tab-separated line: id, status, size, code, path, and then the reason for unfinished
// downloads. The SHA-1 check is shown when the download is complete or mismatched. Size reads
// "bytes of size" while unfinished, or "?" when the size is 0.
std::string Row(const downloads::Record& r) {
    std::string status(downloads::StateText(r.state));
    if (r.state == downloads::State::Complete || r.check == downloads::Check::Mismatch)
        status += " (SHA-1 " + std::string(downloads::CheckText(r.check)) + ")";
    std::string size = r.size ? Bytes(static_cast<double>(r.size)) : "?";
    if (r.state != downloads::State::Complete && r.size)
        size = Bytes(static_cast<double>(r.bytes)) + " of " + size;
    std::string line = std::to_string(r.id) + "\t" + status + "\t" + size + "\t" +
                       Shown(r.code.empty() ? "-" : r.code) + "\t" + Shown(downloads::ShownPath(r));
    if (!r.reason.empty() && r.state != downloads::State::Complete) line += "\t" + Shown(r.reason);
    return line + "\n";
}

}  // namespace

// No arguments, or "--json" alone, lists the history. The actions need at least one id, and
// "--delete-file" is accepted only with remove, anywhere among the ids. "clear" takes nothing
// more.
int DownloadsCommand(const Args& args, const settings::Loaded& loaded) {
    if (!ReportSettingsProblems(loaded)) return kExitUsage;
    const std::string action = args.empty() ? "" : args[0];
    bool json = false, deleteFile = false;
    std::vector<std::int64_t> ids;
    if (action.empty() || action == "--json") {
        if (args.size() > 1) return Usage();
        json = action == "--json";
    } else if (action == "pause" || action == "resume" || action == "retry" || action == "remove") {
        for (std::size_t i = 1; i < args.size(); ++i) {
            std::int64_t id = 0;
            if (action == "remove" && args[i] == "--delete-file") {
                deleteFile = true;
            } else if (ParseId(args[i], id)) {
                ids.push_back(id);
            } else {
                WriteErr("quillon-cli downloads: not a download id: " + Shown(args[i]) + "\n");
                return Usage();
            }
        }
        if (ids.empty()) return Usage();
    } else if (action == "clear") {
        if (args.size() > 1) return Usage();
    } else {
        return Usage();
    }

    const downloads::CoreSettings settings = downloads::CoreSettingsFrom(loaded);
    const std::unique_ptr<downloads::Core> opened = OpenDownloads(settings);
    if (!opened) return 1;
    downloads::Core& core = *opened;
    // Listing and clearing work on the history alone and return before aria2 is connected.
    if (action.empty() || json) {
        const Result<std::vector<downloads::Record>> all = core.history().All();
        if (!all.ok()) {
            WriteErr("quillon-cli: " + Shown(all.failure().message) + "\n");
            return 1;
        }
        for (const downloads::Record& r : *all) WriteOut(json ? RecordJsonLine(r) : Row(r));
        return 0;
    }
    if (action == "clear") {
        const Result<std::size_t> n = core.Clear();
        if (!n.ok()) {
            WriteErr("quillon-cli: " + Shown(n.failure().message) + "\n");
            return 1;
        }
        WriteErr(std::to_string(*n) + " ended download(s) forgotten; their files stay\n");
        return 0;
    }
    // Only the actions use aria2 (and so count as users of Quillon's private one).
    aria2::PrivateAria2User user(settings.aria2);
    // A failed connection stops the command before any id is handled.
    if (const Result<void> connected = core.Connect(); !connected.ok()) {
        WriteErr("quillon-cli: " + Shown(connected.failure().message) + "\n");
        return 1;
    }
    bool failed = false;
    // The ids are handled in order. A failure is reported and the rest still go; any failure makes
    // the exit code 1.
    for (const std::int64_t id : ids) {
        const Result<void> done = action == "pause"    ? core.Pause(id)
                                  : action == "resume" ? core.Resume(id)
                                  : action == "retry"  ? core.Retry(id)
                                                       : core.Remove(id, deleteFile);
        if (!done.ok()) {
            WriteErr("quillon-cli: " + std::to_string(id) + ": " + Shown(done.failure().message) +
                     "\n");
            failed = true;
        }
    }
    return failed ? 1 : 0;
}

}  // namespace quillon::cli
