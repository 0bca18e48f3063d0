#include "tests/support/foreign_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace quillon::test {
namespace {

// A getVersion answer that any JSON-RPC call is given.
constexpr char kReply[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 89\r\n"
    "Connection: close\r\n\r\n"
    R"({"id":"quillon-1","jsonrpc":"2.0","result":{"version":"1.36.0","enabledFeatures":[]}}    )";

// The child: only system calls from here on (it was forked from a threaded program).
[[noreturn]] void Serve(int report, int counts) {
    // setgroups and setgid must come before setuid, which removes the right to change them. On any
    // failure the child exits, its end of report closes, and the parent's read sees end of file,
    // leaving port_ 0.
    if (::setgroups(0, nullptr) != 0 || ::setgid(ForeignListener::kUid) != 0 ||
        ::setuid(ForeignListener::kUid) != 0)
        ::_exit(1);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        ::_exit(1);
    // Port 0 was bound, so getsockname gives the port the system picked, in network byte order.
    const std::uint16_t port = ntohs(addr.sin_port);
    (void)!::write(report, &port, sizeof port);
    ::close(report);
    // Connections are served one after another, forever; only the destructor's SIGKILL ends this
    // loop.
    for (;;) {
        const int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        char buf[4096];
        ssize_t n;
        bool sawEnd = false;
        // Each read's size is reported before it is scanned, so bytes of a request that is never
        // answered still count.
        while (!sawEnd && (n = ::read(c, buf, sizeof buf)) > 0) {
            const std::uint32_t size = static_cast<std::uint32_t>(n);
            (void)!::write(counts, &size, sizeof size);
            // One request a connection: answer once its head and a body have come.
            sawEnd = ::memmem(buf, static_cast<std::size_t>(n), "}", 1) != nullptr;
        }
        // sizeof kReply - 1 leaves out the string's terminating NUL.
        if (sawEnd) (void)!::write(c, kReply, sizeof kReply - 1);
        ::close(c);
    }
}

}  // namespace

// Returns an empty string only when the effective uid is 0.
std::string NeedsAnotherUser() {
    return ::geteuid() == 0 ? std::string()
                            : "needs root to listen as another user (uid 65534); skipped";
}

ForeignListener::ForeignListener() {
    if (!NeedsAnotherUser().empty()) return;
    int report[2], counts[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return;
    if (::pipe2(counts, O_CLOEXEC) != 0) {
        ::close(report[0]);
        ::close(report[1]);
        return;
    }
    // The child never returns from Serve, so only the parent runs the lines after this block.
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(report[0]);
        ::close(counts[0]);
        Serve(report[1], counts[1]);
    }
    ::close(report[1]);
    ::close(counts[1]);
    counts_ = counts[0];
    ::fcntl(counts_, F_SETFL, O_NONBLOCK);
    std::uint16_t port = 0;
    // port_ is set only on a full two-byte read, so a failed fork or a child that exits early
    // leaves available() false.
    if (pid_ > 0 && ::read(report[0], &port, sizeof port) == sizeof port) port_ = port;
    ::close(report[0]);
}

ForeignListener::~ForeignListener() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // counts_ is set after fork even when fork failed, so it is closed here in any case.
    if (counts_ >= 0) ::close(counts_);
}

std::size_t ForeignListener::BytesReceived() {
    std::uint32_t size = 0;
    while (counts_ >= 0 && ::read(counts_, &size, sizeof size) == sizeof size) received_ += size;
    return received_;
}

}  // namespace quillon::test
