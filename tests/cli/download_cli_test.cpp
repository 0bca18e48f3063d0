// quillon-cli download and lookup --json, run as built against the API stub and a real
// aria2c on 127.0.0.1 (or the loopback HTTP server scripted as aria2).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "aria2/Aria2Client.h"
#include "tests/support/aria2_daemon.h"
#include "tests/support/http_server.h"
#include "tests/support/strict_json.h"
#include "tests/support/test_support.h"
#include "tools/stub/api_stub.h"

namespace quillon::test {
namespace {

constexpr const char* kSecret = "cli-download-secret";

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The stub, a test aria2c downloading into a folder three levels below a temporary
// one, and the environment pointing quillon-cli at both. The aria2c stops before the
// stub, so that no transfer keeps the stub waiting.
class DownloadCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLON_REQUIRE_ARIA2(daemon_.running());
        ClearProxies(env_);
        env_.Set("QUILLON_API_HOST", "127.0.0.1");
        env_.Set("QUILLON_API_PORT", std::to_string(stub_.port()));
        env_.Set("QUILLON_TIMEOUT_MS", "20000");
        env_.Set("QUILLON_ARIA2_RPC", daemon_.url());
        env_.Set("QUILLON_ARIA2_SECRET", kSecret);
        env_.Set("HOME", root_.path());
        env_.Set("XDG_RUNTIME_DIR", root_.path());
        env_.Set("XDG_STATE_HOME", root_.path());
        env_.Set("LC_ALL", "C.UTF-8");
    }

    RunResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), {QUILLON_CLI, "download", "--dir", dir_});
        return RunProgram(args);
    }

    // Waits (20 s at most) until the test aria2 has part of a download's file.
    bool WaitUntilPartWay() {
        aria2::Client client({daemon_.url(), kSecret, {}, {}});
        for (int i = 0; i < 800; ++i) {
            const auto active = client.Call("aria2.tellActive", {});
            if (active.ok() && active.value().kind() == Value::Kind::Collection)
                for (const Value& d : *active.value().AsCollection()) {
                    const Value* done = d.AsDictionary()->Find(u"completedLength");
                    if (done && done->IsText() && U8(done->AsText()) != "0") return true;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    std::string Link(std::string_view site, std::string_view name) const {
        return "http://127.0.0.1:" + std::to_string(stub_.port()) + "/dl/" + std::string(site) +
               "/" + std::string(name);
    }

    EnvGuard env_;
    TempDir root_;
    const std::string dir_ = root_.path() + "/a/b/dl";
    stub::ApiStub stub_;
    Aria2Daemon daemon_{root_.path(), kSecret};
};

TEST_F(DownloadCliTest, EachSampleSavedCheckedOrRefused) {
    struct Case {
        std::vector<std::string> inputs;
        int exitCode;
        std::vector<std::string> saved;  // file names in the folder afterwards
        std::string savedName;           // the one whose body is checked
        std::string body;
        std::string errHas;
    } cases[] = {
        {{"c123456789"},
         0,
         {"Quillon-sample.zip"},
         "Quillon-sample.zip",
         "Quillon sample file: Quillon-sample.zip\n",
         "Quillon-sample.zip: complete, SHA-1 17E5873DF6363FCE48F26A779466346CFFD2A6A5 checked"},
        // The telecom link answers 404; the other two mirrors give the file.
        {{"t000000404"},
         0,
         {"mirrors.bin"},
         "mirrors.bin",
         "Quillon sample file: mirrors.bin\n",
         "mirrors.bin: complete, SHA-1 F7C5CFD9409C0BAAC5021E0D001BF168C1511024 checked"},
        {{"m000000001"},
         1,
         {},
         "",
         "",
         "mismatch.bin: checksum mismatch: the file's SHA-1 is not "
         "0123456789ABCDEF0123456789ABCDEF01234567; the file was removed"},
        {{"p000000001"},
         0,
         {"_.._outside_evil.txt"},
         "_.._outside_evil.txt",
         "Quillon sample file: evil.txt\n",
         "complete"},
        {{"p000000002"},
         0,
         {"_tmp_quillon-evil.txt"},
         "_tmp_quillon-evil.txt",
         "Quillon sample file: evil.txt\n",
         "complete"},
        {{"http://115.com/file/f987654321", "nosuchcode"},
         1,
         {"short-list.txt"},
         "short-list.txt",
         "Quillon sample file: short-list.txt\n",
         "quillon-cli: nosuchcode: the service refused the code: "
         "\xE6\x8F\x90\xE5\x8F\x96\xE7\xA0\x81\xE4\xB8\x8D\xE5\xAD\x98\xE5\x9C\xA8"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(root_.path() + "/a");
        const RunResult r = Run(c.inputs);
        const std::string what = c.inputs[0];
        EXPECT_EQ(r.exitCode, c.exitCode) << what << "\n" << r.err;
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << what << "\n" << r.err;
        EXPECT_EQ(Exists(dir_) ? Listing(dir_) : std::vector<std::string>{}, c.saved) << what;
        // Nothing beside or above the folder.
        EXPECT_EQ(Listing(root_.path() + "/a"), std::vector<std::string>{"b"}) << what;
        EXPECT_EQ(Listing(root_.path() + "/a/b"), std::vector<std::string>{"dl"}) << what;
        if (!c.savedName.empty()) {
            EXPECT_EQ(ReadFile(dir_ + "/" + c.savedName), c.body) << what;
            EXPECT_NE(r.out.find(dir_ + "/" + c.savedName + "\n"), std::string::npos) << r.out;
        }
    }
    EXPECT_FALSE(Exists("/tmp/quillon-evil.txt"));
    // The stub served the sample, and the mirrors' dead link was tried and passed over.
    EXPECT_FALSE(stub_.RangesSeen("Quillon-sample.zip").empty());
    EXPECT_FALSE(stub_.RangesSeen("mirrors.bin").empty());
}

// aria2_remote = yes: the test aria2 counts as another machine. The file goes to its own
// folder (the one it was started with), never to download_dir or --dir's local meaning;
// the path is printed as HOST:PATH, and the list and its JSON say where it is.
TEST_F(DownloadCliTest, ARemoteAria2SavesInItsOwnFolder) {
    env_.Set("QUILLON_ARIA2_REMOTE", "yes");
    env_.Set("QUILLON_DOWNLOAD_DIR", dir_);
    const RunResult r = RunProgram({QUILLON_CLI, "download", "c123456789"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string there = root_.path() + "/Quillon-sample.zip";
    EXPECT_EQ(r.out, "127.0.0.1:" + there + "\n");
    EXPECT_NE(r.err.find("Quillon-sample.zip: complete, SHA-1 "
                         "17E5873DF6363FCE48F26A779466346CFFD2A6A5 checked by aria2 on 127.0.0.1"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFile(there), "Quillon sample file: Quillon-sample.zip\n");
    EXPECT_FALSE(Exists(dir_));

    const RunResult list = RunProgram({QUILLON_CLI, "downloads"});
    EXPECT_NE(list.out.find("\t127.0.0.1:" + there + "\n"), std::string::npos) << list.out;
    const RunResult json = RunProgram({QUILLON_CLI, "downloads", "--json"});
    EXPECT_NE(json.out.find("\"path\":\"" + there + "\",\"host\":\"127.0.0.1\""), std::string::npos)
        << json.out;

    // --dir names a folder on that machine; a relative one means nothing there.
    const std::string other = root_.path() + "/elsewhere";
    const RunResult inOther = RunProgram({QUILLON_CLI, "download", "--dir", other, "f987654321"});
    EXPECT_EQ(inOther.exitCode, 0) << inOther.err;
    EXPECT_EQ(inOther.out, "127.0.0.1:" + other + "/short-list.txt\n");
    const RunResult relative = RunProgram({QUILLON_CLI, "download", "--dir", "dl", "t000000404"});
    EXPECT_EQ(relative.exitCode, 1);
    EXPECT_NE(relative.err.find("dl is not an absolute folder on 127.0.0.1"), std::string::npos)
        << relative.err;
}

TEST_F(DownloadCliTest, UsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {QUILLON_CLI, "download"},
        {QUILLON_CLI, "download", "--dir"},
        {QUILLON_CLI, "download", "--dir", dir_},
        {QUILLON_CLI, "download", "--bogus", "c123456789"},
    };
    for (const auto& argv : cases) {
        const RunResult r = RunProgram(argv);
        EXPECT_EQ(r.exitCode, 2) << argv.back();
        EXPECT_NE(r.err.find("usage: quillon-cli download [--dir DIR] INPUT..."), std::string::npos)
            << r.err;
    }
}

TEST_F(DownloadCliTest, AWrongSecretIsNamedAndNotShown) {
    env_.Set("QUILLON_ARIA2_SECRET", "not-the-secret");
    const RunResult r = Run({"c123456789"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("aria2 refused the secret (QUILLON_ARIA2_SECRET)"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("not-the-secret"), std::string::npos);
    EXPECT_EQ(r.err.find(kSecret), std::string::npos);
    EXPECT_FALSE(Exists(dir_ + "/Quillon-sample.zip"));
}

TEST_F(DownloadCliTest, AnErrorObjectOfAria2IsShownWithItsCode) {
    // An aria2 that answers every call but refuses to add the download: its version,
    // then no downloads (the three lists of one multicall), then the refusal.
    HttpServer fake([](const HttpRequestSeen&, int index) {
        const std::string body =
            index == 0 ? R"({"jsonrpc":"2.0","id":"quillon-1","result":{"version":"1.36.0"}})"
            : index < 2
                ? R"({"jsonrpc":"2.0","id":"x","result":[[[]],[[]],[[]]]})"
                : R"({"jsonrpc":"2.0","id":"x","error":{"code":1,"message":"No URI to download."}})";
        return HttpReply{HttpResponse(200, body, "Content-Type: application/json\r\n"), false,
                         true};
    });
    env_.Set("QUILLON_ARIA2_RPC", "http://127.0.0.1:" + std::to_string(fake.port()) + "/jsonrpc");
    const RunResult r = Run({"c123456789"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Quillon-sample.zip: aria2 refused it: No URI to download. (error 1)"),
              std::string::npos)
        << r.err;
}

TEST_F(DownloadCliTest, StoppedWithCtrlCAndRunAgainItResumes) {
    // The first run, in the background, its output in files.
    const std::string err = root_.File("first.err");
    const pid_t pid =
        SpawnProgram({QUILLON_CLI, "download", "--dir", dir_, "s000000001"}, "/dev/null", err);
    ASSERT_GT(pid, 0);

    // Once aria2 has part of the file, Ctrl-C.
    ASSERT_TRUE(WaitUntilPartWay());
    ::kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_NE(ReadFile(err).find("1 download(s) paused in aria2. Run the same command again to "
                                 "resume them."),
              std::string::npos)
        << ReadFile(err);

    const RunResult again = Run({"s000000001"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.err.find("slow-sample.bin: resuming"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("SHA-1 73FA1786D5646F1D3A09A5DB12E3B19D224E4ED3 checked"),
              std::string::npos)
        << again.err;
    EXPECT_EQ(std::filesystem::file_size(dir_ + "/slow-sample.bin"), 4194304u);

    // One request from the start; the rest asked for from where the first stopped.
    const test::RangeStarts seen = test::CountRangeStarts(stub_.RangesSeen("slow-sample.bin"));
    EXPECT_EQ(seen.fromStart, 1);
    EXPECT_GE(seen.fromLater, 1);
}

// A file of the user's under the reply's name stays as it was, whatever it is and
// whether the download passes its check or not; the download gets the next free name,
// and a download that fails its check leaves nothing behind.
TEST_F(DownloadCliTest, TheUsersFilesUnderTheRepliesNamesStayAsTheyAre) {
    TempDir elsewhere;
    WriteFile(elsewhere.File("target"), "outside\n");
    struct Entry {
        const char* what;
        std::function<void(const std::string& path, std::size_t sampleSize)> make;
    } entries[] = {
        {"shorter", [](const std::string& p, std::size_t) { WriteFile(p, "mine\n"); }},
        {"equal", [](const std::string& p, std::size_t n) { WriteFile(p, std::string(n, 'm')); }},
        {"longer",
         [](const std::string& p, std::size_t n) { WriteFile(p, std::string(n + 100, 'm')); }},
        {"a link",
         [&](const std::string& p, std::size_t) {
             ASSERT_EQ(::symlink(elsewhere.File("target").c_str(), p.c_str()), 0);
         }},
        {"a folder",
         [](const std::string& p, std::size_t) {
             ASSERT_EQ(::mkdir(p.c_str(), 0755), 0);
             WriteFile(p + "/inside", "kept\n");
         }},
    };
    struct Sample {
        const char* code;
        const char* name;
        const char* renamed;
        const char* body;  // nullptr: the check fails
    } samples[] = {
        {"f987654321", "short-list.txt", "short-list (1).txt",
         "Quillon sample file: short-list.txt\n"},
        {"m000000001", "mismatch.bin", nullptr, nullptr},
    };
    for (const Sample& sample : samples) {
        for (const Entry& entry : entries) {
            SCOPED_TRACE(std::string(sample.code) + ", " + entry.what);
            std::filesystem::remove_all(root_.path() + "/a");
            std::filesystem::create_directories(dir_);
            const std::string path = dir_ + "/" + sample.name;
            entry.make(path, std::string("Quillon sample file: ").size() +
                                 std::string(sample.name).size() + 1);
            struct stat before {};
            ASSERT_EQ(::lstat(path.c_str(), &before), 0);
            const std::string content = S_ISREG(before.st_mode) ? ReadFile(path) : std::string();

            const RunResult r = Run({sample.code});
            struct stat after {};
            ASSERT_EQ(::lstat(path.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            if (S_ISREG(before.st_mode)) {
                EXPECT_EQ(ReadFile(path), content);
            }
            if (sample.body) {
                EXPECT_EQ(r.exitCode, 0) << r.err;
                EXPECT_EQ(ReadFile(dir_ + "/" + sample.renamed), sample.body);
                EXPECT_EQ(r.out, dir_ + "/" + sample.renamed + "\n");
                EXPECT_NE(
                    r.err.find(
                        "a file of that name is already there and stays as it is; saving as " +
                        std::string(sample.renamed)),
                    std::string::npos)
                    << r.err;
                EXPECT_EQ(Listing(dir_), (std::vector<std::string>{sample.renamed, sample.name}));
            } else {
                EXPECT_EQ(r.exitCode, 1);
                EXPECT_NE(r.err.find("checksum mismatch"), std::string::npos) << r.err;
                EXPECT_NE(r.err.find("the file was removed"), std::string::npos) << r.err;
                EXPECT_EQ(Listing(dir_), std::vector<std::string>{sample.name});
            }
        }
    }
    EXPECT_EQ(ReadFile(elsewhere.File("target")), "outside\n");
}

// aria2 stopped for longer than one call waits (a busy machine, a suspended NAS): the
// download is followed on, and its check reported once aria2 answers again.
TEST_F(DownloadCliTest, FollowsTheDownloadThroughAria2sSilence) {
    const std::string err = root_.File("silence.err"), out = root_.File("silence.out");
    const pid_t pid =
        SpawnProgram({QUILLON_CLI, "download", "--dir", dir_, "s000000001"}, out, err);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitUntilPartWay());
    ::kill(daemon_.pid(), SIGSTOP);
    std::this_thread::sleep_for(std::chrono::seconds(7));
    ::kill(daemon_.pid(), SIGCONT);

    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(err);
    EXPECT_NE(ReadFile(err).find("slow-sample.bin: complete, SHA-1 "
                                 "73FA1786D5646F1D3A09A5DB12E3B19D224E4ED3 checked"),
              std::string::npos)
        << ReadFile(err);
    EXPECT_EQ(ReadFile(out), dir_ + "/slow-sample.bin\n");
    EXPECT_EQ(std::filesystem::file_size(dir_ + "/slow-sample.bin"), 4194304u);
}

TEST(LookupJsonCli, OneObjectALinePerInput) {
    stub::ApiStub stub;
    EnvGuard env;
    ClearProxies(env);
    env.Set("QUILLON_API_HOST", "127.0.0.1");
    env.Set("QUILLON_API_PORT", std::to_string(stub.port()));
    // UTF-8 as it is: no "\/" and no \u escapes beyond the control characters.
    const std::string dl = "http://127.0.0.1:" + std::to_string(stub.port()) + "/dl/";
    struct Case {
        std::vector<std::string> inputs;
        int exitCode;
        std::string out;
    } cases[] = {
        {{"c123456789"},
         0,
         R"({"input":"c123456789","code":"c123456789","fileName":"Quillon-sample.zip",)"
         R"("sha1":"17E5873DF6363FCE48F26A779466346CFFD2A6A5","links":{"telecom":")" +
             dl + R"(telecom/Quillon-sample.zip","netcom":")" + dl +
             R"(netcom/Quillon-sample.zip","backup":")" + dl + "backup/Quillon-sample.zip\"}}\n"},
        {{" http://115.com/file/z555000111 ", "f987654321"},
         0,
         R"({"input":" http://115.com/file/z555000111 ","code":"z555000111",)"
         R"("fileName":"测试文件.rar","sha1":"FD9686F5CFC99E1738B27011E192BB4648945BC3",)"
         R"("links":{"telecom":")" +
             dl + R"(telecom/%E6%B5%8B%E8%AF%95%E6%96%87%E4%BB%B6.rar","netcom":")" + dl +
             R"(netcom/%E6%B5%8B%E8%AF%95%E6%96%87%E4%BB%B6.rar","backup":null}})" + "\n" +
             R"({"input":"f987654321","code":"f987654321","fileName":"short-list.txt",)"
             R"("sha1":"5C3F7051C9650BAA738A32061B6964D50532E418","links":{"telecom":")" +
             dl + R"(telecom/short-list.txt","netcom":null,"backup":null}})" + "\n"},
        {{"nope", "h000000000", ""},
         1,
         R"({"input":"nope","code":"nope","error":"the service refused the code: 提取码不存在"})"
         "\n"
         R"({"input":"h000000000","code":"h000000000","error":"the reply is not JSON"})"
         "\n"
         R"({"input":"","code":"","error":"no pickup code in the input"})"
         "\n"},
        // Quotes, backslashes and control characters escaped; bidirectional-text
        // controls too, so that a terminal shows the text in its order.
        {{"a\"b\\c\td\x01\xC2\x85\xE2\x80\xAEz"},
         1,
         R"({"input":"a\"b\\c\td\u0001\u0085\u202Ez","code":"a\"b\\c\td\u0001\u0085\u202Ez",)"
         R"("error":"the pickup code holds U+0085, which the ANSI code page CP936 cannot hold"})"
         "\n"},
        {{"c123456789", "nope"}, 1, ""},  // output checked in the cases above
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {QUILLON_CLI, "lookup", "--json"};
        argv.insert(argv.end(), c.inputs.begin(), c.inputs.end());
        const RunResult r = RunProgram(argv);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.inputs[0] << r.err;
        if (!c.out.empty()) {
            EXPECT_EQ(r.out, c.out);
        }
        // A strict reader reads each line back to its input.
        std::size_t start = 0;
        for (const std::string& input : c.inputs) {
            const std::size_t end = r.out.find('\n', start);
            ASSERT_NE(end, std::string::npos) << r.out;
            EXPECT_EQ(StrictRead(std::string_view(r.out).substr(start, end - start))["input"],
                      input);
            start = end + 1;
        }
    }
    const RunResult usage = RunProgram({QUILLON_CLI, "lookup", "--json"});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_NE(usage.err.find("usage: quillon-cli lookup --json INPUT..."), std::string::npos);
}

}  // namespace
}  // namespace quillon::test
