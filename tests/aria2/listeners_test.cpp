// Only a listener of this user's own hears a loopback call: the LISTEN entries read from
// /proc/net/tcp and tcp6, a listener held by another user (refused before a byte is
// sent), and a private aria2 told apart from other processes of the same user.
#include "aria2/Listeners.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "aria2/Aria2Client.h"
#include "tests/support/aria2_daemon.h"
#include "tests/support/foreign_listener.h"
#include "tests/support/results.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace quillon::test {
namespace {

// Lines as the kernel writes them (the heading, then one socket a line).
constexpr const char* kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode\n"
    "   0: 0100007F:1A85 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        "
    "0 111 1 0000000000000000 100 0 0 10 0\n"
    "   1: 00000000:1A86 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        "
    "0 222 1 0000000000000000 100 0 0 10 0\n"
    "   2: 0100007F:1A87 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1002        "
    "0 333 1 0000000000000000 20 4 30 10 -1\n"
    "   3: 0200007F:1A85 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1003        "
    "0 444 1 0000000000000000 100 0 0 10 0\n";
constexpr const char* kTcp6 =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:1A85 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000  1000        0 555 1 0000000000000000 100 0 0 10 0\n"
    "   1: 00000000000000000000000000000000:1A88 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000  1004        0 666 1 0000000000000000 100 0 0 10 0\n"
    "   2: 0000000000000000FFFF00000100007F:1A89 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000  1005        0 777 1 0000000000000000 100 0 0 10 0\n";

TEST(Listeners, ThoseThatCouldTakeAConnectionFromTheProcTables) {
    struct Case {
        const char* ip;
        std::uint16_t port;
        std::vector<std::uint64_t> inodes;
    } cases[] = {
        {"127.0.0.1", 0x1A85, {111}},  // that address only, not 127.0.0.2's
        {"127.0.0.2", 0x1A85, {444}},
        {"127.0.0.1", 0x1A86, {222}},  // 0.0.0.0
        {"127.0.0.1", 0x1A87, {}},     // an established connection is no listener
        {"127.0.0.1", 0x1A88, {666}},  // [::] takes IPv4 too
        {"::1", 0x1A88, {666}},
        {"::1", 0x1A85, {555}},
        {"127.0.0.1", 0x1A89, {777}},  // ::ffff:127.0.0.1
        {"::ffff:127.0.0.1", 0x1A89, {777}},
        {"::1", 0x1A86, {}},  // 0.0.0.0 takes no IPv6
        {"127.0.0.1", 9, {}},
        {"not an address", 0x1A85, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint64_t> got;
        for (const aria2::Listener& l : aria2::ListenersFor(c.ip, c.port, kTcp, kTcp6))
            got.push_back(l.inode);
        EXPECT_EQ(got, c.inodes) << c.ip << ":" << c.port;
    }
    const auto one = aria2::ListenersFor("127.0.0.1", 0x1A85, kTcp, kTcp6);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].uid, 1000u);
    // Cut and garbled tables give nothing rather than a wrong owner.
    for (const char* bad :
         {"", "\n", "h\n 0: 0100007F:1A85", "h\n 0: 0100007F:ZZZZ 0 0A 0 0 0 1 0 9",
          "h\n 0: 0100007:1A85 00000000:0000 0A 0 0 0 x 0 9"})
        EXPECT_TRUE(aria2::ListenersFor("127.0.0.1", 0x1A85, bad, "").empty()) << bad;
}

TEST(Listeners, LoopbackAddresses) {
    for (const char* ip : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"})
        EXPECT_TRUE(aria2::IsLoopbackAddress(ip)) << ip;
    for (const char* ip : {"10.0.0.1", "::", "0.0.0.0", "::ffff:10.0.0.1", "fe80::1", "", "x"})
        EXPECT_FALSE(aria2::IsLoopbackAddress(ip)) << ip;
}

// A process of this user's that is not aria2: `sleep`, reaped at the end.
class Sleeper {
public:
    Sleeper() {
        char sleep[] = "/bin/sleep", sixty[] = "60";
        char* argv[] = {sleep, sixty, nullptr};
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~Sleeper() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    aria2::ProcessId id() const { return {pid_, aria2::StartTimeOfOwnProcess(pid_).value_or(0)}; }

private:
    pid_t pid_ = -1;
};

TEST(Listeners, AListenerOfAnotherUserHearsNothing) {
    ForeignListener foreign;
    QUILLON_REQUIRE_FOREIGN_LISTENER(foreign);
    const std::string where = "127.0.0.1:" + std::to_string(foreign.port());
    for (const std::string& url :
         {foreign.url(), "http://localhost:" + std::to_string(foreign.port()) + "/jsonrpc",
          "http://token:in-the-address@127.0.0.1:" + std::to_string(foreign.port()) + "/jsonrpc"}) {
        SCOPED_TRACE(url);
        aria2::Client client(aria2::ParseEndpoint(url, "the-secret"));
        const auto version = client.GetVersion();
        EXPECT_EQ(version.failure().kind, Failure::Untrusted);
        EXPECT_NE(version.failure().message.find("the listener at " + where +
                                                 " belongs to another user (uid 65534)"),
                  std::string::npos)
            << WordsOf(version);
        const auto added = client.AddUri({"http://127.0.0.1:9/x"}, {{"dir", "/root"}});
        EXPECT_EQ(added.failure().kind, Failure::Untrusted);
        EXPECT_EQ(version.failure().message.find("the-secret"), std::string::npos);
    }
    EXPECT_EQ(foreign.BytesReceived(), 0u);
}

TEST(Listeners, APrivateAria2IsTheProcessThatHoldsTheSocket) {
    TempDir dir;
    Aria2Daemon daemon(dir.path(), "s");
    QUILLON_REQUIRE_ARIA2(daemon.running());
    Sleeper other;
    const aria2::ProcessId own{daemon.pid(),
                               aria2::StartTimeOfOwnProcess(daemon.pid()).value_or(0)};
    ASSERT_NE(own.startTime, 0u);
    struct Case {
        const char* what;
        aria2::ProcessId process;
        bool answers;
        const char* says;
    } cases[] = {
        {"any process of this user", {}, true, ""},
        {"that aria2c", own, true, ""},
        {"another process of this user", other.id(), false,
         "is not the aria2c that Quillon started"},
        {"that pid, started at another time", {own.pid, own.startTime + 1}, false, "is gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = aria2::Client({daemon.url(), "s", c.process, {}}).GetVersion();
        EXPECT_EQ(r.ok(), c.answers) << WordsOf(r);
        if (!c.answers) {
            EXPECT_EQ(r.failure().kind, Failure::Untrusted);
            EXPECT_NE(r.failure().message.find(c.says), std::string::npos) << WordsOf(r);
        }
    }
}

TEST(Listeners, AProcessOfAnotherUserIsNotOurs) {
    ForeignListener foreign;
    QUILLON_REQUIRE_FOREIGN_LISTENER(foreign);
    // kill() answers EPERM for it: alive, but not ours to speak for.
    EXPECT_FALSE(aria2::StartTimeOfOwnProcess(foreign.pid()).has_value());
    EXPECT_TRUE(aria2::StartTimeOfOwnProcess(::getpid()).has_value());
    EXPECT_FALSE(aria2::StartTimeOfOwnProcess(1 << 30).has_value());
}

}  // namespace
}  // namespace quillon::test
