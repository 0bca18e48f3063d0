// The download settings with their origins, and the configured aria2: when aria2_rpc is
// set, that aria2 alone takes the downloads, and what goes wrong there (no answer, a
// refused or missing secret, another user's listener) is a failure naming what to fix;
// Quillon's private aria2 is never started then.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "aria2/Downloads.h"
#include "aria2/Listeners.h"
#include "aria2/PrivateAria2.h"
#include "settings/Settings.h"
#include "tests/support/aria2_daemon.h"
#include "tests/support/foreign_listener.h"
#include "tests/support/results.h"
#include "tests/support/test_support.h"

namespace quillon::test {
namespace {

// The aria2c processes that this process reaps (it is their subreaper) other than the
// one given: any private aria2 a call here started.
std::vector<pid_t> OurAria2cs(pid_t except = -1) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (const dirent* e = ::readdir(proc)) {
        const std::string stat = ReadFile(std::string("/proc/") + e->d_name + "/stat");
        const std::size_t close = stat.rfind(')');
        if (stat.empty() || close == std::string::npos) continue;
        // "PID (COMM) STATE PPID ..."
        const std::string comm = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
        const pid_t parent = std::atoi(stat.c_str() + close + 4);
        const pid_t pid = std::atoi(e->d_name);
        if (comm == "aria2c" && parent == ::getpid() && pid != except) found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

// A home that is also the config home, runtime and state folders of the test's, and
// aria2c on PATH: a private aria2 could be started, were it allowed.
class ConfiguredAria2Test : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLON_REQUIRE_ARIA2(Aria2cInstalled());
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        ClearProxies(env_);
        env_.Set("HOME", home_.path());
        const char* path = std::getenv("PATH");
        environment_ = {
            {"HOME", home_.path()},
            {"XDG_CONFIG_HOME", home_.path()},
            {"XDG_RUNTIME_DIR", runtime_.path()},
            {"XDG_STATE_HOME", state_.path()},
            {"PATH", std::string(path ? path : "") + ":/usr/bin"},
        };
    }
    void TearDown() override {
        for (pid_t pid : OurAria2cs()) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }

    std::string File() const { return home_.File("quillon/quillon.conf"); }
    void Write(const std::string& text) {
        ::mkdir(home_.File("quillon").c_str(), 0700);
        WriteFile(File(), text);
        ::chmod(File().c_str(), 0600);
    }
    // The download settings of the file written and these variables.
    aria2::DownloadSettings Settings(const std::map<std::string, std::string>& vars = {}) const {
        settings::Environment env = environment_;
        for (const auto& [name, value] : vars) env[name] = value;
        return aria2::DownloadSettingsFrom(settings::Load(env));
    }
    // The text with "FILE" standing for the settings file.
    std::string WithFile(std::string text) const {
        if (const std::size_t at = text.find("FILE"); at != std::string::npos)
            text.replace(at, 4, File());
        return text;
    }
    // Nothing of a private aria2: no runtime folder, no aria2c of ours but the test's own.
    void ExpectNoPrivateAria2(pid_t daemon = -1) const {
        struct stat st {};
        EXPECT_NE(::stat((runtime_.path() + "/quillon").c_str(), &st), 0)
            << "a runtime folder was made";
        EXPECT_TRUE(OurAria2cs(daemon).empty());
    }

    EnvGuard env_;
    TempDir home_, runtime_, state_;
    settings::Environment environment_;
};

// aria2_rpc counts as configured when the file or a variable sets it (even to the
// default address); the secret's origin names the file or the variable; "token:" before
// aria2_secret goes, once.
TEST_F(ConfiguredAria2Test, WhereTheAddressAndTheSecretCameFrom) {
    struct Case {
        std::string file;
        std::map<std::string, std::string> vars;
        bool configured;
        std::string secret, origin;  // "FILE" stands for the settings file
    } cases[] = {
        {"", {}, false, "", ""},
        {"aria2_rpc = http://127.0.0.1:6800/jsonrpc\n", {}, true, "", ""},
        {"", {{"QUILLON_ARIA2_RPC", "http://127.0.0.1:6800/jsonrpc"}}, true, "", ""},
        // A variable that cannot be used leaves the default: not configured.
        {"", {{"QUILLON_ARIA2_RPC", "ftp://127.0.0.1/"}}, false, "", ""},
        {"aria2_secret = s1\n", {}, false, "s1", "aria2_secret in FILE"},
        {"", {{"QUILLON_ARIA2_SECRET", "token:s2"}}, false, "s2", "QUILLON_ARIA2_SECRET"},
        // Any case of "token", as in the address.
        {"", {{"QUILLON_ARIA2_SECRET", "Token:s7"}}, false, "s7", "QUILLON_ARIA2_SECRET"},
        {"aria2_rpc = http://token:s3@127.0.0.1:6800/jsonrpc\n",
         {},
         true,
         "s3",
         "aria2_rpc in FILE"},
        {"",
         {{"QUILLON_ARIA2_RPC", "http://token:s4@127.0.0.1:6800/jsonrpc"}},
         true,
         "s4",
         "QUILLON_ARIA2_RPC"},
        {"aria2_secret = token:token:s5\n",
         {{"QUILLON_ARIA2_RPC", "http://token:s4@127.0.0.1:6800/jsonrpc"}},
         true,
         "token:s5",
         "aria2_secret in FILE"},
        // "token:" alone is no secret: the address's counts.
        {"aria2_rpc = http://token:s6@127.0.0.1:6800/jsonrpc\naria2_secret = token:\n",
         {},
         true,
         "s6",
         "aria2_rpc in FILE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + (c.vars.empty() ? "" : c.vars.begin()->first));
        Write(c.file);
        const aria2::DownloadSettings s = Settings(c.vars);
        EXPECT_EQ(s.rpcConfigured, c.configured);
        EXPECT_EQ(s.endpoint.secret, c.secret);
        EXPECT_EQ(s.secretOrigin, WithFile(c.origin));
        EXPECT_EQ(s.endpoint.url, "http://127.0.0.1:6800/jsonrpc");
        EXPECT_EQ(s.settingsFile, File());
    }

    // Without the origins nothing counts as configured, and only the key is known.
    Write("aria2_rpc = http://127.0.0.1:6800/jsonrpc\naria2_secret = token:s7\n");
    const aria2::DownloadSettings plain =
        aria2::DownloadSettingsFrom(settings::Load(environment_).settings);
    EXPECT_FALSE(plain.rpcConfigured);
    EXPECT_EQ(plain.endpoint.secret, "s7");
    EXPECT_EQ(plain.secretOrigin, "aria2_secret");
}

TEST_F(ConfiguredAria2Test, TheSplitRenewalsAndHistorySettings) {
    const aria2::DownloadSettings defaults = Settings();
    EXPECT_EQ(defaults.connectionsPerSite, 2);
    EXPECT_EQ(defaults.minSplitSize, 1048576u);
    EXPECT_EQ(defaults.renewals, 5);
    EXPECT_EQ(defaults.historyFile, home_.path() + "/.local/share/quillon/downloads.sqlite");

    Write("connections_per_site = 16\nmin_split_size = 3M\nrenewals = 0\n");
    const aria2::DownloadSettings set =
        Settings({{"QUILLON_HISTORY_FILE", "~/h.sqlite"}, {"XDG_DATA_HOME", "/data"}});
    EXPECT_EQ(set.connectionsPerSite, 16);
    EXPECT_EQ(set.minSplitSize, 3145728u);
    EXPECT_EQ(set.renewals, 0);
    EXPECT_EQ(set.historyFile, home_.path() + "/h.sqlite");
    EXPECT_EQ(Settings({{"XDG_DATA_HOME", "/data"}}).historyFile, "/data/quillon/downloads.sqlite");
}

// A configured address where nothing listens fails with the address (its secret masked)
// and why; no private aria2 is started, though aria2c is on PATH.
TEST_F(ConfiguredAria2Test, NothingAtTheConfiguredAddressIsAFailureAndNoPrivateAria2) {
    const std::string port = std::to_string(FreeLoopbackPort());
    const std::string url = "http://127.0.0.1:" + port + "/jsonrpc";
    struct Case {
        const char* what;
        std::string file;
        std::map<std::string, std::string> vars;
    } cases[] = {
        {"in the file", "aria2_rpc = " + url + "\n", {}},
        {"as a variable", "", {{"QUILLON_ARIA2_RPC", url}}},
        {"with a secret in the address",
         "",
         {{"QUILLON_ARIA2_RPC", "http://token:Kx9Vm4@127.0.0.1:" + port + "/jsonrpc"}}},
        {"with aria2_secret", "aria2_secret = Kx9Vm4\n", {{"QUILLON_ARIA2_RPC", url}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(c.file);
        const aria2::DownloadSettings settings = Settings(c.vars);
        ASSERT_TRUE(settings.rpcConfigured);
        const auto r = aria2::FindOrStartAria2(settings);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.failure().kind, Failure::Transport);
        EXPECT_EQ(r.failure().message.rfind("aria2 at " + url + " does not answer: ", 0), 0u)
            << WordsOf(r);
        EXPECT_GT(r.failure().message.size(), ("aria2 at " + url + " does not answer: ").size());
        EXPECT_EQ(r.failure().message.find("Kx9Vm4"), std::string::npos) << WordsOf(r);
        EXPECT_EQ(aria2::TroubleOf(settings, r), aria2::Aria2Trouble::UsersAria2);
        ExpectNoPrivateAria2();
    }
}

// A real aria2 with a secret: a wrong or missing secret fails with exactly what to fix
// and where; the right one, also written "token:SECRET", is taken.
TEST_F(ConfiguredAria2Test, ASecretThatAria2RefusesNamesWhereItCameFrom) {
    TempDir downloads;
    Aria2Daemon daemon(downloads.path(), "right-Kx9");
    ASSERT_TRUE(daemon.running());
    const std::string url = daemon.url();
    const std::string withToken = [&](const std::string& secret) {
        return "http://token:" + secret + "@127.0.0.1:" + std::to_string(daemon.port()) +
               "/jsonrpc";
    }("wrong-Vm4");
    struct Case {
        std::string file;
        std::map<std::string, std::string> vars;
        std::string message;  // empty: it answers; "FILE" stands for the settings file
    } cases[] = {
        {"",
         {{"QUILLON_ARIA2_RPC", url}, {"QUILLON_ARIA2_SECRET", "wrong-Vm4"}},
         "aria2 refused the secret (QUILLON_ARIA2_SECRET)"},
        {"aria2_rpc = " + url + "\naria2_secret = wrong-Vm4\n",
         {},
         "aria2 refused the secret (aria2_secret in FILE)"},
        {"aria2_rpc = " + withToken + "\n", {}, "aria2 refused the secret (aria2_rpc in FILE)"},
        {"", {{"QUILLON_ARIA2_RPC", withToken}}, "aria2 refused the secret (QUILLON_ARIA2_RPC)"},
        {"aria2_rpc = " + url + "\n", {}, "aria2 wants a secret (aria2_secret in FILE)"},
        {"", {{"QUILLON_ARIA2_RPC", url}}, "aria2 wants a secret (aria2_secret in FILE)"},
        // "token:" goes once only.
        {"aria2_rpc = " + url + "\naria2_secret = token:token:right-Kx9\n",
         {},
         "aria2 refused the secret (aria2_secret in FILE)"},
        {"aria2_rpc = " + url + "\naria2_secret = token:right-Kx9\n", {}, ""},
        {"aria2_rpc = " + url + "\n", {{"QUILLON_ARIA2_SECRET", "right-Kx9"}}, ""},
        {"", {{"QUILLON_ARIA2_RPC", "http://token:right-Kx9@" + url.substr(7)}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + (c.vars.empty() ? "" : c.vars.begin()->second));
        Write(c.file);
        const aria2::DownloadSettings settings = Settings(c.vars);
        auto r = aria2::FindOrStartAria2(settings);
        if (c.message.empty()) {
            ASSERT_TRUE(r.ok()) << WordsOf(r);
            EXPECT_EQ(r.value().endpoint().url, url);
            EXPECT_TRUE(r.value().GetVersion().ok());
        } else {
            EXPECT_FALSE(r.ok());
            EXPECT_EQ(r.failure().kind, Failure::Rpc);
            EXPECT_EQ(r.failure().message, WithFile(c.message));
            EXPECT_EQ(aria2::TroubleOf(settings, r), aria2::Aria2Trouble::UsersAria2);
        }
        ExpectNoPrivateAria2(daemon.pid());
    }
}

// Another user's listener at the configured address hears nothing and is the failure;
// Quillon does not go on to its own aria2.
TEST_F(ConfiguredAria2Test, AnotherUsersListenerIsRefusedAndNoPrivateAria2) {
    ForeignListener foreign;
    QUILLON_REQUIRE_FOREIGN_LISTENER(foreign);
    const aria2::DownloadSettings settings =
        Settings({{"QUILLON_ARIA2_RPC", foreign.url()}, {"QUILLON_ARIA2_SECRET", "Kx9Vm4"}});
    const auto r = aria2::FindOrStartAria2(settings);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.failure().kind, Failure::Untrusted);
    EXPECT_NE(r.failure().message.find("belongs to another user"), std::string::npos) << WordsOf(r);
    EXPECT_EQ(aria2::TroubleOf(settings, r), aria2::Aria2Trouble::UsersAria2);
    EXPECT_EQ(foreign.BytesReceived(), 0u);
    ExpectNoPrivateAria2();
}

// Without aria2_rpc set, and nothing of the user's at the default address, the private
// aria2 takes the downloads as before, and this process is registered as its user.
TEST_F(ConfiguredAria2Test, NotConfiguredTheDefaultAddressThenThePrivateAria2) {
    if (LoopbackAccepting(6800)) GTEST_SKIP() << "something listens at 127.0.0.1:6800";
    Write("aria2_secret = unused\n");
    const aria2::DownloadSettings settings = Settings();
    ASSERT_FALSE(settings.rpcConfigured);
    auto r = aria2::FindOrStartAria2(settings);
    ASSERT_TRUE(r.ok()) << WordsOf(r);
    EXPECT_NE(r.value().endpoint().url, "http://127.0.0.1:6800/jsonrpc");
    EXPECT_TRUE(r.value().GetVersion().ok());
    EXPECT_EQ(OurAria2cs(), std::vector<pid_t>{r.value().endpoint().process.pid});
    EXPECT_NE(ReadFile(runtime_.path() + "/quillon/aria2.json")
                  .find("\"pid\":" + std::to_string(r.value().endpoint().process.pid)),
              std::string::npos);
    const std::string self = std::to_string(::getpid()) + "-" +
                             std::to_string(aria2::StartTimeOfOwnProcess(::getpid()).value_or(0));
    EXPECT_EQ(Listing(runtime_.path() + "/quillon/users"), std::vector<std::string>{self});

    // Without aria2c, the failure is the missing tool.
    environment_["PATH"] = home_.path();
    ::kill(r.value().endpoint().process.pid, SIGTERM);
    ::waitpid(r.value().endpoint().process.pid, nullptr, 0);
    const aria2::DownloadSettings without = Settings();
    const auto none = aria2::FindOrStartAria2(without);
    EXPECT_FALSE(none.ok());
    EXPECT_NE(none.failure().message.find("aria2c is not installed"), std::string::npos)
        << WordsOf(none);
    EXPECT_EQ(aria2::TroubleOf(without, none), aria2::Aria2Trouble::NoAria2);
}

}  // namespace
}  // namespace quillon::test
