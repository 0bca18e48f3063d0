#include "aria2/PrivateAria2.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "aria2/Downloads.h"
#include "aria2/Files.h"
#include "aria2/Listeners.h"
#include "json/JSON.h"
#include "platform/files.h"
#include "platform/utf8.h"

namespace quillon::aria2 {
namespace {

// A new aria2 gets this long altogether, over every port tried, to answer its first call.
constexpr auto kStartBudget = std::chrono::seconds(10);
constexpr auto kStartPause = std::chrono::milliseconds(50);
constexpr int kStartAttempts = 5;
// The most one check of a recorded aria2 waits.
constexpr long kReuseCheckMs = 2000;
// How long a release waits for a stopped aria2 to end (it saves its session first).
constexpr auto kStopWait = std::chrono::seconds(5);

using files::Errno;
using files::Fd;
using files::MakeFolders;
using files::WritePrivateFile;

// The runtime folder: ours alone (a real folder, owned by this user, mode 0700), since
// a folder under /tmp could have been made by anybody.
Result<void> PrivateFolder(const std::string& path) {
    if (Result<void> made = MakeFolders(path, 0700); !made) return made;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return Fail(Failure::Untrusted, path + " is not a folder of this user");
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
        const int err = errno;
        return Fail(Failure::Transport, "cannot make " + path + " private: " + Errno(err), err);
    }
    return Done();
}

std::string Url(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/jsonrpc";
}

std::string RecordText(const PrivateAria2& a) {
    auto d = std::make_shared<Dictionary>();
    d->Add(u"port", Value(static_cast<std::int32_t>(a.port)));
    d->Add(u"secret", Value(utf8::ToUtf16(a.endpoint.secret)));
    d->Add(u"pid", Value(static_cast<std::int32_t>(a.pid)));
    // The process's start time tells it apart from a later one under the same pid.
    d->Add(u"start", Value(utf8::ToUtf16(std::to_string(a.endpoint.process.startTime))));
    return utf8::FromUtf16(JSON::ToJsonText(Value(d))) + "\n";
}

// The record in the runtime file; nothing when there is none or it is not one.
std::optional<PrivateAria2> ReadRecord(const std::string& path) {
    const Result<std::string> read = quillon::files::ReadSmallFile(path, 65536);
    if (!read || read->empty()) return std::nullopt;
    const std::string& text = *read;
    const Value v = JSON::ParseJson(utf8::ToUtf16(text));
    if (!JSON::ParseErrorText().empty() || v.kind() != Value::Kind::Dictionary) return std::nullopt;
    const Dictionary& d = *v.AsDictionary();
    const Value* port = d.Find(u"port");
    const Value* secret = d.Find(u"secret");
    const Value* pid = d.Find(u"pid");
    const Value* start = d.Find(u"start");
    if (!port || port->kind() != Value::Kind::Integer || !secret || !secret->IsText() || !pid ||
        pid->kind() != Value::Kind::Integer || !start || !start->IsText())
        return std::nullopt;
    if (port->AsInteger() < 1 || port->AsInteger() > 65535 || pid->AsInteger() < 2)
        return std::nullopt;
    const std::string startText = utf8::FromUtf16(start->AsText());
    std::uint64_t startTime = 0;
    if (std::from_chars(startText.data(), startText.data() + startText.size(), startTime).ptr !=
            startText.data() + startText.size() ||
        startText.empty())
        return std::nullopt;
    PrivateAria2 out;
    out.port = static_cast<std::uint16_t>(port->AsInteger());
    out.pid = pid->AsInteger();
    out.endpoint = {Url(out.port), utf8::FromUtf16(secret->AsText()), {out.pid, startTime}, {}};
    return out;
}

// The recorded process, still running as the same process of this user.
bool StillOurs(const ProcessId& process) {
    const std::optional<std::uint64_t> start = StartTimeOfOwnProcess(process.pid);
    return start && *start == process.startTime;
}

Result<std::string> RandomSecret() {
    unsigned char bytes[16];
    Fd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    std::size_t got = 0;
    while (fd.get() >= 0 && got < sizeof bytes) {
        const ssize_t n = ::read(fd.get(), bytes + got, sizeof bytes - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < sizeof bytes) return Fail(Failure::Transport, "cannot read /dev/urandom");
    static const char kHex[] = "0123456789abcdef";
    std::string secret;
    for (unsigned char b : bytes) {
        secret += kHex[b >> 4];
        secret += kHex[b & 15];
    }
    return secret;
}

std::uint16_t FreePort() {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd.get() < 0 || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

// What the private aria2 inherits of this process's environment: where programs and the
// home are, the language, and the proxies; nothing of Quillon's own (its secrets among
// them).
bool KeptForAria2(std::string_view entry) {
    static constexpr std::string_view kKept[] = {
        "PATH=",        "HOME=",      "LANG=",      "LANGUAGE=", "http_proxy=",
        "https_proxy=", "ftp_proxy=", "all_proxy=", "no_proxy=", "HTTP_PROXY=",
        "HTTPS_PROXY=", "FTP_PROXY=", "ALL_PROXY=", "NO_PROXY="};
    if (entry.substr(0, 3) == "LC_") return true;
    for (std::string_view k : kKept)
        if (entry.substr(0, k.size()) == k) return true;
    return false;
}

// Closes every descriptor from `from` up.
void CloseFrom(int from) {
    if (::close_range(static_cast<unsigned>(from), ~0U, 0) == 0) return;
    const long most = ::sysconf(_SC_OPEN_MAX);
    for (long fd = from; fd < (most > 0 ? most : 65536); ++fd) ::close(static_cast<int>(fd));
}

// Starts the program detached from this process: a new session, the child of a child
// that has already ended (so never our zombie), in "/", standard streams on /dev/null,
// no other descriptor and only the environment KeptForAria2 lets through. Returns its
// process id.
Result<pid_t> SpawnDetached(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; e && *e; ++e)
        if (KeptForAria2(*e)) env.push_back(*e);
    env.push_back(nullptr);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int err = errno;
        return Fail(Failure::Transport, "pipe: " + Errno(err), err);
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return Fail(Failure::Transport, "fork: " + Errno(err), err);
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        ::close(report[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0) {
            (void)!::write(report[1], &grandchild, sizeof grandchild);
            ::_exit(grandchild < 0 ? 1 : 0);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        (void)!::chdir("/");
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        // The report pipe moves to descriptor 3 (close-on-exec) to say whether exec
        // failed; everything above it is closed.
        int reportFd = report[1];
        if (reportFd != 3) {
            reportFd = ::dup2(report[1], 3) == 3 ? 3 : -1;
            if (reportFd == 3) ::fcntl(3, F_SETFD, FD_CLOEXEC);
        }
        CloseFrom(4);
        ::execve(args[0], args.data(), env.data());
        const int err = errno;
        if (reportFd >= 0) (void)!::write(reportFd, &err, sizeof err);
        ::_exit(127);
    }
    ::close(report[1]);
    pid_t pid = -1;
    int execError = 0;
    const bool gotPid = ::read(report[0], &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid);
    const bool execFailed =
        gotPid && ::read(report[0], &execError, sizeof execError) == sizeof execError;
    ::close(report[0]);
    ::waitpid(child, nullptr, 0);
    if (!gotPid || pid < 0) return Fail(Failure::Transport, "fork failed");
    if (execFailed)
        return Fail(Failure::Transport, "cannot run " + argv[0] + ": " + Errno(execError),
                    execError);
    return pid;
}

// Holds an exclusive lock on the runtime folder's lock file while it lives, so that
// two Quillons starting at once end up with one aria2.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder)
        : fd_(::open((folder + "/aria2.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                     0600)) {
        if (fd_.get() >= 0) ::flock(fd_.get(), LOCK_EX);
    }

private:
    Fd fd_;
};

// This process as the users folder names it: "PID-START".
std::string UserEntryName(pid_t pid, std::uint64_t start) {
    return std::to_string(pid) + "-" + std::to_string(start);
}

// The process an entry of the users folder names; nothing for a name of another form.
std::optional<ProcessId> ParseUserEntry(std::string_view name) {
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    ProcessId process;
    const std::string_view pid = name.substr(0, dash), start = name.substr(dash + 1);
    if (std::from_chars(pid.data(), pid.data() + pid.size(), process.pid).ptr !=
            pid.data() + pid.size() ||
        std::from_chars(start.data(), start.data() + start.size(), process.startTime).ptr !=
            start.data() + start.size() ||
        pid.empty() || start.empty() || process.pid < 2)
        return std::nullopt;
    return process;
}

std::optional<ProcessId> ThisProcess() {
    const pid_t pid = ::getpid();
    const std::optional<std::uint64_t> start = StartTimeOfOwnProcess(pid);
    if (!start) return std::nullopt;
    return ProcessId{pid, *start};
}

// Counts the registered users other than this process that still run, and removes the
// entries of those that have ended; this process's own entry goes too.
int OtherUsers(const std::string& folder, const std::optional<ProcessId>& self) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return 0;
    std::vector<std::string> gone;
    int others = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::optional<ProcessId> user = ParseUserEntry(entry->d_name);
        if (!user) continue;
        const bool isSelf = self && user->pid == self->pid && user->startTime == self->startTime;
        if (!isSelf && StillOurs(*user))
            ++others;
        else
            gone.push_back(folder + "/" + entry->d_name);
    }
    for (const std::string& path : gone) ::unlink(path.c_str());
    return others;
}

// Whether aria2 answers an empty list to the method (tellActive, tellWaiting); nothing
// when it does not say.
std::optional<bool> NoneIn(Client& client, std::string_view method, std::vector<Value> params) {
    auto keys = std::make_shared<Collection>();
    keys->Add(Value(u"gid"));
    params.push_back(Value(keys));
    const Result<Value> r = client.Call(method, std::move(params));
    if (!r.ok() || r->kind() != Value::Kind::Collection || !r->AsCollection()) return std::nullopt;
    return r->AsCollection()->Count() == 0;
}

Result<PrivateAria2> Start(const DownloadSettings& settings, const std::string& runtimeFile) {
    if (settings.aria2c.empty())
        return Fail(Failure::NotInstalled, "aria2c is not installed (not found on PATH)");
    if (Result<void> made = MakeFolders(settings.stateDir, 0700); !made) return made.failure();
    if (Result<void> made = MakeFolders(settings.downloadDir, 0755); !made) return made.failure();
    const Result<std::string> random = RandomSecret();
    if (!random) return random.failure();
    const std::string& secret = *random;
    // The secret reaches aria2 through a file of the user's, not its command line,
    // which every user of the machine can read.
    const std::string conf = settings.runtimeDir + "/aria2.conf";
    if (Result<void> written = WritePrivateFile(conf, "rpc-secret=" + secret + "\n"); !written)
        return written.failure();
    std::string why;
    const std::string session = SessionFilePath(settings);

    const auto deadline = std::chrono::steady_clock::now() + kStartBudget;
    const auto left = [&deadline] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   deadline - std::chrono::steady_clock::now())
            .count();
    };
    for (int attempt = 0; attempt < kStartAttempts && left() > 0; ++attempt) {
        const std::uint16_t port = FreePort();
        if (port == 0) continue;
        std::vector<std::string> argv = {settings.aria2c,
                                         "--conf-path=" + conf,
                                         "--enable-rpc=true",
                                         "--rpc-listen-all=false",
                                         "--rpc-listen-port=" + std::to_string(port),
                                         "--dir=" + settings.downloadDir,
                                         "--save-session=" + session,
                                         "--save-session-interval=10",
                                         // What each part file holds is saved every second,
                                         // so that a download killed with aria2 goes on
                                         // from nearly where it was.
                                         "--auto-save-interval=1",
                                         "--quiet=true"};
        if (::access(session.c_str(), R_OK) == 0) argv.push_back("--input-file=" + session);
        const Result<pid_t> spawned = SpawnDetached(argv);
        if (!spawned) {
            why = spawned.failure().message;
            break;
        }
        const pid_t pid = *spawned;
        const std::optional<std::uint64_t> startTime = StartTimeOfOwnProcess(pid);
        const ProcessId process{pid, startTime.value_or(0)};
        const Endpoint endpoint{Url(port), secret, process, {}};
        Result<std::string> answer = Fail(Failure::Transport, "not asked");
        // Another user may have taken the port between FreePort and aria2c's start: the
        // call then refuses to send the secret, and the next port is tried.
        while (startTime && StillOurs(process) && left() > 0) {
            answer = Client(endpoint, std::clamp<long>(left(), 1, 1000)).GetVersion();
            if (answer.ok() || answer.failure().kind == Failure::Untrusted) break;
            std::this_thread::sleep_for(kStartPause);
        }
        if (answer.ok()) {
            PrivateAria2 out{endpoint, port, pid, true};
            ::unlink(conf.c_str());
            if (Result<void> recorded = WritePrivateFile(runtimeFile, RecordText(out)); !recorded) {
                ::kill(pid, SIGTERM);
                return recorded.failure();
            }
            return out;
        }
        if (StillOurs(process)) ::kill(pid, SIGTERM);
        why = answer.failure().kind == Failure::Untrusted
                  ? answer.failure().message
                  : "the aria2c started on port " + std::to_string(port) + " did not answer";
    }
    ::unlink(conf.c_str());
    if (left() <= 0)
        return Fail(Failure::Transport, "the aria2c that Quillon started did not answer within " +
                                            std::to_string(kStartBudget.count()) + " s" +
                                            (why.empty() ? std::string() : " (" + why + ")"));
    return Fail(Failure::Transport, why.empty() ? "no free port on 127.0.0.1" : why);
}

}  // namespace

std::string RuntimeFilePath(const DownloadSettings& settings) {
    return settings.runtimeDir + "/aria2.json";
}

std::string SessionFilePath(const DownloadSettings& settings) {
    return settings.stateDir + "/aria2.session";
}

std::string UsersFolderPath(const DownloadSettings& settings) {
    return settings.runtimeDir + "/users";
}

Result<PrivateAria2> FindOrStartPrivateAria2(const DownloadSettings& settings) {
    if (Result<void> folder = PrivateFolder(settings.runtimeDir); !folder) return folder.failure();
    // Under the lock, so that a release in another process sees this user before it
    // decides to stop the aria2.
    FolderLock lock(settings.runtimeDir);
    const std::string runtimeFile = RuntimeFilePath(settings);
    const std::optional<PrivateAria2> recorded = ReadRecord(runtimeFile);
    // Reused only when the recorded process is still the one Quillon started and the
    // listener at its port is that process's own socket (the call checks it).
    Result<PrivateAria2> out = recorded && StillOurs(recorded->endpoint.process) &&
                                       Client(recorded->endpoint, kReuseCheckMs).GetVersion().ok()
                                   ? Result<PrivateAria2>(*recorded)
                                   : Start(settings, runtimeFile);
    if (!out) return out;
    if (Result<void> registered = RegisterPrivateAria2User(settings); !registered)
        return registered.failure();
    return out;
}

std::optional<Endpoint> RunningPrivateAria2(const DownloadSettings& settings) {
    const std::optional<PrivateAria2> recorded = ReadRecord(RuntimeFilePath(settings));
    if (!recorded || !StillOurs(recorded->endpoint.process)) return std::nullopt;
    return recorded->endpoint;
}

Result<void> RegisterPrivateAria2User(const DownloadSettings& settings) {
    if (Result<void> folder = PrivateFolder(settings.runtimeDir); !folder) return folder;
    const std::string folder = UsersFolderPath(settings);
    if (Result<void> made = MakeFolders(folder, 0700); !made) return made;
    const std::optional<ProcessId> self = ThisProcess();
    if (!self) return Fail(Failure::Transport, "cannot read this process's start time");
    return WritePrivateFile(folder + "/" + UserEntryName(self->pid, self->startTime), "");
}

Released ReleasePrivateAria2(const DownloadSettings& settings) {
    // Nothing to release without a runtime folder of this user's; none is made here.
    struct stat st {};
    if (::lstat(settings.runtimeDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::getuid())
        return Released::NoPrivateAria2;
    FolderLock lock(settings.runtimeDir);
    if (OtherUsers(UsersFolderPath(settings), ThisProcess()) > 0) return Released::OtherUsers;
    const std::string runtimeFile = RuntimeFilePath(settings);
    const std::optional<PrivateAria2> found = ReadRecord(runtimeFile);
    if (!found) return Released::NoPrivateAria2;
    const PrivateAria2& recorded = *found;
    if (!StillOurs(recorded.endpoint.process)) {
        ::unlink(runtimeFile.c_str());
        return Released::NoPrivateAria2;
    }
    // A paused download is among the waiting ones: it keeps the aria2 too.
    Client client(recorded.endpoint, kReuseCheckMs);
    const std::optional<bool> noneActive = NoneIn(client, "aria2.tellActive", {});
    if (!noneActive) return Released::NoAnswer;
    if (!*noneActive) return Released::Downloads;
    const std::optional<bool> noneWaiting =
        NoneIn(client, "aria2.tellWaiting", {Value(0), Value(1)});
    if (!noneWaiting) return Released::NoAnswer;
    if (!*noneWaiting) return Released::Downloads;
    if (!client.Shutdown().ok()) return Released::NoAnswer;
    // It ends once its session is saved; the lock keeps a new start from reading that
    // session meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + kStopWait;
    while (StillOurs(recorded.endpoint.process) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(kStartPause);
    ::unlink(runtimeFile.c_str());
    return Released::Stopped;
}

PrivateAria2User::PrivateAria2User(DownloadSettings settings) : settings_(std::move(settings)) {}

PrivateAria2User::~PrivateAria2User() { Release(); }

Result<void> PrivateAria2User::Register() { return RegisterPrivateAria2User(settings_); }

Released PrivateAria2User::Release() {
    if (released_) return Released::NoPrivateAria2;
    released_ = true;
    // A front that never used the private aria2 is not among its users: aria2 is not
    // asked, and its end (waiting up to seconds for it) is left to a front that used it.
    const std::optional<ProcessId> self = ThisProcess();
    struct stat st {};
    if (!self ||
        ::lstat(
            (UsersFolderPath(settings_) + "/" + UserEntryName(self->pid, self->startTime)).c_str(),
            &st) != 0)
        return Released::NoPrivateAria2;
    return ReleasePrivateAria2(settings_);
}

}  // namespace quillon::aria2
