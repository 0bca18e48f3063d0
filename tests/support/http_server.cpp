#include "tests/support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace quillon::test {
namespace {

// Lowercases ASCII letters only; other bytes pass through unchanged.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The head includes the final blank line, so the loop ends on the empty line. A line without a
// colon becomes a header named by the whole line, with an empty value. Only leading spaces are
// stripped from a value: "Host:  a " gives "a ".
HttpRequestSeen ParseHead(const std::string& head) {
    HttpRequestSeen r;
    r.head = head;
    std::size_t pos = head.find("\r\n");
    r.requestLine = head.substr(0, pos);
    // The pos + 2 test stops the loop when the last CR LF ends the head, so substr is never given
    // a start past the end.
    while (pos != std::string::npos && pos + 2 < head.size()) {
        const std::size_t start = pos + 2;
        pos = head.find("\r\n", start);
        const std::string line = head.substr(start, pos - start);
        if (line.empty()) break;
        const std::size_t colon = line.find(':');
        std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        r.headers.emplace_back(line.substr(0, colon), value);
    }
    return r;
}

}  // namespace

// Both names are lowercased on each comparison. An empty result cannot tell an absent header from
// an empty one; HasHeader can.
std::string HttpRequestSeen::Header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (Lower(n) == Lower(name)) return v;
    return {};
}

bool HttpRequestSeen::HasHeader(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return Lower(h.first) == Lower(name); });
}

// The reason phrase is always "Scripted". extraHeaders is inserted as it is before the blank line,
// so each of its headers must end with CR LF.
std::string HttpResponse(int status, std::string_view body, std::string_view extraHeaders) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += extraHeaders;
    out += "\r\n";
    out += body;
    return out;
}

struct HttpServer::Impl {
    Handler handler;
    int listenFd = -1;
    int stopPipe[2] = {-1, -1};
    std::uint16_t port = 0;
    mutable std::mutex mutex;
    std::vector<HttpRequestSeen> requests;
    std::size_t bytesReceived = 0;
    std::vector<std::thread> threads;
    std::thread acceptor;

    // Waits until fd is readable; false when the server stops first.
    bool WaitReadable(int fd) {
        // Stop takes priority when both are ready. Any event on fd, hangup or error included,
        // counts as readable, so the following recv reports it.
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        for (;;) {
            const int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || (fds[1].revents & POLLIN)) return false;
            if (fds[0].revents) return true;
        }
    }

    void Serve(int fd) {
        std::string pending;
        char buf[4096];
        for (;;) {
            std::size_t end;
            while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
                // The comma expression closes the socket and returns from the void function in one
                // statement.
                if (!WaitReadable(fd)) return ::close(fd), void();
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) return ::close(fd), void();
                {
                    std::lock_guard lock(mutex);
                    bytesReceived += static_cast<std::size_t>(n);
                }
                pending.append(buf, static_cast<std::size_t>(n));
            }
            // end + 4 includes the blank line, so pending keeps only bytes sent after this head.
            HttpRequestSeen seen = ParseHead(pending.substr(0, end + 4));
            pending.erase(0, end + 4);
            int index;
            {
                std::lock_guard lock(mutex);
                index = static_cast<int>(requests.size());
                requests.push_back(seen);
            }
            // The handler runs outside the mutex, so it may call Requests or BytesReceived without
            // deadlock; it can run on several connection threads at once.
            const HttpReply reply = handler(seen, index);
            std::size_t sent = 0;
            while (sent < reply.bytes.size()) {
                const ssize_t n =
                    ::send(fd, reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) return ::close(fd), void();
                sent += static_cast<std::size_t>(n);
            }
            // Each poll waits one pause. Stop or an error ends the connection, and a timeout sends
            // one more piece; the loop ends only when stop arrives or a send fails.
            if (!reply.repeat.empty()) {
                pollfd stop{stopPipe[0], POLLIN, 0};
                for (;;) {
                    const int n = ::poll(&stop, 1, static_cast<int>(reply.pause.count()));
                    if (n < 0 && errno == EINTR) continue;
                    if (n != 0) return ::close(fd), void();
                    if (::send(fd, reply.repeat.data(), reply.repeat.size(), MSG_NOSIGNAL) <= 0)
                        return ::close(fd), void();
                }
            }
            // Blocks until the stop byte arrives, keeping the connection open with nothing more
            // sent.
            if (reply.hang) {
                pollfd stop{stopPipe[0], POLLIN, 0};
                while (::poll(&stop, 1, -1) < 0 && errno == EINTR) {
                }
                return ::close(fd), void();
            }
            // Without close, the loop goes on to the next request on the same connection.
            if (reply.close) return ::close(fd), void();
        }
    }

    void Accept() {
        for (;;) {
            if (!WaitReadable(listenFd)) return;
            const int fd = ::accept(listenFd, nullptr, nullptr);
            if (fd < 0) continue;
            std::lock_guard lock(mutex);
            // Threads are added under the mutex so that the destructor's swap, also under it, sees
            // each one.
            threads.emplace_back([this, fd] { Serve(fd); });
        }
    }
};

HttpServer::HttpServer(Handler handler) : HttpServer(std::move(handler), 0) {}

HttpServer::HttpServer(Handler handler, std::uint16_t port) : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    // The stop pipe exists before any thread that polls it.
    if (::pipe(impl_->stopPipe) != 0) throw std::runtime_error("pipe failed");
    impl_->listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    socklen_t len = sizeof addr;
    // SO_REUSEADDR lets a test bind a fixed port again while an earlier connection on it is still
    // in TIME_WAIT.
    const int reuse = 1;
    if (impl_->listenFd < 0 ||
        ::setsockopt(impl_->listenFd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
        ::bind(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl_->listenFd, 16) != 0 ||
        ::getsockname(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (impl_->listenFd >= 0) ::close(impl_->listenFd);
        ::close(impl_->stopPipe[0]);
        ::close(impl_->stopPipe[1]);
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    impl_->port = ntohs(addr.sin_port);
    // The acceptor starts last, once listenFd and port are set.
    impl_->acceptor = std::thread([this] { impl_->Accept(); });
}

HttpServer::~HttpServer() {
    const char stop = 1;
    (void)!::write(impl_->stopPipe[1], &stop, 1);
    // The acceptor is joined first, so no thread is added after the swap below.
    impl_->acceptor.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(impl_->mutex);
        threads.swap(impl_->threads);
    }
    for (auto& t : threads) t.join();
    ::close(impl_->listenFd);
    ::close(impl_->stopPipe[0]);
    ::close(impl_->stopPipe[1]);
}

std::uint16_t HttpServer::port() const { return impl_->port; }

std::vector<HttpRequestSeen> HttpServer::Requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::size_t HttpServer::BytesReceived() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->bytesReceived;
}

}  // namespace quillon::test
