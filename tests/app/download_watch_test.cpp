// The worker side of the downloads window against the real aria2c (Quillon's private
// one) and loopback sites: rows from the history with and without aria2, aria2's live
// word on a running download (speed, connections, three sites), the actions and what
// they leave in aria2 and on disk, a restart on the same history, and the count of
// running downloads.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/DownloadWatch.h"
#include "aria2/PrivateAria2.h"
#include "downloads/Downloads.h"
#include "tests/support/mirror_site.h"
#include "tests/support/results.h"
#include "tests/support/test_support.h"
#include "tools/stub/api_stub.h"

namespace quillon::frm115u {
namespace {

using namespace std::chrono_literals;
using downloads::Record;
using downloads::State;

constexpr std::uint64_t kKiB = 1024, kMiB = 1024 * kKiB;
// SHA-1 of the numbered lines of 2 and 3 MiB, computed apart from this code.
const char* const kSha1Of2MiB = "2DFB894AB351168F0ADD5733F61EEDC3D97EC034";
const char* const kSha1Of3MiB = "122A9A9E006530C66EE9FC3DC7D9D9E5D7981A15";

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool Alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// A watch with a log of what it told: its ends, and every batch of rows.
struct Watched {
    explicit Watched(const downloads::CoreSettings& settings)
        : watch([this](const DownloadEnd& end) { ends.push_back(end); }, settings) {}

    void Start() {
        watch.WatchRows([this](SharedRows rows) {
            latest = std::move(rows);
            ++batches;
        });
    }

    // The rows of the next batch, or null when none comes in time.
    SharedRows Next(std::chrono::milliseconds limit = 10s) {
        const int seen = batches;
        if (!QTest::qWaitFor([&] { return batches > seen; }, static_cast<int>(limit.count())))
            return nullptr;
        return latest;
    }

    // Carries the action out; the failures, and the batch of rows that follows them.
    std::vector<ActionFailure> Act(DownloadAction action, std::vector<std::int64_t> ids,
                                   SharedRows* after = nullptr) {
        std::optional<std::vector<ActionFailure>> failures;
        int seen = 0;
        watch.Act(action, std::move(ids), [&](std::vector<ActionFailure> f) {
            failures = std::move(f);
            seen = batches;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return failures.has_value(); }, 30000));
        if (!failures) return {{-1, "no answer"}};
        if (after) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return batches > seen; }, 10000));
            *after = latest;
        }
        return *failures;
    }

    // Waits until the row of id satisfies test.
    template <typename Test>
    bool WaitForRow(std::int64_t id, Test test, int ms = 30000) {
        return QTest::qWaitFor(
            [&] {
                if (!latest) return false;
                for (const DownloadRow& row : *latest)
                    if (row.record.id == id) return test(row);
                return false;
            },
            ms);
    }

    std::vector<DownloadEnd> ends;
    SharedRows latest;
    int batches = 0;
    DownloadWatch watch;  // last: it ends first, before what its callbacks use
};

const DownloadRow* RowOf(const SharedRows& rows, std::int64_t id) {
    if (!rows) return nullptr;
    for (const DownloadRow& row : *rows)
        if (row.record.id == id) return &row;
    return nullptr;
}

std::vector<std::int64_t> Ids(const SharedRows& rows) {
    std::vector<std::int64_t> ids;
    if (rows)
        for (const DownloadRow& row : *rows) ids.push_back(row.record.id);
    return ids;
}

// The sites of a download: the distinct hosts of the links aria2 uses for it, whatever
// their port, letter case or user part; links it holds in reserve do not count.
TEST(SitesInUse, CountsTheDistinctHostsOfTheLinksInUse) {
    using aria2::UriState;
    struct Case {
        const char* what;
        std::vector<aria2::UriStatus> uris;
        int sites;
    } cases[] = {
        {"none", {}, 0},
        {"three hosts",
         {{"http://127.0.0.1:8001/dl/a", UriState::Used},
          {"http://127.0.0.2:8002/dl/a", UriState::Used},
          {"https://127.0.0.3/dl/a", UriState::Used}},
         3},
        {"one host, two ports and cases",
         {{"http://Files.Example:80/a", UriState::Used},
          {"http://files.example:8080/b?x=1", UriState::Used},
          {"ftp://user:pw@files.example/c", UriState::Used}},
         1},
        {"waiting ones do not count",
         {{"http://a.example/x", UriState::Used},
          {"http://b.example/x", UriState::Waiting},
          {"http://c.example/x", UriState::Unknown}},
         1},
        {"IPv6 and no path",
         {{"http://[::1]:8080/x", UriState::Used},
          {"http://[::2]", UriState::Used},
          {"http://d.example", UriState::Used}},
         3},
        {"not addresses", {{"", UriState::Used}, {"no-scheme/x", UriState::Used}}, 0},
    };
    for (const Case& c : cases) {
        aria2::Status s;
        s.fileList.resize(1);
        s.fileList[0].uris = c.uris;
        EXPECT_EQ(SitesInUse(s), c.sites) << c.what;
    }
}

class DownloadWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/usr/bin/aria2c", X_OK) != 0) GTEST_FAIL() << "aria2c is not installed";
        test::ClearProxies(env_);
        ASSERT_EQ(::mkdir(root_.File("dl").c_str(), 0700), 0);
        // Nothing answers at the address and it is not configured: Quillon's private
        // aria2 takes the downloads.
        settings_.aria2.endpoint = aria2::ParseEndpoint(
            "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/jsonrpc");
        settings_.aria2.downloadDir = root_.File("dl");
        settings_.aria2.runtimeDir = root_.File("run");
        settings_.aria2.stateDir = root_.File("state");
        settings_.aria2.aria2c = "/usr/bin/aria2c";
        settings_.request.host = "127.0.0.1";
        settings_.request.port = stub_.port();
        settings_.request.timeoutMs = 5000;
        settings_.request.deadlineMs = 10000;
        settings_.historyFile = root_.File("data/downloads.sqlite");
        settings_.renewPause = 100ms;
        settings_.aria2Wait = 10s;
    }

    void TearDown() override {
        const pid_t pid = PrivateAria2Pid();
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 200 && Alive(pid); ++i) std::this_thread::sleep_for(25ms);
    }

    std::string RuntimeFile() const { return aria2::RuntimeFilePath(settings_.aria2); }

    // The pid the runtime file records for the private aria2; -1 without one.
    pid_t PrivateAria2Pid() const {
        if (!Exists(RuntimeFile())) return -1;
        const std::string record = test::ReadFile(RuntimeFile());
        const std::size_t at = record.find("\"pid\":");
        return at == std::string::npos ? -1 : std::atoi(record.c_str() + at + 6);
    }

    // A core of the test's own, connected (it starts the private aria2).
    std::unique_ptr<downloads::Core> OpenCore(const downloads::CoreSettings& settings) {
        auto opened = downloads::Core::Open(settings);
        EXPECT_TRUE(opened.ok()) << opened.failure().message;
        if (!opened.ok()) return nullptr;
        const Result<void> connected = opened.value()->Connect();
        EXPECT_TRUE(connected.ok()) << connected.failure().message;
        return std::move(opened.value());
    }

    // Sites on 127.0.0.1, .2, ... serving body as name, each capped per connection.
    static std::vector<std::unique_ptr<test::MirrorSite>> Sites(
        int count, std::shared_ptr<const std::string> body, const std::string& name,
        std::uint64_t rate) {
        std::vector<std::unique_ptr<test::MirrorSite>> sites;
        for (int i = 1; i <= count; ++i) {
            sites.push_back(std::make_unique<test::MirrorSite>(body, "first", name,
                                                               "127.0.0." + std::to_string(i)));
            sites.back()->SetRateLimit(rate);
        }
        return sites;
    }
    static std::vector<std::string> Links(const std::vector<std::unique_ptr<test::MirrorSite>>& s) {
        std::vector<std::string> links;
        for (const auto& site : s) links.push_back(site->url());
        return links;
    }

    test::TempDir root_;
    test::EnvGuard env_;
    stub::ApiStub stub_;
    downloads::CoreSettings settings_;
};

// A history made beforehand shows at once when the rows are watched, with nothing
// followed, and without aria2: all paused or ended, the private aria2 is not started
// for it; a waiting download whose configured aria2 does not answer still shows.
TEST_F(DownloadWatchTest, RowsComeFromTheHistoryWithoutAria2) {
    const std::string dead =
        "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/jsonrpc";
    struct Case {
        const char* what;
        std::vector<State> states;  // of the records, in the order they are added
        bool configured;            // aria2_rpc names the dead address
        std::size_t running;
    } cases[] = {
        {"paused and ended",
         {State::Complete, State::Failed, State::Paused, State::Removed},
         false,
         0},
        {"waiting, configured aria2 away",
         {State::Complete, State::Waiting, State::Active},
         true,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        downloads::CoreSettings settings = settings_;
        settings.historyFile = dir.File("downloads.sqlite");
        settings.aria2.runtimeDir = dir.File("run");
        if (c.configured) {
            settings.aria2.endpoint = aria2::ParseEndpoint(dead);
            settings.aria2.rpcConfigured = true;
        }
        std::vector<Record> made;
        {
            auto history = downloads::History::Open(settings.historyFile);
            ASSERT_TRUE(history.ok()) << history.failure().message;
            for (std::size_t i = 0; i < c.states.size(); ++i) {
                Record r;
                r.name = "file" + std::to_string(i) + ".bin";
                r.code = "h00000000" + std::to_string(i);
                r.links = {"http://127.0.0.1:1/dl/" + r.name};
                r.endpoint = c.configured ? dead : "private:http://127.0.0.1:1/jsonrpc";
                r.gid = "00000000000000a" + std::to_string(i);
                r.dir = root_.File("dl");
                r.path = r.dir + "/" + r.name;
                r.size = 4096;
                r.bytes = 1024 * i;
                r.state = c.states[i];
                r.added = 1700000000 + static_cast<std::int64_t>(i);
                const auto id = history.value().Add(r);
                ASSERT_TRUE(id.ok()) << id.failure().message;
                r.id = id.value();
                made.push_back(r);
            }
        }

        Watched w(settings);
        EXPECT_EQ(w.watch.ActiveDownloads(), c.running);
        const auto asked = std::chrono::steady_clock::now();
        w.Start();
        const SharedRows rows = w.Next();
        ASSERT_TRUE(rows);
        // At once, not after the timer's first second.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 800ms);
        ASSERT_EQ(rows->size(), made.size());
        for (std::size_t i = 0; i < made.size(); ++i) {
            EXPECT_EQ((*rows)[i].record, made[i]) << i;
            EXPECT_EQ((*rows)[i].speed, 0u);
            EXPECT_EQ((*rows)[i].connections, 0);
            EXPECT_EQ((*rows)[i].sites, 0);
        }
        // The rows go on coming, the same, about once a second.
        const SharedRows again = w.Next(3s);
        ASSERT_TRUE(again);
        EXPECT_EQ(Ids(again), Ids(rows));
        EXPECT_EQ(w.watch.ActiveDownloads(), c.running);
        EXPECT_FALSE(Exists(aria2::RuntimeFilePath(settings.aria2)));
        w.watch.WatchRows({});
    }
}

// Downloads handed over earlier run in the private aria2: the rows carry aria2's word
// on them, and the window's actions pause, resume, retry, remove and clear them, in
// aria2 and on disk; a restart on the same history shows the same rows.
TEST_F(DownloadWatchTest, ActionsOnRunningDownloadsShowInTheRows) {
    // Slow enough to be caught running; uncapped to end.
    const auto body2 = test::NumberedLines(2 * kMiB), body3 = test::NumberedLines(3 * kMiB);
    // aria2 splits no finer than 1 MiB: three pieces for three sites.
    auto sitesA = Sites(3, body3, "a.bin", 16 * kKiB);
    auto sitesB = Sites(1, body3, "b.bin", 16 * kKiB);
    auto sitesC = Sites(1, body2, "c.bin", 0);
    const std::string dir = root_.File("dl") + "/";

    std::int64_t a = 0, b = 0, c = 0;
    aria2::Endpoint endpoint;
    {
        // C fails at once: its links are refused and no renewal is allowed.
        downloads::CoreSettings once = settings_;
        once.renewals = 0;
        auto core = OpenCore(once);
        ASSERT_TRUE(core);
        endpoint = core->endpoint();
        sitesC[0]->Kill(404);
        downloads::NewDownload f;
        f.code = "c000000001";
        f.name = u"c.bin";
        f.sha1 = kSha1Of2MiB;
        f.links = Links(sitesC);
        const Result<downloads::Added> added = core->Add(f);
        ASSERT_TRUE(added.ok()) << WordsOf(added);
        c = added->id;
        for (int i = 0; i < 200 && core->history().Get(c)->state != State::Failed; ++i) {
            core->Tick();
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_EQ(core->history().Get(c)->state, State::Failed);

        f.code = "a000000001";
        f.name = u"a.bin";
        f.sha1 = kSha1Of3MiB;
        f.links = Links(sitesA);
        const Result<downloads::Added> addedA = core->Add(f);
        ASSERT_TRUE(addedA.ok()) << WordsOf(addedA);
        a = addedA->id;
        f.code = "b000000001";
        f.name = u"b.bin";
        f.sha1.clear();  // unchecked: the same bytes as A under another code
        f.links = Links(sitesB);
        const Result<downloads::Added> addedB = core->Add(f);
        ASSERT_TRUE(addedB.ok()) << WordsOf(addedB);
        b = addedB->id;
    }
    aria2::Client aria2(endpoint);
    const auto aria2State = [&](std::int64_t id, const Watched& w) {
        const DownloadRow* row = RowOf(w.latest, id);
        if (!row) return aria2::State::Unknown;
        const Result<aria2::Status> s = aria2.TellStatus(row->record.gid);
        return s.ok() ? s.value().state : aria2::State::Unknown;
    };

    Watched w(settings_);
    Watched idle(settings_);  // never watches rows: counts from the history file
    w.Start();
    ASSERT_TRUE(w.WaitForRow(a, [](const DownloadRow& r) {
        return r.record.state == State::Active && r.speed > 0 && r.connections > 0 && r.sites == 3;
    })) << "A's row never showed it running on three sites";
    ASSERT_TRUE(w.WaitForRow(b, [](const DownloadRow& r) { return r.sites == 1; }));
    EXPECT_EQ(Ids(w.latest), (std::vector<std::int64_t>{c, a, b}));
    EXPECT_EQ(RowOf(w.latest, c)->record.state, State::Failed);
    EXPECT_EQ(w.watch.ActiveDownloads(), 2u);
    EXPECT_EQ(idle.watch.ActiveDownloads(), 2u);

    // Pause and resume one; the rows right after the answer show it.
    SharedRows after;
    EXPECT_TRUE(w.Act(DownloadAction::Pause, {a}, &after).empty());
    ASSERT_TRUE(RowOf(after, a));
    EXPECT_EQ(RowOf(after, a)->record.state, State::Paused);
    EXPECT_EQ(RowOf(after, a)->speed, 0u);
    EXPECT_EQ(aria2State(a, w), aria2::State::Paused);
    EXPECT_EQ(idle.watch.ActiveDownloads(), 1u);

    EXPECT_TRUE(w.Act(DownloadAction::Resume, {a}, &after).empty());
    EXPECT_NE(RowOf(after, a)->record.state, State::Paused);
    EXPECT_NE(aria2State(a, w), aria2::State::Paused);

    // Every running one paused; a restart shows the same rows from the history.
    EXPECT_TRUE(w.Act(DownloadAction::PauseAll, {}, &after).empty());
    for (const std::int64_t id : {a, b}) {
        EXPECT_EQ(RowOf(after, id)->record.state, State::Paused) << id;
        EXPECT_EQ(aria2State(id, w), aria2::State::Paused) << id;
    }
    EXPECT_EQ(w.watch.ActiveDownloads(), 0u);
    EXPECT_EQ(idle.watch.ActiveDownloads(), 0u);
    {
        Watched restarted(settings_);
        restarted.Start();
        const SharedRows rows = restarted.Next();
        ASSERT_TRUE(rows);
        ASSERT_EQ(Ids(rows), Ids(w.latest));
        for (std::size_t i = 0; i < rows->size(); ++i) {
            EXPECT_EQ((*rows)[i].record, (*w.latest)[i].record) << i;
            EXPECT_EQ((*rows)[i].speed, 0u);
        }
        restarted.watch.WatchRows({});
    }
    // Refused with the reason: not paused.
    const std::vector<ActionFailure> refused = w.Act(DownloadAction::Pause, {a});
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].id, a);
    EXPECT_FALSE(refused[0].why.empty());

    EXPECT_TRUE(w.Act(DownloadAction::ResumeAll, {}, &after).empty());
    for (const std::int64_t id : {a, b}) {
        EXPECT_NE(RowOf(after, id)->record.state, State::Paused) << id;
        EXPECT_NE(aria2State(id, w), aria2::State::Paused) << id;
    }
    for (auto* sites : {&sitesA, &sitesB})
        for (const auto& s : *sites) s->SetRateLimit(0);

    // C's links come back under a fresh path, which the service now gives.
    sitesC[0]->Revive("fresh");
    stub_.SetFile("c000000001", u"c.bin", kSha1Of2MiB, Links(sitesC));
    EXPECT_TRUE(w.Act(DownloadAction::Retry, {c}).empty());
    for (const std::int64_t id : {a, b, c})
        EXPECT_TRUE(w.WaitForRow(id, [](const DownloadRow& r) {
            return r.record.state == State::Complete;
        })) << id;
    EXPECT_TRUE(test::ReadFile(dir + "a.bin") == *body3);
    EXPECT_TRUE(test::ReadFile(dir + "b.bin") == *body3);
    EXPECT_TRUE(test::ReadFile(dir + "c.bin") == *body2);
    // Resumed and retried downloads are followed to their end, as a hand-off's are.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.ends.size() >= 3; }, 10000));
    std::vector<std::string> told;
    for (const DownloadEnd& e : w.ends)
        told.push_back(std::to_string(static_cast<int>(e.kind)) + " " + e.path + " " +
                       (e.checked ? "checked" : "unchecked"));
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, (std::vector<std::string>{"0 " + dir + "a.bin checked",
                                              "0 " + dir + "b.bin unchecked",
                                              "0 " + dir + "c.bin checked"}));

    // Removing keeps the file, or deletes the one Quillon made.
    EXPECT_TRUE(w.Act(DownloadAction::Remove, {a}, &after).empty());
    EXPECT_EQ(RowOf(after, a)->record.state, State::Removed);
    EXPECT_TRUE(Exists(dir + "a.bin"));
    EXPECT_TRUE(w.Act(DownloadAction::RemoveWithFile, {b}, &after).empty());
    EXPECT_EQ(RowOf(after, b)->record.state, State::Removed);
    EXPECT_FALSE(Exists(dir + "b.bin"));

    EXPECT_TRUE(w.Act(DownloadAction::ClearEnded, {}, &after).empty());
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->empty());
    EXPECT_TRUE(Exists(dir + "a.bin"));
    EXPECT_TRUE(Exists(dir + "c.bin"));
    EXPECT_EQ(w.watch.ActiveDownloads(), 0u);
    w.watch.WatchRows({});
}

// aria2 ends while the rows are watched: they go on coming from the history, without
// the speed, connections and sites it can no longer tell.
TEST_F(DownloadWatchTest, RowsGoOnWithoutLiveWordsWhenAria2Ends) {
    auto sites = Sites(1, test::NumberedLines(2 * kMiB), "slow.bin", 16 * kKiB);
    std::int64_t id = 0;
    {
        auto core = OpenCore(settings_);
        ASSERT_TRUE(core);
        downloads::NewDownload f;
        f.code = "s000000001";
        f.name = u"slow.bin";
        f.sha1 = kSha1Of2MiB;
        f.links = Links(sites);
        const Result<downloads::Added> added = core->Add(f);
        ASSERT_TRUE(added.ok()) << WordsOf(added);
        id = added->id;
    }
    Watched w(settings_);
    w.Start();
    ASSERT_TRUE(w.WaitForRow(
        id, [](const DownloadRow& r) { return r.speed > 0 && r.connections > 0 && r.sites == 1; }));
    const pid_t aria2 = PrivateAria2Pid();
    ASSERT_GT(aria2, 0);
    ::kill(aria2, SIGKILL);
    EXPECT_TRUE(w.WaitForRow(
        id,
        [](const DownloadRow& r) {
            return r.record.state == State::Active && r.speed == 0 && r.connections == 0 &&
                   r.sites == 0;
        },
        10000));
    const SharedRows later = w.Next(3s);
    ASSERT_TRUE(later);
    EXPECT_EQ(Ids(later), (std::vector<std::int64_t>{id}));
    EXPECT_EQ(w.watch.ActiveDownloads(), 1u);
    w.watch.WatchRows({});
}

}  // namespace
}  // namespace quillon::frm115u

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
