/*
 * Runs the command-line program as a child process against local HttpServer instances and checks
 * its exit code, its standard output and its standard error. The QUILLON_API_HOST and
 * QUILLON_API_PORT variables send the program to the local server, and ClearProxies keeps proxy
 * variables from rerouting it. A non-empty reply is written to standard output as UTF-8 and exits
 * 0. An empty reply exits 1, and a missing pickup code exits 2. A refused redirect is reported on
 * standard error, and the service it points at receives nothing.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/net/net_fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/test_support.h"

namespace quillon::test {
namespace {

TEST(FetchCliTest, WritesTheReplyAsUtf8AndExitsByWhetherItIsEmpty) {
    // Each case pairs the body the server sends with what the program must print. The first body
    // carries two CP936 bytes, which come out as the UTF-8 character in the expected output. The
    // empty body prints nothing and exits 1.
    struct Case {
        std::string body;
        std::string out;
        int exitCode;
    } cases[] = {
        {"{\"FileName\":\"\xD6\xD0\"}", "{\"FileName\":\"中\"}", 0},
        {"", "", 1},
    };
    for (const auto& c : cases) {
        HttpServer server(
            [&](const HttpRequestSeen&, int) { return HttpReply{HttpResponse(200, c.body)}; });
        EnvGuard env;
        ClearProxies(env);
        env.Set("QUILLON_API_HOST", "127.0.0.1");
        env.Set("QUILLON_API_PORT", std::to_string(server.port()));
        const RunResult r = RunProgram({QUILLON_CLI, "fetch", "a1 2"});
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, c.out);
        ASSERT_EQ(server.Requests().size(), 1u);
        // The space in the argument "a1 2" must reach the server as %20. The trailing & shows that
        // another query parameter follows the pickup code.
        EXPECT_NE(server.Requests()[0].requestLine.find("pickcode=a1%202&"), std::string::npos);
    }
    // This runs after the loop, with no server set up for it, and only the exit code is checked.
    EXPECT_EQ(RunProgram({QUILLON_CLI, "fetch"}).exitCode, 2);
}

// A redirect to a local service on another port: fetch and lookup say the redirect
// was refused, and the service receives nothing.
TEST(FetchCliTest, ARedirectToAnotherLoopbackPortIsRefused) {
    HttpServer service(
        [](const HttpRequestSeen&, int) { return HttpReply{HttpResponse(200, "{}")}; });
    const std::string port = std::to_string(service.port());
    HttpServer server([&](const HttpRequestSeen&, int) {
        return HttpReply{HttpResponse(
            302, "", "Location: http://127.0.0.1:" + port + "/jsonrpc?method=aria2.addUri\r\n")};
    });
    EnvGuard env;
    ClearProxies(env);
    env.Set("QUILLON_API_HOST", "127.0.0.1");
    env.Set("QUILLON_API_PORT", std::to_string(server.port()));
    // This is the whole expected standard error, naming the loopback address and the service's
    // port taken from the Location header.
    const std::string why =
        "quillon-cli: no reply: redirect refused (redirect to a loopback "
        "address (127.0.0.1 port " +
        port + "))\n";
    const RunResult fetch = RunProgram({QUILLON_CLI, "fetch", "c123456789"});
    EXPECT_EQ(fetch.exitCode, 1);
    EXPECT_EQ(fetch.out, "");
    EXPECT_EQ(fetch.err, why);
    const RunResult lookup = RunProgram({QUILLON_CLI, "lookup", "c123456789"});
    EXPECT_EQ(lookup.exitCode, 1);
    EXPECT_NE(lookup.err.find(why), std::string::npos) << lookup.err;
    // Each run sends exactly one request to the redirecting server, so two in all. Neither run
    // follows the redirect to the service.
    EXPECT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(service.BytesReceived(), 0u);
}

}  // namespace
}  // namespace quillon::test
