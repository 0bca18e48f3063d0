// The options of the downloads Quillon adds, and what aria2 sends with them.
#include "aria2/Downloads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/aria2_daemon.h"
#include "tests/support/http_server.h"
#include "tests/support/results.h"
#include "tests/support/test_support.h"

namespace quillon::test {
namespace {

constexpr const char* kAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.3)";
constexpr const char* kSecret = "downloads-test-secret";

TEST(DownloadOptions, EachOptionOnlyWhenItsTextIsGiven) {
    const std::string sha1 = "17E5873DF6363FCE48F26A779466346CFFD2A6A5";
    struct Case {
        std::string fileName, sha1, referer;
        aria2::Options want;
    } cases[] = {
        {"", "", "", {{"user-agent", kAgent}}},
        {"a.zip",
         sha1,
         "http://115.com/",
         {{"user-agent", kAgent},
          {"out", "a.zip"},
          {"checksum", "sha-1=" + sha1},
          {"referer", "http://115.com/"}}},
        {"a.zip",
         "17e5873df6363fce48f26a779466346cffd2a6a5",
         "",
         {{"user-agent", kAgent},
          {"out", "a.zip"},
          {"checksum", "sha-1=17e5873df6363fce48f26a779466346cffd2a6a5"}}},
        // Not a SHA-1: one digit short, one too many, a letter past f.
        {"", "17E5873DF6363FCE48F26A779466346CFFD2A6A", "", {{"user-agent", kAgent}}},
        {"", sha1 + "0", "", {{"user-agent", kAgent}}},
        {"", "G7E5873DF6363FCE48F26A779466346CFFD2A6A5", "", {{"user-agent", kAgent}}},
        {"", "", "http://r/", {{"user-agent", kAgent}, {"referer", "http://r/"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(aria2::DownloadOptions(c.fileName, c.sha1, c.referer), c.want)
            << c.fileName << " " << c.sha1 << " " << c.referer;
}

TEST(SafeFileName, NothingLeavesTheFolder) {
    const std::string longStem(300, 'a');
    const std::string cut251(251, 'a');
    struct Case {
        std::u16string name;
        std::string want;
    } cases[] = {
        {u"Quillon-sample.zip", "Quillon-sample.zip"},
        {u"测试文件.rar", "测试文件.rar"},
        {u"../../outside/evil.txt", "_.._outside_evil.txt"},
        {u"/tmp/quillon-evil.txt", "_tmp_quillon-evil.txt"},
        {u"..\\windows\\x.exe", "_windows_x.exe"},
        {u".hidden", "hidden"},
        {u" . .name ", "name"},
        {u"a\nb\rc\x1b[31m\x7f\u0085.txt", "abc[31m.txt"},
        {u"..", "download"},
        {u"", "download"},
        {u"\n\t", "download"},
        {U(longStem + ".zip"), cut251 + ".zip"},
        // Cut before a three-byte character that would not fit.
        {U(std::string(254, 'b') + "测"), std::string(254, 'b')},
        // The bidirectional-text controls go like the other controls; their neighbours
        // (joiners, a narrow space, a superscript) stay.
        {u"x\u202Egpj.exe", "xgpj.exe"},
        {u"a\u061Cb\u200Ec\u200Fd.txt", "abcd.txt"},
        {u"\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee", "abcde"},
        {u"\u2066a\u2067b\u2068c\u2069d", "abcd"},
        {u"\u202E.\u2066.\u200Ehidden", "hidden"},
        {u"报告\u2067.pdf", "报告.pdf"},
        {u"a\u200Db\u202Fc\u2065d\u206Ae\u2070", "a\u200Db\u202Fc\u2065d\u206Ae\u2070"},
        {u"\u202E\u2069", "download"},
    };
    for (const Case& c : cases) EXPECT_EQ(aria2::SafeFileName(c.name), c.want) << U8(c.name);
}

TEST(DownloadOptions, AriaSendsTheAgentAndTheReferer) {
    TempDir dir;
    Aria2Daemon daemon(dir.path(), kSecret);
    QUILLON_REQUIRE_ARIA2(daemon.running());
    HttpServer server([](const HttpRequestSeen&, int) {
        return HttpReply{HttpResponse(200, "body\n", "Connection: close\r\n")};
    });
    aria2::Client client({daemon.url(), kSecret, {}, {}});
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/f";
    const auto added =
        client.AddUri({url}, aria2::DownloadOptions("f.txt", "", "http://127.0.0.1/share/page"));
    ASSERT_TRUE(added.ok()) << WordsOf(added);
    aria2::Status status;
    for (int i = 0; i < 400 && status.status != "complete" && status.status != "error"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        status = client.TellStatus(added.value()).value();
    }
    ASSERT_EQ(status.status, "complete") << status.errorMessage;
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    for (const HttpRequestSeen& r : requests) {
        EXPECT_EQ(r.Header("User-Agent"), kAgent);
        EXPECT_EQ(r.Header("Referer"), "http://127.0.0.1/share/page");
    }
    EXPECT_EQ(ReadFile(dir.File("f.txt")), "body\n");
}

}  // namespace
}  // namespace quillon::test
