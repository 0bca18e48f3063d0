/*
 * Implements MirrorSite, a loopback file server for one in-memory body at /dl/<token>/<name>. It
 * handles byte ranges, keep-alive, a rate limit, a cap on simultaneous transfers, and scripted
 * error statuses. An acceptor thread hands each connection to a worker thread. There Serve parses
 * each head, PlanFor decides the reply under mutex_ and counts the transfer, and SendAll and
 * SendBody write it. Kill bumps generation_, ending every running body send at its next step, and
 * Revive retires the current path in favour of a new token. A byte on the stop pipe ends every
 * thread.
 */
#include "tests/support/mirror_site.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace quillon::test {
namespace {

using Clock = std::chrono::steady_clock;

// A connection whose buffered bytes pass this size without a blank line is closed unanswered.
constexpr std::size_t kMaxHead = 16384;
// Bounds one send() of the body, so generation_, the rate and the stop pipe are checked between
// pieces.
constexpr std::size_t kPiece = 256 * 1024;  // the most one send() is offered
constexpr int kSliceMs = 10;                // pacing step, and how soon a Kill is seen
// How long a GET of the current path waits for a transfer slot to free before the cap is checked.
constexpr std::chrono::milliseconds kTransferEndGrace{200};

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Only the list is lowercased, so token must be given in lowercase: "Keep-Alive, Upgrade" contains
// "keep-alive".
bool HasToken(std::string_view list, std::string_view token) {
    const std::string lower = Lower(list);
    std::string_view rest = lower;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        if (Trim(rest.substr(0, comma)) == token) return true;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return false;
}

// Statuses without an entry get the phrase "Status".
const char* Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 410:
            return "Gone";
        case 416:
            return "Range Not Satisfiable";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// Accepts only a non-empty string made entirely of decimal digits: signs, spaces, trailing text
// and values over 64 bits give nullopt.
std::optional<std::uint64_t> Number(std::string_view s) {
    std::uint64_t v = 0;
    if (s.empty()) return std::nullopt;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Whole means no usable range was given, so the full body is served with 200.
struct ByteRange {
    enum Kind { Whole, Part, Unsatisfiable } kind = Whole;
    std::uint64_t first = 0, last = 0;
};

// One "bytes=" range of a file of size bytes. A header that is not one valid range
// (another unit, several ranges, last before first) is ignored: the whole file.
ByteRange ParseRange(std::string_view header, std::uint64_t size) {
    header = Trim(header);
    if (header.empty() || Lower(header.substr(0, 6)) != "bytes=") return {};
    const std::string_view range = Trim(header.substr(6));
    const std::size_t dash = range.find('-');
    if (dash == std::string_view::npos || range.find(',') != std::string_view::npos) return {};
    const std::string_view a = Trim(range.substr(0, dash));
    const std::string_view b = Trim(range.substr(dash + 1));
    // A suffix range, for a size of 1000: "-100" gives bytes 900 to 999, "-5000" gives 0 to 999,
    // and "-0" is unsatisfiable.
    if (a.empty()) {  // the last N bytes
        const auto n = Number(b);
        if (!n) return {};
        if (*n == 0 || size == 0) return {ByteRange::Unsatisfiable};
        return {ByteRange::Part, size - std::min(*n, size), size - 1};
    }
    const auto first = Number(a);
    if (!first) return {};
    // For a size of 1000: "500-" gives 500 to 999, "500-5000" is clamped to 999, and "1000-" is
    // unsatisfiable. For an empty file, every range is unsatisfiable.
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!b.empty()) {
        const auto to = Number(b);
        if (!to || *to < *first) return {};
        last = std::min(*to, last);
    }
    if (*first >= size) return {ByteRange::Unsatisfiable};
    return {ByteRange::Part, *first, last};
}

// On failure compare_exchange_weak loads the current peak into seen, so the loop ends once the
// peak is at least now or the store succeeds.
void RaisePeak(std::atomic<int>& peak, int now) {
    int seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
}

}  // namespace

// range and connection hold the raw header values, empty when absent.
struct MirrorSite::Request {
    std::string method, path, version;
    std::string range, connection;
    bool hasBody = false;
};

// length is the number of body bytes to send from offset first.
struct MirrorSite::Plan {
    std::string head;       // status line and headers, with a status reply's body
    bool transfer = false;  // the file's bytes follow, counted as a transfer
    std::uint64_t first = 0, length = 0;
    std::uint64_t generation = 0;  // of the transfer
    bool close = false;
};

// done is set by the thread after Serve returns, so Accept can join it without blocking.
struct MirrorSite::Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};

// A null body is served as an empty file. Any 127.x.x.x host passes the check, and the zero port
// in addr lets the system pick one.
MirrorSite::MirrorSite(std::shared_ptr<const std::string> body, std::string token, std::string name,
                       std::string host)
    : body_(body ? std::move(body) : std::make_shared<const std::string>()),
      name_(std::move(name)),
      host_(std::move(host)),
      token_(std::move(token)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (::inet_pton(AF_INET, host_.c_str(), &addr.sin_addr) != 1 ||
        (ntohl(addr.sin_addr.s_addr) >> 24) != 127)
        throw std::runtime_error("not a loopback address: " + host_);
    // Close-on-exec: an aria2c that a test starts later must not hold these sockets.
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t len = sizeof addr;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 64) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (listenFd_ >= 0) ::close(listenFd_);
        ::close(stopPipe_[0]);
        ::close(stopPipe_[1]);
        throw std::runtime_error("cannot listen on " + host_);
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
}

// The stop byte stays unread, so every poll in Accept, Serve, SendAll and SendBody wakes and
// returns.
MirrorSite::~MirrorSite() {
    const char stop = 1;
    (void)!::write(stopPipe_[1], &stop, 1);
    acceptor_.join();
    std::vector<Worker> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (Worker& w : workers) w.thread.join();
    ::close(listenFd_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

// Taken under the lock because Revive changes token_ from another thread.
std::string MirrorSite::path() const {
    std::lock_guard lock(mutex_);
    return "/dl/" + token_ + "/" + name_;
}

std::string MirrorSite::url() const {
    return "http://" + host_ + ":" + std::to_string(port_) + path();
}

// No lock: rateLimit_ is read with load() at each step of SendBody, and 0 means no limit.
void MirrorSite::SetRateLimit(std::uint64_t bytesPerSecond) { rateLimit_ = bytesPerSecond; }

// A negative count becomes 0, and 0 means no cap on transfers.
void MirrorSite::SetMaxTransfers(int transfers) {
    std::lock_guard lock(mutex_);
    maxTransfers_ = std::max(transfers, 0);
}

// A nonzero status is the answer to every request for the current path until it is reset to 0 or
// Revive is called.
void MirrorSite::SetStatusAlways(int status) {
    std::lock_guard lock(mutex_);
    statusAlways_ = status;
}

// Unlike SetStatusAlways, this also stops transfers already running, through the generation check
// in SendBody.
void MirrorSite::Kill(int status) {
    std::lock_guard lock(mutex_);
    statusAlways_ = status;
    ++generation_;
}

// The old path keeps answering with the status it had, or 410 if none. Example: Kill(503) then
// Revive("b") makes the old path answer 503 while /dl/b/<name> serves the file. The erase lets a
// token used before serve again.
void MirrorSite::Revive(std::string token) {
    std::lock_guard lock(mutex_);
    retired_["/dl/" + token_ + "/" + name_] = statusAlways_ ? statusAlways_ : 410;
    token_ = std::move(token);
    retired_.erase("/dl/" + token_ + "/" + name_);
    statusAlways_ = 0;
}

std::vector<std::string> MirrorSite::RangesSeen() const {
    std::lock_guard lock(mutex_);
    return ranges_;
}

// Sockets are non-blocking, so Serve and the send helpers wait with poll and can watch the stop
// pipe at the same time.
void MirrorSite::Accept() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || fds[1].revents) return;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Heads and bodies go in separate sends: without this, each answer would wait
        // for the client's delayed acknowledgement.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(mutex_);
        // Threads of connections that have ended are joined here, so that a long
        // benchmark does not gather them.
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
        workers_.push_back({std::thread([this, fd, done] {
                                Serve(fd);
                                done->store(true);
                            }),
                            done});
    }
}

// connections_ counts open connections, and peakConnections_ keeps the highest count seen.
void MirrorSite::Serve(int fd) {
    RaisePeak(peakConnections_, ++connections_);
    std::string pending;
    char buf[4096];
    for (;;) {
        std::size_t end;
        bool open = true;
        // A readable poll followed by EAGAIN from recv just loops back to poll.
        while (open && (end = pending.find("\r\n\r\n")) == std::string::npos) {
            if (pending.size() > kMaxHead) {
                open = false;
                break;
            }
            pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
            const int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || fds[1].revents) {
                open = false;
                break;
            }
            const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
            if (got > 0)
                pending.append(buf, static_cast<std::size_t>(got));
            else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                open = false;
        }
        if (!open) break;

        Request request;
        // The head keeps the last header's CR LF but not the blank line, so the header loop below
        // stops when it reaches head.size().
        const std::string_view head = std::string_view(pending).substr(0, end + 2);
        std::size_t lineEnd = head.find("\r\n");
        const std::string_view line = head.substr(0, lineEnd);
        const std::size_t sp1 = line.find(' ');
        const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
        // A request line without two spaces leaves method empty, which PlanFor answers with 400
        // and a close.
        if (sp2 != std::string_view::npos) {
            request.method = std::string(line.substr(0, sp1));
            const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
            // The query string is dropped, so "/dl/t/f?x=1" matches the same path as "/dl/t/f".
            request.path = std::string(target.substr(0, target.find('?')));
            request.version = std::string(line.substr(sp2 + 1));
        }
        while (lineEnd + 2 < head.size()) {
            const std::size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            const std::string_view header = head.substr(start, lineEnd - start);
            const std::size_t colon = header.find(':');
            if (colon == std::string_view::npos) continue;
            const std::string name = Lower(Trim(header.substr(0, colon)));
            const std::string_view value = Trim(header.substr(colon + 1));
            if (name == "range") request.range = std::string(value);
            if (name == "connection") request.connection = std::string(value);
            // A body is never read, so PlanFor closes after its answer; its bytes would otherwise
            // be parsed as the next head.
            if ((name == "content-length" && value != "0") || name == "transfer-encoding")
                request.hasBody = true;
        }
        pending.erase(0, end + 4);
        ++requests_;

        const Plan plan = PlanFor(request);
        bool keep = SendAll(fd, plan.head);
        if (plan.transfer) {
            keep = keep && SendBody(fd, plan.first, plan.length, plan.generation);
            // Called whenever PlanFor counted a transfer, even after a failed send, so transfers_
            // stays balanced.
            EndTransfer();
        }
        if (!keep || plan.close) break;
    }
    ::close(fd);
    --connections_;
}

MirrorSite::Plan MirrorSite::PlanFor(const Request& r) {
    Plan plan;
    const bool head = r.method == "HEAD";
    // HTTP/1.0 closes unless "keep-alive" is given; HTTP/1.1 keeps the connection unless "close"
    // is given.
    plan.close = r.version != "HTTP/1.1" ? !HasToken(r.connection, "keep-alive")
                                         : HasToken(r.connection, "close");
    // A request body is never read: the connection ends after the answer.
    plan.close = plan.close || r.hasBody || r.method.empty();

    // The body is the status and its reason on one line, such as the 14 bytes of "404 Not
    // Found\n". A HEAD gets the same Content-Length without the body.
    const auto statusReply = [&](int status, std::string extra = {}) {
        const std::string text = std::to_string(status) + " " + Reason(status) + "\n";
        plan.head =
            "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
            "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) +
            "\r\n" + extra + (plan.close ? "Connection: close\r\n" : "") + "\r\n" +
            (head ? "" : text);
        return plan;
    };
    if (r.method.empty()) return statusReply(400);

    // The lock is held to the end; wait_for releases it while waiting, so EndTransfer can lower
    // transfers_.
    std::unique_lock lock(mutex_);
    const std::string current = "/dl/" + token_ + "/" + name_;
    // A client that ends a transfer and at once asks again is not refused for the one
    // this side has not yet seen end.
    if (r.method == "GET" && r.path == current && maxTransfers_ > 0)
        transferEnded_.wait_for(lock, kTransferEndGrace,
                                [&] { return transfers_.load() < maxTransfers_; });
    const auto retired = retired_.find(r.path);
    // Ranges are recorded before the method check, and an empty string is recorded when there was
    // no Range header.
    if (r.path == current || retired != retired_.end()) ranges_.push_back(r.range);
    // Checks run in order: method, retired path, unknown path, scripted status, then range.
    if (r.method != "GET" && !head) return statusReply(405, "Allow: GET, HEAD\r\n");
    if (retired != retired_.end()) return statusReply(retired->second);
    if (r.path != current) return statusReply(404);
    if (statusAlways_) return statusReply(statusAlways_);

    const std::uint64_t size = body_->size();
    const ByteRange range = ParseRange(r.range, size);
    if (range.kind == ByteRange::Unsatisfiable)
        return statusReply(416, "Content-Range: bytes */" + std::to_string(size) + "\r\n");
    if (!head) {
        // When the cap is still reached after the grace wait, the GET gets 403 and refused_ counts
        // it.
        if (maxTransfers_ > 0 && transfers_.load() >= maxTransfers_) {
            ++refused_;
            return statusReply(403);
        }
        plan.transfer = true;
        // The generation is captured here, so a Kill from now on stops this transfer.
        plan.generation = generation_.load();
        // Only GET counts as a transfer; a HEAD gets the same headers without a body.
        RaisePeak(peakTransfers_, ++transfers_);
    }
    plan.first = range.kind == ByteRange::Part ? range.first : 0;
    // For bytes=100-199 of 1000: first 100, length 100, and "Content-Range: bytes 100-199/1000".
    plan.length = range.kind == ByteRange::Part ? range.last - range.first + 1 : size;
    plan.head = range.kind == ByteRange::Part
                    ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                          std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                          std::to_string(size) + "\r\n"
                    : std::string("HTTP/1.1 200 OK\r\n");
    plan.head +=
        "Content-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n"
        "Content-Length: " +
        std::to_string(plan.length) + "\r\n" + (plan.close ? "Connection: close\r\n" : "") + "\r\n";
    return plan;
}

// The decrement is made under mutex_, so a PlanFor that has checked its predicate cannot miss this
// notify.
void MirrorSite::EndTransfer() {
    {
        std::lock_guard lock(mutex_);
        --transfers_;
    }
    transferEnded_.notify_all();
}

// The socket is non-blocking, so a full send buffer waits on POLLOUT. Stop, a hangup or a hard
// error returns false.
bool MirrorSite::SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        pollfd fds[2] = {{fd, POLLOUT, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return false;
        if (fds[1].revents || (fds[0].revents & (POLLERR | POLLHUP))) return false;
    }
    return true;
}

// Checks generation_ before each piece, so a Kill ends the transfer within one piece or one 10 ms
// wait.
bool MirrorSite::SendBody(int fd, std::uint64_t first, std::uint64_t length,
                          std::uint64_t generation) {
    const char* data = body_->data() + first;
    std::uint64_t sent = 0;
    // Bytes the rate allows now; it grows with time and holds at most two slices, so
    // that a stalled reader does not get a burst afterwards.
    double budget = 0;
    Clock::time_point last = Clock::now();
    while (sent < length) {
        if (generation_.load() != generation) return false;
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - sent, kPiece));
        const std::uint64_t rate = rateLimit_.load();
        if (rate > 0) {
            const Clock::time_point now = Clock::now();
            budget += static_cast<double>(rate) * std::chrono::duration<double>(now - last).count();
            // The cap is the bytes of 20 ms, at least 1: at 100000 bytes a second it is 2000; at
            // 10 a second it is 1 byte.
            budget = std::min(budget, std::max(static_cast<double>(rate) / 50, 1.0));
            last = now;
            // Below one byte of budget it waits one slice. Any event returns false: a closed
            // client (POLLRDHUP) or the stop pipe.
            if (budget < 1) {
                // The pause ends early when the client goes, so that its transfer ends
                // with it.
                pollfd fds[2] = {{fd, POLLRDHUP, 0}, {stopPipe_[0], POLLIN, 0}};
                if (::poll(fds, 2, kSliceMs) > 0) return false;
                continue;
            }
            // The cast drops the fraction, so a budget of 1.7 sends at most 1 byte.
            want = std::min<std::size_t>(want, static_cast<std::size_t>(budget));
        }
        const ssize_t n = ::send(fd, data + sent, want, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::uint64_t>(n);
            bytesServed_ += static_cast<std::uint64_t>(n);
            budget -= static_cast<double>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        pollfd fds[2] = {{fd, POLLOUT | POLLRDHUP, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, kSliceMs) < 0 && errno != EINTR) return false;
        // Waits at most one slice, so a Kill or a rate change is seen even while the client reads
        // nothing.
        if (fds[1].revents || (fds[0].revents & (POLLERR | POLLHUP | POLLRDHUP))) return false;
    }
    return true;
}

// Each line is the index i as 31 zero-padded digits plus a newline, 32 bytes, so line i starts at
// byte 32 * i. Only whole lines are written: a size of 100 gives 3 lines, 96 bytes.
std::shared_ptr<const std::string> NumberedLines(std::uint64_t size) {
    auto body = std::make_shared<std::string>();
    body->reserve(size);
    char line[40];
    for (std::uint64_t i = 0; i < size / 32; ++i) {
        std::snprintf(line, sizeof line, "%031llu\n", static_cast<unsigned long long>(i));
        body->append(line, 32);
    }
    return body;
}

}  // namespace quillon::test
