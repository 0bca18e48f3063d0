#include <gtest/gtest.h>

#include <string>

#include "tests/net/net_fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/test_support.h"

namespace quillon::test {
namespace {

TEST(FetchCliTest, WritesTheReplyAsUtf8AndExitsByWhetherItIsEmpty) {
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
        EXPECT_NE(server.Requests()[0].requestLine.find("pickcode=a1%202&"), std::string::npos);
    }
    EXPECT_EQ(RunProgram({QUILLON_CLI, "fetch"}).exitCode, 2);
}

}  // namespace
}  // namespace quillon::test
