// quillon-cli against hostile servers and bad input, through the built binary: it
// says why nothing came, stays within its bounds, reports output it could not write,
// keeps terminal control sequences out of its log lines and refuses text the code
// page would lose.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/http_server.h"
#include "tests/support/test_support.h"
#include "tests/support/tls_server.h"

namespace quillon::test {
namespace {

// Environment for a request to 127.0.0.1 at port.
void PointAt(EnvGuard& env, std::uint16_t port) {
    ClearProxies(env);
    env.Set("QUILLON_API_HOST", "127.0.0.1");
    env.Set("QUILLON_API_PORT", std::to_string(port));
    env.Set("QUILLON_TIMEOUT_MS", "400");
    env.Set("QUILLON_DEADLINE_MS", "5000");
    env.Set("LC_ALL", "C");
}

bool OneLine(const std::string& text) {
    return !text.empty() && text.find('\n') == text.size() - 1;
}

// Why nothing came, for each way a request can fail: one line on standard error,
// exit 1, nothing on standard output; the same from fetch and from lookup.
TEST(CliBounds, NoReplySaysWhy) {
    TempDir dir;
    UntrustedTlsServer tls(dir);
    ASSERT_TRUE(tls.running()) << "openssl s_server did not start";
    const std::string https = "https://127.0.0.1:" + std::to_string(tls.port());
    const std::string box = "Quillon: 验证出错！\n";
    struct Case {
        const char* name;
        HttpReply reply;
        const char* reason;  // how the reason starts after "quillon-cli: no reply: "
        std::string host = "127.0.0.1";
        bool refused = false;  // no server at all
        std::string proxy = {};  // http_proxy, when the request goes through one
    } cases[] = {
        {"refused", {}, "connection refused (", "127.0.0.1", true},
        {"not resolved", {}, "host not resolved (", "quillon-test.invalid", true},
        {"timed out", {"", true}, "timed out ("},
        {"too large",
         {HttpResponse(200, std::string(5000, 'x'))},
         "reply too large (more than 4096"},
        {"cut off",
         {"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"State\":true,\"FileName\":\"partial",
          false, true},
         "reply cut off ("},
        // The untrusted server is the https proxy; the server behind it would answer.
        {"certificate refused",
         {HttpResponse(200, "{\"State\":true,\"FileName\":\"a.zip\"}")},
         "certificate refused (",
         "127.0.0.1",
         false,
         https},
        {"redirect refused",
         {HttpResponse(302, "", "Location: ftp://127.0.0.1/x\r\n")},
         "redirect refused ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer server([&](const HttpRequestSeen&, int) { return c.reply; });
        EnvGuard env;
        PointAt(env, c.refused ? FreeLoopbackPort() : server.port());
        if (!c.proxy.empty()) env.Set("http_proxy", c.proxy);
        env.Set("QUILLON_API_HOST", c.host);
        env.Set("QUILLON_MAX_REPLY_BYTES", "4096");
        // Only the silent server is waited out; the others get time to answer on a busy
        // machine (a TLS handshake with a sanitized build can take longer than 400 ms).
        if (std::string_view(c.name) != "timed out") env.Set("QUILLON_TIMEOUT_MS", "5000");
        const std::string why = std::string("quillon-cli: no reply: ") + c.reason;

        const RunResult fetch = RunProgram({QUILLON_CLI, "fetch", "c123456789"});
        EXPECT_EQ(fetch.exitCode, 1);
        EXPECT_EQ(fetch.out, "");
        EXPECT_EQ(fetch.err.rfind(why, 0), 0u) << fetch.err;
        EXPECT_TRUE(OneLine(fetch.err)) << fetch.err;

        const RunResult lookup = RunProgram({QUILLON_CLI, "lookup", "c123456789"});
        EXPECT_EQ(lookup.exitCode, 1);
        EXPECT_NE(lookup.err.find(why), std::string::npos) << lookup.err;
        EXPECT_EQ(lookup.out.find("取得"), std::string::npos) << lookup.out;
        // The certificate box, and only for the certificate.
        EXPECT_EQ(lookup.err.find(box) != std::string::npos, !c.proxy.empty()) << lookup.err;
    }
}

std::string MakeDatabase(const TempDir& dir, int rows) {
    const std::string path = dir.File("big.db");
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite");
    std::string sql = "CREATE TABLE t(v TEXT); BEGIN;";
    for (int i = 0; i < rows; ++i) sql += "INSERT INTO t VALUES(printf('%.1000c', 'v'));";
    sql += "COMMIT;";
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error("sqlite");
    return path;
}

// Input and documents past their bounds end with a clear message and exit 2.
TEST(CliBounds, InputAndDocumentsAreBounded) {
    TempDir dir;
    const std::string db = MakeDatabase(dir, 200);
    EnvGuard env;
    env.Set("QUILLON_MAX_INPUT_BYTES", "1048576");
    env.Set("QUILLON_MAX_DOCUMENT_CHARS", "100000");
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::string input;
        const char* message;
    } cases[] = {
        {"json of /dev/zero",
         {QUILLON_CLI, "json", "/dev/zero"},
         "",
         "quillon-cli: /dev/zero is larger than 1048576 bytes (QUILLON_MAX_INPUT_BYTES)\n"},
        {"script of /dev/zero",
         {QUILLON_CLI, "script", "/dev/zero"},
         "",
         "quillon-cli: /dev/zero is larger than 1048576 bytes (QUILLON_MAX_INPUT_BYTES)\n"},
        {"json on standard input",
         {QUILLON_CLI, "json"},
         "[" + std::string(1048576, '1') + "]",
         "quillon-cli: standard input is larger than 1048576 bytes (QUILLON_MAX_INPUT_BYTES)\n"},
        {"records",
         {QUILLON_CLI, "records", db, "SELECT v FROM t"},
         "",
         "quillon-cli: the records document passes 100000 characters\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = RunProgram(c.argv, c.input);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message);
    }
    // Input at the bound is read.
    const RunResult atBound =
        RunProgram({QUILLON_CLI, "json"}, "[" + std::string(1048574, '1') + "]");
    EXPECT_EQ(atBound.exitCode, 1) << atBound.err;  // an integer too large: a fault, not a bound
    EXPECT_EQ(atBound.err.find("QUILLON_MAX_INPUT_BYTES"), std::string::npos);
}

// Running out of memory is one line and exit 2, never an abort.
TEST(CliBounds, OutOfMemoryIsOneLineAndExitTwo) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    TempDir dir;
    std::string big = "[";
    for (int i = 0; i < 4000000; ++i) big += "1,";
    big += "1]";
    WriteFile(dir.File("big.json"), big);
    const RunResult r = RunProgram({"/usr/bin/prlimit", "--as=268435456", "--core=0", QUILLON_CLI,
                                    "json", dir.File("big.json")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "quillon-cli: out of memory\n");
#endif
}

// Output that cannot be written is a failure with a message, whatever the command.
TEST(CliBounds, OutputThatCannotBeWrittenIsExitTwo) {
    TempDir dir;
    WriteFile(dir.File("x.json"), "{\"a\":[1,2,3]}");
    WriteFile(dir.File("script.json"), "[\"Hello\"]");
    HttpServer server([](const HttpRequestSeen&, int) {
        return HttpReply{HttpResponse(200, R"({"State":true,"FileName":"f"})")};
    });
    EnvGuard env;
    PointAt(env, server.port());
    const std::vector<std::vector<std::string>> commands = {
        {"json", dir.File("x.json")},
        {"records", "--delimited", "a~1"},
        {"script", dir.File("script.json")},
        {"decode", "http://example.com/a"},
        {"kind", "http://example.com/a"},
        {"base64-encode", "abc"},
        {"base64-decode", "YWJj"},
        {"fetch", "c123456789"},
        {"lookup", "c123456789"},
        {"help"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0]);
        std::string line = "exec '" + std::string(QUILLON_CLI) + "'";
        for (const auto& a : command) line += " '" + a + "'";
        const RunResult r = RunProgram({"/bin/sh", "-c", line + " > /dev/full"});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("quillon-cli: cannot write the output: No space left on device\n"),
                  std::string::npos)
            << r.err;
    }
}

// Texts of a reply reach log lines with their control characters shown as escapes;
// fetch's raw body on a pipe stays byte for byte, on a terminal it is shown safely.
TEST(CliBounds, RepliesCannotForgeLinesOrControlTheTerminal) {
    const std::string name =
        "a\\u001b[2J\\u001b]0;owned\\u0007b\\r\\n12:00:00  forged\\u0085\\u007f";
    const std::string reply = R"({"State":true,"FileName":")" + name +
                              R"(","Sha1":"S","DownloadUrl":[{"Url":"http://x/\u001b[31m"}]})";
    HttpServer server(
        [&](const HttpRequestSeen&, int) { return HttpReply{HttpResponse(200, reply)}; });
    EnvGuard env;
    PointAt(env, server.port());

    const RunResult lookup = RunProgram({QUILLON_CLI, "lookup", "c123456789"});
    EXPECT_EQ(lookup.exitCode, 0) << lookup.err;
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = lookup.out.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.push_back(lookup.out.substr(start, end - start));
    ASSERT_EQ(lines.size(), 7u) << lookup.out;
    EXPECT_EQ(lines[2].substr(8),
              "  取得文件名：a\\x1B[2J\\x1B]0;owned\\x07b\\r\\n12:00:00  forged\\u0085\\x7F");
    EXPECT_EQ(lines[4].substr(8), "  取得电信链接：http://x/\\x1B[31m");
    for (char ch : lookup.out + lookup.err)
        EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 && ch != '\n' && ch != '\t');

    // On a pipe the body is exact; on a terminal its controls are escaped.
    const std::string raw = "{\"x\":\"\x1b[2J\"}\r\n";
    HttpServer rawServer(
        [&](const HttpRequestSeen&, int) { return HttpReply{HttpResponse(200, raw)}; });
    PointAt(env, rawServer.port());
    EXPECT_EQ(RunProgram({QUILLON_CLI, "fetch", "c123456789"}).out, raw);
    const RunResult tty = RunProgram({"/usr/bin/script", "-q", "-e", "-c",
                                      std::string(QUILLON_CLI) + " fetch c123456789", "/dev/null"});
    EXPECT_EQ(tty.exitCode, 0) << tty.err;
    EXPECT_NE(tty.out.find("{\"x\":\"\\x1B[2J\"}\\r"), std::string::npos) << tty.out;
    EXPECT_EQ(tty.out.find('\x1b'), std::string::npos) << tty.out;
}

// The bidirectional-text controls of a reply's file name reach the terminal as escapes
// ("x\u202Egpj.exe" would show as "xexe.jpg"); their neighbours pass as they are.
TEST(CliBounds, BidirectionalControlsAreShownAsEscapes) {
    const std::string controls =
        R"(a\u061Cb\u200Ec\u200Fd\u202Ae\u202Bf\u202Cg\u202Dh\u202Ei\u2066j\u2067k\u2068l\u2069m)";
    const std::string reply =
        R"({"State":true,"FileName":")" + controls +
        R"(\u200D\u202F\u2070.exe","Sha1":"S","DownloadUrl":[{"Url":"http://x/"}]})";
    HttpServer server(
        [&](const HttpRequestSeen&, int) { return HttpReply{HttpResponse(200, reply)}; });
    EnvGuard env;
    PointAt(env, server.port());

    const RunResult lookup = RunProgram({QUILLON_CLI, "lookup", "c123456789"});
    EXPECT_EQ(lookup.exitCode, 0) << lookup.err;
    const std::string want = "  取得文件名：" + controls + "\u200D\u202F\u2070.exe\n";
    EXPECT_NE(lookup.out.find(want), std::string::npos) << lookup.out;
    for (const char* raw : {"\u061C", "\u200E", "\u200F", "\u202A", "\u202E", "\u2066", "\u2069"})
        EXPECT_EQ(lookup.out.find(raw), std::string::npos) << raw;
}

// A pickup code that the code page cannot hold is refused, naming the character,
// and nothing is sent (the window would send "?" in its place).
TEST(CliBounds, PickupCodesTheCodePageCannotHoldAreRefused) {
    HttpServer server(
        [](const HttpRequestSeen&, int) { return HttpReply{HttpResponse(200, "{}")}; });
    EnvGuard env;
    PointAt(env, server.port());
    struct Case {
        std::string code;
        std::string named;
    } cases[] = {
        {"abc😀", "\"😀\" (U+1F600)"},
        {"한국어", "\"한\" (U+D55C)"},
        {"http://115.com/file/a\u0E01", "\"\u0E01\" (U+0E01)"},
    };
    for (const auto& c : cases) {
        for (const char* command : {"fetch", "lookup"}) {
            SCOPED_TRACE(c.code + " " + command);
            const RunResult r = RunProgram({QUILLON_CLI, command, c.code});
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "quillon-cli: the pickup code holds " + c.named +
                                 ", which the ANSI code page CP936 cannot hold\n");
        }
    }
    EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace quillon::test
