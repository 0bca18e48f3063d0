#include "aria2/PrivateAria2.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "aria2/Downloads.h"
#include "json/JSON.h"
#include "platform/utf8.h"

namespace quillon::aria2 {
namespace {

// How long a new aria2 gets to answer its first call.
constexpr int kStartChecks = 200;
constexpr auto kStartPause = std::chrono::milliseconds(50);

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

template <typename T>
Result<T> Fail(std::string message, int code = 0) {
    Result<T> r;
    r.failure = Failure::Transport;
    r.code = code;
    r.message = std::move(message);
    return r;
}

std::string Errno(int err) { return std::strerror(err); }

// Creates the folder and its parents; the last one with the given mode.
bool MakeFolders(const std::string& path, mode_t mode) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return ::mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

// The runtime folder: ours alone (a real folder, owned by this user, mode 0700), since
// a folder under /tmp could have been made by anybody.
bool PrivateFolder(const std::string& path, std::string& why) {
    if (!MakeFolders(path, 0700)) {
        why = "cannot create " + path + ": " + Errno(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        why = path + " is not a folder of this user";
        return false;
    }
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
        why = "cannot make " + path + " private: " + Errno(errno);
        return false;
    }
    return true;
}

// Writes a file readable by the user alone, through a new file renamed into place so
// that a reader never sees half of it.
bool WritePrivateFile(const std::string& path, const std::string& bytes, std::string& why) {
    const std::string temp = path + ".new";
    ::unlink(temp.c_str());
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    bool ok = fd.get() >= 0;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    ok = ok && ::fsync(fd.get()) == 0;
    fd.reset();
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        why = "cannot write " + path + ": " + Errno(errno);
        ::unlink(temp.c_str());
    }
    return ok;
}

std::string ReadSmallFile(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    std::string bytes;
    char buf[4096];
    ssize_t n;
    // A runtime file is a few dozen bytes; anything past 64 KiB is not one of ours.
    while (fd.get() >= 0 && bytes.size() < 65536 && (n = ::read(fd.get(), buf, sizeof buf)) > 0)
        bytes.append(buf, static_cast<std::size_t>(n));
    return bytes;
}

std::string Url(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/jsonrpc";
}

std::string RecordText(const PrivateAria2& a) {
    auto d = std::make_shared<Dictionary>();
    d->Add(u"port", Value(static_cast<std::int32_t>(a.port)));
    d->Add(u"secret", Value(utf8::ToUtf16(a.endpoint.secret)));
    d->Add(u"pid", Value(static_cast<std::int32_t>(a.pid)));
    return utf8::FromUtf16(JSON::ToJsonText(Value(d))) + "\n";
}

// The record in the runtime file; false when there is none or it is not one.
bool ReadRecord(const std::string& path, PrivateAria2& out) {
    const std::string text = ReadSmallFile(path);
    if (text.empty()) return false;
    JSON::ClearParseErrorText();
    const Value v = JSON::ParseJson(utf8::ToUtf16(text));
    if (!JSON::ParseErrorText().empty() || v.kind() != Value::Kind::Dictionary) return false;
    const Dictionary& d = *v.AsDictionary();
    const Value* port = d.Find(u"port");
    const Value* secret = d.Find(u"secret");
    const Value* pid = d.Find(u"pid");
    if (!port || port->kind() != Value::Kind::Integer || !secret || !secret->IsText() || !pid ||
        pid->kind() != Value::Kind::Integer)
        return false;
    if (port->AsInteger() < 1 || port->AsInteger() > 65535 || pid->AsInteger() < 2) return false;
    out.port = static_cast<std::uint16_t>(port->AsInteger());
    out.pid = pid->AsInteger();
    out.endpoint = {Url(out.port), utf8::FromUtf16(secret->AsText())};
    return true;
}

// Alive and not a zombie that nobody has reaped yet.
bool ProcessAlive(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    const std::string stat = ReadSmallFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

bool Answers(const Endpoint& endpoint, long timeoutMs) {
    return Client(endpoint, timeoutMs).GetVersion().ok();
}

std::string RandomSecret(std::string& why) {
    unsigned char bytes[16];
    Fd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    std::size_t got = 0;
    while (fd.get() >= 0 && got < sizeof bytes) {
        const ssize_t n = ::read(fd.get(), bytes + got, sizeof bytes - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < sizeof bytes) {
        why = "cannot read /dev/urandom";
        return {};
    }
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

// Starts the program detached from this process: a new session, the child of a child
// that has already ended (so never our zombie), standard streams on /dev/null and no
// other descriptor of ours. Returns its process id, or -1 with errno's text in why.
pid_t SpawnDetached(const std::vector<std::string>& argv, std::string& why) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        why = "pipe: " + Errno(errno);
        return -1;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        why = "fork: " + Errno(errno);
        ::close(report[0]);
        ::close(report[1]);
        return -1;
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
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        // The report pipe stays open (close-on-exec) to say whether exec failed.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != report[1]) ::close(fd);
        ::execv(args[0], args.data());
        const int err = errno;
        (void)!::write(report[1], &err, sizeof err);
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
    if (!gotPid || pid < 0) {
        why = "fork failed";
        return -1;
    }
    if (execFailed) {
        why = "cannot run " + argv[0] + ": " + Errno(execError);
        return -1;
    }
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

Result<PrivateAria2> Start(const DownloadSettings& settings, const std::string& runtimeFile) {
    if (settings.aria2c.empty())
        return Fail<PrivateAria2>("aria2c is not installed (not found on PATH)");
    std::string why;
    if (!MakeFolders(settings.stateDir, 0700))
        return Fail<PrivateAria2>("cannot create " + settings.stateDir + ": " + Errno(errno));
    if (!MakeFolders(settings.downloadDir, 0755))
        return Fail<PrivateAria2>("cannot create " + settings.downloadDir + ": " + Errno(errno));
    const std::string secret = RandomSecret(why);
    if (secret.empty()) return Fail<PrivateAria2>(why);
    // The secret reaches aria2 through a file of the user's, not its command line,
    // which every user of the machine can read.
    const std::string conf = settings.runtimeDir + "/aria2.conf";
    if (!WritePrivateFile(conf, "rpc-secret=" + secret + "\n", why)) return Fail<PrivateAria2>(why);
    const std::string session = SessionFilePath(settings);

    Result<PrivateAria2> out;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::uint16_t port = FreePort();
        if (port == 0) continue;
        std::vector<std::string> argv = {settings.aria2c,
                                         "--conf-path=" + conf,
                                         "--enable-rpc=true",
                                         "--rpc-listen-all=false",
                                         "--rpc-listen-port=" + std::to_string(port),
                                         "--dir=" + settings.downloadDir,
                                         "--continue=true",
                                         "--save-session=" + session,
                                         "--save-session-interval=10",
                                         "--quiet=true"};
        if (::access(session.c_str(), R_OK) == 0) argv.push_back("--input-file=" + session);
        const pid_t pid = SpawnDetached(argv, why);
        if (pid < 0) break;
        const Endpoint endpoint{Url(port), secret};
        bool up = false;
        for (int i = 0; i < kStartChecks && !up && ProcessAlive(pid); ++i) {
            up = Answers(endpoint, 1000);
            if (!up) std::this_thread::sleep_for(kStartPause);
        }
        if (!up) {
            // Another program took the port first, or aria2c refused its options.
            if (ProcessAlive(pid)) ::kill(pid, SIGTERM);
            why = "the aria2c started on port " + std::to_string(port) + " did not answer";
            continue;
        }
        out.value = {endpoint, port, pid, true};
        ::unlink(conf.c_str());
        if (!WritePrivateFile(runtimeFile, RecordText(out.value), why)) {
            ::kill(pid, SIGTERM);
            return Fail<PrivateAria2>(why);
        }
        return out;
    }
    ::unlink(conf.c_str());
    return Fail<PrivateAria2>(why.empty() ? "no free port on 127.0.0.1" : why);
}

}  // namespace

std::string RuntimeFilePath(const DownloadSettings& settings) {
    return settings.runtimeDir + "/aria2.json";
}

std::string SessionFilePath(const DownloadSettings& settings) {
    return settings.stateDir + "/aria2.session";
}

Result<PrivateAria2> FindOrStartPrivateAria2(const DownloadSettings& settings) {
    std::string why;
    if (!PrivateFolder(settings.runtimeDir, why)) return Fail<PrivateAria2>(why);
    FolderLock lock(settings.runtimeDir);
    const std::string runtimeFile = RuntimeFilePath(settings);
    PrivateAria2 recorded;
    if (ReadRecord(runtimeFile, recorded) && ProcessAlive(recorded.pid) &&
        Answers(recorded.endpoint, 2000)) {
        Result<PrivateAria2> out;
        out.value = recorded;
        return out;
    }
    return Start(settings, runtimeFile);
}

}  // namespace quillon::aria2
