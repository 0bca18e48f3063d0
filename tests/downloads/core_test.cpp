// The downloads core against the real aria2c (Quillon's private one, started by the
// core) and loopback sites: the options each download carries, three sites with capped
// connections, links that die and are renewed, a history that survives restarts of
// Quillon and of aria2, and resume by identity.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "aria2/PrivateAria2.h"
#include "downloads/Downloads.h"
#include "tests/support/mirror_site.h"
#include "tests/support/results.h"
#include "tests/support/test_support.h"
#include "tools/stub/api_stub.h"

namespace quillon::downloads {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1024 * 1024;
// SHA-1 of Body(n MiB), computed apart from this code.
const std::map<int, std::string> kBodySha1 = {
    {2, "2DFB894AB351168F0ADD5733F61EEDC3D97EC034"},
    {3, "122A9A9E006530C66EE9FC3DC7D9D9E5D7981A15"},
    {6, "3BFA824431CC617EE9A01EF60DF75D055049CEF0"},
};

std::shared_ptr<const std::string> Body(int mib) {
    return test::NumberedLines(static_cast<std::uint64_t>(mib) * kMiB);
}

bool Alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

void KillAndWait(pid_t pid, int signal) {
    if (pid <= 0) return;
    ::kill(pid, signal);
    for (int i = 0; i < 200 && Alive(pid); ++i) std::this_thread::sleep_for(25ms);
}

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/usr/bin/aria2c", X_OK) != 0) GTEST_FAIL() << "aria2c is not installed";
        test::ClearProxies(env_);
        dir_ = root_.File("dl");
        settings_.aria2.endpoint = aria2::ParseEndpoint("http://127.0.0.1:1/jsonrpc");
        settings_.aria2.downloadDir = dir_;
        settings_.aria2.runtimeDir = root_.File("run");
        settings_.aria2.stateDir = root_.File("state");
        settings_.aria2.aria2c = "/usr/bin/aria2c";
        settings_.request.host = "127.0.0.1";
        settings_.request.port = stub_.port();
        settings_.request.timeoutMs = 5000;
        settings_.request.deadlineMs = 10000;
        settings_.historyFile = root_.File("state/downloads.sqlite");
        settings_.renewPause = 100ms;
        settings_.aria2Wait = 10s;
    }

    void TearDown() override {
        core_.reset();
        for (const pid_t pid : started_) KillAndWait(pid, SIGTERM);
    }

    // Three sites serving body, each capped per connection. aria2 counts connections per
    // host, so each site has a loopback address of its own.
    void MakeSites(std::shared_ptr<const std::string> body, std::uint64_t rate, int transfers) {
        sites_.clear();
        int host = 0;
        for (const char* site : {"telecom", "netcom", "backup"}) {
            sites_.push_back(std::make_unique<test::MirrorSite>(
                body, site, "file.bin", "127.0.0." + std::to_string(++host)));
            sites_.back()->SetRateLimit(rate);
            sites_.back()->SetMaxTransfers(transfers);
        }
    }

    std::vector<std::string> Links() const {
        std::vector<std::string> links;
        for (const auto& s : sites_) links.push_back(s->url());
        return links;
    }

    std::uint64_t Served() const {
        std::uint64_t n = 0;
        for (const auto& s : sites_) n += s->BytesServed();
        return n;
    }

    Core& OpenCore() {
        core_.reset();
        auto opened = Core::Open(settings_);
        EXPECT_TRUE(opened.ok()) << WordsOf(opened);
        core_ = std::move(opened.value());
        const Result<void> connected = core_->Connect();
        EXPECT_TRUE(connected.ok()) << WordsOf(connected);
        if (core_->endpoint().process.pid > 0) started_.push_back(core_->endpoint().process.pid);
        return *core_;
    }

    NewDownload File(const std::string& code, int mib) const {
        NewDownload f;
        f.code = code;
        f.name = u"file.bin";
        f.sha1 = kBodySha1.at(mib);
        f.links = Links();
        return f;
    }

    // Ticks until the download ends or the time is up; every event on the way.
    std::vector<Event> RunToEnd(std::int64_t id, std::chrono::seconds limit = 60s) {
        std::vector<Event> seen;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            for (Event& e : core_->Tick()) {
                const bool end =
                    e.record.id == id &&
                    (e.kind == Event::Kind::Complete || e.kind == Event::Kind::Failed ||
                     e.kind == Event::Kind::Removed || e.kind == Event::Kind::Lost);
                seen.push_back(std::move(e));
                if (end) return seen;
            }
            std::this_thread::sleep_for(100ms);
        }
        ADD_FAILURE() << "the download did not end in time";
        return seen;
    }

    // Ticks until the download has at least `bytes`.
    bool RunUntil(std::int64_t id, std::uint64_t bytes) {
        for (int i = 0; i < 300; ++i) {
            core_->Tick();
            const std::optional<aria2::Status> s = core_->LastStatus(id);
            if (s && s->completedLength >= bytes) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Ticks until every one of the downloads has ended in the history.
    bool RunAllToEnd(const std::vector<std::int64_t>& ids, std::chrono::seconds limit = 60s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            core_->Tick();
            bool all = true;
            for (const std::int64_t id : ids) {
                const std::optional<Record> r = core_->history().Get(id);
                all = all && r && r->ended != 0;
            }
            if (all) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    static bool Has(const std::vector<Event>& events, Event::Kind kind) {
        for (const Event& e : events)
            if (e.kind == kind) return true;
        return false;
    }

    test::TempDir root_;
    test::EnvGuard env_;
    stub::ApiStub stub_;
    std::string dir_;
    CoreSettings settings_;
    std::vector<std::unique_ptr<test::MirrorSite>> sites_;
    std::unique_ptr<Core> core_;
    std::vector<pid_t> started_;
};

TEST_F(CoreTest, EachDownloadCarriesItsOptionsAndUsesEverySite) {
    const auto body = Body(3);
    // Each site refuses a third transfer, as the service does.
    MakeSites(body, 1 * kMiB, 2);
    Core& core = OpenCore();
    const Result<Added> added = core.Add(File("o000000001", 3));
    ASSERT_TRUE(added.ok()) << WordsOf(added);
    const std::optional<Record> r = core.history().Get(added->id);
    ASSERT_TRUE(r);

    aria2::Client client(core.endpoint());
    const Result<aria2::Options> options = client.GetOption(r->gid);
    ASSERT_TRUE(options.ok()) << WordsOf(options);
    std::map<std::string, std::string> got(options.value().begin(), options.value().end());
    const std::map<std::string, std::string> expected = {
        {"max-connection-per-server", "2"},
        {"split", "6"},
        {"min-split-size", "1048576"},
        {"uri-selector", "feedback"},
        {"checksum", "sha-1=122A9A9E006530C66EE9FC3DC7D9D9E5D7981A15"},
        {"allow-overwrite", "true"},
        {"auto-file-renaming", "false"},
        {"out", "file.bin"},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(got[key], value) << key;
    EXPECT_NE(got["user-agent"].find("Mozilla/4.0"), std::string::npos);

    const std::vector<Event> events = RunToEnd(added->id);
    ASSERT_TRUE(Has(events, Event::Kind::Complete));
    EXPECT_EQ(test::ReadFile(dir_ + "/file.bin"), *body);
    const std::optional<Record> done = core.history().Get(added->id);
    EXPECT_EQ(done->state, State::Complete);
    EXPECT_EQ(done->check, Check::Verified);
    for (const auto& s : sites_) {
        EXPECT_GT(s->BytesServed(), 0u) << s->url();
        EXPECT_LE(s->PeakTransfers(), 2) << s->url();
    }
    EXPECT_LE(Served(), body->size() * 13 / 10);
}

TEST_F(CoreTest, LinksThatDieAreRenewedAndNothingIsFetchedTwice) {
    const auto body = Body(6);
    MakeSites(body, 512 * 1024, 2);
    stub_.SetFile("r000000001", u"file.bin", kBodySha1.at(6), Links());
    Core& core = OpenCore();
    const Result<Added> added = core.Add(File("r000000001", 6));
    ASSERT_TRUE(added.ok()) << WordsOf(added);
    ASSERT_TRUE(RunUntil(added->id, 2 * kMiB));

    // Every link dies mid-transfer; the service hands out fresh ones.
    int token = 0;
    for (auto& s : sites_) s->Kill(403);
    for (auto& s : sites_) s->Revive("fresh" + std::to_string(token++));
    stub_.SetFile("r000000001", u"file.bin", kBodySha1.at(6), Links());

    const std::vector<Event> events = RunToEnd(added->id, 90s);
    ASSERT_TRUE(Has(events, Event::Kind::Renewed));
    ASSERT_TRUE(Has(events, Event::Kind::Complete));
    EXPECT_EQ(test::ReadFile(dir_ + "/file.bin"), *body);
    const std::optional<Record> r = core.history().Get(added->id);
    EXPECT_EQ(r->check, Check::Verified);
    EXPECT_GE(r->renewals, 1);
    EXPECT_EQ(r->links, Links());
    EXPECT_GE(stub_.LookupsOf("r000000001"), 1);
    EXPECT_LE(Served(), body->size() * 13 / 10);
}

TEST_F(CoreTest, ARenewalThatNamesAnotherFileFailsTheDownload) {
    const auto body = Body(2);
    MakeSites(body, 256 * 1024, 2);
    Core& core = OpenCore();
    const Result<Added> added = core.Add(File("r000000002", 2));
    ASSERT_TRUE(added.ok()) << WordsOf(added);
    ASSERT_TRUE(RunUntil(added->id, 256 * 1024));
    for (auto& s : sites_) s->Kill(410);
    stub_.SetFile("r000000002", u"file.bin", "0123456789ABCDEF0123456789ABCDEF01234567", Links());

    const std::vector<Event> events = RunToEnd(added->id);
    ASSERT_TRUE(Has(events, Event::Kind::Failed));
    const std::optional<Record> r = core.history().Get(added->id);
    EXPECT_EQ(r->state, State::Failed);
    EXPECT_NE(r->reason.find("another file"), std::string::npos) << r->reason;
}

TEST_F(CoreTest, AfterAria2IsKilledTheHistoryCarriesTheDownloadOnFromItsPartialFile) {
    const auto body = Body(3);
    MakeSites(body, 128 * 1024, 2);
    std::int64_t id = 0;
    {
        Core& core = OpenCore();
        const Result<Added> added = core.Add(File("k000000001", 3));
        ASSERT_TRUE(added.ok()) << WordsOf(added);
        id = added->id;
        ASSERT_TRUE(RunUntil(id, kMiB));
        // The private aria2 saves what the part file holds every second.
        std::this_thread::sleep_for(1500ms);
        ASSERT_TRUE(std::filesystem::exists(dir_ + "/file.bin.aria2"));
        // Both go: Quillon (the core) and aria2, without a word.
        const pid_t aria2 = core.endpoint().process.pid;
        core_.reset();
        KillAndWait(aria2, SIGKILL);
        ASSERT_FALSE(Alive(aria2));
    }
    const std::uint64_t servedBefore = Served();

    Core& core = OpenCore();  // a new private aria2; the history brings the download back
    core.Follow(id);
    const std::vector<Event> events = RunToEnd(id);
    ASSERT_TRUE(Has(events, Event::Kind::Complete));
    EXPECT_EQ(test::ReadFile(dir_ + "/file.bin"), *body);
    // Only the part not yet saved was asked for again (aria2's control file says which).
    EXPECT_LT(Served() - servedBefore, body->size());
    EXPECT_EQ(core.history().Get(id)->state, State::Complete);
}

TEST_F(CoreTest, AFailedCheckIsRemovedAndDoesNotComeBackAfterARestart) {
    const auto body = Body(2);
    MakeSites(body, 0, 0);
    NewDownload file = File("m000000009", 2);
    file.sha1 = "0123456789ABCDEF0123456789ABCDEF01234567";
    std::int64_t id = 0;
    {
        Core& core = OpenCore();
        const Result<Added> added = core.Add(file);
        ASSERT_TRUE(added.ok()) << WordsOf(added);
        id = added->id;
        const std::vector<Event> events = RunToEnd(id);
        ASSERT_TRUE(Has(events, Event::Kind::Failed));
        EXPECT_EQ(core.history().Get(id)->check, Check::Mismatch);
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/file.bin"));
        // aria2 ends the way it does when the session is over: its session is saved.
        const pid_t aria2 = core.endpoint().process.pid;
        core_.reset();
        KillAndWait(aria2, SIGTERM);
    }
    Core& core = OpenCore();
    for (int i = 0; i < 20; ++i) {
        core.Tick();
        std::this_thread::sleep_for(100ms);
    }
    aria2::Client client(core.endpoint());
    const Result<std::vector<aria2::Status>> all = client.TellAll({"gid", "status"});
    ASSERT_TRUE(all.ok());
    EXPECT_TRUE(all.value().empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/file.bin"));
    EXPECT_EQ(core.history().Get(id)->state, State::Failed);
}

TEST_F(CoreTest, TheSameCodeResumesItsOwnDownloadAndAnotherFileGetsAFreeName) {
    const auto body = Body(2);
    MakeSites(body, 128 * 1024, 2);
    Core& core = OpenCore();
    const Result<Added> first = core.Add(File("i000000001", 2));
    ASSERT_TRUE(first.ok()) << WordsOf(first);
    ASSERT_TRUE(RunUntil(first->id, 128 * 1024));
    ASSERT_TRUE(core.Pause(first->id).ok());
    core_.reset();

    // A later run: the same code goes on with the paused download.
    Core& again = OpenCore();
    const Result<Added> same = again.Add(File("i000000001", 2));
    ASSERT_TRUE(same.ok()) << WordsOf(same);
    EXPECT_EQ(same->id, first->id);
    ASSERT_FALSE(same->events.empty());
    EXPECT_EQ(same->events.back().kind, Event::Kind::Resumed);

    // Another file under the same name does not touch it.
    NewDownload other = File("i000000002", 3);
    const auto otherBody = Body(3);
    std::vector<std::unique_ptr<test::MirrorSite>> otherSites;
    otherSites.push_back(std::make_unique<test::MirrorSite>(otherBody, "other", "file.bin"));
    other.links = {otherSites.back()->url()};
    const Result<Added> second = again.Add(other);
    ASSERT_TRUE(second.ok()) << WordsOf(second);
    EXPECT_NE(second->id, first->id);
    EXPECT_EQ(again.history().Get(second->id)->name, "file (1).bin");

    for (auto& s : sites_) s->SetRateLimit(0);
    ASSERT_TRUE(RunAllToEnd({first->id, second->id}));
    EXPECT_EQ(again.history().Get(first->id)->state, State::Complete);
    EXPECT_EQ(again.history().Get(second->id)->state, State::Complete);
    EXPECT_EQ(test::ReadFile(dir_ + "/file.bin"), *body);
    EXPECT_EQ(test::ReadFile(dir_ + "/file (1).bin"), *otherBody);
}

// Two Quillons on one history (the window and the command line): each ends only what it
// follows, and hears of what the other did to it.
TEST_F(CoreTest, AnotherQuillonLeavesAFollowedDownloadToItsFollower) {
    const auto body = Body(2);
    MakeSites(body, 0, 0);
    Core& follower = OpenCore();
    auto opened = Core::Open(settings_);
    ASSERT_TRUE(opened.ok()) << WordsOf(opened);
    std::unique_ptr<Core> other = std::move(opened.value());
    ASSERT_TRUE(other->Connect().ok());

    const Result<Added> done = follower.Add(File("w000000001", 2));
    ASSERT_TRUE(done.ok()) << WordsOf(done);
    // The other one ticks while the download completes: it leaves the end to the follower.
    for (int i = 0; i < 30 && follower.history().Get(done->id)->state != State::Complete; ++i) {
        EXPECT_TRUE(other->Tick().empty());
        if (i > 5) ASSERT_FALSE(Has(follower.Tick(), Event::Kind::Failed));
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(follower.history().Get(done->id)->state, State::Complete);
    EXPECT_EQ(follower.history().Get(done->id)->check, Check::Verified);

    // A download removed from the other one is told to its follower once.
    sites_[0]->SetRateLimit(64 * 1024);
    sites_[1]->SetRateLimit(64 * 1024);
    sites_[2]->SetRateLimit(64 * 1024);
    NewDownload second = File("w000000002", 2);
    second.sha1.clear();
    const Result<Added> removed = follower.Add(second);
    ASSERT_TRUE(removed.ok()) << WordsOf(removed);
    ASSERT_TRUE(other->Remove(removed->id, true).ok());
    std::vector<Event> told;
    for (int i = 0; i < 5; ++i) {
        for (Event& e : follower.Tick()) told.push_back(std::move(e));
        std::this_thread::sleep_for(100ms);
    }
    int ends = 0;
    for (const Event& e : told)
        ends += e.record.id == removed->id && e.kind == Event::Kind::Removed;
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(follower.Following(removed->id));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/file (1).bin"));
    other.reset();
}

// A download that finished while no Quillon watched, and whose aria2 then ended: the
// next Quillon finds a file of full length, has aria2 check it against the SHA-1, and
// fetches nothing again; a file of full length that does not match is fetched again.
TEST_F(CoreTest, AFileThatFinishedUnwatchedIsCheckedNotFetchedAgain) {
    struct Case {
        const char* code;
        const char16_t* name;
        int mib;       // the file's size (and so its SHA-1)
        bool garbled;  // overwritten with other bytes of the same length meanwhile
    } cases[] = {{"u000000001", u"whole.bin", 2, false}, {"u000000002", u"garbled.bin", 3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const auto body = Body(c.mib);
        MakeSites(body, 0, 0);
        const std::string path = dir_ + "/" + test::U8(c.name);
        for (auto& s : sites_) s->SetRateLimit(0);
        std::int64_t id = 0;
        {
            Core& core = OpenCore();
            NewDownload file = File(c.code, c.mib);
            file.name = c.name;
            const Result<Added> added = core.Add(file);
            ASSERT_TRUE(added.ok()) << WordsOf(added);
            id = added->id;
            aria2::Client client(core.endpoint());
            const std::string gid = core.history().Get(id)->gid;
            for (int i = 0;
                 i < 100 && ValueOrDefault(client.TellStatus(gid)).state != aria2::State::Complete;
                 ++i)
                std::this_thread::sleep_for(50ms);
            ASSERT_EQ(client.TellStatus(gid).value().state, aria2::State::Complete);
            // The size is recorded as the download goes; the end is not.
            Record r = *core.history().Get(id);
            r.size = body->size();
            r.state = State::Active;
            ASSERT_TRUE(core.history().Update(r).ok());
            const pid_t aria2 = core.endpoint().process.pid;
            core_.reset();
            KillAndWait(aria2, SIGTERM);
            if (c.garbled) test::WriteFile(path, std::string(body->size(), 'x'));
        }
        // Capped now, so that what aria2 asks of a site before it checks the file (the
        // length) is not the whole body at loopback speed.
        for (auto& s : sites_) s->SetRateLimit(256 * 1024);
        const std::uint64_t servedBefore = Served();
        Core& core = OpenCore();
        core.Follow(id);
        ASSERT_TRUE(RunAllToEnd({id}));
        EXPECT_EQ(core.history().Get(id)->state, State::Complete);
        EXPECT_EQ(core.history().Get(id)->check, Check::Verified);
        EXPECT_EQ(test::ReadFile(path), *body);
        if (c.garbled)
            EXPECT_GE(Served() - servedBefore, body->size());
        else
            EXPECT_LT(Served() - servedBefore, body->size() / 4);
    }
}

}  // namespace
}  // namespace quillon::downloads
