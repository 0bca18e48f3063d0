// The download folder from the user's XDG folders, and Quillon's private aria2: started
// when nothing answers at the configured address, reused by a later call, replaced
// when its runtime file is stale, resuming its session when started again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "aria2/Downloads.h"
#include "aria2/Listeners.h"
#include "aria2/PrivateAria2.h"
#include "settings/Settings.h"
#include "tests/support/aria2_daemon.h"
#include "tests/support/foreign_listener.h"
#include "tests/support/results.h"
#include "tests/support/test_support.h"
#include "tools/stub/api_stub.h"

namespace quillon::test {
namespace {

TEST(DownloadFolder, XdgDownloadDirFromUserDirs) {
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
         "/home/u/Téléchargements"},
        {"# comment\n  XDG_DOWNLOAD_DIR=\"/data/dl\"\n", "/data/dl"},
        {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", "/home/u"},
        {"XDG_DOWNLOAD_DIR=\"relative/dl\"\n", ""},
        {"XDG_DOWNLOAD_DIR=$HOME/unquoted\n", ""},
        {"#XDG_DOWNLOAD_DIR=\"$HOME/off\"\n", ""},
        {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"", "/home/u/b"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(settings::XdgDownloadDir(c.text, "/home/u"), c.want) << c.text;
}

TEST(DownloadFolder, SettingThenXdgConfigHomeThenConfigThenDownloads) {
    TempDir home;
    TempDir config;
    WriteFile(config.File("user-dirs.dirs"), "XDG_DOWNLOAD_DIR=\"$HOME/From config home\"\n");
    ::mkdir(home.File(".config").c_str(), 0700);
    settings::Environment env{{"HOME", home.path()}};
    auto downloadDir = [&env] {
        return aria2::DownloadSettingsFrom(settings::Load(env).settings).downloadDir;
    };

    env["XDG_CONFIG_HOME"] = config.path();
    EXPECT_EQ(downloadDir(), home.path() + "/From config home");
    env.erase("XDG_CONFIG_HOME");
    EXPECT_EQ(downloadDir(), home.path() + "/Downloads");
    WriteFile(home.File(".config/user-dirs.dirs"), "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n");
    EXPECT_EQ(downloadDir(), home.path() + "/Dl");
    env["QUILLON_DOWNLOAD_DIR"] = "/chosen";
    EXPECT_EQ(downloadDir(), "/chosen");
}

// The folders a private aria2 uses, all in temporary folders, with nothing at the
// configured address; every aria2c it starts is stopped and reaped at the end.
class PrivateAria2Test : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLON_REQUIRE_ARIA2(Aria2cInstalled());
        // Orphans come to this process, so that it can reap what it stops.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        ClearProxies(env_);
        // The aria2c it starts keeps nothing in the real home either.
        env_.Set("HOME", home_.path());
        const char* path = std::getenv("PATH");
        environment_ = {
            {"HOME", home_.path()},
            {"XDG_RUNTIME_DIR", runtime_.path()},
            {"XDG_STATE_HOME", state_.path()},
            {"PATH", path ? path : ""},
            {"QUILLON_ARIA2_RPC",
             "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/jsonrpc"},
        };
    }
    aria2::DownloadSettings Settings() const {
        return aria2::DownloadSettingsFrom(settings::Load(environment_).settings);
    }
    void TearDown() override {
        for (pid_t pid : started_) Stop(pid);
    }

    static void Stop(pid_t pid) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }

    Result<aria2::PrivateAria2> FindOrStart() {
        auto r = aria2::FindOrStartPrivateAria2(Settings());
        if (r.ok()) started_.insert(r.value().pid);
        return r;
    }

    std::string RuntimeFile() const { return runtime_.path() + "/quillon/aria2.json"; }

    EnvGuard env_;
    TempDir home_, runtime_, state_;
    settings::Environment environment_;
    std::set<pid_t> started_;
};

TEST_F(PrivateAria2Test, FirstCallStartsOneSecondReusesIt) {
    const auto first = FindOrStart();
    ASSERT_TRUE(first.ok()) << WordsOf(first);
    EXPECT_TRUE(first.value().startedNow);
    EXPECT_EQ(first.value().endpoint.url,
              "http://127.0.0.1:" + std::to_string(first.value().port) + "/jsonrpc");
    const std::string& secret = first.value().endpoint.secret;
    EXPECT_EQ(secret.size(), 32u);
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);

    // Readable by the user alone, in a folder of the user's alone.
    struct stat file {
    }, folder{};
    ASSERT_EQ(::stat(RuntimeFile().c_str(), &file), 0);
    ASSERT_EQ(::stat((runtime_.path() + "/quillon").c_str(), &folder), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    const std::string record = ReadFile(RuntimeFile());
    EXPECT_NE(record.find("\"port\":" + std::to_string(first.value().port)), std::string::npos);
    EXPECT_NE(record.find("\"pid\":" + std::to_string(first.value().pid)), std::string::npos);
    EXPECT_NE(record.find("\"secret\":\"" + secret + "\""), std::string::npos);

    // Its command line: loopback only, the download folder, the session; not the secret.
    std::string cmdline = ReadFile("/proc/" + std::to_string(first.value().pid) + "/cmdline");
    for (char& c : cmdline)
        if (c == '\0') c = ' ';
    for (const std::string& want :
         {std::string("--rpc-listen-all=false"), "--dir=" + home_.path() + "/Downloads",
          "--save-session=" + state_.path() + "/quillon/aria2.session",
          std::string("--save-session-interval=")})
        EXPECT_NE(cmdline.find(want), std::string::npos) << want << " in " << cmdline;
    EXPECT_EQ(cmdline.find(secret), std::string::npos);

    const auto second = FindOrStart();
    ASSERT_TRUE(second.ok()) << WordsOf(second);
    EXPECT_FALSE(second.value().startedNow);
    EXPECT_EQ(second.value().pid, first.value().pid);
    EXPECT_EQ(second.value().endpoint.url, first.value().endpoint.url);

    // FindOrStartAria2 hands out the same aria2.
    auto client = aria2::FindOrStartAria2(Settings());
    ASSERT_TRUE(client.ok()) << WordsOf(client);
    EXPECT_EQ(client.value().endpoint().url, first.value().endpoint.url);
    EXPECT_TRUE(client.value().GetVersion().ok());
}

TEST_F(PrivateAria2Test, AStaleRuntimeFileIsReplaced) {
    // A process that is gone: a child already reaped.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string port = std::to_string(FreeLoopbackPort());
    struct Case {
        const char* what;
        std::string record;
    } cases[] = {
        {"process gone",
         "{\"port\":" + port + ",\"secret\":\"ab\",\"pid\":" + std::to_string(gone) + "}"},
        // This test's own process: alive, but nothing answers with that secret.
        {"no answer",
         "{\"port\":" + port + ",\"secret\":\"ab\",\"pid\":" + std::to_string(::getpid()) + "}"},
        {"not a record", "{\"port\":\"x\"}"},
        {"not JSON", "garbage"},
    };
    ::mkdir((runtime_.path() + "/quillon").c_str(), 0700);
    for (const Case& c : cases) {
        WriteFile(RuntimeFile(), c.record);
        const auto r = FindOrStart();
        ASSERT_TRUE(r.ok()) << c.what << ": " << WordsOf(r);
        EXPECT_TRUE(r.value().startedNow) << c.what;
        EXPECT_NE(ReadFile(RuntimeFile()).find("\"pid\":" + std::to_string(r.value().pid)),
                  std::string::npos)
            << c.what;
        Stop(r.value().pid);
    }
}

TEST_F(PrivateAria2Test, WithoutAria2cTheFailureSaysSo) {
    TempDir emptyPath;
    environment_["PATH"] = emptyPath.path();
    const auto r = aria2::FindOrStartAria2(Settings());
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.failure().message.find("aria2c is not installed"), std::string::npos) << WordsOf(r);
    EXPECT_NE(r.failure().message.find("no aria2 answers at http://127.0.0.1:"), std::string::npos);
}

// The private aria2 keeps nothing of the process that started it: not its folder, not
// its descriptors (a low one and one above 1024, neither close-on-exec), not its
// secrets in the environment.
TEST_F(PrivateAria2Test, StartsInTheRootWithNoInheritedDescriptorsAndAPlainEnvironment) {
    const std::string marker = home_.File("marker");
    WriteFile(marker, "x");
    const int low = ::open(marker.c_str(), O_RDONLY);
    ASSERT_GE(low, 3);
    ASSERT_EQ(::dup2(low, 1500), 1500);
    env_.Set("QUILLON_CREDENTIAL", "credential-in-the-environment");
    env_.Set("QUILLON_ARIA2_SECRET", "secret-in-the-environment");
    env_.Set("SOME_OTHER_VARIABLE", "x");
    env_.Set("LC_TIME", "C");
    const auto r = FindOrStart();
    ::close(low);
    ::close(1500);
    ASSERT_TRUE(r.ok()) << WordsOf(r);
    const std::string proc = "/proc/" + std::to_string(r.value().pid);

    EXPECT_EQ(std::filesystem::read_symlink(proc + "/cwd"), "/");
    for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        EXPECT_NE(target, marker) << fd.path();
        EXPECT_LT(std::stoi(fd.path().filename().string()), 1024) << target;
    }
    std::string environ = ReadFile(proc + "/environ");
    std::vector<std::string> names;
    for (std::size_t start = 0, end; (end = environ.find('\0', start)) != std::string::npos;
         start = end + 1)
        names.push_back(environ.substr(start, environ.find('=', start) - start));
    const std::set<std::string> allowed = {"PATH",       "HOME",        "LANG",        "LANGUAGE",
                                           "http_proxy", "https_proxy", "ftp_proxy",   "all_proxy",
                                           "no_proxy",   "HTTP_PROXY",  "HTTPS_PROXY", "FTP_PROXY",
                                           "ALL_PROXY",  "NO_PROXY"};
    for (const std::string& name : names)
        EXPECT_TRUE(allowed.count(name) || name.rfind("LC_", 0) == 0) << name;
    for (const char* name : {"HOME", "PATH", "LC_TIME"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    EXPECT_EQ(environ.find("in-the-environment"), std::string::npos);
}

// An aria2c that never answers (here a program that only sleeps) is given up within
// the start's 10 s, with a message that says so.
TEST_F(PrivateAria2Test, AStartThatNeverAnswersIsGivenUpWithin10Seconds) {
    TempDir bin;
    WriteFile(bin.File("aria2c"), "#!/bin/sh\nexec sleep 30\n");
    ASSERT_EQ(::chmod(bin.File("aria2c").c_str(), 0755), 0);
    environment_["PATH"] = bin.path();
    const auto begun = std::chrono::steady_clock::now();
    const auto r = aria2::FindOrStartPrivateAria2(Settings());
    const auto took = std::chrono::steady_clock::now() - begun;
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.failure().message.find("did not answer within 10 s"), std::string::npos)
        << WordsOf(r);
    EXPECT_LT(took, std::chrono::seconds(12));
}

// Another user listening at the configured address hears nothing, nor at the port of a
// recorded aria2: Quillon starts its own instead. A recorded process that is not the
// aria2c (another program of the user's, or another user's process) is not reused.
TEST_F(PrivateAria2Test, NoListenerOfAnotherUserIsTakenForOurAria2) {
    ForeignListener foreign;
    QUILLON_REQUIRE_FOREIGN_LISTENER(foreign);
    environment_["QUILLON_ARIA2_RPC"] = foreign.url();
    environment_["QUILLON_ARIA2_SECRET"] = "the-users-secret";
    auto client = aria2::FindOrStartAria2(Settings());
    ASSERT_TRUE(client.ok()) << WordsOf(client);
    EXPECT_NE(client.value().endpoint().url, foreign.url());
    started_.insert(client.value().endpoint().process.pid);
    Stop(client.value().endpoint().process.pid);

    // A process of this user's that is alive and no aria2.
    const pid_t sleeper = ::fork();
    if (sleeper == 0) {
        ::pause();
        ::_exit(0);
    }
    const std::uint64_t sleeperStart = aria2::StartTimeOfOwnProcess(sleeper).value_or(0);
    struct Case {
        const char* what;
        pid_t pid;
        std::uint64_t start;
    } cases[] = {
        {"a process of this user's at another user's port", sleeper, sleeperStart},
        {"another user's process", foreign.pid(), 0},
    };
    ::mkdir((runtime_.path() + "/quillon").c_str(), 0700);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(RuntimeFile(),
                  "{\"port\":" + std::to_string(foreign.port()) +
                      ",\"secret\":\"recorded-secret\",\"pid\":" + std::to_string(c.pid) +
                      ",\"start\":\"" + std::to_string(c.start) + "\"}");
        const auto r = FindOrStart();
        ASSERT_TRUE(r.ok()) << WordsOf(r);
        EXPECT_TRUE(r.value().startedNow);
        EXPECT_NE(r.value().port, foreign.port());
        Stop(r.value().pid);
    }
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
    EXPECT_EQ(foreign.BytesReceived(), 0u);
}

TEST_F(PrivateAria2Test, AnUnfinishedDownloadIsThereWhenItStartsAgain) {
    stub::ApiStub stub;
    const auto first = FindOrStart();
    ASSERT_TRUE(first.ok()) << WordsOf(first);
    aria2::Client client(first.value().endpoint);
    const std::string url =
        "http://127.0.0.1:" + std::to_string(stub.port()) + "/dl/backup/kept.bin";
    const auto added = client.AddUri({url}, {{"pause", "true"}});
    ASSERT_TRUE(added.ok()) << WordsOf(added);
    // aria2 writes its session when it ends.
    Stop(first.value().pid);

    const auto second = FindOrStart();
    ASSERT_TRUE(second.ok()) << WordsOf(second);
    EXPECT_TRUE(second.value().startedNow);
    aria2::Client again(second.value().endpoint);
    const auto waiting = again.Call("aria2.tellWaiting", {Value(0), Value(10)});
    ASSERT_TRUE(waiting.ok()) << WordsOf(waiting);
    ASSERT_EQ(waiting.value().kind(), Value::Kind::Collection);
    ASSERT_EQ(waiting.value().AsCollection()->Count(), 1);
    const Value& task = waiting.value().AsCollection()->Item(1);
    ASSERT_EQ(task.kind(), Value::Kind::Dictionary);
    const Value* gid = task.AsDictionary()->Find(u"gid");
    ASSERT_TRUE(gid && gid->IsText());
    EXPECT_EQ(U8(gid->AsText()), added.value());
}

}  // namespace
}  // namespace quillon::test
