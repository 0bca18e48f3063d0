// The Internet API the service client calls (session, connection, HTTP request,
// options, status, body reads), WinInet-shaped, over libcurl. HTTP/1.1 (RFC 9112).
#pragma once

#include <cstdint>
#include <string>

namespace quillon {

// A handle of the handle table; 0 is never a handle.
using HINTERNET = std::uint32_t;

inline constexpr std::uint32_t INTERNET_OPEN_TYPE_PRECONFIG = 0;
inline constexpr std::uint32_t INTERNET_OPEN_TYPE_DIRECT = 1;
inline constexpr std::uint32_t INTERNET_OPEN_TYPE_PROXY = 3;
inline constexpr std::uint32_t INTERNET_SERVICE_HTTP = 3;

inline constexpr std::uint32_t INTERNET_FLAG_RELOAD = 0x80000000u;
inline constexpr std::uint32_t INTERNET_FLAG_KEEP_CONNECTION = 0x00400000u;

inline constexpr std::uint32_t HTTP_ADDREQ_FLAG_ADD = 0x20000000u;
inline constexpr std::uint32_t HTTP_ADDREQ_FLAG_REPLACE = 0x80000000u;

inline constexpr std::uint32_t INTERNET_OPTION_CONNECT_TIMEOUT = 2;
inline constexpr std::uint32_t INTERNET_OPTION_CONTROL_SEND_TIMEOUT = 5;
inline constexpr std::uint32_t INTERNET_OPTION_CONTROL_RECEIVE_TIMEOUT = 6;
inline constexpr std::uint32_t INTERNET_OPTION_USERNAME = 28;
inline constexpr std::uint32_t INTERNET_OPTION_PASSWORD = 29;
inline constexpr std::uint32_t INTERNET_OPTION_SECURITY_FLAGS = 31;
inline constexpr std::uint32_t INTERNET_OPTION_PROXY_USERNAME = 43;
inline constexpr std::uint32_t INTERNET_OPTION_PROXY_PASSWORD = 44;
inline constexpr std::uint32_t SECURITY_FLAG_IGNORE_UNKNOWN_CA = 0x100;
// Not a WinInet option but our own: the most one send and the reads of its reply may
// take altogether, in milliseconds (0, the default: no bound). The receive time-out
// only bounds each wait for data; this bounds a server that drips.
inline constexpr std::uint32_t QUILLON_OPTION_TOTAL_TIMEOUT = 0x10000;
// Our own as well: the buffer holds a `const std::atomic<bool>*` (bufferLength its size)
// that outlives every use of the request. Once the flag is true, a send or read under
// way stops within a fifth of a second and fails with ERROR_INTERNET_OPERATION_CANCELLED.
inline constexpr std::uint32_t QUILLON_OPTION_CANCEL_FLAG = 0x10001;

inline constexpr std::uint32_t HTTP_QUERY_CONTENT_LENGTH = 5;
inline constexpr std::uint32_t HTTP_QUERY_STATUS_CODE = 19;
inline constexpr std::uint32_t HTTP_QUERY_FLAG_NUMBER = 0x20000000u;

// Last-error numbers.
inline constexpr std::uint32_t ERROR_SUCCESS = 0;
inline constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr std::uint32_t ERROR_INTERNET_TIMEOUT = 12002;
inline constexpr std::uint32_t ERROR_INTERNET_INTERNAL_ERROR = 12004;
inline constexpr std::uint32_t ERROR_INTERNET_INVALID_URL = 12005;
inline constexpr std::uint32_t ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
inline constexpr std::uint32_t ERROR_INTERNET_OPERATION_CANCELLED = 12017;
inline constexpr std::uint32_t ERROR_INTERNET_INVALID_OPTION = 12009;
inline constexpr std::uint32_t ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
inline constexpr std::uint32_t ERROR_INTERNET_CANNOT_CONNECT = 12029;
inline constexpr std::uint32_t ERROR_INTERNET_CONNECTION_ABORTED = 12030;
inline constexpr std::uint32_t ERROR_INTERNET_CONNECTION_RESET = 12031;
inline constexpr std::uint32_t ERROR_INTERNET_INVALID_CA = 12045;
inline constexpr std::uint32_t ERROR_INTERNET_SEC_CERT_ERRORS = 12055;
inline constexpr std::uint32_t ERROR_HTTP_HEADER_NOT_FOUND = 12150;
inline constexpr std::uint32_t ERROR_HTTP_INVALID_HEADER = 12153;
inline constexpr std::uint32_t ERROR_HTTP_REDIRECT_FAILED = 12156;

// How many redirects one send follows before it fails with ERROR_HTTP_REDIRECT_FAILED.
inline constexpr long kMaxRedirects = 10;

// Opens a session. PRECONFIG takes the proxy from the environment as libcurl reads
// it (http_proxy, no_proxy); DIRECT uses none; PROXY uses proxy / proxyBypass.
HINTERNET InternetOpenA(const char* agent, std::uint32_t accessType, const char* proxy,
                        const char* proxyBypass, std::uint32_t flags);

// A connection to host:port on a session. Nothing goes over the network yet.
HINTERNET InternetConnectA(HINTERNET session, const char* serverName, std::uint16_t serverPort,
                           const char* userName, const char* password, std::uint32_t service,
                           std::uint32_t flags, std::uintptr_t context);

// A request on a connection; objectName is the path and query as it goes on the
// request line (already escaped by the caller).
HINTERNET HttpOpenRequestA(HINTERNET connect, const char* verb, const char* objectName,
                           const char* version, const char* referrer,
                           const char* const* acceptTypes, std::uint32_t flags,
                           std::uintptr_t context);

// Adds "Name: value" lines, each ended by CR LF; length -1 means up to the zero byte.
bool HttpAddRequestHeadersA(HINTERNET request, const char* headers, std::int32_t length,
                            std::uint32_t modifiers);

// Time-outs take a 4-byte number of milliseconds; user names and passwords a text
// whose length may count a closing zero byte. A security flag that would accept an
// untrusted certificate is refused: certificate checks stay on.
bool InternetSetOptionA(HINTERNET handle, std::uint32_t option, const void* buffer,
                        std::uint32_t bufferLength);

// Sends the request and receives the reply's head and body. A 401 or 407 answer is
// a successful send with that status. Redirects keep to http; one to another host
// or port is followed only when the address it connects to is public (not
// loopback, private, link-local or unspecified; through a proxy, when its target
// is not written as such an address nor named localhost). Otherwise nothing is
// sent to it and the send fails with ERROR_HTTP_REDIRECT_FAILED.
bool HttpSendRequestA(HINTERNET request, const char* headers, std::uint32_t headersLength,
                      const void* optional, std::uint32_t optionalLength);

// HTTP_QUERY_STATUS_CODE or HTTP_QUERY_CONTENT_LENGTH of the reply, as a 4-byte
// number with HTTP_QUERY_FLAG_NUMBER, as text without it.
bool HttpQueryInfoA(HINTERNET request, std::uint32_t infoLevel, void* buffer,
                    std::uint32_t* bufferLength, std::uint32_t* index);

// Copies up to toRead bytes of the body; *read is 0 at its end. Fails once the
// bytes received before a transfer error are used up.
bool InternetReadFile(HINTERNET request, void* buffer, std::uint32_t toRead, std::uint32_t* read);

// Removes a handle from the table; 0 or an unknown handle fails harmlessly.
bool InternetCloseHandle(HINTERNET handle);

// The calling thread's last error number.
std::uint32_t GetLastError();

// The transport failure behind the thread's last failed send or read: the libcurl
// code (0 for none) and its error-buffer text. HTTP status stays apart from it.
struct TransportError {
    int curlCode = 0;
    std::string message;
};
TransportError GetLastTransportError();

// How many handles the table holds (for tests and leak checks).
std::size_t InternetHandleCount();

}  // namespace quillon
