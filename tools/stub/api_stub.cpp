/*
 * Serves canned answers for the pickup-code lookup and small bodies for the download links those
 * answers hand out. Each request reaches the handler built in the ApiStub constructor: a GET for
 * the slow sample goes to SlowReply, and everything else goes through Route. Route consults the
 * files a test set, via Lookup, before falling back to the built-in samples, and Response turns
 * the resulting Answer into HTTP/1.1 text. Set files and lookup counts sit in maps guarded by
 * mutex_, while the port and the slow pause are atomics read from the server's threads.
 */
#include "tools/stub/api_stub.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "tests/support/http_server.h"

namespace quillon::stub {
namespace {

// One built-in lookup answer; links says how many of kSites get a link, so it must not exceed
// three.
struct Sample {
    std::string_view code;
    std::u16string_view fileName;
    std::string_view urlName;  // the file name as it stands in the links' paths
    std::string_view sha1;     // of the body that the sample's links answer with
    int links;
};

// fileName goes into the JSON reply and urlName into the link paths. For the two path samples the
// reply names a path while every link ends in evil.txt, and the Chinese name travels
// percent-encoded so the links stay ASCII.
const Sample kSamples[] = {
    {kThreeLinksCode, u"Quillon-sample.zip", "Quillon-sample.zip",
     "17E5873DF6363FCE48F26A779466346CFFD2A6A5", 3},
    {kOneLinkCode, u"short-list.txt", "short-list.txt", "5C3F7051C9650BAA738A32061B6964D50532E418",
     1},
    {kChineseNameCode, u"测试文件.rar", "%E6%B5%8B%E8%AF%95%E6%96%87%E4%BB%B6.rar",
     "FD9686F5CFC99E1738B27011E192BB4648945BC3", 2},
    // The SHA-1 of another body.
    {kMismatchCode, u"mismatch.bin", "mismatch.bin", "0123456789ABCDEF0123456789ABCDEF01234567", 2},
    {kDeadTelecomCode, u"mirrors.bin", "mirrors.bin", "F7C5CFD9409C0BAAC5021E0D001BF168C1511024",
     3},
    {kSlowCode, u"slow-sample.bin", "slow-sample.bin", "73FA1786D5646F1D3A09A5DB12E3B19D224E4ED3",
     1},
    {kDotDotNameCode, u"../../outside/evil.txt", "evil.txt",
     "3FEC469D0CABEC877EA11DDD30A8D3C022523B0D", 1},
    {kAbsoluteNameCode, u"/tmp/quillon-evil.txt", "evil.txt",
     "3FEC469D0CABEC877EA11DDD30A8D3C022523B0D", 1},
};

// Only the telecom mirror of the dead-telecom sample answers 404; its netcom and backup links
// still serve.
constexpr std::string_view kDeadLink = "/dl/telecom/mirrors.bin";
constexpr std::string_view kSlowName = "slow-sample.bin";
constexpr std::size_t kSlowPiece = 16384;

// Mirror names in link order: a sample with n links uses the first n.
const char* const kSites[] = {"telecom", "netcom", "backup"};

struct Answer {
    int status;
    std::string contentType;
    std::string body;
};

// A JSON text literal in ASCII only: the client reads replies in the ANSI code page,
// so every other character goes as a \u escape.
std::string JsonText(std::u16string_view text) {
    std::string out = "\"";
    for (char16_t c : text) {
        if (c == u'"' || c == u'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out + "\"";
}

// Widens each byte to one UTF-16 unit, so it is meant for ASCII text such as links and SHA-1
// strings.
std::string JsonText(std::string_view ascii) {
    return JsonText(std::u16string(ascii.begin(), ascii.end()));
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// %XX back to its byte; a "%" without two hex digits stays as it is.
std::string PercentDecode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // hi is read only when two more characters follow the '%': "%4" at the end stays literal,
        // while "%41" becomes 'A'.
        const int hi = s[i] == '%' && i + 2 < s.size() ? HexDigit(s[i + 1]) : -1;
        const int lo = hi >= 0 ? HexDigit(s[i + 2]) : -1;
        if (lo >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::map<std::string, std::string> QueryParameters(std::string_view query) {
    std::map<std::string, std::string> params;
    // Splits on '&', then on the first '='. A piece without '=' is dropped, and for a repeated key
    // emplace keeps the first value.
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos)
            params.emplace(PercentDecode(pair.substr(0, eq)), PercentDecode(pair.substr(eq + 1)));
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
    return params;
}

// The reply for a file: its name, SHA-1 and links, in the service's shape.
std::string FileReply(std::u16string_view fileName, std::string_view sha1,
                      const std::vector<std::string>& links) {
    // Links are joined as {"Url":...} objects separated by commas; an empty list gives
    // "DownloadUrl":[].
    std::string urls;
    for (const std::string& link : links) {
        if (!urls.empty()) urls += ',';
        urls += "{\"Url\":" + JsonText(link) + "}";
    }
    return "{\"State\":true,\"Message\":\"\",\"FileName\":" + JsonText(fileName) +
           ",\"Sha1\":" + JsonText(sha1) + ",\"DownloadUrl\":[" + urls + "]}";
}

Answer PickCodeAnswer(const std::string& pickcode, std::uint16_t port) {
    if (pickcode == kHtmlPageCode)
        return {500, "text/html",
                "<!DOCTYPE html>\n<html><head><title>500 Internal Server Error</title></head>\n"
                "<body><h1>Internal Server Error</h1><p>The server met an error while "
                "reading the pickup code.</p></body></html>\n"};
    for (const Sample& s : kSamples) {
        if (pickcode != s.code) continue;
        std::vector<std::string> links;
        for (int i = 0; i < s.links; ++i)
            links.push_back("http://127.0.0.1:" + std::to_string(port) + "/dl/" + kSites[i] + "/" +
                            std::string(s.urlName));
        return {200, "application/json", FileReply(s.fileName, s.sha1, links)};
    }
    // Unknown codes still get HTTP 200; the refusal is carried by State false and an escaped
    // message.
    return {200, "application/json",
            "{\"State\":false,\"Message\":" + JsonText(u"提取码不存在") + "}"};
}

// A set file's reply for a pickup code, or none: the samples answer.
using LookupHook = std::function<std::optional<std::string>(const std::string&)>;

// Splits the request line at its first two spaces into method and target. A line with fewer than
// two spaces gets 400, and any method but GET gets 405.
Answer Route(const test::HttpRequestSeen& request, std::uint16_t port, const LookupHook& lookup) {
    const std::string& line = request.requestLine;
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string::npos) return {400, "text/plain", "Bad request\n"};
    if (line.substr(0, sp1) != "GET") return {405, "text/plain", "Only GET is answered\n"};
    const std::string_view target = std::string_view(line).substr(sp1 + 1, sp2 - sp1 - 1);
    const std::size_t question = target.find('?');
    const std::string_view path = target.substr(0, question);

    if (path == "/") {
        const auto params = QueryParameters(
            question == std::string_view::npos ? std::string_view() : target.substr(question + 1));
        const auto ct = params.find("ct");
        const auto ac = params.find("ac");
        const auto code = params.find("pickcode");
        // The lookup is recognised only at path "/" with all three parameters present; any other
        // query there falls through to the final 404.
        if (ct != params.end() && ct->second == "upload_api" && ac != params.end() &&
            ac->second == "get_pick_code_info" && code != params.end()) {
            // A set file wins over a sample with the same code, and calling lookup counts the
            // request even when the answer then comes from the samples.
            if (std::optional<std::string> set = lookup(code->second))
                return {200, "application/json", std::move(*set)};
            return PickCodeAnswer(code->second, port);
        }
    }
    // Checked before the /dl/ rule so that this one mirror fails.
    if (path == kDeadLink) return {404, "text/plain", "Not found\n"};
    // Any other /dl/ path answers with its decoded last segment: /dl/backup/short-list.txt gives
    // "Quillon sample file: short-list.txt\n".
    if (path.substr(0, 4) == "/dl/") {
        const std::size_t slash = path.rfind('/');
        return {200, "application/octet-stream",
                "Quillon sample file: " + PercentDecode(path.substr(slash + 1)) + "\n"};
    }
    return {404, "text/plain", "Not found\n"};
}

std::string Response(const Answer& a) {
    // Only 500 reaches the last branch among the statuses built in this file.
    const char* reason = a.status == 200   ? "OK"
                         : a.status == 400 ? "Bad Request"
                         : a.status == 404 ? "Not Found"
                         : a.status == 405 ? "Method Not Allowed"
                                           : "Internal Server Error";
    return "HTTP/1.1 " + std::to_string(a.status) + " " + reason +
           "\r\nContent-Type: " + a.contentType +
           "\r\nContent-Length: " + std::to_string(a.body.size()) + "\r\n\r\n" + a.body;
}

// Uses the same request-line parse as Route and returns the path without its query, or an empty
// view for a malformed line.
std::string_view RequestPath(const test::HttpRequestSeen& request) {
    const std::string_view line = request.requestLine;
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) return {};
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    return target.substr(0, target.find('?'));
}

bool IsDownloadOf(std::string_view path, std::string_view urlName) {
    return path.substr(0, 4) == "/dl/" && path.size() > urlName.size() &&
           path.substr(path.size() - urlName.size()) == urlName &&
           path[path.size() - urlName.size() - 1] == '/';
}

// The slow sample from the start, or from the first byte a "bytes=FIRST-[LAST]" Range
// asks for: the headers and the rest of the line there, then whole pieces with a pause
// before each, until the client has what it asked for and closes.
test::HttpReply SlowReply(const test::HttpRequestSeen& request, std::chrono::milliseconds pause) {
    const std::string range = request.Header("Range");
    std::uint64_t first = 0;
    std::uint64_t last = kSlowSize - 1;
    bool partial = false;
    // Parses "bytes=FIRST-" or "bytes=FIRST-LAST". A LAST that is missing, malformed or past the
    // end leaves last at kSlowSize - 1, and a header that does not parse at all is served as a
    // plain 200 of the whole file.
    if (range.rfind("bytes=", 0) == 0) {
        const char* p = range.data() + 6;
        const char* end = range.data() + range.size();
        const auto a = std::from_chars(p, end, first);
        if (a.ec == std::errc{} && a.ptr < end && *a.ptr == '-') {
            partial = true;
            std::uint64_t to = 0;
            const auto b = std::from_chars(a.ptr + 1, end, to);
            if (b.ec == std::errc{} && b.ptr == end && to < last) last = to;
        }
    }
    if (partial && (first >= kSlowSize || first > last))
        return {"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                std::to_string(kSlowSize) + "\r\nContent-Length: 0\r\n\r\n"};
    std::string head = partial ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                                     std::to_string(first) + "-" + std::to_string(last) + "/" +
                                     std::to_string(kSlowSize) + "\r\n"
                               : std::string("HTTP/1.1 200 OK\r\n");
    // The connection ends with the body: what the server sends past it goes nowhere.
    head +=
        "Content-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\nConnection: "
        "close\r\nContent-Length: " +
        std::to_string(last - first + 1) + "\r\n\r\n";
    // The body is line-aligned, so byte n is always kSlowLine[n % 64]. For first 100, the head
    // carries the last 28 bytes of that line and the pieces then start at offset 128.
    head += kSlowLine.substr(first % kSlowLine.size());
    std::string piece;
    while (piece.size() < kSlowPiece) piece += kSlowLine;
    return {head, false, false, piece, pause};
}

}  // namespace

// Text for people only; the command-line stub prints it at start-up.
std::string SampleCodesLine() {
    return std::string("Sample codes: ") + std::string(kThreeLinksCode) + " (three links), " +
           std::string(kOneLinkCode) + " (one link), " + std::string(kChineseNameCode) +
           " (Chinese file name, two links), " + std::string(kHtmlPageCode) +
           " (HTML error page), " + std::string(kMismatchCode) + " (SHA-1 that does not match), " +
           std::string(kDeadTelecomCode) + " (telecom link 404, two good mirrors), " +
           std::string(kSlowCode) + " (4 MiB served slowly, with ranges), " +
           std::string(kDotDotNameCode) + " and " + std::string(kAbsoluteNameCode) +
           " (file names with ../ and /); any other code is refused";
}

// The handler runs on the server's threads. A GET of any /dl/ path ending in the slow name
// bypasses Route, and with it the kDeadLink 404.
ApiStub::ApiStub(std::uint16_t port) : port_(port) {
    server_ = std::make_unique<test::HttpServer>(
        [this](const test::HttpRequestSeen& request, int) {
            if (request.requestLine.rfind("GET ", 0) == 0 &&
                IsDownloadOf(RequestPath(request), kSlowName))
                return SlowReply(request, std::chrono::milliseconds(slowPauseMs_.load()));
            return test::HttpReply{Response(Route(
                request, port_.load(), [this](const std::string& code) { return Lookup(code); }))};
        },
        port);
    // port_ starts as the requested value, possibly 0, and becomes the bound port here. The
    // handler loads it atomically because a request may arrive before this assignment.
    port_ = server_->port();
}

ApiStub::~ApiStub() = default;

void ApiStub::SetSlowPause(std::chrono::milliseconds pause) { slowPauseMs_ = pause.count(); }

void ApiStub::Stop() { server_.reset(); }

void ApiStub::SetFile(std::string code, std::u16string fileName, std::string sha1,
                      std::vector<std::string> links) {
    std::string reply = FileReply(fileName, sha1, links);
    std::lock_guard lock(mutex_);
    filesSet_[std::move(code)] = std::move(reply);
}

int ApiStub::LookupsOf(std::string_view code) const {
    std::lock_guard lock(mutex_);
    const auto it = lookups_.find(code);
    return it == lookups_.end() ? 0 : it->second;
}

std::optional<std::string> ApiStub::Lookup(const std::string& code) {
    std::lock_guard lock(mutex_);
    ++lookups_[code];
    const auto it = filesSet_.find(code);
    if (it == filesSet_.end()) return std::nullopt;
    // A copy of the reply is returned, so SetFile can replace the entry while the handler is still
    // sending the old one.
    return it->second;
}

std::vector<std::string> ApiStub::RangesSeen(std::string_view urlName) const {
    std::vector<std::string> ranges;
    // After Stop there is no server and so no request history, and the result is empty.
    if (!server_) return ranges;
    for (const test::HttpRequestSeen& r : server_->Requests())
        if (IsDownloadOf(RequestPath(r), urlName)) ranges.push_back(r.Header("Range"));
    return ranges;
}

}  // namespace quillon::stub
