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
constexpr auto kPollPause = std::chrono::milliseconds(250);
// Without a terminal, one progress line per file this often.
constexpr int kPlainEvery = 8;

volatile sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = 1; }

struct Task {
    std::string name;  // as saved, already made safe; shown through TerminalSafe
    std::string path;  // where aria2 writes it
    std::string sha1;
    std::string gid;
    aria2::Status last;
    bool done = false;
    bool ok = false;
};

std::string Shown(const std::string& utf8Text) { return TerminalSafe(utf8::ToUtf16(utf8Text)); }

std::string Bytes(double n) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int u = 0;
    while (n >= 1024 && u < 4) n /= 1024, ++u;
    char buf[32];
    std::snprintf(buf, sizeof buf, u ? "%.1f %s" : "%.0f %s", n, units[u]);
    return buf;
}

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

std::string ProgressText(const Task& t) {
    const aria2::Status& s = t.last;
    std::string line = Shown(t.name) + "  ";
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
            const Value& first = files->AsCollection()->Item(1);
            const Value* path = first.kind() == Value::Kind::Dictionary && first.AsDictionary()
                                    ? first.AsDictionary()->Find(u"path")
                                    : nullptr;
            if (path && path->IsText())
                found.emplace_back(utf8::FromUtf16(gid->AsText()), utf8::FromUtf16(path->AsText()));
        }
    };
    add(client.Call("aria2.tellActive", {}));
    add(client.Call("aria2.tellWaiting", {Value(0), Value(1000)}));
    return found;
}

std::string Absolute(const std::string& dir) {
    if (!dir.empty() && dir[0] == '/') return dir;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return dir;
    return std::string(cwd) + "/" + dir;
}

std::string AriaFailure(const aria2::Result<std::string>& r) {
    return r.failure == aria2::Failure::Rpc
               ? "aria2 refused it: " + r.message + " (error " + std::to_string(r.code) + ")"
               : "aria2 did not answer: " + r.message;
}

// The file and its control file, so that a file that failed its check is not left
// under its name.
void RemoveFiles(const aria2::Status& s) {
    for (const std::string& f : s.files) {
        if (f.empty()) continue;
        ::unlink(f.c_str());
        ::unlink((f + ".aria2").c_str());
    }
}

int Usage() {
    WriteErr("usage: quillon-cli download [--dir DIR] INPUT...\n");
    return kExitUsage;
}

}  // namespace

int DownloadFilesCommand(const Args& args, const settings::Settings& all) {
    std::string dir;
    std::vector<std::string> inputs;
    bool options = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options && a == "--") {
            options = false;
        } else if (options && a == "--dir") {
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

    bool failed = false;
    std::vector<Task> tasks;
    std::vector<FileLookup> files;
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
    if (files.empty()) return 1;

    aria2::Result<aria2::Client> found = aria2::FindOrStartAria2(settings);
    if (!found.ok()) {
        WriteErr("quillon-cli: " + Shown(found.message) + "\n");
        return 1;
    }
    aria2::Client& client = found.value;
    const auto unfinished = Unfinished(client);

    for (const FileLookup& f : files) {
        std::vector<std::string> uris;
        for (const std::u16string& link : f.links) {
            if (link.empty() || !ModDown::IsPlainDownloadAddress(link)) continue;
            const std::string uri = utf8::FromUtf16(link);
            bool seen = false;
            for (const std::string& u : uris) seen = seen || u == uri;
            if (!seen) uris.push_back(uri);
        }
        Task t;
        t.name = aria2::SafeFileName(f.fileName.empty() ? f.code : f.fileName);
        t.path = dir + "/" + t.name;
        t.sha1 = utf8::FromUtf16(f.sha1);
        if (uris.empty()) {
            WriteErr("quillon-cli: " + Shown(t.name) + ": the reply has no download link\n");
            failed = true;
            continue;
        }
        // The same file left unfinished by an earlier run (paused by Ctrl-C): go on with it.
        for (const auto& [gid, path] : unfinished)
            if (path == t.path) t.gid = gid;
        if (!t.gid.empty()) {
            client.Unpause(t.gid);  // fails harmlessly when it is not paused
            WriteErr(Shown(t.name) + ": resuming\n");
        } else {
            aria2::Options options = aria2::DownloadOptions(t.name, t.sha1, "");
            options.emplace_back("dir", dir);
            // Picks up a part file and its control file left by an earlier aria2.
            options.emplace_back("continue", "true");
            const aria2::Result<std::string> added = client.AddUri(uris, options);
            if (!added.ok()) {
                WriteErr("quillon-cli: " + Shown(t.name) + ": " + Shown(AriaFailure(added)) + "\n");
                failed = true;
                continue;
            }
            t.gid = added.value;
        }
        tasks.push_back(std::move(t));
    }

    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ::sigaction(SIGINT, &action, &previous);

    const bool terminal = ::isatty(2);
    std::size_t linesShown = 0;
    for (int round = 0;; ++round) {
        bool running = false;
        for (Task& t : tasks) {
            if (t.done) continue;
            const aria2::Result<aria2::Status> r = client.TellStatus(t.gid);
            if (!r.ok()) {
                WriteErr("quillon-cli: " + Shown(t.name) + ": " +
                         Shown(r.failure == aria2::Failure::Rpc
                                   ? "aria2 lost it: " + r.message
                                   : "aria2 did not answer: " + r.message) +
                         "\n");
                t.done = true;
                continue;
            }
            t.last = r.value;
            const std::string& status = t.last.status;
            if (status == "complete") {
                t.done = t.ok = true;
                if (!t.last.files.empty()) t.path = t.last.files[0];
            } else if (status == "error" || status == "removed") {
                t.done = true;
            } else {
                running = true;
            }
        }
        if (interrupted || !running) break;
        if (terminal) {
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
        for (Task& t : tasks)
            if (!t.done && client.Pause(t.gid).ok()) ++paused;
        ::sigaction(SIGINT, &previous, nullptr);
        WriteErr("\nquillon-cli: interrupted; " + std::to_string(paused) +
                 " download(s) paused in aria2. Run the same command again to resume them.\n");
        return kExitInterrupted;
    }
    ::sigaction(SIGINT, &previous, nullptr);

    for (const Task& t : tasks) {
        const std::string name = Shown(t.name);
        if (t.ok) {
            WriteErr(name + ": complete" +
                     (aria2::IsSha1Text(t.sha1) ? ", SHA-1 " + Shown(t.sha1) + " checked"
                                                : ", not checked (the reply gives no SHA-1)") +
                     "\n");
            WriteOut(t.path + "\n");
        } else if (t.last.errorCode == "32") {
            // aria2's exit status for a checksum that the file does not match.
            RemoveFiles(t.last);
            client.Call("aria2.removeDownloadResult", {Value(utf8::ToUtf16(t.gid))});
            WriteErr("quillon-cli: " + name + ": checksum mismatch: the file's SHA-1 is not " +
                     Shown(t.sha1) + "; the file was removed\n");
            failed = true;
        } else if (t.last.status == "error" || t.last.status == "removed") {
            WriteErr("quillon-cli: " + name + ": failed: " +
                     (t.last.status == "removed" ? std::string("removed in aria2")
                                                 : Shown(t.last.errorMessage) + " (aria2 error " +
                                                       Shown(t.last.errorCode) + ")") +
                     "\n");
            failed = true;
        } else {
            failed = true;
        }
    }
    return failed ? 1 : 0;
}

}  // namespace quillon::cli
