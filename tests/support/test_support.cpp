/*
 * Implements the shared test helpers: UTF conversion wrappers, temporary folders, file reading and
 * writing, child programs started with posix_spawn, loopback port probes, SQLite page damage and
 * Range counting. RunProgram pumps the child's three pipes with poll, while SpawnProgram sends the
 * child's output to files and does not wait. A namespace-scope object points XDG_CONFIG_HOME at a
 * fresh temporary folder during static initialization, so every child started through environ
 * inherits it.
 */
#include "tests/support/test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/error.h"
#include "platform/utf8.h"

// Passed to posix_spawn as the child's environment, and scanned by RunProgram.
extern char** environ;

namespace quillon::test {

std::u16string U(std::string_view utf8) { return utf8::ToUtf16(utf8); }
std::string U8(std::u16string_view text) { return utf8::FromUtf16(text); }

std::string SharedDir() {
    const char* env = std::getenv("QUILLON_SHARED_DIR");
    // An empty variable counts as unset and falls back to the build-time value.
    return env && *env ? env : QUILLON_SHARED_DIR;
}

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder with mode 0700.
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillon-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
}

namespace {

// Every program a test starts (and every part that looks) finds its settings file in
// an empty folder, never in the developer's own ~/.config, unless the test names
// another folder.
struct EmptyConfigHome {
    EmptyConfigHome() { ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1); }
    TempDir dir;
};
// Constructed before main, so the variable is already set when any test starts a program; its
// folder lives until the program exits.
const EmptyConfigHome kEmptyConfigHome;

}  // namespace

// Only quillon::Error is caught; any other exception propagates to the caller.
int ErrorNumberOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.number();
    }
    return 0;
}

pid_t SpawnProgram(const std::vector<std::string>& argv, const std::string& out,
                   const std::string& err) {
    // posix_spawn takes non-const char pointers, so it works on a copy of the strings.
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The actions run in the child and open the named files onto descriptors 0, 1 and 2.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // args[0] is taken as a path with no PATH search. posix_spawn reports failure by return value,
    // so pid is reset explicitly.
    if (::posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    // directory_iterator order is unspecified, hence the sort.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, std::string_view data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

bool DamageRowsOfSqliteFile(const std::string& path) {
    std::string bytes = ReadFile(path);
    // The magic string includes its trailing NUL, so it is built with an explicit length of 16.
    if (bytes.size() < 100 || bytes.compare(0, 16, std::string("SQLite format 3\0", 16)) != 0)
        return false;
    // The page size, big-endian at offset 16; 1 stands for 65536.
    std::size_t pageSize =
        static_cast<unsigned char>(bytes[16]) << 8 | static_cast<unsigned char>(bytes[17]);
    if (pageSize == 1) pageSize = 65536;
    // For example, with 4096-byte pages in a 12288-byte file, bytes 4096 to 12287 are overwritten
    // and the first page stays intact.
    if (pageSize < 512 || bytes.size() <= pageSize) return false;
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(pageSize), bytes.end(), '\xA5');
    WriteFile(path, bytes);
    return true;
}

RunResult RunProgram(const std::vector<std::string>& argv, std::string_view input,
                     const std::vector<std::string>& extraEnv) {
    int inPipe[2], outPipe[2], errPipe[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child; dup2 clears the flag on descriptors
    // 0, 1 and 2.
    if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);

    // An extra "NAME=value" replaces the inherited NAME (getenv would find the first).
    auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> envStore;
    // For example, with extraEnv {"LANG=C"}, an inherited LANG entry is dropped and LANG=C is
    // appended.
    for (char** e = environ; *e; ++e) {
        bool replaced = false;
        for (const auto& x : extraEnv) replaced = replaced || nameOf(x) == nameOf(*e);
        if (!replaced) envStore.emplace_back(*e);
    }
    for (const auto& e : extraEnv) envStore.push_back(e);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore(argv);
    std::vector<char*> args;
    for (auto& a : argStore) args.push_back(a.data());
    args.push_back(nullptr);

    pid_t pid;
    int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent must close the child's ends, or reading the output would never reach end of file.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        close(errPipe[0]);
        throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(rc));
    }

    RunResult r;
    std::size_t written = 0;
    int inFd = inPipe[1];
    // With empty input, the write end is closed at once so the child sees end of file. Otherwise
    // it is made non-blocking, so a large input cannot stall while the child waits on a full
    // output pipe.
    if (input.empty()) {
        close(inFd);
        inFd = -1;
    } else {
        fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    // Process-wide: a child that exits without reading its input makes write fail instead of
    // killing the test.
    signal(SIGPIPE, SIG_IGN);
    bool outOpen = true, errOpen = true;
    char buf[65536];
    // The loop ends only when both outputs are at end of file and the input is written or
    // abandoned.
    while (outOpen || errOpen || inFd >= 0) {
        pollfd fds[3];
        int n = 0;
        int outIdx = -1, errIdx = -1, inIdx = -1;
        if (outOpen) {
            outIdx = n;
            fds[n++] = {outPipe[0], POLLIN, 0};
        }
        if (errOpen) {
            errIdx = n;
            fds[n++] = {errPipe[0], POLLIN, 0};
        }
        if (inFd >= 0) {
            inIdx = n;
            fds[n++] = {inFd, POLLOUT, 0};
        }
        // A failed poll, such as one interrupted by a signal, is retried.
        if (poll(fds, static_cast<nfds_t>(n), -1) < 0) continue;
        // Any event, POLLHUP included, leads to a read; 0 (end of file) or an error marks the
        // stream closed.
        if (outIdx >= 0 && fds[outIdx].revents) {
            ssize_t k = read(outPipe[0], buf, sizeof buf);
            if (k > 0)
                r.out.append(buf, static_cast<std::size_t>(k));
            else
                outOpen = false;
        }
        if (errIdx >= 0 && fds[errIdx].revents) {
            ssize_t k = read(errPipe[0], buf, sizeof buf);
            if (k > 0)
                r.err.append(buf, static_cast<std::size_t>(k));
            else
                errOpen = false;
        }
        if (inIdx >= 0 && fds[inIdx].revents) {
            // Partial writes advance written; a failed write abandons the rest of the input.
            ssize_t k = write(inFd, input.data() + written, input.size() - written);
            if (k > 0) written += static_cast<std::size_t>(k);
            if (k < 0 || written == input.size()) {
                close(inFd);
                inFd = -1;
            }
        }
    }
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Binding to port 0 makes the kernel choose a port, which getsockname then reports. Closing the
// socket frees it, so connections are refused until something else binds it.
std::uint16_t FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool LoopbackAccepting(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

RangeStarts CountRangeStarts(const std::vector<std::string>& ranges) {
    RangeStarts out;
    // rfind(prefix, 0) == 0 tests for a prefix. For example, {"", "bytes=0-99", "bytes=100-",
    // "items=1"} gives fromStart 2 and fromLater 1, and the last entry is counted in neither.
    for (const std::string& range : ranges) {
        if (range.empty() || range.rfind("bytes=0-", 0) == 0)
            ++out.fromStart;
        else if (range.rfind("bytes=", 0) == 0)
            ++out.fromLater;
    }
    return out;
}

}  // namespace quillon::test
