// quillon-cli download [--dir DIR] INPUT...: each pickup code or share link looked up
// as `lookup` does and handed to the downloads core, which gives aria2 all its links
// as mirrors and its SHA-1 as the checksum, renews links that die, and records it in
// the history. Progress goes to standard error; each file's result when it ends, and a
// table of all of them at the end; the path of each file saved goes to standard output.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "aria2/Downloads.h"
#include "aria2/PrivateAria2.h"
#include "cli/commands.h"
#include "cli/downloads_text.h"
#include "downloads/Downloads.h"
#include "net/mGetJson.h"
#include "net/msInet.h"
#include "platform/utf8.h"
#include "settings/Settings.h"

namespace quillon::cli {
namespace {

// Exit code after Ctrl-C: the downloads are paused, not failed.
constexpr int kExitInterrupted = 130;
// Poll interval of the progress loop. Without a terminal, kPlainEvery = 8 gives one plain progress
// line per file about every 4 s.
constexpr auto kTick = std::chrono::milliseconds(500);
// Without a terminal, one progress line per file this often.
constexpr int kPlainEvery = 8;

// sig_atomic_t is the type the C standard lets a signal handler write. OnInterrupt only sets it,
// and the loop reads it once per round.
volatile sig_atomic_t interrupted = 0;

// Installed for SIGINT only while the progress loop runs.
void OnInterrupt(int) { interrupted = 1; }

using downloads::Event;
using downloads::Record;

// One Task per distinct download id. Events keep record current; Report sets done, ended and ok;
// bytesAtStart leaves resumed bytes out of the average speed.
struct Task {
    std::string input;
    std::int64_t id = 0;
    Record record;
    Speed speed;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point ended;
    std::uint64_t bytesAtStart = 0;
    bool startSeen = false;
    bool done = false;
    bool ok = false;
    std::string failure;  // why, when it failed
};

// A relative dir is joined to the working directory; for example, "out" in /home/a gives
// /home/a/out. If getcwd fails, dir comes back as given.
std::string Absolute(const std::string& dir) {
    if (!dir.empty() && dir[0] == '/') return dir;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return dir;
    return std::string(cwd) + "/" + dir;
}

int Usage() {
    WriteErr("usage: quillon-cli download [--dir DIR] INPUT...\n");
    return kExitUsage;
}

// Prints "starting" when there is no status or the total is 0, which also avoids dividing by zero.
// Otherwise 25 of 100 MiB prints 25%, and 75 MiB left at 5 MiB/s prints 15 s left.
std::string ProgressText(const Task& t, const std::optional<aria2::Status>& s) {
    std::string line = Shown(t.record.name) + "  ";
    if (!s || s->totalLength == 0) return line + "starting";
    const unsigned percent = static_cast<unsigned>(s->completedLength * 100 / s->totalLength);
    line += std::to_string(percent) + "%  " + Bytes(static_cast<double>(s->completedLength)) +
            " of " + Bytes(static_cast<double>(s->totalLength));
    // rate() may have no value yet. A zero rate prints the speed but no time left.
    if (const std::optional<double> rate = t.speed.rate()) {
        line += "  " + Bytes(*rate) + "/s";
        if (*rate > 0)
            line += "  " +
                    Duration(static_cast<std::uint64_t>(
                        static_cast<double>(s->totalLength - s->completedLength) / *rate)) +
                    " left";
    }
    // The connection count is shown only when it is nonzero.
    if (s->connections) line += "  " + std::to_string(s->connections) + " conn";
    return line;
}

// A file's result line, printed when it ends.
void Report(Task& t, const Event& e) {
    // Every kind of event marks the task done, including the kinds this switch ignores.
    t.record = e.record;
    t.done = true;
    t.ended = std::chrono::steady_clock::now();
    const std::string name = Shown(t.record.name);
    switch (e.kind) {
        case Event::Kind::Complete:
        // A file that was already complete counts as a success, like a finished download.
        case Event::Kind::Already: {
            t.ok = true;
            // A remote aria2 checked the file where it lies; its path is that machine's.
            const std::string host = downloads::RemoteHost(t.record);
            WriteErr(name + ": complete" +
                     (t.record.check == downloads::Check::Verified
                          ? ", SHA-1 " + Shown(t.record.sha1) + " checked" +
                                (host.empty() ? std::string() : " by aria2 on " + Shown(host))
                          : std::string(", not checked (the reply gives no SHA-1)")) +
                     "\n");
            // Only the saved file's path goes to standard output, one line per file.
            WriteOut(Shown(downloads::ShownPath(t.record)) + "\n");
            break;
        }
        case Event::Kind::Failed:
            // aria2's own error text is used when there is an error code and a detail, and the
            // file is not a checksum mismatch. Otherwise the record's reason is used.
            t.failure =
                e.error && e.record.check != downloads::Check::Mismatch && !e.detail.empty()
                    ? "failed: " + e.detail + " (aria2 error " + std::to_string(e.error) + ")"
                    : e.record.reason;
            WriteErr("quillon-cli: " + name + ": " + Shown(t.failure) + "\n");
            break;
        case Event::Kind::Removed:
            t.failure = "failed: removed in aria2";
            WriteErr("quillon-cli: " + name + ": " + t.failure + "\n");
            break;
        default:
            break;
    }
}

}  // namespace

// Problems in the settings are reported first and end with kExitUsage before any argument is
// parsed.
int DownloadFilesCommand(const Args& args, const settings::Loaded& loaded) {
    if (!ReportSettingsProblems(loaded)) return kExitUsage;
    std::string dir;
    std::vector<std::string> inputs;
    bool options = true;
    // "--" ends options. "--dir X" and "--dir=X" set the folder. A lone "-" is not an option (size
    // > 1), so it is taken as an input.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options && a == "--") {
            options = false;
        } else if (options && a == "--dir") {
            // A missing or empty value after --dir is a usage error.
            if (++i == args.size() || args[i].empty()) return Usage();
            dir = args[i];
        } else if (options && a.rfind("--dir=", 0) == 0) {
            // substr(6) drops the "--dir=" prefix.
            dir = a.substr(6);
            if (dir.empty()) return Usage();
        } else if (options && a.size() > 1 && a[0] == '-') {
            WriteErr("quillon-cli download: unknown option " + Shown(a) + "\n");
            return Usage();
        } else {
            inputs.push_back(a);
        }
    }
    if (inputs.empty()) return Usage();

    downloads::CoreSettings settings = downloads::CoreSettingsFrom(loaded);

    bool failed = false;
    std::vector<FoundFile> files;
    // The internet session is open only for the lookups and is closed right after them.
    msInet::OpenInternetSession();
    for (const std::string& input : inputs) {
        Result<FoundFile> f = LookUpFile(utf8::ToUtf16(input), settings.request);
        // A lookup failure is reported and marks the run failed; the remaining inputs are still
        // looked up.
        if (!f) {
            WriteErr("quillon-cli: " + Shown(input) + ": " + Shown(f.failure().message) + "\n");
            failed = true;
            continue;
        }
        // The same code given twice is one download.
        bool again = false;
        // Codes are compared after lookup, so a repeated code gives one download.
        for (const FoundFile& g : files) again = again || g.code == f->code;
        if (!again) files.push_back(std::move(f).value());
    }
    msInet::CloseInternetHandles();
    // With nothing found there is nothing to download, and the exit status is 1.
    if (files.empty()) return 1;

    // Quillon's private aria2 stops when the last Quillon that used it is done and it has
    // nothing left to do; a paused download keeps it.
    aria2::PrivateAria2User user(settings.aria2);
    // Without a core there is nothing to download, and the exit status is 1.
    const std::unique_ptr<downloads::Core> opened = OpenDownloads(settings);
    if (!opened) return 1;
    downloads::Core& core = *opened;
    // Connection failure ends the command before any download is added.
    if (const Result<void> connected = core.Connect(); !connected.ok()) {
        WriteErr("quillon-cli: " + Shown(connected.failure().message) + "\n");
        return 1;
    }
    // aria2 runs elsewhere, in a folder of its own: it gets the folder as a full path. A
    // remote aria2 takes --dir as a folder of its machine, and by default its own.
    if (!core.remote()) dir = Absolute(dir.empty() ? settings.aria2.downloadDir : dir);

    std::vector<Task> tasks;
    for (const FoundFile& f : files) {
        downloads::NewDownload file;
        file.code = utf8::FromUtf16(f.code);
        file.name = f.fileName;
        file.sha1 = utf8::FromUtf16(f.sha1);
        for (const std::u16string& link : f.links)
            if (!link.empty()) file.links.push_back(utf8::FromUtf16(link));
        file.dir = dir;
        const Result<downloads::Added> added = core.Add(file);
        // Messages name the file by its safe file name, or by its code when the reply gave no
        // name.
        const std::string name =
            Shown(aria2::SafeFileName(f.fileName.empty() ? f.code : f.fileName));
        if (!added.ok()) {
            WriteErr("quillon-cli: " + name + ": " + Shown(added.failure().message) + "\n");
            failed = true;
            continue;
        }
        // Another code of a file this command already has (the same SHA-1): one download.
        const auto same = std::find_if(tasks.begin(), tasks.end(),
                                       [&](const Task& t) { return t.id == added->id; });
        // A second code whose Add returned an id already followed gets no task of its own.
        if (same != tasks.end()) {
            WriteErr(Shown(utf8::FromUtf16(f.code)) + ": the same file as " + Shown(same->input) +
                     "; downloaded once\n");
            continue;
        }
        Task t;
        t.input = utf8::FromUtf16(f.code);
        t.id = added->id;
        // Renamed and Resumed are reported here. A file already complete is reported at once and
        // marked done; any other file is followed in the loop.
        for (const Event& e : added->events) {
            t.record = e.record;
            if (e.kind == Event::Kind::Renamed)
                WriteErr(Shown(e.detail) +
                         ": a file of that name is already there and stays as it is; saving as " +
                         Shown(e.record.name) + "\n");
            else if (e.kind == Event::Kind::Resumed)
                WriteErr(Shown(e.record.name) + ": resuming\n");
            // Already there; one still being downloaded is followed like any other.
            else if (e.kind == Event::Kind::Already && e.record.state == downloads::State::Complete)
                Report(t, e);
        }
        // Bytes already there at the start (a resumed file) are kept out of the average speed.
        t.bytesAtStart = t.record.bytes;
        tasks.push_back(std::move(t));
    }

    // The handler is installed only after every Add, so Ctrl-C before this point gets the handler
    // that was in place before.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ::sigaction(SIGINT, &action, &previous);

    // Checks whether standard error is a terminal, which decides between redrawing lines in place
    // and printing plain progress lines.
    const bool terminal = ::isatty(2);
    std::size_t linesShown = 0;
    std::map<std::int64_t, Task*> byId;
    // tasks gets no more elements after this, so the pointers in byId stay valid for the loop.
    for (Task& t : tasks) byId[t.id] = &t;
    for (int round = 0;; ++round) {
        bool running = false;
        for (const Task& t : tasks) running = running || !t.done;
        // The loop ends on Ctrl-C or once every task is done.
        if (interrupted || !running) break;

        // Events for ids that no task holds, or for tasks already done, are skipped.
        for (const Event& e : core.Tick()) {
            const auto found = byId.find(e.record.id);
            if (found == byId.end() || found->second->done) continue;
            Task& t = *found->second;
            switch (e.kind) {
                case Event::Kind::Renewed:
                    t.record = e.record;
                    WriteErr(Shown(e.record.name) +
                             ": the download links had expired; fresh ones from the service (" +
                             std::to_string(e.record.renewals) + " of " +
                             std::to_string(settings.renewals) + ")\n");
                    break;
                case Event::Kind::Retrying:
                    t.record = e.record;
                    WriteErr(Shown(e.record.name) + ": trying again after: " +
                             Shown(e.record.reason.empty() ? "a failure" : e.record.reason) + "\n");
                    break;
                case Event::Kind::Lost:
                    t.done = true;
                    t.record = e.record;
                    // aria2Wait is in milliseconds; for example, 30000 is printed as 30 s.
                    t.failure = "aria2 did not answer for " +
                                std::to_string(settings.aria2Wait.count() / 1000) +
                                " s (aria2_wait_ms); it keeps the download";
                    WriteErr("quillon-cli: " + Shown(t.record.name) + ": " + t.failure + "\n");
                    break;
                case Event::Kind::Complete:
                case Event::Kind::Failed:
                case Event::Kind::Removed:
                    Report(t, e);
                    break;
                default:
                    break;
            }
        }
        // Speed samples come from the last status of each unfinished task, once per tick.
        for (Task& t : tasks) {
            if (t.done) continue;
            if (const std::optional<aria2::Status> s = core.LastStatus(t.id))
                t.speed.Add(static_cast<double>(s->downloadSpeed));
        }
        if (terminal) {
            // ESC[nA moves the cursor up over the n lines drawn last round, and ESC[K clears each
            // line before it is redrawn. With 3 tasks the block starts "\x1b[3A"; the first round
            // moves nothing.
            std::string block = linesShown ? "\x1b[" + std::to_string(linesShown) + "A" : "";
            for (const Task& t : tasks)
                block += "\r\x1b[K" + ProgressText(t, core.LastStatus(t.id)) + "\n";
            linesShown = tasks.size();
            WriteErr(block);
        } else if (round % kPlainEvery == 0) {
            for (const Task& t : tasks)
                if (!t.done) WriteErr(ProgressText(t, core.LastStatus(t.id)) + "\n");
        }
        std::fflush(stderr);
        // The tick sleep sets the pace of both polling and redrawing.
        std::this_thread::sleep_for(kTick);
    }

    // Only the Pause calls that succeed are counted. The old SIGINT handler is restored before the
    // exit with 130.
    if (interrupted) {
        int paused = 0;
        for (Task& t : tasks)
            if (!t.done && core.Pause(t.id).ok()) ++paused;
        ::sigaction(SIGINT, &previous, nullptr);
        WriteErr("\nquillon-cli: interrupted; " + std::to_string(paused) +
                 " download(s) paused in aria2. Run the same command again to resume them.\n");
        return kExitInterrupted;
    }
    ::sigaction(SIGINT, &previous, nullptr);

    // aria2c's own closing table: status, average speed, path.
    std::vector<ResultRow> rows;
    // One row per task, in the order the files were added.
    for (const Task& t : tasks) {
        ResultRow row;
        row.id = t.id;
        row.status = t.ok ? "OK" : "ERR";
        // ended is set only by Report, but the speed below uses seconds only for tasks that are
        // ok.
        const double seconds = std::chrono::duration<double>(t.ended - t.started).count();
        const std::uint64_t bytes =
            t.record.bytes > t.bytesAtStart ? t.record.bytes - t.bytesAtStart : 0;
        // For example, 100 MiB in 20 s gives 5 MiB/s. Failed or lost tasks show 0.
        row.averageSpeed = t.ok && seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
        row.path = downloads::ShownPath(t.record);
        rows.push_back(row);
        failed = failed || !t.ok;
    }
    if (!rows.empty()) WriteErr(ResultsTable(rows));
    // Status 1 if any lookup, Add or download failed, even when others succeeded.
    return failed ? 1 : 0;
}

}  // namespace quillon::cli
