#include "net/mGetJson.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

#include "platform/simd.h"

#include "net/msInet.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/inet.h"
#include "platform/memory.h"
#include "platform/pointer.h"
#include "settings/Settings.h"

namespace quillon::mGetJson {
namespace {

// The most a reply's announced length reserves ahead of its bytes.
constexpr std::uint32_t kMaxReserve = 256u << 20;

// Restores the default pointer on every way out.
class Hourglass {
public:
    Hourglass() { CurrentPointer().SetMousePointer(MousePointer::Hourglass); }
    ~Hourglass() { CurrentPointer().SetMousePointer(MousePointer::Default); }
    Hourglass(const Hourglass&) = delete;
    Hourglass& operator=(const Hourglass&) = delete;
};

using Clock = std::chrono::steady_clock;

FetchResult Failure(FetchFailure failure, std::string reason) {
    return {std::u16string(), failure, std::move(reason)};
}

FetchResult TooLarge(std::uint64_t maxBytes) {
    return Failure(FetchFailure::TooLarge,
                   "reply too large (more than " + std::to_string(maxBytes) + " bytes)");
}

// libcurl's own words for the last transport failure, as " (words)".
std::string TransportWords() {
    const std::string message = GetLastTransportError().message;
    return message.empty() ? std::string() : " (" + message + ")";
}

// Why the last send brought no reply.
FetchResult SendFailure(std::uint32_t error) {
    switch (error) {
        case ERROR_INTERNET_CANNOT_CONNECT:
            return Failure(FetchFailure::Refused, "connection refused" + TransportWords());
        case ERROR_INTERNET_NAME_NOT_RESOLVED:
            return Failure(FetchFailure::NotResolved, "host not resolved" + TransportWords());
        case ERROR_INTERNET_TIMEOUT:
            return Failure(FetchFailure::TimedOut, "timed out" + TransportWords());
        case ERROR_INTERNET_INVALID_CA:
        case ERROR_INTERNET_SEC_CERT_ERRORS:
            return Failure(FetchFailure::CertificateRefused,
                           "certificate refused" + TransportWords());
        case ERROR_HTTP_REDIRECT_FAILED:
        case ERROR_INTERNET_INVALID_URL:
            return Failure(FetchFailure::RedirectRefused, "redirect refused" + TransportWords());
        case ERROR_INTERNET_CONNECTION_RESET:
        case ERROR_INTERNET_CONNECTION_ABORTED:
            return Failure(FetchFailure::CutOff, "reply cut off" + TransportWords());
        case ERROR_INTERNET_OPERATION_CANCELLED:
            return Failure(FetchFailure::Cancelled, "cancelled");
        default:
            return Failure(FetchFailure::Failed, "request failed" + TransportWords());
    }
}

// The milliseconds left until the deadline; 0 once it has passed.
std::uint32_t Remaining(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<std::uint32_t>(std::min<long long>(left, 0x7fffffff));
}

// Sends, answering 401 / 407 with the credential; a failure when no reply came.
// certificateBox: whether an untrusted certificate is also reported in a box.
FetchResult Send(HINTERNET request, const Settings& settings, Clock::time_point deadline,
                 bool certificateBox) {
    const std::string& credential = settings.credential;
    for (int resends = 0;; ++resends) {
        if (settings.cancel && settings.cancel->load())
            return Failure(FetchFailure::Cancelled, "cancelled");
        // Each send, and the reads of its reply, get what is left of the call's time.
        const std::uint32_t left = Remaining(deadline);
        if (left == 0) return Failure(FetchFailure::TimedOut, "timed out (deadline passed)");
        InternetSetOptionA(request, QUILLON_OPTION_TOTAL_TIMEOUT, &left, sizeof left);
        if (!HttpSendRequestA(request, nullptr, 0, nullptr, 0)) {
            const std::uint32_t error = GetLastError();
            // An untrusted certificate is reported and the call fails: it is never accepted.
            if (error == ERROR_INTERNET_INVALID_CA && certificateBox)
                CurrentDialogs().MsgBox(kCertificateBoxText, u"Quillon", MsgBoxIcon::None);
            return SendFailure(error);
        }
        std::uint32_t status = 0;
        std::uint32_t length = sizeof status;
        std::uint32_t index = 0;
        if (!HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                            &length, &index))
            return {};
        if ((status != 401 && status != 407) || resends == kMaxResends) return {};
        const auto len = static_cast<std::uint32_t>(credential.size() + 1);
        if (status == 407) {
            InternetSetOptionA(request, INTERNET_OPTION_PROXY_USERNAME, credential.c_str(), len);
            InternetSetOptionA(request, INTERNET_OPTION_PROXY_PASSWORD, credential.c_str(), len);
        } else {
            InternetSetOptionA(request, INTERNET_OPTION_USERNAME, credential.c_str(), len);
            InternetSetOptionA(request, INTERNET_OPTION_PASSWORD, credential.c_str(), len);
        }
    }
}

// The connection and the request are opened into the slots given, which keep their
// numbers for the caller to close.
FetchResult Request(HINTERNET session, HINTERNET& connect, HINTERNET& request,
                    std::u16string_view pickcode, const Settings& settings,
                    Clock::time_point deadline, bool certificateBox) {
    connect = InternetConnectA(session, settings.host.c_str(), settings.port, nullptr, nullptr,
                               INTERNET_SERVICE_HTTP, 0, 0);
    if (static_cast<std::int32_t>(connect) <= 0)
        return Failure(FetchFailure::Failed, "cannot connect to \"" + settings.host + "\"");
    const std::string path = PickCodePath(pickcode, settings.checksum);
    request = HttpOpenRequestA(connect, "GET", path.c_str(), "HTTP/1.1", nullptr, nullptr,
                               INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION, 0);
    if (request == 0) return Failure(FetchFailure::Failed, "cannot open the request");
    const std::uint32_t modifiers = HTTP_ADDREQ_FLAG_REPLACE | HTTP_ADDREQ_FLAG_ADD;
    HttpAddRequestHeadersA(request, "Accept: */*\r\n", 13, modifiers);
    HttpAddRequestHeadersA(request, "Connection: Keep-Alive\r\n", 24, modifiers);
    const std::uint32_t timeout = settings.timeoutMs;
    for (std::uint32_t option :
         {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_CONTROL_RECEIVE_TIMEOUT,
          INTERNET_OPTION_CONTROL_SEND_TIMEOUT})
        InternetSetOptionA(request, option, &timeout, sizeof timeout);
    if (const std::atomic<bool>* cancel = settings.cancel.get())
        InternetSetOptionA(request, QUILLON_OPTION_CANCEL_FLAG, &cancel, sizeof cancel);
    return Send(request, settings, deadline, certificateBox);
}

// Appends the ASCII bytes at the head of [p, end) to text as their own code units;
// returns the first byte beyond ASCII, or end.
const unsigned char* AppendAscii(const unsigned char* p, const unsigned char* const end,
                                 std::u16string& text) {
    char16_t wide[4096];
    for (;;) {
        std::size_t n = 0;
#if QUILLON_USE_SSE2
        // Sixteen bytes a step: one test for a byte beyond ASCII, then each half
        // widened with zeros.
        const __m128i zero = _mm_setzero_si128();
        while (n + 16 <= std::size(wide) && end - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            if (_mm_movemask_epi8(bytes) != 0) break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(wide + n), _mm_unpacklo_epi8(bytes, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(wide + n + 8),
                             _mm_unpackhi_epi8(bytes, zero));
            p += 16;
            n += 16;
        }
#endif
        while (n < std::size(wide) && p != end && *p < 0x80) wide[n++] = *p++;
        text.append(wide, n);
        if (n < std::size(wide)) return p;  // a byte beyond ASCII, or the end
    }
}

// Reads the whole body of the request that was sent; a failure when it breaks
// off, stalls, or passes the bound. While the bytes are ASCII in an ASCII-compatible
// code page they are their own text and widen as they arrive, so a large reply is
// held once, as text; from the first other byte on, the bytes are kept and the
// code page decodes them as one whole at the end (a character split across two
// reads stays whole).
FetchResult ReadBody(HINTERNET request, std::uint64_t maxBytes) {
    std::u16string text;
    std::string rest;  // the bytes from the first one beyond ASCII on
    const bool ascii = codepage::AsciiCompatible();
    // The announced length sizes the text (bounded) and refuses a body that would
    // pass the bound; the reads decide the body.
    std::uint32_t announced = 0;
    std::uint32_t length = sizeof announced;
    std::uint32_t index = 0;
    if (HttpQueryInfoA(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &announced,
                       &length, &index)) {
        if (announced > maxBytes) return TooLarge(maxBytes);
        if (ascii) {
            text.reserve(std::min<std::uint32_t>(announced, kMaxReserve));
            AdviseHugePages(text.data(), text.capacity() * sizeof(char16_t));
        } else {
            rest.reserve(std::min<std::uint32_t>(announced, kMaxReserve));
            AdviseHugePages(rest.data(), rest.capacity());
        }
    }
    std::string buffer(std::size_t{1} << 16, '\0');
    std::uint64_t total = 0;
    for (;;) {
        std::uint32_t read = 0;
        if (!InternetReadFile(request, buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                              &read)) {
            if (GetLastError() == ERROR_INTERNET_TIMEOUT)
                return Failure(FetchFailure::TimedOut, "timed out" + TransportWords());
            if (GetLastError() == ERROR_INTERNET_OPERATION_CANCELLED)
                return Failure(FetchFailure::Cancelled, "cancelled");
            return Failure(FetchFailure::CutOff, "reply cut off" + TransportWords());
        }
        if (read == 0) break;
        total += read;
        if (total > maxBytes) return TooLarge(maxBytes);
        const auto* first = reinterpret_cast<const unsigned char*>(buffer.data());
        const unsigned char* plain = first;
        if (ascii && rest.empty()) plain = AppendAscii(first, first + read, text);
        rest.append(reinterpret_cast<const char*>(plain),
                    static_cast<std::size_t>(first + read - plain));
    }
    if (!rest.empty()) {
        if (text.empty()) return {codepage::FromAnsi(rest), FetchFailure::None, {}};
        text += codepage::FromAnsi(rest);
    }
    return {std::move(text), FetchFailure::None, {}};
}

}  // namespace

Settings RequestSettings(const settings::Settings& all) {
    Settings s;
    s.host = all.apiHost;
    s.port = all.apiPort;
    s.checksum = all.checksum;
    s.credential = all.credential;
    s.timeoutMs = all.timeoutMs;
    s.deadlineMs = all.deadlineMs;
    s.maxReplyBytes = all.maxReplyBytes;
    return s;
}

std::string PercentEncode(std::string_view bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string PickCodePath(std::u16string_view pickcode, std::string_view checksum) {
    // The code is escaped so that "&", spaces or line breaks cannot add parameters or
    // split the request.
    return "/?ct=upload_api&ac=get_pick_code_info&pickcode=" +
           PercentEncode(codepage::ToAnsi(pickcode)) + "&checksum=" + PercentEncode(checksum) +
           "&version=1169";
}

FetchResult FetchPickCodeReply(std::u16string_view pickcode, const Settings& settings) {
    Hourglass hourglass;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(settings.deadlineMs);
    FetchResult result = msInet::hInternetSession != 0
                             ? Request(msInet::hInternetSession, msInet::hInternetConnect,
                                       msInet::hHttpRequest, pickcode, settings, deadline, true)
                             : Failure(FetchFailure::NoSession, "no Internet session");
    if (result.failure == FetchFailure::None)
        result = ReadBody(msInet::hHttpRequest, settings.maxReplyBytes);
    // Closed once read, so that lookups do not pile up handles; the slots keep the
    // numbers and the unload's second close of them fails harmlessly.
    InternetCloseHandle(msInet::hHttpRequest);
    InternetCloseHandle(msInet::hInternetConnect);
    return result;
}

FetchResult FetchPickCodeReplyOnOwnSession(std::u16string_view pickcode, const Settings& settings) {
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(settings.deadlineMs);
    const HINTERNET session =
        InternetOpenA(msInet::kAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (session == 0) return Failure(FetchFailure::NoSession, "cannot open an Internet session");
    HINTERNET connect = 0;
    HINTERNET request = 0;
    FetchResult result = Request(session, connect, request, pickcode, settings, deadline, false);
    if (result.failure == FetchFailure::None) result = ReadBody(request, settings.maxReplyBytes);
    InternetCloseHandle(request);
    InternetCloseHandle(connect);
    InternetCloseHandle(session);
    return result;
}

std::u16string FetchPickCodeInfo(std::u16string_view pickcode, const Settings& settings) {
    return FetchPickCodeReply(pickcode, settings).text;
}

}  // namespace quillon::mGetJson
