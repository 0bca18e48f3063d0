// quillon-cli download [--dir DIR] INPUT...: each pickup code or share link looked up
// as `lookup` does, its file handed to aria2 with all its links as mirrors and its
// SHA-1 as the checksum, and followed until it ends. Progress goes to standard error;
// the path of each file saved and checked goes to standard output.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "aria2/Aria2Client.h"
#include "aria2/Claims.h"
#include "aria2/Downloads.h"
#include "cli/commands.h"
#include "download/ModDown.h"
#include "json/Value.h"
#include "net/mGetJson.h"
#include "net/msInet.h"
#include "platform/utf8.h"
#include "settings/Settings.h"

namespace quillon::cli {
namespace {

// Exit code after Ctrl-C: the downloads are paused, not failed.
constexpr int kExitInterrupted = 130;
// Each polling round sleeps this long after drawing. With kPlainEvery at 8, a plain progress line
// comes every 8 rounds, about every two seconds.
constexpr auto kPollPause = std::chrono::milliseconds(250);
// Without a terminal, one progress line per file this often.
constexpr int kPlainEvery = 8;

// Only the SIGINT handler sets this, and the polling loop reads it once per round. When the loop
// sees it set, it stops after the current round, and the pausing happens after the loop, not in
// the handler.
volatile sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = 1; }

// One entry per file handed to aria2. done is set when following ends: on complete, on error or
// removed, or when lost. ok is set only on complete. last keeps the latest status reply, for
// progress lines and the final report.
struct Task {
    aria2::Claim claim;  // the file Quillon made for it: its name and path
    std::string sha1;
    std::string gid;
    aria2::Status last;
    // Set when the task is handed over and again on each status reply, so the wait limit counts
    // silence from the last answer.
    std::chrono::steady_clock::time_point lastAnswer;
    std::string lost;  // why it is no longer followed, when aria2 stopped answering
    bool done = false;
    bool ok = false;
};

// Names, messages and inputs from outside go through TerminalSafe, by way of UTF-16, before they
// are written.
std::string Shown(const std::string& utf8Text) { return TerminalSafe(utf8::ToUtf16(utf8Text)); }

std::string Bytes(double n) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int u = 0;
    while (n >= 1024 && u < 4) n /= 1024, ++u;
    char buf[32];
    std::snprintf(buf, sizeof buf, u ? "%.1f %s" : "%.0f %s", n, units[u]);
    return buf;
}

// At an hour or more this gives h:mm:ss, otherwise m:ss. For example, 3725 gives "1:02:05" and 125
// gives "2:05".
std::string Duration(std::uint64_t seconds) {
    char buf[32];
    if (seconds >= 3600)
        std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu",
                      static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60),
                      static_cast<unsigned long long>(seconds % 60));
    else
        std::snprintf(buf, sizeof buf, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60));
    return buf;
}

// A zero totalLength, meaning the size is not known yet, gives "starting" and avoids dividing by
// zero. Percent is whole-number arithmetic, so 750 of 1000 gives 75%. Time left is remaining bytes
// over the current speed, shown only when the speed is above zero.
std::string ProgressText(const Task& t) {
    const aria2::Status& s = t.last;
    std::string line = Shown(t.claim.name) + "  ";
    if (s.totalLength == 0) return line + "starting";
    const unsigned percent = static_cast<unsigned>(s.completedLength * 100 / s.totalLength);
    line += std::to_string(percent) + "%  " + Bytes(static_cast<double>(s.completedLength)) +
            " of " + Bytes(static_cast<double>(s.totalLength)) + "  " +
            Bytes(static_cast<double>(s.downloadSpeed)) + "/s";
    if (s.downloadSpeed > 0)
        line += "  " + Duration((s.totalLength - s.completedLength) / s.downloadSpeed) + " left";
    return line;
}

// The unfinished downloads aria2 holds (active, waiting or paused): GID and the path
// of the first file.
std::vector<std::pair<std::string, std::string>> Unfinished(aria2::Client& client) {
    // A failed call adds nothing. So does an entry that is not a dictionary, that lacks a text
    // gid, or that has no files.
    std::vector<std::pair<std::string, std::string>> found;
    const auto add = [&](const aria2::Result<Value>& r) {
        if (!r.ok() || r.value.kind() != Value::Kind::Collection || !r.value.AsCollection()) return;
        for (const Value& d : *r.value.AsCollection()) {
            if (d.kind() != Value::Kind::Dictionary || !d.AsDictionary()) continue;
            const Value* gid = d.AsDictionary()->Find(u"gid");
            const Value* files = d.AsDictionary()->Find(u"files");
            if (!gid || !gid->IsText() || !files || files->kind() != Value::Kind::Collection ||
                !files->AsCollection() || files->AsCollection()->Count() < 1)
                continue;
            // Item(1) is the first file, so this collection counts from 1.
            const Value& first = files->AsCollection()->Item(1);
            const Value* path = first.kind() == Value::Kind::Dictionary && first.AsDictionary()
                                    ? first.AsDictionary()->Find(u"path")
                                    : nullptr;
            if (path && path->IsText())
                found.emplace_back(utf8::FromUtf16(gid->AsText()), utf8::FromUtf16(path->AsText()));
        }
    };
    // Waiting entries are asked for from offset 0, at most 1000 of them. A paused download beyond
    // that is not found here, so it is added anew below.
    add(client.Call("aria2.tellActive", {}));
    add(client.Call("aria2.tellWaiting", {Value(0), Value(1000)}));
    return found;
}

// A relative dir is joined to the working directory without normalising, so "out" in /home/x gives
// "/home/x/out". If getcwd fails, the relative dir is returned unchanged.
std::string Absolute(const std::string& dir) {
    if (!dir.empty() && dir[0] == '/') return dir;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return dir;
    return std::string(cwd) + "/" + dir;
}

// Any failure kind other than Rpc and Untrusted is reported as no answer.
std::string AriaFailure(const aria2::Result<std::string>& r) {
    switch (r.failure) {
        case aria2::Failure::Rpc:
            return "aria2 refused it: " + r.message + " (error " + std::to_string(r.code) + ")";
        case aria2::Failure::Untrusted:
            return "not handed over: " + r.message;
        default:
            return "aria2 did not answer: " + r.message;
    }
}

int Usage() {
    WriteErr("usage: quillon-cli download [--dir DIR] INPUT...\n");
    return kExitUsage;
}

}  // namespace

// Parses options, looks up every input, then hands each found file to aria2 and polls them all
// together. Returns 0 only when every input was found and its download completed; a Ctrl-C gives
// kExitInterrupted.
int DownloadFilesCommand(const Args& args, const settings::Settings& all) {
    std::string dir;
    std::vector<std::string> inputs;
    bool options = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A "--" ends the options, so later arguments are inputs even when they start with '-'.
        if (options && a == "--") {
            options = false;
        } else if (options && a == "--dir") {
            // A "--dir" as the last argument, or followed by an empty one, is a usage error. A
            // later --dir replaces an earlier one.
            if (++i == args.size() || args[i].empty()) return Usage();
            dir = args[i];
        } else if (options && a.rfind("--dir=", 0) == 0) {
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

    const aria2::DownloadSettings settings = aria2::DownloadSettingsFrom(all);
    const mGetJson::Settings request = mGetJson::RequestSettings(all);
    // aria2 runs elsewhere, in a folder of its own: it gets the folder as a full path.
    dir = Absolute(dir.empty() ? settings.downloadDir : dir);
    // The claim records under the state dir. They are shared by the claim, release and removal
    // calls below.
    const std::string records = aria2::ClaimRecords(settings.stateDir);
    const auto waitLimit = std::chrono::milliseconds(all.aria2WaitMs);

    bool failed = false;
    std::vector<Task> tasks;
    std::vector<FileLookup> files;
    // The internet session covers only the lookups and is closed before aria2 is contacted. A
    // failed lookup is reported and marks the run failed, but the other inputs go on.
    msInet::OpenInternetSession();
    for (const std::string& input : inputs) {
        FileLookup f = LookUpFile(utf8::ToUtf16(input), request);
        if (!f.found()) {
            WriteErr("quillon-cli: " + Shown(input) + ": " + Shown(f.error) + "\n");
            failed = true;
        } else {
            files.push_back(std::move(f));
        }
    }
    msInet::CloseInternetHandles();
    // When no input was found, the command exits 1 without contacting aria2.
    if (files.empty()) return 1;

    aria2::Result<aria2::Client> found = aria2::FindOrStartAria2(settings);
    if (!found.ok()) {
        WriteErr("quillon-cli: " + Shown(found.message) + "\n");
        return 1;
    }
    aria2::Client& client = found.value;
    // Taken once, before this run adds anything, so it holds only what aria2 had already.
    const auto unfinished = Unfinished(client);

    for (const FileLookup& f : files) {
        std::vector<std::string> uris;
        // Empty links and links that are not plain download addresses are dropped. Duplicates are
        // kept once, in reply order, so [a, b, a] gives [a, b]. All of them go to aria2 as mirrors
        // of one file.
        for (const std::u16string& link : f.links) {
            if (link.empty() || !ModDown::IsPlainDownloadAddress(link)) continue;
            const std::string uri = utf8::FromUtf16(link);
            bool seen = false;
            for (const std::string& u : uris) seen = seen || u == uri;
            if (!seen) uris.push_back(uri);
        }
        Task t;
        // Falls back to the pickup code when the reply gives no file name.
        const std::string name = aria2::SafeFileName(f.fileName.empty() ? f.code : f.fileName);
        t.sha1 = utf8::FromUtf16(f.sha1);
        if (uris.empty()) {
            WriteErr("quillon-cli: " + Shown(name) + ": the reply has no download link\n");
            failed = true;
            continue;
        }
        // The name the reply gives, unless a file of the user's holds it: then the next
        // free "name (n).ext". Quillon's own part file of this download is gone on with.
        aria2::Result<aria2::Claim> claim = aria2::ClaimDownloadFile(
            dir, name, aria2::DownloadKey(t.sha1, "code:" + utf8::FromUtf16(f.code)), records,
            true);
        if (!claim.ok()) {
            WriteErr("quillon-cli: " + Shown(name) + ": " + Shown(claim.message) + "\n");
            failed = true;
            continue;
        }
        t.claim = std::move(claim.value);
        if (t.claim.name != name)
            WriteErr(Shown(name) +
                     ": a file of that name is already there and stays as it is; saving as " +
                     Shown(t.claim.name) + "\n");
        // The same file left unfinished by an earlier run (paused by Ctrl-C): go on with it.
        if (t.claim.resumed)
            for (const auto& [gid, path] : unfinished)
                if (path == t.claim.path) t.gid = gid;
        if (!t.gid.empty()) {
            client.Unpause(t.gid);  // fails harmlessly when it is not paused
            WriteErr(Shown(t.claim.name) + ": resuming\n");
        } else {
            // Options with the name and SHA-1 come first, then the claim's own options are
            // appended.
            aria2::Options options = aria2::DownloadOptions(t.claim.name, t.sha1, "");
            for (auto& option : aria2::ClaimOptions(t.claim)) options.push_back(std::move(option));
            const aria2::Result<std::string> added = client.AddUri(uris, options);
            if (!added.ok()) {
                WriteErr("quillon-cli: " + Shown(t.claim.name) + ": " + Shown(AriaFailure(added)) +
                         "\n");
                // An empty file Quillon just made for it goes again.
                if (!t.claim.resumed) {
                    std::string why;
                    aria2::RemoveClaimedFile(t.claim, records, why);
                }
                failed = true;
                continue;
            }
            t.gid = added.value;
        }
        t.lastAnswer = std::chrono::steady_clock::now();
        tasks.push_back(std::move(t));
    }

    // The handler is installed only after every task is handed over. Before that, Ctrl-C is
    // handled by whatever was in place.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ::sigaction(SIGINT, &action, &previous);

    // Whether standard error is a terminal decides between in-place redrawing and occasional plain
    // lines.
    const bool terminal = ::isatty(2);
    std::size_t linesShown = 0;
    // Each round polls every unfinished task first, then stops if interrupted or if nothing is
    // running. Because of that order, the last statuses are never drawn; the final report covers
    // them.
    for (int round = 0;; ++round) {
        bool running = false;
        for (Task& t : tasks) {
            if (t.done) continue;
            const aria2::Result<aria2::Status> r = client.TellStatus(t.gid);
            if (!r.ok()) {
                const auto now = std::chrono::steady_clock::now();
                // A missed status is asked again: aria2 may be busy or stopped for a
                // while, and the download goes on in it. Only a silence longer than the
                // wait setting ends the following.
                if (r.failure != aria2::Failure::Rpc && now - t.lastAnswer < waitLimit) {
                    running = true;
                    continue;
                }
                t.lost = r.failure == aria2::Failure::Rpc
                             ? "aria2 lost it: " + r.message
                             : "aria2 did not answer for " +
                                   std::to_string(all.aria2WaitMs / 1000) +
                                   " s (aria2_wait_ms); it keeps the download: " + r.message;
                t.done = true;
                continue;
            }
            t.lastAnswer = std::chrono::steady_clock::now();
            t.last = r.value;
            const std::string& status = t.last.status;
            // "complete" sets ok. "error" and "removed" end the task. Any other status, such as
            // active, waiting or paused, counts as running.
            if (status == "complete") {
                t.done = t.ok = true;
            } else if (status == "error" || status == "removed") {
                t.done = true;
            } else {
                running = true;
            }
        }
        if (interrupted || !running) break;
        if (terminal) {
            // On a terminal, the cursor moves up by the number of lines drawn last round, and each
            // line is cleared and rewritten so the block stays in place. The first round moves
            // nothing, and finished tasks are drawn too.
            std::string block = linesShown ? "\x1b[" + std::to_string(linesShown) + "A" : "";
            for (const Task& t : tasks) block += "\r\x1b[K" + ProgressText(t) + "\n";
            linesShown = tasks.size();
            WriteErr(block);
        } else if (round % kPlainEvery == 0) {
            for (const Task& t : tasks)
                if (!t.done) WriteErr(ProgressText(t) + "\n");
        }
        std::fflush(stderr);
        std::this_thread::sleep_for(kPollPause);
    }

    if (interrupted) {
        int paused = 0;
        // Only successful pauses are counted. The claims are kept, so running the same command
        // again finds the part files and resumes them.
        for (Task& t : tasks)
            if (!t.done && client.Pause(t.gid).ok()) ++paused;
        ::sigaction(SIGINT, &previous, nullptr);
        WriteErr("\nquillon-cli: interrupted; " + std::to_string(paused) +
                 " download(s) paused in aria2. Run the same command again to resume them.\n");
        return kExitInterrupted;
    }
    ::sigaction(SIGINT, &previous, nullptr);

    // Reported in the order the tasks were added. Only completed files reach standard output.
    for (const Task& t : tasks) {
        const std::string name = Shown(t.claim.name);
        if (!t.lost.empty()) {
            WriteErr("quillon-cli: " + name + ": " + Shown(t.lost) + "\n");
            failed = true;
        } else if (t.ok) {
            // A claim is released only on success.
            aria2::ReleaseClaim(t.claim, records);
            WriteErr(name + ": complete" +
                     (aria2::IsSha1Text(t.sha1) ? ", SHA-1 " + Shown(t.sha1) + " checked"
                                                : ", not checked (the reply gives no SHA-1)") +
                     "\n");
            WriteOut(Shown(t.claim.path) + "\n");
        } else if (t.last.errorCode == "32") {
            // aria2's exit status for a checksum that the file does not match: the file
            // Quillon made for it goes, and nothing else.
            std::string why;
            const bool removed = aria2::RemoveClaimedFile(t.claim, records, why);
            // aria2's stopped entry for it is dropped as well.
            client.Call("aria2.removeDownloadResult", {Value(utf8::ToUtf16(t.gid))});
            WriteErr("quillon-cli: " + name + ": checksum mismatch: the file's SHA-1 is not " +
                     Shown(t.sha1) +
                     (removed ? std::string("; the file was removed")
                              : "; the file was not removed: " + Shown(why)) +
                     "\n");
            failed = true;
        } else if (t.last.status == "error" || t.last.status == "removed") {
            WriteErr("quillon-cli: " + name + ": failed: " +
                     (t.last.status == "removed" ? std::string("removed in aria2")
                                                 : Shown(t.last.errorMessage) + " (aria2 error " +
                                                       Shown(t.last.errorCode) + ")") +
                     "\n");
            failed = true;
        } else {
            // Any other ending also counts as failed, with no message.
            failed = true;
        }
    }
    return failed ? 1 : 0;
}

}  // namespace quillon::cli
