/*
 * Exercises the HTTP client layer against a local test server and against bad input. The fixture
 * clears proxy settings, opens one session handle per test, and records each connection and
 * request handle it opens so TearDown can close them before the session. Tests follow the usual
 * order: connect, open a request, send, then query status or headers and read the body. They also
 * check GetLastError codes and the separate transport error for bad handles, bad headers, unsafe
 * paths and a stopped server.
 */
#include "platform/inet.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/net/net_fixture.h"
#include "tests/support/http_server.h"

namespace quillon::test {
namespace {

class InetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs before InternetOpenA so the PRECONFIG session is opened with no proxy left in the
        // environment; env keeps the guard for the whole test.
        ClearProxies(env);
        // This agent string is later expected as the User-Agent header the server saw.
        session = InternetOpenA("QuillonTest/1", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
        ASSERT_NE(session, 0u);
    }
    void TearDown() override {
        // Open pushes each request before its connection, so requests are closed first and the
        // session last.
        for (HINTERNET h : opened) InternetCloseHandle(h);
        InternetCloseHandle(session);
    }
    // Failures are only EXPECTed, so a zero handle can still be returned and pushed into opened.
    HINTERNET Open(std::uint16_t port, const char* path = "/") {
        const HINTERNET c = InternetConnectA(session, "127.0.0.1", port, nullptr, nullptr,
                                             INTERNET_SERVICE_HTTP, 0, 0);
        EXPECT_NE(c, 0u);
        const HINTERNET r =
            HttpOpenRequestA(c, "GET", path, "HTTP/1.1", nullptr, nullptr, INTERNET_FLAG_RELOAD, 0);
        EXPECT_NE(r, 0u);
        opened.push_back(r);
        opened.push_back(c);
        return r;
    }
    // The status is read as a 4-byte number; 0 stands for a failed query, such as one made before
    // any response arrived.
    static std::uint32_t Status(HINTERNET r) {
        std::uint32_t status = 0, length = 4, index = 0;
        if (!HttpQueryInfoA(r, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length,
                            &index))
            return 0;
        return status;
    }

    EnvGuard env;
    HINTERNET session = 0;
    std::vector<HINTERNET> opened;
};

// Each call gets handle 0 and a value that was never issued; both must fail with
// ERROR_INVALID_HANDLE.
TEST_F(InetTest, ZeroAndUnknownHandlesFailHarmlessly) {
    char buf[16];
    std::uint32_t read = 99;
    const std::uint32_t timeout = 5;
    struct Case {
        const char* name;
        bool (*call)(HINTERNET);
    } cases[] = {
        {"close", [](HINTERNET h) { return InternetCloseHandle(h); }},
        {"send", [](HINTERNET h) { return HttpSendRequestA(h, nullptr, 0, nullptr, 0); }},
        {"headers", [](HINTERNET h) { return HttpAddRequestHeadersA(h, "A: b\r\n", -1, 0); }},
    };
    for (HINTERNET h : {HINTERNET{0}, HINTERNET{0x7ffffff0}}) {
        for (const auto& c : cases) {
            EXPECT_FALSE(c.call(h)) << c.name << " " << h;
            EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.name;
        }
        // read starts at 99, so this shows that a failed read still sets it to 0.
        EXPECT_FALSE(InternetReadFile(h, buf, sizeof buf, &read));
        EXPECT_EQ(read, 0u);
        EXPECT_FALSE(InternetSetOptionA(h, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, 4));
        EXPECT_EQ(
            InternetConnectA(h, "127.0.0.1", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0),
            0u);
    }
    // A handle of the wrong kind is refused, and a closed handle is unknown.
    EXPECT_EQ(HttpOpenRequestA(session, "GET", "/", nullptr, nullptr, nullptr, 0, 0), 0u);
    // A session given where a connection is expected is a handle of the wrong kind, not an unknown
    // one.
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    const HINTERNET other = InternetOpenA("x", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    EXPECT_TRUE(InternetCloseHandle(other));
    // The second close fails because the first one removed the handle from the table.
    EXPECT_FALSE(InternetCloseHandle(other));
    // 77 is outside the accepted open types, so no handle is made and the error is an invalid
    // parameter.
    EXPECT_EQ(InternetOpenA("x", 77, nullptr, nullptr, 0), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Four threads each open 200 handles and close the odd-numbered ones, leaving 4 × 100 = 400 open;
// the count must rise by exactly 400 and fall back to base once they are closed.
TEST_F(InetTest, TheHandleTableIsSafeAcrossThreads) {
    const std::size_t base = InternetHandleCount();
    std::vector<std::thread> threads;
    std::vector<std::vector<HINTERNET>> got(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const HINTERNET h =
                    InternetOpenA("x", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
                got[t].push_back(h);
                if (i % 2) InternetCloseHandle(h);
            }
        });
    }
    for (auto& th : threads) th.join();
    std::set<HINTERNET> live;
    for (int t = 0; t < 4; ++t)
        for (std::size_t i = 0; i < got[t].size(); ++i) {
            // Every issued handle, closed or not, must be positive when read as a signed 32-bit
            // value.
            EXPECT_GT(static_cast<std::int32_t>(got[t][i]), 0);
            // Only even indices are still open; closed handles may be reissued, so distinctness is
            // checked among live ones only.
            if (i % 2 == 0) {
                EXPECT_TRUE(live.insert(got[t][i]).second);
            }
        }
    EXPECT_EQ(InternetHandleCount(), base + 400);
    for (HINTERNET h : live) EXPECT_TRUE(InternetCloseHandle(h));
    EXPECT_EQ(InternetHandleCount(), base);
}

// A 5000-byte body read through a 2048-byte buffer must arrive in pieces no larger than the
// buffer, then end with a zero-length read.
TEST_F(InetTest, ReadsGoInPiecesOfAtMostTheBufferThenZero) {
    const std::string body(5000, 'z');
    HttpServer server(
        [&](const HttpRequestSeen&, int) { return HttpReply{HttpResponse(200, body)}; });
    const HINTERNET r = Open(server.port());
    std::uint32_t read = 1;
    char buf[2048];
    ASSERT_TRUE(InternetReadFile(r, buf, sizeof buf, &read));  // nothing sent yet
    EXPECT_EQ(read, 0u);
    ASSERT_TRUE(HttpSendRequestA(r, nullptr, 0, nullptr, 0));
    EXPECT_EQ(Status(r), 200u);
    std::uint32_t announced = 0, length = 4, index = 0;
    ASSERT_TRUE(HttpQueryInfoA(r, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &announced,
                               &length, &index));
    EXPECT_EQ(announced, 5000u);
    std::vector<std::uint32_t> pieces;
    std::string got;
    do {
        ASSERT_TRUE(InternetReadFile(r, buf, sizeof buf, &read));
        pieces.push_back(read);
        got.append(buf, read);
    } while (read != 0);
    // 5000 = 2048 + 2048 + 904; the final 0 is the read that stops the loop.
    EXPECT_EQ(pieces, (std::vector<std::uint32_t>{2048, 2048, 904, 0}));
    EXPECT_EQ(got, body);
    EXPECT_EQ(server.Requests().at(0).Header("User-Agent"), "QuillonTest/1");
}

// A 401 reply still counts as a successful send; credentials set after it go out only with the
// second request.
TEST_F(InetTest, A401IsASuccessfulSendAndCredentialsWaitForTheNextOne) {
    HttpServer server([](const HttpRequestSeen& r, int) {
        return HttpReply{r.HasHeader("Authorization") ? HttpResponse(200, "in")
                                                      : HttpResponse(401, "out")};
    });
    const HINTERNET r = Open(server.port(), "/secret");
    ASSERT_TRUE(HttpSendRequestA(r, nullptr, 0, nullptr, 0));
    EXPECT_EQ(Status(r), 401u);
    // The lengths 5 and 3 include the terminating NUL of "user" and "pw".
    ASSERT_TRUE(InternetSetOptionA(r, INTERNET_OPTION_USERNAME, "user", 5));
    ASSERT_TRUE(InternetSetOptionA(r, INTERNET_OPTION_PASSWORD, "pw", 3));
    ASSERT_TRUE(HttpSendRequestA(r, nullptr, 0, nullptr, 0));
    EXPECT_EQ(Status(r), 200u);
    const auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].HasHeader("Authorization"));
    EXPECT_EQ(seen[1].Header("Authorization"), "Basic dXNlcjpwdw==");  // user:pw
    EXPECT_EQ(seen[1].requestLine, "GET /secret HTTP/1.1");
}

TEST_F(InetTest, AddedHeadersReplaceOrAddAndBadLinesAreRefused) {
    HttpServer server([](const HttpRequestSeen&, int) { return HttpReply{HttpResponse(200, "")}; });
    const HINTERNET r = Open(server.port());
    // With both flags, a header already present is replaced and a new one is added.
    const std::uint32_t both = HTTP_ADDREQ_FLAG_REPLACE | HTTP_ADDREQ_FLAG_ADD;
    EXPECT_TRUE(HttpAddRequestHeadersA(r, "Accept: */*\r\n", 13, both));
    // This Accept replaces the earlier one, so the server sees only text/plain.
    EXPECT_TRUE(HttpAddRequestHeadersA(r, "Accept: text/plain\r\n", -1, both));
    // One call may carry several CRLF-separated lines.
    EXPECT_TRUE(HttpAddRequestHeadersA(r, "X-One: 1\r\nX-Two: 2\r\n", -1, both));
    // A line with no colon and a value with a bare CR are refused; the X-Bad check below shows
    // that nothing from the refused call reaches the request.
    EXPECT_FALSE(HttpAddRequestHeadersA(r, "no colon here\r\n", -1, both));
    EXPECT_FALSE(HttpAddRequestHeadersA(r, "X-Bad: a\rb\r\n", -1, both));
    ASSERT_TRUE(HttpSendRequestA(r, nullptr, 0, nullptr, 0));
    const auto seen = server.Requests().at(0);
    EXPECT_EQ(seen.Header("Accept"), "text/plain");
    EXPECT_EQ(seen.Header("X-One"), "1");
    EXPECT_EQ(seen.Header("X-Two"), "2");
    EXPECT_FALSE(seen.HasHeader("X-Bad"));
}

TEST_F(InetTest, TransportErrorsStayApartFromTheStatus) {
    HINTERNET r;
    {
        // Leaving this block destroys the server, so its port refuses connections by the time the
        // send is made.
        HttpServer gone([](const HttpRequestSeen&, int) { return HttpReply{}; });
        r = Open(gone.port());
    }  // the server is stopped: its port now refuses
    EXPECT_FALSE(HttpSendRequestA(r, nullptr, 0, nullptr, 0));
    // The failed send reports a WinINet-style code, while the curl code and its message are kept
    // apart in the transport error.
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_CANNOT_CONNECT);
    const TransportError t = GetLastTransportError();
    EXPECT_EQ(t.curlCode, CURLE_COULDNT_CONNECT);
    EXPECT_FALSE(t.message.empty());
    EXPECT_EQ(Status(r), 0u);  // nothing was received
    // A status query with no response reports a missing header, not the connection failure.
    EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);
}

// Asking to ignore an unknown CA is refused, while clearing all security flags is accepted;
// nothing is sent, so port 80 is never contacted.
TEST_F(InetTest, CertificateChecksCannotBeSwitchedOff) {
    const HINTERNET r = Open(80);
    const std::uint32_t ignoreCa = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    EXPECT_FALSE(InternetSetOptionA(r, INTERNET_OPTION_SECURITY_FLAGS, &ignoreCa, 4));
    const std::uint32_t none = 0;
    EXPECT_TRUE(InternetSetOptionA(r, INTERNET_OPTION_SECURITY_FLAGS, &none, 4));
}

// A space, CR LF, a missing leading slash or a DEL byte could change the request line, so such
// paths are refused when the request is opened, as is a host containing / and ?.
TEST_F(InetTest, ObjectNamesThatWouldSplitTheRequestLineAreRefused) {
    const HINTERNET c =
        InternetConnectA(session, "127.0.0.1", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    // Pushed so TearDown closes this connection.
    opened.push_back(c);
    for (const char* path : {"/a b", "/a\r\nX: y", "no-slash", "/\x7f"})
        EXPECT_EQ(HttpOpenRequestA(c, "GET", path, nullptr, nullptr, nullptr, 0, 0), 0u) << path;
    EXPECT_EQ(InternetConnectA(session, "evil.example/x?", 80, nullptr, nullptr,
                               INTERNET_SERVICE_HTTP, 0, 0),
              0u);
}

}  // namespace
}  // namespace quillon::test
