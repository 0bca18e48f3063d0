/*
 * Implements a WinINet-style HTTP client over libcurl: InternetOpenA, InternetConnectA and
 * HttpOpenRequestA create Session, Connection and Request objects that a process-wide,
 * mutex-guarded HandleTable hands out as integer handles, each child holding its parent by
 * shared_ptr so a parent closed first stays alive for its children. HttpSendRequestA sets up the
 * request's easy handle afresh, attaches it to the request's own multi handle and runs the
 * transfer only until the final head has arrived. InternetReadFile runs it further, just until
 * enough body bytes are buffered, so the body streams through Request::pending. The head and body
 * callbacks, and a pre-request callback that checks the address each redirect connects to, all
 * write into the Request; its mutex lets only one call work on it at a time. Every entry point
 * records its outcome in a thread-local last error, and transfer failures also in a transport
 * error, which GetLastError and GetLastTransportError read back.
 */
#include "platform/inet.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "platform/ipaddress.h"

// The redirect check runs between the connection and the request (CURLOPT_PREREQFUNCTION).
#if LIBCURL_VERSION_NUM < 0x075000
#error "libcurl 7.80 or newer is needed"
#endif

namespace quillon {
namespace {

// The scheme of every request, and the only one its redirects may go to.
constexpr const char* kScheme = "http";

// Per thread, so concurrent callers on different threads each see the error of their own latest
// call.
thread_local std::uint32_t tLastError = ERROR_SUCCESS;
// Filled only by a failed send or read, and cleared by a successful send; a later unrelated
// failure leaves the previous value in place.
thread_local TransportError tTransport;

// Records the error and returns false, so a bool entry point can fail in one statement.
bool Fail(std::uint32_t error) {
    tLastError = error;
    return false;
}

// Same as Fail for the entry points that return a handle; 0 is the failure handle because the
// table never issues it.
HINTERNET FailHandle(std::uint32_t error) {
    tLastError = error;
    return 0;
}

// The deleters let unique_ptr release libcurl objects with the matching libcurl cleanup call on
// every return path.
struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;

struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;

struct CurlListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlListPtr = std::unique_ptr<curl_slist, CurlListDeleter>;

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

// The function-local static runs curl_global_init exactly once, even with concurrent first
// callers, and every later call returns the cached outcome.
bool GlobalInit() {
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

// Lowers ASCII letters only; other bytes, including high ones, pass through unchanged, which is
// enough for host names and header names.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A name that resolves to this host wherever it is resolved (RFC 6761 .localhost,
// and the loopback names of /etc/hosts).
bool IsLocalName(std::string_view host) {
    // One trailing dot is stripped so "localhost." matches like "localhost".
    std::string name = Lower(host);
    if (!name.empty() && name.back() == '.') name.pop_back();
    // The size check requires at least one character before ".localhost" (10 characters):
    // "a.localhost" (11) matches, while ".localhost" alone does not.
    if (name == "localhost" || (name.size() > 10 && name.ends_with(".localhost"))) return true;
    for (const char* local : {"localhost.localdomain", "localhost6", "localhost6.localdomain6",
                              "ip6-localhost", "ip6-loopback"})
        if (name == local) return true;
    return false;
}

// Where a URL points: its scheme, its host (lower case, an IPv6 address in
// brackets) and its port.
struct Target {
    // Scheme and host are stored lower-cased so that origin comparisons are case-insensitive.
    std::string scheme;
    std::string host;
    long port = 0;
};

// Parses with libcurl's URL API so the host and port are read exactly as libcurl will connect to
// them; nullopt for a null or unparsable URL, or one missing a scheme or host.
std::optional<Target> TargetOf(const char* url) {
    UrlPtr u(curl_url());
    if (!u || !url || curl_url_set(u.get(), CURLUPART_URL, url, 0) != CURLUE_OK)
        return std::nullopt;
    auto part = [&](CURLUPart what, unsigned flags, std::string& into) {
        char* text = nullptr;
        if (curl_url_get(u.get(), what, &text, flags) != CURLUE_OK || !text) return false;
        into = text;
        curl_free(text);
        return true;
    };
    Target t;
    std::string port;
    if (!part(CURLUPART_SCHEME, 0, t.scheme) || !part(CURLUPART_HOST, 0, t.host) ||
        !part(CURLUPART_PORT, CURLU_DEFAULT_PORT, port))
        return std::nullopt;
    t.scheme = Lower(t.scheme);
    t.host = Lower(t.host);
    t.port = std::strtol(port.c_str(), nullptr, 10);
    return t;
}

// Created by InternetOpenA and never changed afterwards, so Connection and Request share it as
// const.
struct Session {
    std::string agent;
    std::uint32_t accessType = INTERNET_OPEN_TYPE_PRECONFIG;
    std::string proxy;
    std::string proxyBypass;
};

// Holds the target host and port, plus the credentials copied into each Request when it is opened.
struct Connection {
    std::shared_ptr<const Session> session;
    std::string host;
    // InternetConnectA maps a requested port of 0 to 80.
    std::uint16_t port = 80;
    std::string user;
    std::string password;
};

// One HTTP request, reused for each HttpSendRequestA on the same handle; headers and options
// persist across sends, while the reply fields are reset by each send.
struct Request {
    std::shared_ptr<const Connection> connection;
    std::string verb;
    std::string object;
    std::vector<std::pair<std::string, std::string>> headers;  // name, value
    long connectTimeoutMs = 60000;
    long receiveTimeoutMs = 60000;
    long sendTimeoutMs = 60000;
    long totalTimeoutMs = 0;  // 0: none
    // The caller owns the atomic and must keep it alive while the handle can still send or read;
    // it is only polled in Pump, between transfer steps.
    const std::atomic<bool>* cancel = nullptr;  // the caller's; stops the transfer once true
    bool cancelled = false;                     // the latest send or read stopped for it
    std::string user, password, proxyUser, proxyPassword;
    // The transfer runs inside the reads, so a body is never held whole here.
    MultiPtr multi;
    CurlPtr curl;
    CurlListPtr headerList;
    bool attached = false;
    // libcurl writes its failure text here through CURLOPT_ERRORBUFFER; Pump also writes its own
    // cancel and time-out messages here.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // Where the send started, and the address its first request reached.
    std::optional<Target> start;
    // Empty until the first hop connects, or when that connection's IP text did not parse.
    std::optional<ip::Address> startReached;
    std::string refusal;  // why a redirect was not followed; empty when none was refused

    // The latest reply.
    std::mutex mutex;  // one send or read at a time per request
    // Set by every send attempt, so HttpQueryInfoA can tell a request that was never sent from one
    // whose head failed.
    bool sent = false;
    // Status of the latest head seen, including intermediate 1xx and redirect heads;
    // HttpSendRequestA zeroes it again on failure.
    long headStatus = 0;
    long long contentLength = -1;  // -1 when the head gave none
    bool locationSeen = false;
    // Set by WriteHead at the blank line that ends a head; WriteBody buffers bytes only while it
    // is true.
    bool finalHead = false;  // the head of the answer that is not a redirect or 1xx
    bool done = false;
    CURLcode result = CURLE_OK;
    // Body bytes from pendingOffset to the end are unread; WriteBody compacts the consumed prefix.
    std::string pending;  // received, not yet read
    std::size_t pendingOffset = 0;
    // Touched by both callbacks; Pump measures the receive time-out from it.
    std::chrono::steady_clock::time_point lastActivity;

    // Detach runs before the members are destroyed, so the easy handle leaves the multi before
    // either is cleaned up.
    ~Request() { Detach(); }
    // Safe to call repeatedly: the attached flag ensures the easy handle is removed from the multi
    // at most once.
    void Detach() {
        if (attached) curl_multi_remove_handle(multi.get(), curl.get());
        attached = false;
    }
    std::size_t Available() const { return pending.size() - pendingOffset; }
};

using Object =
    std::variant<std::shared_ptr<Session>, std::shared_ptr<Connection>, std::shared_ptr<Request>>;

// Maps handles to objects under a mutex; Get hands out a shared_ptr, so an object stays alive in a
// call already using it even if another thread closes its handle meanwhile.
class HandleTable {
public:
    HINTERNET Add(Object object) {
        std::lock_guard lock(mutex_);
        // Handles stay positive as signed 32-bit numbers; 0 is never issued.
        do {
            // Wraps from 0x7fffffff back to 1, and the surrounding loop skips numbers still in
            // use, so a long-running process never reuses a live handle.
            next_ = next_ >= 0x7fffffffu ? 1 : next_ + 1;
        } while (objects_.count(next_) != 0);
        objects_.emplace(next_, std::move(object));
        return next_;
    }
    template <typename T>
    std::shared_ptr<T> Get(HINTERNET h) {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(h);
        if (it == objects_.end()) return nullptr;
        auto* p = std::get_if<std::shared_ptr<T>>(&it->second);
        return p ? *p : nullptr;
    }
    bool Contains(HINTERNET h) {
        std::lock_guard lock(mutex_);
        return objects_.count(h) != 0;
    }
    bool Remove(HINTERNET h) {
        // Declared before the lock, so it is destroyed after the lock is released: a Request's
        // curl cleanup never runs while the table mutex is held.
        Object removed;  // destroyed outside the lock
        std::lock_guard lock(mutex_);
        auto it = objects_.find(h);
        if (it == objects_.end()) return false;
        removed = std::move(it->second);
        objects_.erase(it);
        return true;
    }
    std::size_t Size() {
        std::lock_guard lock(mutex_);
        return objects_.size();
    }

private:
    std::mutex mutex_;
    std::unordered_map<HINTERNET, Object> objects_;
    HINTERNET next_ = 0;
};

// A function-local static, constructed on first use, so it exists before any entry point needs it.
HandleTable& Table() {
    static HandleTable table;
    return table;
}

// Maps libcurl results to the WinINet error codes callers check; anything unlisted becomes
// ERROR_INTERNET_INTERNAL_ERROR. A callback abort reads as a time-out here, but ErrorOf reports
// cancellations and refused redirects before consulting this table.
std::uint32_t ErrorOfCurl(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return ERROR_INTERNET_NAME_NOT_RESOLVED;
        case CURLE_COULDNT_CONNECT:
            return ERROR_INTERNET_CANNOT_CONNECT;
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_ABORTED_BY_CALLBACK:
            return ERROR_INTERNET_TIMEOUT;
        case CURLE_TOO_MANY_REDIRECTS:
            return ERROR_HTTP_REDIRECT_FAILED;
        case CURLE_PEER_FAILED_VERIFICATION:
            return ERROR_INTERNET_INVALID_CA;
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return ERROR_INTERNET_SEC_CERT_ERRORS;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return ERROR_INTERNET_INVALID_URL;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
            return ERROR_INTERNET_CONNECTION_RESET;
        case CURLE_PARTIAL_FILE:
            return ERROR_INTERNET_CONNECTION_ABORTED;
        default:
            return ERROR_INTERNET_INTERNAL_ERROR;
    }
}

// Trims only spaces and tabs, the whitespace allowed around header names and values.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Counts bytes below 0x20 and DEL as control, so CR, LF and tab are all rejected wherever this
// guards text that goes into the request.
bool HasControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// Adds the CR LF separated lines to the request's headers; false on a malformed line.
bool AddHeaders(Request& r, std::string_view text, std::uint32_t modifiers) {
    // Every line is parsed before any is applied, so a malformed line leaves the request's headers
    // unchanged.
    std::vector<std::pair<std::string, std::string>> parsed;
    while (!text.empty()) {
        std::size_t end = text.find("\r\n");
        std::string_view line = text.substr(0, end);
        // A final line without CR LF is still taken; empty lines, such as the one after a trailing
        // CR LF, are skipped.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 2);
        if (line.empty()) continue;
        const std::size_t colon = line.find(':');
        // A colon at position 0 means an empty name; control bytes are refused because a CR or LF
        // could inject extra headers.
        if (colon == std::string_view::npos || colon == 0 || HasControl(line)) return false;
        std::string_view name = Trim(line.substr(0, colon));
        if (name.empty() || name.find(' ') != std::string_view::npos) return false;
        parsed.emplace_back(std::string(name), std::string(Trim(line.substr(colon + 1))));
    }
    // Names match case-insensitively. With REPLACE, an existing header gets the new value and an
    // absent one is appended; without REPLACE, the header is always appended, so the same name can
    // occur twice.
    for (auto& [name, value] : parsed) {
        const std::string key = Lower(name);
        auto it = std::find_if(r.headers.begin(), r.headers.end(),
                               [&](const auto& h) { return Lower(h.first) == key; });
        if (it != r.headers.end() && (modifiers & HTTP_ADDREQ_FLAG_REPLACE)) {
            it->second = value;
        } else if (it == r.headers.end() || (modifiers & HTTP_ADDREQ_FLAG_ADD) ||
                   !(modifiers & HTTP_ADDREQ_FLAG_REPLACE)) {
            r.headers.emplace_back(std::move(name), std::move(value));
        }
    }
    return true;
}

// Keeps the text up to the first NUL, so the caller may pass its length with or without a
// terminator.
std::string OptionText(const void* buffer, std::uint32_t length) {
    std::string s(static_cast<const char*>(buffer), length);
    const std::size_t zero = s.find('\0');
    if (zero != std::string::npos) s.resize(zero);
    return s;
}

// libcurl's write callback. Returning the full byte count tells libcurl every byte was taken, even
// the discarded bytes of redirect and 1xx bodies.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* r = static_cast<Request*>(user);
    const size_t n = size * count;
    r->lastActivity = std::chrono::steady_clock::now();
    // A redirect's or a 1xx answer's body is not the reply's body.
    if (r->finalHead) {
        // When everything buffered has been read, the buffer restarts at zero instead of growing.
        if (r->pendingOffset == r->pending.size()) {
            r->pending.clear();
            r->pendingOffset = 0;
        } else if (r->pendingOffset > (1u << 16)) {
            r->pending.erase(0, r->pendingOffset);
            r->pendingOffset = 0;
        }
        r->pending.append(data, n);
    }
    return n;
}

// libcurl's header callback, called once per head line, including the lines of each redirect and
// 1xx head.
size_t WriteHead(char* data, size_t size, size_t count, void* user) {
    auto* r = static_cast<Request*>(user);
    const size_t n = size * count;
    r->lastActivity = std::chrono::steady_clock::now();
    std::string_view line(data, n);
    // A status line starts a new head, so the fields from a previous hop are reset. The code is
    // read from the three characters after the first space: "HTTP/1.1 302 Found" gives 302.
    if (line.rfind("HTTP/", 0) == 0) {
        const std::size_t space = line.find(' ');
        r->headStatus = space == std::string_view::npos
                            ? 0
                            : std::atol(std::string(line.substr(space + 1, 3)).c_str());
        r->locationSeen = false;
        r->contentLength = -1;
        r->finalHead = false;
    } else if (Lower(line.substr(0, 9)) == "location:") {
        r->locationSeen = true;
    } else if (Lower(line.substr(0, 15)) == "content-length:") {
        const std::string value(Trim(line.substr(15)));
        char* end = nullptr;
        const long long n = std::strtoll(value.c_str(), &end, 10);
        // A missing or negative number leaves -1, which HttpQueryInfoA reports as not found.
        r->contentLength = end != value.c_str() && n >= 0 ? n : -1;
    } else if (line == "\r\n" || line == "\n") {
        // The blank line ends the head. It is final for status 200 and above unless it is a 3xx
        // that carries Location: a 302 with Location is followed, while a 304 without one is
        // final, and so is a 100 (Continue) never.
        r->finalHead = r->headStatus >= 200 && !(r->headStatus / 100 == 3 && r->locationSeen);
    }
    return n;
}

// The refusal text makes ErrorOf report ERROR_HTTP_REDIRECT_FAILED and becomes the transport
// error's message; returning the abort code stops the transfer before the request goes out.
int Refuse(Request& r, const char* what, const std::string& address, long port) {
    r.refusal =
        std::string("redirect to ") + what + " (" + address + " port " + std::to_string(port) + ")";
    return CURL_PREREQFUNC_ABORT;
}

// Called once the connection of each request stands, before anything is sent on
// it: a redirect that leaves the host and port the send started on is followed
// only to a public address. The address checked is the one connected, so a name
// that resolves to this host counts and nothing can change it before the request
// goes out. Through a proxy the connection says nothing about the target; then a
// target written as a local address, or named localhost, is refused.
int CheckConnection(void* user, char* primaryIp, char*, int primaryPort, int) {
    // libcurl passes the connected peer's IP text and port; the local address and port are unused.
    auto& r = *static_cast<Request*>(user);
    const std::string connected = primaryIp ? primaryIp : "";
    const std::optional<ip::Address> reached = ip::Parse(connected);
    long hops = 0;
    // If the hop count cannot be read, the request is refused rather than taken for the first hop.
    if (curl_easy_getinfo(r.curl.get(), CURLINFO_REDIRECT_COUNT, &hops) != CURLE_OK)
        return Refuse(r, "an unknown target", connected, primaryPort);
    // The first hop is not checked; the address it reached is recorded as the baseline for later
    // hops to the same origin.
    if (hops == 0) {
        r.startReached = reached;
        return CURL_PREREQFUNC_OK;
    }
    char* url = nullptr;
    curl_easy_getinfo(r.curl.get(), CURLINFO_EFFECTIVE_URL, &url);
    const std::optional<Target> to = TargetOf(url);
    if (!to) return Refuse(r, "an unreadable target", connected, primaryPort);
    // Same origin means same host text and port as the start. If the start URL failed to parse, no
    // target counts as same origin.
    const bool sameOrigin = r.start && to->host == r.start->host && to->port == r.start->port;
    const std::optional<ip::Address> literal = ip::Parse(to->host);
    // A direct connection reaches the target's own port, and for an address its
    // own address (but 0.0.0.0 reaches 127.0.0.1); any other went through a proxy.
    const bool direct = primaryPort == to->port && (!literal || literal == reached);
    if (direct) {
        if (!reached) return Refuse(r, "an unknown address", connected, primaryPort);
        // A non-null result names the kind of local address and becomes the refusal's wording;
        // null means a public address.
        const char* kind = ip::LocalKind(*reached);
        // Back at the start's host and port, a local address is refused only where
        // the start reached a public one (the name now resolves elsewhere).
        const bool startLocal = r.startReached && ip::LocalKind(*r.startReached);
        // For a direct connection the actual address decides. Returning to the start's origin is
        // allowed when the start itself was local; a local address reached from anywhere else is
        // refused.
        if (kind && !(sameOrigin && startLocal)) return Refuse(r, kind, connected, primaryPort);
        return CURL_PREREQFUNC_OK;
    }
    // Through a proxy only the written target can be judged: the start's own origin passes, then
    // literal local addresses and local names are refused.
    if (sameOrigin) return CURL_PREREQFUNC_OK;
    if (literal && ip::LocalKind(*literal))
        return Refuse(r, ip::LocalKind(*literal), ip::Text(*literal), to->port);
    if (IsLocalName(to->host)) return Refuse(r, "a local name", "localhost", to->port);
    return CURL_PREREQFUNC_OK;
}

// Runs the transfer until enough is there: the final head (want 0) or want bytes
// of body, or the end. The receive time-out bounds every wait for data.
void Pump(Request& r, std::size_t want) {
    // Loops until the transfer ends or the goal is met: the final head when want is 0, otherwise
    // at least want unread bytes.
    while (!r.done && (want == 0 ? !r.finalHead : r.Available() < want)) {
        // The cancel flag is checked before each step, so cancellation takes effect within one
        // poll wait (at most 200 ms).
        if (r.cancel && r.cancel->load()) {
            r.done = true;
            r.cancelled = true;
            r.result = CURLE_ABORTED_BY_CALLBACK;
            std::snprintf(r.errorBuffer, sizeof r.errorBuffer, "Cancelled");
            break;
        }
        int running = 0;
        // A multi-level failure ends the transfer and is reported as a receive error.
        if (curl_multi_perform(r.multi.get(), &running) != CURLM_OK) {
            r.done = true;
            r.result = CURLE_RECV_ERROR;
            break;
        }
        int queued = 0;
        // Drains all queued messages; a DONE message carries the easy handle's final result.
        while (CURLMsg* msg = curl_multi_info_read(r.multi.get(), &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                r.done = true;
                r.result = msg->data.result;
            }
        }
        if (r.done || (want == 0 ? r.finalHead : r.Available() >= want)) break;
        const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - r.lastActivity);
        // lastActivity moves with every callback, so this bounds the silence between data, not the
        // whole transfer; the total limit is CURLOPT_TIMEOUT_MS.
        if (idle.count() >= r.receiveTimeoutMs) {
            r.done = true;
            r.result = CURLE_OPERATION_TIMEDOUT;
            std::snprintf(r.errorBuffer, sizeof r.errorBuffer, "Nothing received for %ld ms",
                          r.receiveTimeoutMs);
            break;
        }
        // Polls for at most 200 ms, or only for the time left before the idle limit, and never
        // less than 1 ms: with a 60000 ms limit and 59950 ms idle, it waits 50 ms.
        const long wait = std::min<long>(200, r.receiveTimeoutMs - idle.count());
        curl_multi_poll(r.multi.get(), nullptr, 0, static_cast<int>(std::max(1L, wait)), nullptr);
    }
    if (r.done) {
        long hops = 0;
        char* url = nullptr;
        // libcurl refuses a redirect to a scheme outside CURLOPT_REDIR_PROTOCOLS_STR
        // as an unsupported protocol; say what it was.
        if (r.result == CURLE_UNSUPPORTED_PROTOCOL && r.refusal.empty() &&
            curl_easy_getinfo(r.curl.get(), CURLINFO_REDIRECT_COUNT, &hops) == CURLE_OK &&
            hops > 0 && curl_easy_getinfo(r.curl.get(), CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK) {
            const std::optional<Target> to = TargetOf(url);
            r.refusal = "redirect to another scheme";
            if (to) r.refusal += " (" + to->scheme + ")";
        }
        // Detaching at the end lets a later send re-add the easy handle to the multi.
        r.Detach();
    }
}

// Cancellation takes priority over a refusal, and a refusal over the libcurl result, since a
// prereq abort and a cancel both surface from libcurl as a callback abort.
std::uint32_t ErrorOf(const Request& r) {
    if (r.cancelled) return ERROR_INTERNET_OPERATION_CANCELLED;
    return r.refusal.empty() ? ErrorOfCurl(r.result) : ERROR_HTTP_REDIRECT_FAILED;
}

// A refusal's explanation replaces libcurl's message; otherwise the error buffer is used, or the
// generic text for the code when the buffer is empty.
TransportError TransportOf(const Request& r) {
    if (!r.refusal.empty()) return {static_cast<int>(r.result), r.refusal};
    return {static_cast<int>(r.result),
            r.errorBuffer[0] ? std::string(r.errorBuffer) : curl_easy_strerror(r.result)};
}

}  // namespace

// The flags argument is ignored. A PROXY session needs a non-empty proxy string; the other two
// access types ignore it.
HINTERNET InternetOpenA(const char* agent, std::uint32_t accessType, const char* proxy,
                        const char* proxyBypass, std::uint32_t) {
    if (accessType != INTERNET_OPEN_TYPE_PRECONFIG && accessType != INTERNET_OPEN_TYPE_DIRECT &&
        accessType != INTERNET_OPEN_TYPE_PROXY)
        return FailHandle(ERROR_INVALID_PARAMETER);
    if (accessType == INTERNET_OPEN_TYPE_PROXY && (!proxy || !*proxy))
        return FailHandle(ERROR_INVALID_PARAMETER);
    // libcurl is initialised on the first successful open and never torn down here.
    if (!GlobalInit()) return FailHandle(ERROR_INTERNET_INTERNAL_ERROR);
    auto s = std::make_shared<Session>();
    s->agent = agent ? agent : "";
    // The agent is rejected if it contains control bytes, since it goes out as the User-Agent
    // header.
    if (HasControl(s->agent)) return FailHandle(ERROR_INVALID_PARAMETER);
    s->accessType = accessType;
    s->proxy = proxy ? proxy : "";
    s->proxyBypass = proxyBypass ? proxyBypass : "";
    tLastError = ERROR_SUCCESS;
    return Table().Add(std::move(s));
}

// The context and flags arguments are ignored, and only the HTTP service is accepted. No network
// activity happens here; the host is only validated and stored.
HINTERNET InternetConnectA(HINTERNET session, const char* serverName, std::uint16_t serverPort,
                           const char* userName, const char* password, std::uint32_t service,
                           std::uint32_t, std::uintptr_t) {
    auto s = Table().Get<Session>(session);
    if (!s)
        return FailHandle(Table().Contains(session) ? ERROR_INTERNET_INCORRECT_HANDLE_TYPE
                                                    : ERROR_INVALID_HANDLE);
    if (service != INTERNET_SERVICE_HTTP) return FailHandle(ERROR_INVALID_PARAMETER);
    std::string_view host = serverName ? serverName : "";
    // A host name never carries the characters that would change the URL around it.
    if (host.empty() || HasControl(host) || host.find_first_of("/?#@ \\") != std::string_view::npos)
        return FailHandle(ERROR_INTERNET_INVALID_URL);
    auto c = std::make_shared<Connection>();
    c->session = s;
    c->host = host;
    // Credentials given here are copied into each request opened on this connection;
    // InternetSetOptionA can override them per request.
    c->port = serverPort == 0 ? 80 : serverPort;
    c->user = userName ? userName : "";
    c->password = password ? password : "";
    tLastError = ERROR_SUCCESS;
    return Table().Add(std::move(c));
}

// The version, referrer, accept types, flags and context arguments are ignored. An empty or null
// object becomes "/", and an empty or null verb becomes "GET".
HINTERNET HttpOpenRequestA(HINTERNET connect, const char* verb, const char* objectName, const char*,
                           const char*, const char* const*, std::uint32_t, std::uintptr_t) {
    auto c = Table().Get<Connection>(connect);
    if (!c)
        return FailHandle(Table().Contains(connect) ? ERROR_INTERNET_INCORRECT_HANDLE_TYPE
                                                    : ERROR_INVALID_HANDLE);
    std::string_view object = objectName && *objectName ? objectName : "/";
    std::string_view method = verb && *verb ? verb : "GET";
    // Spaces and control bytes would split the request line.
    if (HasControl(object) || object.find(' ') != std::string_view::npos || object[0] != '/' ||
        HasControl(method) || method.find(' ') != std::string_view::npos)
        return FailHandle(ERROR_INTERNET_INVALID_URL);
    // The easy and multi handles are created once here and reused by every send on this request.
    CurlPtr curl(curl_easy_init());
    MultiPtr multi(curl_multi_init());
    if (!curl || !multi) return FailHandle(ERROR_INTERNET_INTERNAL_ERROR);
    auto r = std::make_shared<Request>();
    r->connection = c;
    r->verb = method;
    r->object = object;
    r->user = c->user;
    r->password = c->password;
    r->curl = std::move(curl);
    r->multi = std::move(multi);
    tLastError = ERROR_SUCCESS;
    return Table().Add(std::move(r));
}

// A negative length means the text is NUL-terminated.
bool HttpAddRequestHeadersA(HINTERNET request, const char* headers, std::int32_t length,
                            std::uint32_t modifiers) {
    auto r = Table().Get<Request>(request);
    if (!r) return Fail(ERROR_INVALID_HANDLE);
    if (!headers) return Fail(ERROR_INVALID_PARAMETER);
    std::string_view text = length < 0 ? std::string_view(headers)
                                       : std::string_view(headers, static_cast<size_t>(length));
    // Held while the headers change, so a concurrent send cannot read the list half-updated.
    std::lock_guard lock(r->mutex);
    if (!AddHeaders(*r, text, modifiers)) return Fail(ERROR_HTTP_INVALID_HEADER);
    tLastError = ERROR_SUCCESS;
    return true;
}

// Options apply only to request handles and take effect at the next send.
bool InternetSetOptionA(HINTERNET handle, std::uint32_t option, const void* buffer,
                        std::uint32_t bufferLength) {
    auto r = Table().Get<Request>(handle);
    if (!r)
        return Fail(Table().Contains(handle) ? ERROR_INTERNET_INCORRECT_HANDLE_TYPE
                                             : ERROR_INVALID_HANDLE);
    if (!buffer) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(r->mutex);
    // A 32-bit number clamped to fit a signed long: 0xFFFFFFFF gives 2147483647.
    auto number = [&](long& into) {
        if (bufferLength != 4) return Fail(ERROR_INVALID_PARAMETER);
        std::uint32_t v;
        std::memcpy(&v, buffer, 4);
        into = static_cast<long>(std::min<std::uint32_t>(v, 0x7fffffffu));
        return true;
    };
    bool ok = false;
    switch (option) {
        case INTERNET_OPTION_CONNECT_TIMEOUT:
            ok = number(r->connectTimeoutMs);
            break;
        case INTERNET_OPTION_CONTROL_RECEIVE_TIMEOUT:
            ok = number(r->receiveTimeoutMs);
            break;
        case INTERNET_OPTION_CONTROL_SEND_TIMEOUT:
            ok = number(r->sendTimeoutMs);
            break;
        case QUILLON_OPTION_TOTAL_TIMEOUT:
            ok = number(r->totalTimeoutMs);
            break;
        case QUILLON_OPTION_CANCEL_FLAG:
            // The buffer holds the pointer value itself, not the flag, so bufferLength must equal
            // a pointer's size.
            if (bufferLength != sizeof r->cancel) return Fail(ERROR_INVALID_PARAMETER);
            std::memcpy(&r->cancel, buffer, sizeof r->cancel);
            ok = true;
            break;
        case INTERNET_OPTION_USERNAME:
            r->user = OptionText(buffer, bufferLength);
            ok = true;
            break;
        case INTERNET_OPTION_PASSWORD:
            r->password = OptionText(buffer, bufferLength);
            ok = true;
            break;
        case INTERNET_OPTION_PROXY_USERNAME:
            r->proxyUser = OptionText(buffer, bufferLength);
            ok = true;
            break;
        case INTERNET_OPTION_PROXY_PASSWORD:
            r->proxyPassword = OptionText(buffer, bufferLength);
            ok = true;
            break;
        case INTERNET_OPTION_SECURITY_FLAGS: {
            if (bufferLength != 4) return Fail(ERROR_INVALID_PARAMETER);
            std::uint32_t v;
            std::memcpy(&v, buffer, 4);
            // Certificates are always checked: a flag that would skip a check is refused.
            if (v != 0) return Fail(ERROR_INTERNET_INVALID_OPTION);
            ok = true;
            break;
        }
        default:
            return Fail(ERROR_INTERNET_INVALID_OPTION);
    }
    if (ok) tLastError = ERROR_SUCCESS;
    return ok;
}

// The optional-data pointer is unused. Headers passed here are appended, and they remain on the
// request for later sends.
bool HttpSendRequestA(HINTERNET request, const char* headers, std::uint32_t headersLength,
                      const void*, std::uint32_t optionalLength) {
    auto r = Table().Get<Request>(request);
    if (!r)
        return Fail(Table().Contains(request) ? ERROR_INTERNET_INCORRECT_HANDLE_TYPE
                                              : ERROR_INVALID_HANDLE);
    // Returns before the lock is taken and before any state is reset, so the previous reply stays
    // readable.
    if (optionalLength != 0) return Fail(ERROR_INVALID_PARAMETER);  // GET only carries no body
    std::lock_guard lock(r->mutex);
    if (headers && headersLength > 0 &&
        !AddHeaders(*r, std::string_view(headers, headersLength), HTTP_ADDREQ_FLAG_ADD))
        return Fail(ERROR_HTTP_INVALID_HEADER);

    const Connection& c = *r->connection;
    const Session& s = *c.session;
    // The handle must leave the multi before curl_easy_reset, and the reset clears every option,
    // so each send sets all of them again below.
    r->Detach();
    CURL* h = r->curl.get();
    curl_easy_reset(h);
    r->sent = true;
    r->headStatus = 0;
    r->locationSeen = false;
    r->finalHead = false;
    r->done = false;
    r->cancelled = false;
    r->result = CURLE_OK;
    r->pending.clear();
    r->pendingOffset = 0;
    r->errorBuffer[0] = '\0';
    r->refusal.clear();
    r->startReached.reset();
    // The idle clock starts at the send, so the receive time-out also bounds the wait for the
    // first response byte.
    r->lastActivity = std::chrono::steady_clock::now();

    const std::string url =
        std::string(kScheme) + "://" + c.host + ":" + std::to_string(c.port) + r->object;
    r->start = TargetOf(url.c_str());
    CurlListPtr list;
    for (const auto& [name, value] : r->headers) {
        const std::string line = name + ": " + value;
        // curl_slist_append returns the list's head, or null and leaves the old list intact;
        // releasing then resetting keeps exactly one owner, so neither path frees the list twice.
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (!grown) return Fail(ERROR_INTERNET_INTERNAL_ERROR);
        (void)list.release();
        list.reset(grown);
    }
    // Kept in the request because libcurl uses the header list during the transfer without copying
    // it.
    r->headerList = std::move(list);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, r->errorBuffer);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A null custom request restores the plain GET after an earlier send used another verb.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r->verb == "GET" ? nullptr : r->verb.c_str());
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, r->headerList.get());
    curl_easy_setopt(h, CURLOPT_USERAGENT, s.agent.c_str());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    // The first request may be http or https; redirects are further limited to kScheme below.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect to another scheme is refused before it connects anywhere.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, kScheme);
    // CheckConnection is called on every hop's connection before that hop's request is sent.
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, CheckConnection);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, r.get());
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // The connect time-out is kept at 1 ms or more, since 0 would make libcurl use its default.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, r->connectTimeoutMs));
    if (r->totalTimeoutMs > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, r->totalTimeoutMs);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, r.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, WriteHead);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, r.get());
    if (s.accessType == INTERNET_OPEN_TYPE_DIRECT) {
        // An empty proxy turns off any proxy, including ones set in the environment.
        curl_easy_setopt(h, CURLOPT_PROXY, "");
    } else if (s.accessType == INTERNET_OPEN_TYPE_PROXY) {
        curl_easy_setopt(h, CURLOPT_PROXY, s.proxy.c_str());
        curl_easy_setopt(h, CURLOPT_NOPROXY, s.proxyBypass.c_str());
    }  // PRECONFIG: libcurl reads http_proxy / no_proxy itself
    // Credentials go out only once set (after a 401 or 407), as Basic, to this host only.
    if (!r->user.empty() || !r->password.empty()) {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(h, CURLOPT_USERNAME, r->user.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, r->password.c_str());
    }
    if (!r->proxyUser.empty() || !r->proxyPassword.empty()) {
        curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, r->proxyUser.c_str());
        curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, r->proxyPassword.c_str());
    }
    if (curl_multi_add_handle(r->multi.get(), h) != CURLM_OK)
        return Fail(ERROR_INTERNET_INTERNAL_ERROR);
    r->attached = true;

    // Only the head is awaited here; body bytes that arrive along with it wait in pending.
    Pump(*r, 0);
    // A reply whose head arrived is a sent request; a later failure of its body
    // surfaces in the reads.
    if (r->finalHead || (r->done && r->result == CURLE_OK)) {
        tLastError = ERROR_SUCCESS;
        tTransport = {};
        return true;
    }
    // With headStatus zeroed, HttpQueryInfoA reports a failed send as not found instead of showing
    // a redirect's status.
    r->headStatus = 0;
    tTransport = TransportOf(*r);
    return Fail(ErrorOf(*r));
}

// Answers only the status code and Content-Length, each once; any other query or a non-zero index
// is reported as not found. The low 16 bits select the query and the rest are modifier flags.
bool HttpQueryInfoA(HINTERNET request, std::uint32_t infoLevel, void* buffer,
                    std::uint32_t* bufferLength, std::uint32_t* index) {
    auto r = Table().Get<Request>(request);
    if (!r) return Fail(ERROR_INVALID_HANDLE);
    if (!buffer || !bufferLength) return Fail(ERROR_INVALID_PARAMETER);
    const std::uint32_t what = infoLevel & 0xffff;
    if ((what != HTTP_QUERY_STATUS_CODE && what != HTTP_QUERY_CONTENT_LENGTH) ||
        (index && *index != 0))
        return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
    std::lock_guard lock(r->mutex);
    // Before a send, or after a failed one, there is no head to report.
    if (!r->sent || r->headStatus == 0) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
    const long long value = what == HTTP_QUERY_STATUS_CODE ? r->headStatus : r->contentLength;
    // -1 (no Content-Length) and values above 32 bits are reported as not found.
    if (value < 0 || value > 0xffffffffLL) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
    if (infoLevel & HTTP_QUERY_FLAG_NUMBER) {
        // On a short buffer the required size is written back and ERROR_INSUFFICIENT_BUFFER is
        // set, as callers use to size a second call.
        if (*bufferLength < 4) {
            *bufferLength = 4;
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        const auto v = static_cast<std::uint32_t>(value);
        std::memcpy(buffer, &v, 4);
        *bufferLength = 4;
    } else {
        const std::string text = std::to_string(value);
        // The size needed includes the terminating NUL, but the length returned excludes it:
        // status 404 needs 4 bytes and returns 3.
        if (*bufferLength < text.size() + 1) {
            *bufferLength = static_cast<std::uint32_t>(text.size() + 1);
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        *bufferLength = static_cast<std::uint32_t>(text.size());
    }
    // Each header exists once, so the index moves past it.
    if (index) *index = 1;
    tLastError = ERROR_SUCCESS;
    return true;
}

// Reads up to toRead body bytes, running the transfer only as far as needed.
bool InternetReadFile(HINTERNET request, void* buffer, std::uint32_t toRead, std::uint32_t* read) {
    if (read) *read = 0;
    auto r = Table().Get<Request>(request);
    if (!r) return Fail(ERROR_INVALID_HANDLE);
    if (!read || (!buffer && toRead > 0)) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(r->mutex);
    // Nothing is pumped before the final head, so a request that never sent reads as 0 bytes with
    // success.
    if (r->sent && r->finalHead) Pump(*r, toRead);
    const std::size_t n = std::min<std::size_t>(toRead, r->Available());
    if (n > 0) std::memcpy(buffer, r->pending.data() + r->pendingOffset, n);
    r->pendingOffset += n;
    *read = static_cast<std::uint32_t>(n);
    // Buffered bytes are delivered before any error; only an empty read after a failed transfer
    // fails, while 0 bytes with success marks the clean end.
    if (n == 0 && r->done && r->result != CURLE_OK) {
        tTransport = TransportOf(*r);
        return Fail(ErrorOf(*r));
    }
    tLastError = ERROR_SUCCESS;
    return true;
}

// Removing a session or connection does not end its children, which keep their parents through
// shared_ptr.
bool InternetCloseHandle(HINTERNET handle) {
    if (handle == 0 || !Table().Remove(handle)) return Fail(ERROR_INVALID_HANDLE);
    tLastError = ERROR_SUCCESS;
    return true;
}

std::uint32_t GetLastError() { return tLastError; }

TransportError GetLastTransportError() { return tTransport; }

// The number of open handles of all three kinds.
std::size_t InternetHandleCount() { return Table().Size(); }

}  // namespace quillon
