#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/app/reply_shapes.h"
#include "tests/net/net_fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/test_support.h"
#include "tools/stub/api_stub.h"

namespace quillon::test {
namespace {

// Result of one run: the exit code, the log texts, and the whole error stream as written.
struct LookupRun {
    int exitCode;
    std::vector<std::string> logs;  // the texts of the log lines, times checked and cut off
    std::string err;
};

// HH:MM:SS, as the C locale writes the time of day.
bool IsClockTime(std::string_view s) {
    // Length and both colon positions are checked first, so the digit loop below never reads past
    // the end; e.g. "12:05:09" passes, while "1:05:09" fails on its size of 7.
    if (s.size() != 8 || s[2] != ':' || s[5] != ':') return false;
    for (int i : {0, 1, 3, 4, 6, 7})
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// quillon-cli lookup against the given port of 127.0.0.1, in the C locale.
LookupRun RunLookupCli(const std::vector<std::string>& args, std::uint16_t port) {
    // Variables are set through the guard so the child sees them; proxy variables are cleared so
    // they do not reach the child, and the C locale fixes the clock prefix to the HH:MM:SS form
    // IsClockTime expects.
    EnvGuard env;
    ClearProxies(env);
    env.Set("QUILLON_API_HOST", "127.0.0.1");
    env.Set("QUILLON_API_PORT", std::to_string(port));
    env.Set("QUILLON_TIMEOUT_MS", "20000");
    env.Set("LC_ALL", "C");
    // The caller's arguments follow the subcommand unchanged, so an input containing spaces
    // reaches the program as one argument.
    std::vector<std::string> argv = {QUILLON_CLI, "lookup"};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = RunProgram(argv);

    // Only stdout is split into log lines; stderr is kept whole so the tests can compare it
    // exactly.
    LookupRun run{r.exitCode, {}, r.err};
    std::size_t start = 0;
    // After each newline, start moves just past it, so a trailing fragment without a newline is
    // never read here and is caught by the check after the loop.
    for (std::size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = r.out.substr(start, end - start);
        // Each line must begin with a clock time and two spaces; a line that does not is printed
        // with the failure.
        EXPECT_TRUE(line.size() >= 10 && IsClockTime(std::string_view(line).substr(0, 8)) &&
                    line.compare(8, 2, "  ") == 0)
            << line;
        // Dropping the first ten characters leaves the log text; a line shorter than ten is kept
        // whole, so the test's comparison still shows it.
        run.logs.push_back(line.size() >= 10 ? line.substr(10) : line);
    }
    // Holds only when the output is empty or ends in '\n'; e.g. output "a\nb" leaves start at 2,
    // while its size is 3.
    EXPECT_EQ(start, r.out.size()) << "the output ends inside a line: " << r.out;
    return run;
}

// Each input is run through the real program against the stub, and the logs, stderr and exit code
// are compared exactly.
TEST(LookupCliTest, EachSampleCodeOfTheStub) {
    stub::ApiStub apiStub;
    // Expected links point at the stub's own /dl/ path, so its port is built into them.
    const std::string dl = "http://127.0.0.1:" + std::to_string(apiStub.port()) + "/dl/";
    const std::string chinese = "%E6%B5%8B%E8%AF%95%E6%96%87%E4%BB%B6.rar";
    const std::string refusedLog = "解析地址失败，可能是由于提取码错误或者未接入互联网...";
    // The inputs are a bare code, both link prefixes with surrounding spaces, and a code after
    // which the log stops at the start lines with exit 1. Also covered are codes the stub refuses
    // with a message on stderr, an upper-case prefix that is not stripped and so is sent whole,
    // and an input that normalises to empty.
    struct Case {
        std::string input;
        std::vector<std::string> logs;
        std::string err;
        int exitCode;
    } cases[] = {
        {"c123456789",
         {"尝试提取码：c123456789", "开始解析...", "取得文件名：Quillon-sample.zip",
          "取得SHA-1值：17E5873DF6363FCE48F26A779466346CFFD2A6A5",
          "取得电信链接：" + dl + "telecom/Quillon-sample.zip",
          "取得网通链接：" + dl + "netcom/Quillon-sample.zip",
          "取得备份链接：" + dl + "backup/Quillon-sample.zip"},
         "",
         0},
        {"  http://115.com/file/f987654321 ",
         {"尝试提取码：f987654321", "开始解析...", "取得文件名：short-list.txt",
          "取得SHA-1值：5C3F7051C9650BAA738A32061B6964D50532E418",
          "取得电信链接：" + dl + "telecom/short-list.txt", "取得网通链接：无", "取得备份链接：无"},
         "",
         0},
        {"http://u.115.com/file/z555000111",
         {"尝试提取码：z555000111", "开始解析...", "取得文件名：测试文件.rar",
          "取得SHA-1值：FD9686F5CFC99E1738B27011E192BB4648945BC3",
          "取得电信链接：" + dl + "telecom/" + chinese, "取得网通链接：" + dl + "netcom/" + chinese,
          "取得备份链接：无"},
         "",
         0},
        {"h000000000", {"尝试提取码：h000000000", "开始解析..."}, "", 1},
        {"c12345678",
         {"尝试提取码：c12345678", "开始解析...", refusedLog},
         "错误: 出错信息：提取码不存在\n",
         1},
        {"提取码 & more",
         {"尝试提取码：提取码 & more", "开始解析...", refusedLog},
         "错误: 出错信息：提取码不存在\n",
         1},
        {"HTTP://115.COM/FILE/c123456789",
         {"尝试提取码：HTTP://115.COM/FILE/c123456789", "开始解析...", refusedLog},
         "错误: 出错信息：提取码不存在\n",
         1},
        {" http://115.com/file/  ", {"请输入有效提取码或者115网盘链接..."}, "", 1},
    };
    for (const auto& c : cases) {
        // The trace tags any failure inside the loop with the input that caused it.
        SCOPED_TRACE(c.input);
        const LookupRun run = RunLookupCli({c.input}, apiStub.port());
        EXPECT_EQ(run.logs, c.logs);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.exitCode, c.exitCode);
    }
}

// Each shape of missing, null or short values gives the log lines the window shows.
TEST(LookupCliTest, MissingNullAndShortValues) {
    // Each request is matched against the shape codes through its pickcode query parameter;
    // requiring the '&' after the code keeps one code from matching another that merely starts
    // with it.
    HttpServer server([](const HttpRequestSeen& request, int) {
        for (const auto& shape : kReplyShapes)
            if (request.requestLine.find("pickcode=" + shape.code + "&") != std::string::npos)
                return HttpReply{HttpResponse(200, shape.reply)};
        // A request for any other code gets a 404 with an empty body.
        return HttpReply{HttpResponse(404, "")};
    });
    for (const auto& shape : kReplyShapes) {
        SCOPED_TRACE(shape.code);
        const LookupRun run = RunLookupCli({shape.code}, server.port());
        std::vector<std::string> want = {"尝试提取码：" + shape.code, "开始解析..."};
        // FilledLogLines gives the lines for the shape's box values, appended after the two lines
        // every lookup logs first.
        for (const auto& line : FilledLogLines(shape.boxes)) want.push_back(line);
        EXPECT_EQ(run.logs, want);
        EXPECT_EQ(run.err, "");
        // Missing, null or short values still make a filled reply, so every shape exits with 0.
        EXPECT_EQ(run.exitCode, 0);
    }
}

TEST(LookupCliTest, AnUnreachableServiceEndsTheLogAtTheRequest) {
    std::uint16_t port;
    {
        // The stub only supplies a port and is destroyed at the end of this block, so the lookup
        // below gets its connection refused on that port.
        stub::ApiStub closed;
        port = closed.port();
    }
    const LookupRun run = RunLookupCli({"c123456789"}, port);
    EXPECT_EQ(run.logs, (std::vector<std::string>{"尝试提取码：c123456789", "开始解析..."}));
    // Why nothing came, in one line.
    EXPECT_EQ(run.err.rfind("quillon-cli: no reply: connection refused (", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_EQ(run.exitCode, 1);
}

// Zero inputs and two inputs both exit with 2; the second case also writes nothing to stdout and
// the usage line to stderr.
TEST(LookupCliTest, UsageErrors) {
    EXPECT_EQ(RunProgram({QUILLON_CLI, "lookup"}).exitCode, 2);
    const RunResult r = RunProgram({QUILLON_CLI, "lookup", "a", "b"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("usage: quillon-cli lookup INPUT"), std::string::npos);
}

}  // namespace
}  // namespace quillon::test
