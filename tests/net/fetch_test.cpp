/*
 * Drives mGetJson::FetchPickCodeInfo and FetchPickCodeReply against local HttpServer instances and
 * checks the exact request sent, the decoding of CP936 bodies into UTF-16, and the failure kind
 * and reason for replies that break off, stall or grow past a bound. It also checks the bounded
 * resends with a credential after 401 and 407, which redirects are followed or refused, and what
 * happens without a session. The FetchTest fixture clears proxy variables, points its settings at
 * loopback and opens a session before each test. After each test it closes the handles and
 * requires the handle count to be back at its starting value, so no test may leave a handle open.
 * RecordingDialogs and RecordingPointer capture the message boxes and mouse pointer changes made
 * during each call.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "net/mGetJson.h"
#include "net/msInet.h"
#include "platform/codepage.h"
#include "platform/inet.h"
#include "settings/Settings.h"
#include "tests/net/net_fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/test_support.h"

namespace quillon::test {
namespace {

// The fixture sets this as settings.credential. The kBasic header is the expected Authorization or
// Proxy-Authorization value, which uses it as both user and password.
constexpr const char* kCredential = "abc_def123";
constexpr const char* kBasic = "Basic YWJjX2RlZjEyMzphYmNfZGVmMTIz";  // abc_def123:abc_def123

class FetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Proxy variables from the surrounding environment would otherwise route requests away
        // from the local servers.
        ClearProxies(env);
        settings.host = "127.0.0.1";
        settings.credential = kCredential;
        // This receive time-out is generous for ordinary cases. The stall and drip tests lower it
        // or add a deadline.
        settings.timeoutMs = 10000;
        // The count is read before the session opens, so TearDown can tell whether every handle
        // opened during the test was closed.
        baseHandles = InternetHandleCount();
        msInet::OpenInternetSession();
        // ASSERT here stops the test before any fetch runs without a session.
        ASSERT_NE(msInet::hInternetSession, 0u);
    }
    void TearDown() override {
        msInet::CloseInternetHandles();
        EXPECT_EQ(InternetHandleCount(), baseHandles);
    }
    void UseServer(const HttpServer& server) { settings.port = server.port(); }
    std::u16string FetchPickCodeInfo(std::u16string_view pickcode) const {
        return mGetJson::FetchPickCodeInfo(pickcode, settings);
    }

    // The built-in settings but for the ones each test sets.
    mGetJson::Settings settings = mGetJson::RequestSettings(settings::Settings{});
    EnvGuard env;
    RecordingDialogs dialogs;
    RecordingPointer pointer;
    std::size_t baseHandles = 0;
};

TEST_F(FetchTest, SendsTheRequestAndReturnsTheCp936Body) {
    HttpServer server([](const HttpRequestSeen&, int) {
        return HttpReply{
            HttpResponse(200, "{\"State\":true,\"FileName\":\"\xD6\xD0\xCE\xC4.txt\"}")};
    });
    UseServer(server);
    EXPECT_EQ(FetchPickCodeInfo(u"a123456789"), U("{\"State\":true,\"FileName\":\"中文.txt\"}"));

    const auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    // The query order, the default checksum and version 1169 all come from RequestSettings of the
    // default settings, and only the pickup code comes from the call.
    EXPECT_EQ(seen[0].requestLine,
              "GET /?ct=upload_api&ac=get_pick_code_info&pickcode=a123456789&checksum=Q7x3K9m"
              "&version=1169 HTTP/1.1");
    EXPECT_EQ(seen[0].Header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(seen[0].Header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.3)");
    EXPECT_EQ(seen[0].Header("Accept"), "*/*");
    EXPECT_EQ(seen[0].Header("Connection"), "Keep-Alive");
    // The first send carries no credential, which is added only after a 401 or 407 asks for it.
    EXPECT_FALSE(seen[0].HasHeader("Authorization"));
    EXPECT_TRUE(dialogs.shown.empty());
    // The pointer shows the hourglass for the duration of the call and is set back to the default
    // afterwards.
    EXPECT_EQ(pointer.changes,
              (std::vector<MousePointer>{MousePointer::Hourglass, MousePointer::Default}));
}

TEST_F(FetchTest, PercentEncodesThePickupCodeAndTheCheckValue) {
    HttpServer server(
        [](const HttpRequestSeen&, int) { return HttpReply{HttpResponse(200, "x")}; });
    UseServer(server);
    // The check value is percent-encoded like the pickup code, so its & and = cannot split the
    // query.
    settings.checksum = "c&d=1";
    EXPECT_EQ(FetchPickCodeInfo(U("a&b c\r\nX-Evil: 1 中~-._")), u"x");
    const auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    // Each reserved character becomes %XX. CR LF becomes %0D%0A, keeping the request on one line.
    // The non-ASCII character becomes its two CP936 bytes %D6%D0. The unreserved ~-._ pass through
    // unchanged.
    EXPECT_EQ(seen[0].requestLine,
              "GET /?ct=upload_api&ac=get_pick_code_info&pickcode="
              "a%26b%20c%0D%0AX-Evil%3A%201%20%D6%D0~-._&checksum=c%26d%3D1&version=1169 HTTP/1.1");
    // The encoded CR LF never starts a header line of its own.
    EXPECT_FALSE(seen[0].HasHeader("X-Evil"));
}

// A non-2xx status is not a failure for FetchPickCodeInfo: the body comes back converted by
// codepage::FromAnsi. A 204 with no body gives the empty text.
TEST_F(FetchTest, ErrorStatusesReturnTheirBody) {
    struct Case {
        int status;
        const char* body;
    } cases[] = {
        {404, "<html><body>Not Found</body></html>"},
        {500, "<html>\xB7\xFE\xCE\xF1\xC6\xF7</html>"},  // 服务器
        {204, ""},
    };
    for (const auto& c : cases) {
        HttpServer server(
            [&](const HttpRequestSeen&, int) { return HttpReply{HttpResponse(c.status, c.body)}; });
        UseServer(server);
        EXPECT_EQ(FetchPickCodeInfo(u"abc"), codepage::FromAnsi(c.body)) << c.status;
        EXPECT_EQ(server.Requests().size(), 1u);
    }
}

TEST_F(FetchTest, BodiesOfEverySizeComeBackWhole) {
    // The last one is large enough for its text to ask for huge pages.
    for (std::size_t size : {0u, 1u, 2047u, 2048u, 2049u, 4096u, 1048576u + 7u, 9000001u}) {
        std::string body(size, 'a');
        // Letters cycling a to z make any dropped, repeated or misplaced byte change the text.
        for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
        HttpServer server(
            [&](const HttpRequestSeen&, int) { return HttpReply{HttpResponse(200, body)}; });
        UseServer(server);
        EXPECT_EQ(FetchPickCodeInfo(u"abc"), codepage::FromAnsi(body)) << size;
    }
}

TEST_F(FetchTest, ACharacterSplitAcrossTwoReadsStaysWhole) {
    // 中 (D6 D0) starts at byte 2047, so the first 2048-byte read ends in its middle.
    const std::string body =
        std::string(2047, 'a') + "\xD6\xD0" + std::string(2047, 'b') + "\xCE\xC4";
    HttpServer server(
        [&](const HttpRequestSeen&, int) { return HttpReply{HttpResponse(200, body)}; });
    UseServer(server);
    // Both halves of each two-byte character must be converted together even when a read ends
    // between them.
    EXPECT_EQ(FetchPickCodeInfo(u"abc"),
              std::u16string(2047, u'a') + u"中" + std::u16string(2047, u'b') + u"文");
}

// The same at the boundaries of larger reads and at places inside the first bytes,
// with ASCII before the first other character and after the last.
TEST_F(FetchTest, ACharacterAtTheEdgeOfALargeReadStaysWhole) {
    // Positions 0, 5 and 17 test the first bytes. At 65535 the character straddles the 65536
    // boundary. At 65536 it starts exactly on it. At 131071 it straddles 131072.
    for (std::size_t at : {0u, 5u, 17u, 65535u, 65536u, 131071u}) {
        const std::string body =
            std::string(at, 'a') + "\xD6\xD0" + std::string(70000, 'b') + "\xCE\xC4" + "cc";
        HttpServer server(
            [&](const HttpRequestSeen&, int) { return HttpReply{HttpResponse(200, body)}; });
        UseServer(server);
        EXPECT_EQ(FetchPickCodeInfo(u"abc"),
                  std::u16string(at, u'a') + u"中" + std::u16string(70000, u'b') + u"文cc")
            << at;
    }
}

TEST_F(FetchTest, AChunkedBodyComesBackExactly) {
    std::string chunked, expected;
    // Each chunk repeats the letter 'a' + size % 26. For example, 2047 % 26 is 19, giving 't', and
    // 3000 % 26 is 10, giving 'k'.
    for (std::size_t size : {1u, 2047u, 3000u, 5u}) {
        const std::string piece(size, static_cast<char>('a' + size % 26));
        expected += piece;
        char hex[16];
        // The chunk-size line is the size in hex, for example 3000 becomes "bb8\r\n".
        std::snprintf(hex, sizeof hex, "%zx\r\n", size);
        chunked += hex + piece + "\r\n";
    }
    // A zero-size chunk followed by an empty line ends the chunked body.
    chunked += "0\r\n\r\n";
    HttpServer server([&](const HttpRequestSeen&, int) {
        // There is no Content-Length, so only the chunked framing marks where the body ends.
        return HttpReply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked};
    });
    UseServer(server);
    EXPECT_EQ(FetchPickCodeInfo(u"abc"), codepage::FromAnsi(expected));
}

// Replies that break off, break their framing or stall are no reply: the call
// gives the empty text (never the bytes so far) and says why.
TEST_F(FetchTest, BrokenOrStalledRepliesGiveNothingAndSayWhy) {
    settings.timeoutMs = 300;
    struct Case {
        const char* name;
        HttpReply reply;
        mGetJson::FetchFailure failure;
        const char* reason;  // how the reason starts
    } cases[] = {
        {"content-length larger than the body",
         {"HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n{\"State\":true,\"FileName\":\"partial",
          false, true},
         mGetJson::FetchFailure::CutOff,
         "reply cut off ("},
        {"invalid chunk",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\nzz\r\nxx\r\n", false,
          true},
         mGetJson::FetchFailure::CutOff,
         "reply cut off ("},
        {"chunked body without its last chunk",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n", false, true},
         mGetJson::FetchFailure::CutOff,
         "reply cut off ("},
        {"closed without a reply",
         {"", false, true},
         mGetJson::FetchFailure::CutOff,
         "reply cut off ("},
        {"stall in the body",
         {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf", true},
         mGetJson::FetchFailure::TimedOut,
         "timed out ("},
        {"never answers", {"", true}, mGetJson::FetchFailure::TimedOut, "timed out ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer server([&](const HttpRequestSeen&, int) { return c.reply; });
        UseServer(server);
        const auto start = std::chrono::steady_clock::now();
        const mGetJson::FetchResult r = mGetJson::FetchPickCodeReply(u"abc", settings);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(r.text, u"");
        EXPECT_EQ(r.failure, c.failure);
        // rfind with position 0 returns 0 only when the reason starts with the expected prefix.
        EXPECT_EQ(r.reason.rfind(c.reason, 0), 0u) << r.reason;
        // The reason must fit on one line.
        EXPECT_EQ(r.reason.find('\n'), std::string::npos) << r.reason;
        // FetchPickCodeInfo gives the same empty text for every one of these failures, and no case
        // shows a message box.
        EXPECT_EQ(FetchPickCodeInfo(u"abc"), u"");
        EXPECT_TRUE(dialogs.shown.empty());
    }
}

// ru_maxrss is the peak resident size in kilobytes on Linux. It never falls, so a difference
// between two reads bounds the growth in between.
long MaxResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A body without end, or one announced larger than the bound, is no reply; memory
// stays near the bound while the endless one is read.
TEST_F(FetchTest, ABodyPastTheBoundIsNoReply) {
    // The bound is 1 MiB. The "announced larger" case sends one byte more, 1048577, and the
    // endless chunks are 0x8000 bytes each.
    settings.maxReplyBytes = 1048576;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    struct Case {
        const char* name;
        HttpReply reply;
    } cases[] = {
        {"endless, read until the connection closes",
         {head + "\r\n[", false, false, std::string(65536, '1')}},
        {"endless chunks",
         {head + "Transfer-Encoding: chunked\r\n\r\n", false, false,
          "8000\r\n" + std::string(0x8000, '2') + "\r\n"}},
        {"announced larger", {HttpResponse(200, std::string(1048577, '3'))}},
    };
    const long before = MaxResidentKiB();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer server([&](const HttpRequestSeen&, int) { return c.reply; });
        UseServer(server);
        const mGetJson::FetchResult r = mGetJson::FetchPickCodeReply(u"abc", settings);
        EXPECT_EQ(r.text, u"");
        EXPECT_EQ(r.failure, mGetJson::FetchFailure::TooLarge);
        EXPECT_EQ(r.reason, "reply too large (more than 1048576 bytes)");
    }
    // Across all three cases the peak must grow by less than 64 MiB (64 * 1024 KiB).
    EXPECT_LT(MaxResidentKiB() - before, 64 * 1024);

    // A body exactly at the bound is a reply.
    HttpServer exact([](const HttpRequestSeen&, int) {
        return HttpReply{HttpResponse(200, std::string(1048576, '4'))};
    });
    UseServer(exact);
    // A body of exactly 1048576 bytes passes, so the bound is inclusive.
    EXPECT_EQ(FetchPickCodeInfo(u"abc").size(), 1048576u);
}

// A server that sends a byte a second never lets the receive time-out run out; the
// deadline ends the whole call all the same, in the head or in the body.
TEST_F(FetchTest, ADripEndsAtTheDeadline) {
    settings.timeoutMs = 10000;
    settings.deadlineMs = 1500;
    struct Case {
        const char* name;
        HttpReply reply;
    } cases[] = {
        {"body",
         {"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n{", false, false, "x",
          std::chrono::milliseconds(1000)}},
        {"head", {"HTTP/1.1 200 OK\r\n", false, false, "X", std::chrono::milliseconds(1000)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer server([&](const HttpRequestSeen&, int) { return c.reply; });
        UseServer(server);
        const auto start = std::chrono::steady_clock::now();
        const mGetJson::FetchResult r = mGetJson::FetchPickCodeReply(u"abc", settings);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
        EXPECT_EQ(r.text, u"");
        EXPECT_EQ(r.failure, mGetJson::FetchFailure::TimedOut);
        EXPECT_EQ(r.reason.rfind("timed out (", 0), 0u) << r.reason;
    }
}

// The server asks with 401 and WWW-Authenticate once. The resend carries the Basic credential and
// an unchanged request line.
TEST_F(FetchTest, A401IsAnsweredWithTheCredentialOnTheNextSend) {
    HttpServer server([](const HttpRequestSeen&, int index) {
        return HttpReply{
            index == 0 ? HttpResponse(401, "denied", "WWW-Authenticate: Basic realm=\"q\"\r\n")
                       : HttpResponse(200, "granted")};
    });
    UseServer(server);
    EXPECT_EQ(FetchPickCodeInfo(u"abc"), u"granted");
    const auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].HasHeader("Authorization"));
    EXPECT_EQ(seen[1].Header("Authorization"), kBasic);
    EXPECT_EQ(seen[1].requestLine, seen[0].requestLine);
}

// Every reply is a 401, so the call sends the first request plus kMaxResends resends. It returns
// the body of the last one, whose index is kMaxResends because indexes start at 0.
TEST_F(FetchTest, A401ForEverStopsAtTheBoundWithTheLastBody) {
    HttpServer server([](const HttpRequestSeen&, int index) {
        return HttpReply{HttpResponse(401, "denied " + std::to_string(index),
                                      "WWW-Authenticate: Basic realm=\"q\"\r\n")};
    });
    UseServer(server);
    EXPECT_EQ(FetchPickCodeInfo(u"abc"), U("denied " + std::to_string(mGetJson::kMaxResends)));
    EXPECT_EQ(server.Requests().size(), static_cast<std::size_t>(1 + mGetJson::kMaxResends));
}

// The proxy answers 407 with Proxy-Authenticate once. The resend carries Proxy-Authorization and
// never Authorization.
TEST_F(FetchTest, AProxyAsking407GetsTheCredentialOnTheNextSend) {
    HttpServer proxy([](const HttpRequestSeen&, int index) {
        return HttpReply{
            index == 0 ? HttpResponse(407, "proxy", "Proxy-Authenticate: Basic realm=\"p\"\r\n")
                       : HttpResponse(200, "via proxy")};
    });
    // The built-in host; only the proxy is ever reached.
    const settings::Settings builtIn;
    // The built-in host is never contacted directly: http_proxy sends everything to the local
    // proxy, and the request line holds the absolute URL.
    settings.host = builtIn.apiHost;
    settings.port = builtIn.apiPort;
    env.Set("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
    EXPECT_EQ(FetchPickCodeInfo(u"abc"), u"via proxy");
    const auto seen = proxy.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].requestLine.rfind("GET http://115.com", 0), 0u) << seen[0].requestLine;
    EXPECT_FALSE(seen[0].HasHeader("Proxy-Authorization"));
    EXPECT_EQ(seen[1].Header("Proxy-Authorization"), kBasic);
    EXPECT_FALSE(seen[1].HasHeader("Authorization"));
}

// Every reply redirects to /loop. The call sends the first request plus kMaxRedirects followed
// redirects, then stops with the empty text. The second call reports the same stop as
// RedirectRefused.
TEST_F(FetchTest, ARedirectLoopIsBounded) {
    HttpServer server([](const HttpRequestSeen&, int) {
        return HttpReply{HttpResponse(302, "again", "Location: /loop\r\n")};
    });
    UseServer(server);
    EXPECT_EQ(FetchPickCodeInfo(u"abc"), u"");
    EXPECT_EQ(server.Requests().size(), static_cast<std::size_t>(kMaxRedirects + 1));
    const mGetJson::FetchResult r = mGetJson::FetchPickCodeReply(u"abc", settings);
    EXPECT_EQ(r.failure, mGetJson::FetchFailure::RedirectRefused);
    EXPECT_EQ(r.reason, "redirect refused (Maximum (10) redirects followed)");
}

// Replaces each "{start}" and "{other}" in text with the port.
std::string WithPorts(std::string text, std::uint16_t start, std::uint16_t other) {
    // Each search starts from the beginning of the text, which ends once no placeholder is left,
    // because the digits put in never contain one.
    for (const auto& [name, port] : {std::pair{"{start}", start}, std::pair{"{other}", other}})
        for (std::size_t at; (at = text.find(name)) != std::string::npos;)
            text.replace(at, std::string_view(name).size(), std::to_string(port));
    return text;
}

// A redirect that leaves the host and port the request started on for a local
// address, or that leaves http, is refused before anything is sent: the server it
// points at receives not one byte.
TEST_F(FetchTest, RedirectsToALocalAddressOrAnotherSchemeSendNothing) {
    // This server must receive not one byte in any case.
    HttpServer other(
        [](const HttpRequestSeen&, int) { return HttpReply{HttpResponse(200, "other")}; });
    struct Case {
        const char* name;
        const char* start;  // the host the request starts on
        const char* location;
        const char* reason;
    } cases[] = {
        {"loopback, another port", "127.0.0.1",
         "http://127.0.0.1:{other}/"
         "jsonrpc?method=aria2.addUri&params=%5B%5B%22http%3A%2F%2Fx%22%5D%5D",
         "redirect refused (redirect to a loopback address (127.0.0.1 port {other}))"},
        {"a name that resolves to loopback", "127.0.0.1", "http://localhost:{other}/x",
         "redirect refused (redirect to a loopback address (127.0.0.1 port {other}))"},
        {"loopback as an IPv4-mapped IPv6 address", "127.0.0.1",
         "http://[::ffff:127.0.0.1]:{other}/x",
         "redirect refused (redirect to a loopback address (::ffff:127.0.0.1 port {other}))"},
        {"loopback as one number", "127.0.0.1", "http://2130706433:{other}/x",
         "redirect refused (redirect to a loopback address (127.0.0.1 port {other}))"},
        {"the unspecified address", "127.0.0.1", "http://0.0.0.0:{other}/x",
         "redirect refused (redirect to an unspecified address (0.0.0.0 port {other}))"},
        {"another host name on the same port", "localhost", "http://127.0.0.1:{start}/x",
         "redirect refused (redirect to a loopback address (127.0.0.1 port {start}))"},
        {"http to https", "127.0.0.1", "https://127.0.0.1:{other}/x",
         "redirect refused (redirect to another scheme (https))"},
        {"http to https on the same host and port", "127.0.0.1", "https://127.0.0.1:{start}/x",
         "redirect refused (redirect to another scheme (https))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts a new redirecting server on a freshly chosen port, so {start} differs
        // between cases.
        const std::uint16_t port = FreeLoopbackPort();
        const std::string location = WithPorts(c.location, port, other.port());
        HttpServer start(
            [&](const HttpRequestSeen&, int) {
                return HttpReply{HttpResponse(302, "moved", "Location: " + location + "\r\n")};
            },
            port);
        settings.host = c.start;
        settings.port = port;
        const mGetJson::FetchResult r = mGetJson::FetchPickCodeReply(u"abc", settings);
        EXPECT_EQ(r.text, u"");
        EXPECT_EQ(r.failure, mGetJson::FetchFailure::RedirectRefused);
        EXPECT_EQ(r.reason, WithPorts(c.reason, port, other.port()));
        EXPECT_EQ(start.Requests().size(), 1u);
        // The redirecting server received exactly the head of the one request and nothing after
        // it.
        EXPECT_EQ(start.BytesReceived(), start.Requests().at(0).head.size());
        EXPECT_EQ(other.BytesReceived(), 0u);
        EXPECT_TRUE(other.Requests().empty());
        EXPECT_TRUE(dialogs.shown.empty());
    }
}

// Back to the host and port the request started on, however the redirect writes
// them, the request goes on as before, loopback or not.
TEST_F(FetchTest, RedirectsWithinTheStartingHostAndPortAreFollowed) {
    // Relative, scheme-relative, absolute and differently cased forms that name the starting host
    // and port must all be followed. A relative "moved" resolves against "/" to "/moved".
    struct Case {
        const char* start;
        const char* location;
    } cases[] = {
        {"127.0.0.1", "moved"},
        {"127.0.0.1", "http://127.0.0.1:{start}/moved"},
        {"127.0.0.1", "//127.0.0.1:{start}/moved?x=1"},
        {"localhost", "http://LocalHost:{start}/moved"},
        {"localhost", "/moved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        const std::uint16_t port = FreeLoopbackPort();
        // No location here has an {other} placeholder, so 0 is passed for it.
        const std::string location = WithPorts(c.location, port, 0);
        HttpServer server(
            [&](const HttpRequestSeen& r, int) {
                // Only a request for /moved gets the 200, so two requests mean the redirect was
                // followed exactly once.
                return HttpReply{r.requestLine.rfind("GET /moved", 0) == 0
                                     ? HttpResponse(200, "moved here")
                                     : HttpResponse(302, "", "Location: " + location + "\r\n")};
            },
            port);
        settings.host = c.start;
        settings.port = port;
        const mGetJson::FetchResult r = mGetJson::FetchPickCodeReply(u"abc", settings);
        EXPECT_EQ(r.text, u"moved here");
        EXPECT_EQ(r.failure, mGetJson::FetchFailure::None) << r.reason;
        EXPECT_EQ(server.Requests().size(), 2u);
    }
}

// Through a proxy the connection is the proxy's and says nothing about the target,
// so the target decides: one written as a local address or named localhost is
// refused without a byte more to the proxy; any other goes on through the proxy.
TEST_F(FetchTest, ThroughAProxyRedirectsToLocalTargetsAreRefused) {
    struct Case {
        const char* location;
        const char* reason;          // nullptr: followed
        const char* next = nullptr;  // the request line of the followed request
    } cases[] = {
        {"http://127.0.0.1:6800/jsonrpc",
         "redirect refused (redirect to a loopback address (127.0.0.1 port 6800))"},
        {"http://LOCALHOST.:6800/jsonrpc",
         "redirect refused (redirect to a local name (localhost port 6800))"},
        {"http://a.localhost/", "redirect refused (redirect to a local name (localhost port 80))"},
        {"http://[::1]:6800/", "redirect refused (redirect to a loopback address (::1 port 6800))"},
        {"http://[::ffff:192.168.1.1]/",
         "redirect refused (redirect to a private address (192.168.1.1 port 80))"},
        {"http://10.1.2.3/", "redirect refused (redirect to a private address (10.1.2.3 port 80))"},
        {"http://172.31.255.1/",
         "redirect refused (redirect to a private address (172.31.255.1 port 80))"},
        {"http://[fd12::5]:81/",
         "redirect refused (redirect to a private address (fd12::5 port 81))"},
        {"http://169.254.169.254/latest/meta-data/",
         "redirect refused (redirect to a link-local address (169.254.169.254 port 80))"},
        {"http://[fe80::1]:8080/",
         "redirect refused (redirect to a link-local address (fe80::1 port 8080))"},
        {"http://0.0.0.0:6800/",
         "redirect refused (redirect to an unspecified address (0.0.0.0 port 6800))"},
        {"http://[::]:6800/",
         "redirect refused (redirect to an unspecified address (:: port 6800))"},
        {"http://198.51.100.7/next", nullptr, "GET http://198.51.100.7/next HTTP/1.1"},
        {"http://172.32.0.1/next", nullptr, "GET http://172.32.0.1/next HTTP/1.1"},
        {"http://[2001:db8::1]:8080/next", nullptr, "GET http://[2001:db8::1]:8080/next HTTP/1.1"},
        {"/next", nullptr, "GET http://115.com/next HTTP/1.1"},
    };
    const settings::Settings builtIn;
    settings.host = builtIn.apiHost;
    settings.port = builtIn.apiPort;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        // The first request to the proxy gets the redirect, and any later one gets "followed".
        HttpServer proxy([&](const HttpRequestSeen&, int index) {
            return HttpReply{
                index == 0 ? HttpResponse(302, "", std::string("Location: ") + c.location + "\r\n")
                           : HttpResponse(200, "followed")};
        });
        // Each case has its own proxy on a new port, so the variable is set again every time.
        env.Set("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
        const mGetJson::FetchResult r = mGetJson::FetchPickCodeReply(u"abc", settings);
        const auto seen = proxy.Requests();
        if (c.reason) {
            EXPECT_EQ(r.failure, mGetJson::FetchFailure::RedirectRefused);
            EXPECT_EQ(r.reason, c.reason);
            ASSERT_EQ(seen.size(), 1u);
            // A refused redirect sends the proxy nothing beyond the first request's head.
            EXPECT_EQ(proxy.BytesReceived(), seen[0].head.size());
        } else {
            EXPECT_EQ(r.text, u"followed") << r.reason;
            ASSERT_EQ(seen.size(), 2u);
            EXPECT_EQ(seen[1].requestLine, c.next);
        }
    }
}

TEST_F(FetchTest, ARedirectIsFollowed) {
    HttpServer server([](const HttpRequestSeen& r, int) {
        return HttpReply{r.requestLine.rfind("GET /moved ", 0) == 0
                             ? HttpResponse(200, "moved here")
                             : HttpResponse(301, "gone", "Location: /moved\r\n")};
    });
    UseServer(server);
    EXPECT_EQ(FetchPickCodeInfo(u"abc"), u"moved here");
}

TEST_F(FetchTest, ARefusedConnectionGivesTheEmptyTextAndNoMessage) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Binding to port 0 lets the system choose a free port, and getsockname reads it back.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ::close(fd);  // bound, never listening, now closed: connecting is refused
    settings.port = ntohs(addr.sin_port);
    EXPECT_EQ(FetchPickCodeInfo(u"abc"), u"");
    EXPECT_TRUE(dialogs.shown.empty());
    // Even after a failed connection, the pointer ends on the default.
    EXPECT_EQ(pointer.changes.back(), MousePointer::Default);
}

TEST_F(FetchTest, WithoutASessionNothingIsSent) {
    HttpServer server(
        [](const HttpRequestSeen&, int) { return HttpReply{HttpResponse(200, "x")}; });
    UseServer(server);
    // Closing here leaves all handles 0, so the close in TearDown has nothing left to close.
    msInet::CloseInternetHandles();
    EXPECT_EQ(FetchPickCodeInfo(u"abc"), u"");
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(pointer.changes,
              (std::vector<MousePointer>{MousePointer::Hourglass, MousePointer::Default}));
}

// The space and slash make the host unusable, so no connect handle is ever created.
TEST_F(FetchTest, AnInvalidHostGivesTheEmptyText) {
    settings.host = "bad host/x";
    EXPECT_EQ(FetchPickCodeInfo(u"abc"), u"");
    EXPECT_EQ(msInet::hInternetConnect, 0u);
}

// OpenInternetSessionWith takes the function that opens the session, and a returned 0 counts as
// failure. The failure shows the message once, the session stays 0, and the program goes on.
TEST(SessionTest, AFailedOpenShowsTheMessageOnceAndGoesOn) {
    RecordingDialogs dialogs;
    msInet::OpenInternetSessionWith([] { return HINTERNET{0}; });
    EXPECT_EQ(msInet::hInternetSession, 0u);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, U("初始化失败，程序可能无法正常工作！"));
    EXPECT_EQ(dialogs.shown[0].caption, u"Quillon");
    EXPECT_EQ(dialogs.shown[0].icon, MsgBoxIcon::None);
    msInet::CloseInternetHandles();  // all three 0: nothing to close, nothing shown
    EXPECT_EQ(dialogs.shown.size(), 1u);
}

// One open session adds exactly one handle, and closing removes it and sets the session back to 0.
TEST(SessionTest, OpenAndCloseLeaveNoHandle) {
    RecordingDialogs dialogs;
    const std::size_t base = InternetHandleCount();
    msInet::OpenInternetSession();
    EXPECT_NE(msInet::hInternetSession, 0u);
    EXPECT_EQ(InternetHandleCount(), base + 1);
    EXPECT_TRUE(dialogs.shown.empty());
    msInet::CloseInternetHandles();
    EXPECT_EQ(InternetHandleCount(), base);
    EXPECT_EQ(msInet::hInternetSession, 0u);
}

}  // namespace
}  // namespace quillon::test
