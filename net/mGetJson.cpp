#include "net/mGetJson.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/msInet.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/inet.h"
#include "platform/pointer.h"

namespace quillon::mGetJson {
namespace {

// The most a reply's announced length reserves ahead of its bytes.
constexpr std::uint32_t kMaxReserve = 256u << 20;

const char* kDefaultHost = "115.com";
const char* kDefaultChecksum = "Q7x3K9m";
const char* kDefaultCredential = "qln_user01";

std::string Env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

template <typename T>
T EnvNumber(const char* name, T fallback, T lowest) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    T n{};
    const char* end = v + std::strlen(v);
    auto [p, ec] = std::from_chars(v, end, n);
    return ec == std::errc{} && p == end && n >= lowest ? n : fallback;
}

// Restores the default pointer on every way out.
class Hourglass {
public:
    Hourglass() { CurrentPointer().SetMousePointer(MousePointer::Hourglass); }
    ~Hourglass() { CurrentPointer().SetMousePointer(MousePointer::Default); }
    Hourglass(const Hourglass&) = delete;
    Hourglass& operator=(const Hourglass&) = delete;
};

// Sends, answering 401 / 407 with the credential; false when no reply came.
bool Send(HINTERNET request, const std::string& credential) {
    for (int resends = 0;; ++resends) {
        if (!HttpSendRequestA(request, nullptr, 0, nullptr, 0)) {
            // An untrusted certificate is reported and the call fails: it is never accepted.
            if (GetLastError() == ERROR_INTERNET_INVALID_CA)
                CurrentDialogs().MsgBox(u"验证出错！", u"Quillon", MsgBoxIcon::None);
            return false;
        }
        std::uint32_t status = 0;
        std::uint32_t length = sizeof status;
        std::uint32_t index = 0;
        if (!HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                            &length, &index))
            return true;
        if ((status != 401 && status != 407) || resends == kMaxResends) return true;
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

void Request(std::u16string_view pickcode, const Settings& settings) {
    msInet::hInternetConnect =
        InternetConnectA(msInet::hInternetSession, settings.host.c_str(), settings.port, nullptr,
                         nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    if (static_cast<std::int32_t>(msInet::hInternetConnect) <= 0) return;
    const std::string path = PickCodePath(pickcode, settings.checksum);
    msInet::hHttpRequest =
        HttpOpenRequestA(msInet::hInternetConnect, "GET", path.c_str(), "HTTP/1.1", nullptr,
                         nullptr, INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION, 0);
    if (msInet::hHttpRequest == 0) return;
    const std::uint32_t modifiers = HTTP_ADDREQ_FLAG_REPLACE | HTTP_ADDREQ_FLAG_ADD;
    HttpAddRequestHeadersA(msInet::hHttpRequest, "Accept: */*\r\n", 13, modifiers);
    HttpAddRequestHeadersA(msInet::hHttpRequest, "Connection: Keep-Alive\r\n", 24, modifiers);
    const std::uint32_t timeout = settings.timeoutMs;
    for (std::uint32_t option :
         {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_CONTROL_RECEIVE_TIMEOUT,
          INTERNET_OPTION_CONTROL_SEND_TIMEOUT})
        InternetSetOptionA(msInet::hHttpRequest, option, &timeout, sizeof timeout);
    Send(msInet::hHttpRequest, settings.credential);
}

}  // namespace

Settings CurrentSettings() {
    Settings s;
    s.host = Env("QUILLON_API_HOST", kDefaultHost);
    s.port = EnvNumber<unsigned short>("QUILLON_API_PORT", 80, 1);
    s.checksum = Env("QUILLON_CHECKSUM", kDefaultChecksum);
    s.credential = Env("QUILLON_CREDENTIAL", kDefaultCredential);
    s.timeoutMs = EnvNumber<unsigned>("QUILLON_TIMEOUT_MS", 60000, 1);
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

std::u16string FetchPickCodeInfo(std::u16string_view pickcode) {
    Hourglass hourglass;
    if (msInet::hInternetSession != 0) Request(pickcode, CurrentSettings());

    std::string body;
    // The announced length only sizes the buffer (bounded); the reads decide the body.
    std::uint32_t announced = 0;
    std::uint32_t length = sizeof announced;
    std::uint32_t index = 0;
    if (HttpQueryInfoA(msInet::hHttpRequest, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER,
                       &announced, &length, &index))
        body.reserve(std::min<std::uint32_t>(announced, kMaxReserve));
    char buffer[2048];
    for (;;) {
        std::uint32_t read = 0;
        if (!InternetReadFile(msInet::hHttpRequest, buffer, sizeof buffer, &read) || read == 0)
            break;
        body.append(buffer, read);
    }
    // Closed once read, so that lookups do not pile up handles; the slots keep the
    // numbers and the unload's second close of them fails harmlessly.
    InternetCloseHandle(msInet::hHttpRequest);
    InternetCloseHandle(msInet::hInternetConnect);
    // Decoded as one whole so that a character split across two reads stays whole.
    return codepage::FromAnsi(body);
}

}  // namespace quillon::mGetJson
