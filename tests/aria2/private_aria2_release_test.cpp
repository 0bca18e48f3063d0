// The private aria2 ends with the last Quillon process that uses it: a release stops it
// when no other running Quillon is registered and it holds no active or waiting
// download; otherwise it stays. A configured aria2 is never stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "aria2/Downloads.h"
#include "aria2/Listeners.h"
#include "aria2/PrivateAria2.h"
#include "settings/Settings.h"
#include "tests/support/aria2_daemon.h"
#include "tests/support/results.h"
#include "tests/support/test_support.h"
#include "tools/stub/api_stub.h"

namespace quillon::test {
namespace {

// Whether the process ended (and was reaped here) within the time.
bool Ends(pid_t pid, std::chrono::seconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string EntryName(pid_t pid, std::uint64_t start) {
    return std::to_string(pid) + "-" + std::to_string(start);
}

// A process of the user's that waits to be killed, registered as a user of the private
// aria2 when asked (by the API, in the child).
class OtherProcess {
public:
    explicit OtherProcess(const aria2::DownloadSettings* registerWith) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            const char ok = !registerWith || aria2::RegisterPrivateAria2User(*registerWith).ok();
            (void)!::write(ready[1], &ok, 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char ok = 0;
        if (pid_ < 0 || ::read(ready[0], &ok, 1) != 1 || !ok) Stop();
        ::close(ready[0]);
    }
    ~OtherProcess() { Stop(); }
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;

    pid_t pid() const { return pid_; }
    void Stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

class PrivateAria2ReleaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLON_REQUIRE_ARIA2(Aria2cInstalled());
        // The private aria2 is reaped here once it ends.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        ClearProxies(env_);
        env_.Set("HOME", home_.path());
        const char* path = std::getenv("PATH");
        const settings::Environment environment = {
            {"HOME", home_.path()},
            {"XDG_CONFIG_HOME", home_.path()},
            {"XDG_RUNTIME_DIR", runtime_.path()},
            {"XDG_STATE_HOME", state_.path()},
            {"PATH", std::string(path ? path : "") + ":/usr/bin"},
        };
        settings_ = aria2::DownloadSettingsFrom(settings::Load(environment));
    }
    void TearDown() override {
        if (started_ > 0) {
            ::kill(started_, SIGTERM);
            ::waitpid(started_, nullptr, 0);
        }
    }

    // The private aria2, started now and registered for this process.
    aria2::PrivateAria2 Start() {
        const auto r = aria2::FindOrStartPrivateAria2(settings_);
        EXPECT_TRUE(r.ok()) << WordsOf(r);
        EXPECT_TRUE(r.value().startedNow);
        started_ = r.value().pid;
        return r.value();
    }
    std::string RuntimeFile() const { return runtime_.path() + "/quillon/aria2.json"; }
    std::string Users() const { return runtime_.path() + "/quillon/users"; }
    static std::string Self() {
        return EntryName(::getpid(), aria2::StartTimeOfOwnProcess(::getpid()).value_or(0));
    }
    bool Exists(const std::string& path) const {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0;
    }

    EnvGuard env_;
    TempDir home_, runtime_, state_;
    aria2::DownloadSettings settings_;
    pid_t started_ = -1;
};

// Idle and alone: aria2 is asked to shut down, ends, and its runtime file goes.
TEST_F(PrivateAria2ReleaseTest, AnIdlePrivateAria2WithoutOtherUsersStops) {
    const aria2::PrivateAria2 own = Start();
    EXPECT_EQ(Listing(Users()), std::vector<std::string>{Self()});
    ASSERT_TRUE(Exists(RuntimeFile()));

    EXPECT_EQ(aria2::ReleasePrivateAria2(settings_), aria2::Released::Stopped);
    EXPECT_TRUE(Ends(own.pid, std::chrono::seconds(10)));
    started_ = -1;
    EXPECT_FALSE(Exists(RuntimeFile()));
    EXPECT_TRUE(Listing(Users()).empty());
    // Nothing is left to release.
    EXPECT_EQ(aria2::ReleasePrivateAria2(settings_), aria2::Released::NoPrivateAria2);
}

// What keeps it running: a paused download (aria2 counts it as waiting), another
// running Quillon that registered. What does not: an entry of a process that has ended,
// or of a running process under another start time; those entries are removed.
TEST_F(PrivateAria2ReleaseTest, ADownloadOrAnotherRunningUserKeepsIt) {
    stub::ApiStub stub;
    struct Case {
        const char* what;
        aria2::Released want;
    } cases[] = {
        {"a paused download", aria2::Released::Downloads},
        {"another running Quillon", aria2::Released::OtherUsers},
        {"the entry of a Quillon that has ended", aria2::Released::Stopped},
        {"a running process under another start time", aria2::Released::Stopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const aria2::PrivateAria2 own = Start();
        aria2::Client client(own.endpoint);
        std::unique_ptr<OtherProcess> other;
        std::string staleEntry;
        const std::string what = c.what;
        if (what == "a paused download") {
            const auto added = client.AddUri(
                {"http://127.0.0.1:" + std::to_string(stub.port()) + "/dl/backup/kept.bin"},
                {{"pause", "true"}});
            ASSERT_TRUE(added.ok()) << WordsOf(added);
        } else if (what == "another running Quillon") {
            other = std::make_unique<OtherProcess>(&settings_);
            ASSERT_GT(other->pid(), 0);
        } else if (what == "the entry of a Quillon that has ended") {
            other = std::make_unique<OtherProcess>(&settings_);
            ASSERT_GT(other->pid(), 0);
            staleEntry =
                EntryName(other->pid(), aria2::StartTimeOfOwnProcess(other->pid()).value_or(0));
            other->Stop();
        } else {
            other = std::make_unique<OtherProcess>(nullptr);
            ASSERT_GT(other->pid(), 0);
            staleEntry =
                EntryName(other->pid(), aria2::StartTimeOfOwnProcess(other->pid()).value_or(0) + 1);
            WriteFile(Users() + "/" + staleEntry, "");
        }
        if (!staleEntry.empty()) {
            EXPECT_TRUE(Exists(Users() + "/" + staleEntry));
        }

        EXPECT_EQ(aria2::ReleasePrivateAria2(settings_), c.want);
        if (c.want == aria2::Released::Stopped) {
            EXPECT_TRUE(Ends(own.pid, std::chrono::seconds(10)));
            started_ = -1;
            EXPECT_FALSE(Exists(RuntimeFile()));
            EXPECT_TRUE(Listing(Users()).empty());
        } else {
            // Still there, still found by the next run.
            EXPECT_TRUE(client.GetVersion().ok());
            EXPECT_TRUE(Exists(RuntimeFile()));
            EXPECT_EQ(aria2::StartTimeOfOwnProcess(own.pid).has_value(), true);
            if (other) {
                EXPECT_EQ(
                    Listing(Users()),
                    std::vector<std::string>{EntryName(
                        other->pid(), aria2::StartTimeOfOwnProcess(other->pid()).value_or(0))});
            }
            ::kill(own.pid, SIGTERM);
            EXPECT_TRUE(Ends(own.pid, std::chrono::seconds(10)));
            started_ = -1;
        }
        // The next case starts afresh: no session, no users.
        other.reset();
        ::unlink(RuntimeFile().c_str());
        ::unlink((state_.path() + "/quillon/aria2.session").c_str());
        for (const std::string& name : Listing(Users())) ::unlink((Users() + "/" + name).c_str());
    }
}

// A front's object: registered by the find, released when it ends.
TEST_F(PrivateAria2ReleaseTest, AUserObjectReleasesWhenItEnds) {
    pid_t pid = -1;
    {
        aria2::PrivateAria2User user(settings_);
        pid = Start().pid;
        const Result<void> registered = user.Register();
        EXPECT_TRUE(registered.ok()) << WordsOf(registered);
        EXPECT_EQ(Listing(Users()), std::vector<std::string>{Self()});
    }
    EXPECT_TRUE(Ends(pid, std::chrono::seconds(10)));
    started_ = -1;
    EXPECT_FALSE(Exists(RuntimeFile()));

    // Released once: a second Release does nothing.
    aria2::PrivateAria2User user(settings_);
    pid = Start().pid;
    EXPECT_EQ(user.Release(), aria2::Released::Stopped);
    EXPECT_TRUE(Ends(pid, std::chrono::seconds(10)));
    started_ = -1;
    EXPECT_EQ(user.Release(), aria2::Released::NoPrivateAria2);
}

// Only the private aria2 is ever stopped: a configured one, idle, stays.
TEST_F(PrivateAria2ReleaseTest, AConfiguredAria2IsNeverStopped) {
    TempDir downloads;
    Aria2Daemon daemon(downloads.path(), "configured-secret");
    ASSERT_TRUE(daemon.running());
    aria2::DownloadSettings configured = settings_;
    configured.endpoint = aria2::ParseEndpoint(daemon.url(), "configured-secret");
    configured.rpcConfigured = true;
    auto found = aria2::FindOrStartAria2(configured);
    ASSERT_TRUE(found.ok()) << WordsOf(found);
    EXPECT_EQ(aria2::ReleasePrivateAria2(configured), aria2::Released::NoPrivateAria2);
    { aria2::PrivateAria2User user(configured); }
    EXPECT_TRUE(found.value().GetVersion().ok());
    EXPECT_EQ(::waitpid(daemon.pid(), nullptr, WNOHANG), 0);
}

}  // namespace
}  // namespace quillon::test
