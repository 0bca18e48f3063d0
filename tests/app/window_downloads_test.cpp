// 迅雷下载 through the downloads core, driven from the window: a lookup's file comes from
// every link of the lookup (the row's dead link does not end it), a file that fails its
// SHA-1 leaves nothing, links that die mid-download are renewed from the service, and a
// configured aria2 that refuses the secret is one log line, not a box nor a private
// aria2.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/DownloadsModel.h"
#include "app/DownloadsWindow.h"
#include "app/Notifier.h"
#include "app/frm115u.h"
#include "controls/ZoreRuduriButton.h"
#include "downloads/History.h"
#include "platform/automation.h"
#include "platform/dialogs.h"
#include "settings/Settings.h"
#include "tests/support/aria2_daemon.h"
#include "tests/support/mirror_site.h"
#include "tests/support/test_support.h"
#include "tools/stub/api_stub.h"

namespace quillon::frm115u {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kKiB = 1024, kMiB = 1024 * kKiB;

class RecordingBoxes final : public Dialogs {
public:
    RecordingBoxes() { SetCurrentDialogs(this); }
    ~RecordingBoxes() override { SetCurrentDialogs(nullptr); }
    void MsgBox(std::u16string_view text, std::u16string_view, MsgBoxIcon) override {
        shown.push_back(test::U8(text));
    }
    std::optional<std::u16string> InputBox(std::u16string_view, std::u16string_view,
                                           std::u16string_view) override {
        return std::nullopt;
    }
    std::vector<std::string> shown;
};

std::shared_ptr<const std::string> Body(int mib) {
    return test::NumberedLines(static_cast<std::uint64_t>(mib) * kMiB);
}

// Whether the process runs (a zombie that nobody reaps has ended).
bool Running(pid_t pid) {
    if (pid <= 0) return false;
    const std::string stat = test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z' &&
           stat[paren + 2] != 'X';
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

class WindowDownloadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        path_ = path ? path : "";
        QUILLON_REQUIRE_ARIA2(test::Aria2cInstalled());
        test::ClearProxies(env_);
        ASSERT_EQ(::mkdir(DownloadDir().c_str(), 0700), 0);
        settings::Settings& s = loaded_.settings;
        s.apiHost = "127.0.0.1";
        s.apiPort = stub_.port();
        s.timeoutMs = 10000;
        // Nothing answers at the address and it is not configured: Quillon's private
        // aria2 takes the downloads.
        s.aria2Rpc = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/jsonrpc";
        s.downloadDir = DownloadDir();
        s.runtimeDir = root_.File("run");
        s.stateHome = root_.File("state");
        s.historyFile = root_.File("data/downloads.sqlite");
        s.path = path_ + ":/usr/bin";
    }

    void TearDown() override {
        const pid_t aria2 = PrivateAria2Pid();
        if (window_) window_->close();
        window_.reset();
        if (aria2 <= 0) return;
        // The window's end releases its private aria2, which holds no download by then.
        for (int i = 0; i < 400 && Running(aria2); ++i) std::this_thread::sleep_for(25ms);
        EXPECT_FALSE(Running(aria2)) << "the private aria2 " << aria2 << " still runs";
        if (Running(aria2)) {
            ::kill(aria2, SIGTERM);
            for (int i = 0; i < 400 && Running(aria2); ++i) std::this_thread::sleep_for(25ms);
        }
    }

    std::string DownloadDir() const { return root_.File("dl"); }
    // The environment of a window that reads its settings as the program does: the
    // test's folders, the stub, and the history file named (under the test's root).
    settings::Environment Environment(const std::string& history) const {
        return {
            {"HOME", root_.path()},
            {"XDG_CONFIG_HOME", root_.File("config")},
            {"XDG_RUNTIME_DIR", root_.File("run")},
            {"XDG_STATE_HOME", root_.File("state")},
            {"XDG_DATA_HOME", root_.File("data")},
            {"PATH", path_ + ":/usr/bin"},
            {"QUILLON_API_HOST", "127.0.0.1"},
            {"QUILLON_API_PORT", std::to_string(stub_.port())},
            {"QUILLON_TIMEOUT_MS", "10000"},
            {"QUILLON_DOWNLOAD_DIR", DownloadDir()},
            {"QUILLON_HISTORY_FILE", root_.File(history)},
        };
    }
    std::string RuntimeFile() const { return root_.File("run/quillon/aria2.json"); }

    // The pid the runtime file records for the private aria2; -1 without one.
    pid_t PrivateAria2Pid() const {
        if (!Exists(RuntimeFile())) return -1;
        const std::string record = test::ReadFile(RuntimeFile());
        const std::size_t at = record.find("\"pid\":");
        return at == std::string::npos ? -1 : std::atoi(record.c_str() + at + 6);
    }

    void Open() {
        // The window registers its own agent; an earlier test may have left a stand-in.
        automation::UnregisterProgID(u"ThunderAgent.Agent");
        window_ = std::make_unique<frm115u>(loaded_);
        window_->show();
    }

    void Click(const char* name) {
        auto* b = window_->findChild<ZoreRuduriButton*>(name);
        ASSERT_NE(b, nullptr) << name;
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    }
    void Lookup(const std::string& code) {
        window_->findChild<QLineEdit*>("txtCode")->setText(QString::fromStdString(code));
        Click("cmdGetURL");
    }
    std::string Box(int i) const {
        return window_->findChild<QLineEdit*>(QString("Text3_%1").arg(i))->text().toStdString();
    }
    QListWidget* List() const { return window_->findChild<QListWidget*>("List1"); }
    // The log's texts without their time of day ("hh:mm:ss  ").
    std::vector<std::string> Log() const {
        std::vector<std::string> texts;
        for (int i = 0; i < List()->count(); ++i) {
            const std::string entry = List()->item(i)->text().toStdString();
            texts.push_back(entry.size() > 10 ? entry.substr(10) : entry);
        }
        return texts;
    }
    // The downloads list's rows, once it has been opened.
    int ListRows() const {
        DownloadsWindow* list = window_->Downloads();
        return list ? list->model().rowCount() : -1;
    }
    bool ListShown() const { return window_->Downloads() && window_->Downloads()->isVisible(); }
    std::vector<downloads::Record> History() const {
        auto opened = downloads::History::Open(loaded_.settings.historyFile);
        if (!opened.ok()) return {};
        return opened.value().All().value_or(std::vector<downloads::Record>{});
    }
    // Waits (a minute and a half at most) until the window follows nothing.
    bool WaitForTheEnd() {
        return QTest::qWaitFor([this] { return !window_->FollowingDownloads(); }, 90000);
    }

    test::TempDir root_;
    std::string path_;
    test::EnvGuard env_;
    RecordingBoxes boxes_;
    stub::ApiStub stub_;
    settings::Loaded loaded_;
    std::unique_ptr<frm115u> window_;
};

// The sample lookups, each through the first row's button: mirrors.bin's telecom link
// answers 404, so its file comes from the other two links; mismatch.bin's bytes are not
// the SHA-1 the lookup gives, so it fails and leaves nothing in the folder.
TEST_F(WindowDownloadsTest, ALookupsFileComesFromAnyOfItsLinksOrLeavesNothing) {
    Open();
    const std::string dir = DownloadDir() + "/";
    struct Case {
        const char* code;
        const char* name;
        std::string line;
        const char* body;  // the file's bytes; nullptr: no file stays
    } cases[] = {
        {"t000000404", "mirrors.bin", "下载完成：" + dir + "mirrors.bin（SHA-1 校验通过）",
         "Quillon sample file: mirrors.bin\n"},
        {"m000000001", "mismatch.bin", "下载失败：mismatch.bin：SHA-1 校验不符", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Lookup(c.code);
        ASSERT_EQ(Box(0), c.name);
        List()->clear();
        Click("cmdTD1");
        ASSERT_TRUE(WaitForTheEnd());
        EXPECT_EQ(Log(), (std::vector<std::string>{"启动迅雷进行下载...", c.line}));
        if (c.body) {
            EXPECT_EQ(test::ReadFile(dir + c.name), c.body);
        } else {
            EXPECT_FALSE(Exists(dir + c.name));
        }
        EXPECT_FALSE(Exists(dir + c.name + ".aria2"));
    }
    EXPECT_EQ(test::Listing(DownloadDir()), std::vector<std::string>{"mirrors.bin"});
    EXPECT_GT(PrivateAria2Pid(), 0);
    EXPECT_TRUE(boxes_.shown.empty());
}

// Every link dies (403, transfers cut) and the service hands out fresh ones: the
// download asks the service again with the lookup's code, says so in the log, and ends
// with the whole file from the fresh links. The links die between the lookup and the
// click (aria2 fails at once, before the window has heard from it), or part-way.
TEST_F(WindowDownloadsTest, LinksThatDieAreRenewedFromTheService) {
    // Files of different bytes: a file of the same SHA-1 would go on with the first's
    // download.
    struct Case {
        const char* code;
        const char* name;
        int mib;
        const char* sha1;         // of Body(mib), computed apart from this code
        std::uint64_t killAfter;  // bytes served; 0: before the click
    } cases[] = {
        {"r000000001", "stale.bin", 2, "2DFB894AB351168F0ADD5733F61EEDC3D97EC034", 0},
        {"r000000002", "renewed.bin", 3, "122A9A9E006530C66EE9FC3DC7D9D9E5D7981A15", 1 * kMiB},
    };
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto body = Body(c.mib);
        std::vector<std::unique_ptr<test::MirrorSite>> sites;
        std::vector<std::string> links;
        for (int i = 1; i <= 3; ++i) {
            // aria2 counts its connections per host: each site on an address of its own.
            sites.push_back(std::make_unique<test::MirrorSite>(body, "first", c.name,
                                                               "127.0.0." + std::to_string(i)));
            sites.back()->SetRateLimit(128 * kKiB);
            sites.back()->SetMaxTransfers(2);
            links.push_back(sites.back()->url());
        }
        const auto served = [&] {
            std::uint64_t n = 0;
            for (const auto& s : sites) n += s->BytesServed();
            return n;
        };
        const auto renew = [&] {
            links.clear();
            for (const auto& s : sites) s->Kill(403);
            for (const auto& s : sites) {
                s->Revive(std::string("fresh-") + c.code);
                links.push_back(s->url());
            }
            stub_.SetFile(c.code, test::U(c.name), c.sha1, links);
        };
        stub_.SetFile(c.code, test::U(c.name), c.sha1, links);

        Lookup(c.code);
        ASSERT_EQ(Box(0), c.name);
        ASSERT_EQ(Box(2), links[0]);
        List()->clear();
        if (c.killAfter == 0) renew();
        Click("cmdTD1");
        if (c.killAfter > 0) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return served() >= c.killAfter; }, 30000));
            ASSERT_LT(served(), body->size());
            renew();
        }

        ASSERT_TRUE(WaitForTheEnd());
        const std::string path = DownloadDir() + "/" + c.name;
        EXPECT_EQ(Log(),
                  (std::vector<std::string>{"启动迅雷进行下载...",
                                            std::string("下载地址已失效，已重新获取：") + c.name,
                                            "下载完成：" + path + "（SHA-1 校验通过）"}));
        EXPECT_TRUE(test::ReadFile(path) == *body)
            << "the saved file differs from the sites' bytes";
        EXPECT_FALSE(Exists(path + ".aria2"));
        // The window's lookup, then at least the renewal's.
        EXPECT_GE(stub_.LookupsOf(c.code), 2);
    }
    EXPECT_EQ(test::Listing(DownloadDir()), (std::vector<std::string>{"renewed.bin", "stale.bin"}));
    EXPECT_TRUE(boxes_.shown.empty());
}

// A download waits for its next renewal (its links refused again after the first); then
// 迅雷下载 hands over another file, and only then does the service give working links.
// Handing over the second file leaves the first to the window that follows it: both end
// saved, nothing fails.
TEST_F(WindowDownloadsTest, HandingOverAnotherFileLeavesADownloadWaitingForFreshLinks) {
    const std::string code = "w000000001";
    const auto body = Body(2);
    std::vector<std::unique_ptr<test::MirrorSite>> sites;
    std::vector<std::string> links;
    for (int i = 1; i <= 3; ++i) {
        sites.push_back(std::make_unique<test::MirrorSite>(body, "first", "waiting.bin",
                                                           "127.0.0." + std::to_string(i)));
        sites.back()->SetRateLimit(128 * kKiB);
        sites.back()->SetMaxTransfers(2);
        links.push_back(sites.back()->url());
    }
    std::uint64_t served = 0;
    stub_.SetFile(code, u"waiting.bin", "2DFB894AB351168F0ADD5733F61EEDC3D97EC034", links);
    const std::string renewed = "下载地址已失效，已重新获取：waiting.bin";
    const auto logHas = [this](const std::string& line) {
        const std::vector<std::string> log = Log();
        return std::find(log.begin(), log.end(), line) != log.end();
    };

    Open();
    Lookup(code);
    ASSERT_EQ(Box(0), "waiting.bin");
    Click("cmdTD1");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            served = 0;
            for (const auto& s : sites) served += s->BytesServed();
            return served >= 512 * kKiB;
        },
        30000));
    ASSERT_LT(served, body->size());
    // The service gives the same links again: the first renewal hands over links that are
    // refused at once, and the next waits two seconds.
    for (const auto& s : sites) s->Kill(403);
    ASSERT_TRUE(QTest::qWaitFor([&] { return logHas(renewed); }, 30000));
    QTest::qWait(500);

    Lookup("c123456789");
    ASSERT_EQ(Box(0), "Quillon-sample.zip");
    Click("cmdTD1");
    links.clear();
    for (const auto& s : sites) {
        s->Revive("fresh");
        links.push_back(s->url());
    }
    stub_.SetFile(code, u"waiting.bin", "2DFB894AB351168F0ADD5733F61EEDC3D97EC034", links);

    ASSERT_TRUE(WaitForTheEnd());
    const std::string dir = DownloadDir() + "/";
    const std::vector<std::string> log = Log();
    for (const std::string& line : log) EXPECT_EQ(line.find("下载失败"), std::string::npos) << line;
    EXPECT_TRUE(logHas("下载完成：" + dir + "Quillon-sample.zip（SHA-1 校验通过）"));
    EXPECT_TRUE(logHas("下载完成：" + dir + "waiting.bin（SHA-1 校验通过）"));
    EXPECT_TRUE(test::ReadFile(dir + "waiting.bin") == *body)
        << "the saved file differs from the sites' bytes";
    EXPECT_EQ(test::Listing(DownloadDir()),
              (std::vector<std::string>{"Quillon-sample.zip", "waiting.bin"}));
    EXPECT_TRUE(boxes_.shown.empty());
}

// aria2_rpc set in the settings file or the environment names the only aria2 to use:
// when it turns the secret down the log says so and where the secret came from; no box
// shows and no private aria2 is started in its place.
TEST_F(WindowDownloadsTest, AConfiguredAria2ThatRefusesTheSecretIsOneLogLine) {
    const std::string secret = "configured-secret";
    test::TempDir daemonDir;
    test::Aria2Daemon aria2(daemonDir.path(), secret);
    QUILLON_REQUIRE_ARIA2(aria2.running());
    const std::string url = aria2.url();
    const std::string withToken =
        "http://token:not-the-secret@127.0.0.1:" + std::to_string(aria2.port()) + "/jsonrpc";
    const std::string settingsFile = root_.File("config/quillon/quillon.conf");
    struct Case {
        const char* what;
        std::string fileText;  // the settings file; empty: none
        settings::Environment variables;
        std::string reason;
    } cases[] = {
        {"secret from the environment",
         "",
         {{"QUILLON_ARIA2_RPC", url}, {"QUILLON_ARIA2_SECRET", "not-the-secret"}},
         "aria2 refused the secret (QUILLON_ARIA2_SECRET)"},
        {"secret from the file",
         "aria2_rpc = " + url + "\naria2_secret = not-the-secret\n",
         {},
         "aria2 refused the secret (aria2_secret in " + settingsFile + ")"},
        {"secret in the address from the environment",
         "",
         {{"QUILLON_ARIA2_RPC", withToken}},
         "aria2 refused the secret (QUILLON_ARIA2_RPC)"},
        {"secret in the address from the file",
         "aria2_rpc = " + withToken + "\n",
         {},
         "aria2 refused the secret (aria2_rpc in " + settingsFile + ")"},
        {"no secret",
         "aria2_rpc = " + url + "\n",
         {},
         "aria2 wants a secret (aria2_secret in " + settingsFile + ")"},
    };
    ASSERT_EQ(::mkdir(root_.File("config").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(root_.File("config/quillon").c_str(), 0700), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(settingsFile.c_str());
        if (!c.fileText.empty()) {
            test::WriteFile(settingsFile, c.fileText);
            ASSERT_EQ(::chmod(settingsFile.c_str(), 0600), 0);
        }
        settings::Environment environment = Environment("data/downloads.sqlite");
        environment.insert(c.variables.begin(), c.variables.end());
        loaded_ = settings::Load(environment);
        ASSERT_TRUE(loaded_.errors.empty()) << loaded_.errors.front();
        ASSERT_NE(settings::OriginOf(loaded_, "aria2_rpc").source, settings::Source::Default);

        Open();
        Lookup("c123456789");
        ASSERT_EQ(Box(0), "Quillon-sample.zip");
        List()->clear();
        Click("cmdTD1");
        ASSERT_TRUE(WaitForTheEnd());
        EXPECT_EQ(Log(),
                  (std::vector<std::string>{"启动迅雷进行下载...", "下载失败：" + c.reason}));
        EXPECT_TRUE(boxes_.shown.empty());
        EXPECT_FALSE(Exists(RuntimeFile()));
        EXPECT_TRUE(test::Listing(DownloadDir()).empty());
        window_->close();
        window_.reset();
    }
    EXPECT_TRUE(test::Listing(daemonDir.path()).empty());
}

// An aria2 on another machine (aria2_remote = yes: a second aria2c with a folder of its
// own): the file goes to that folder, not to download_dir; the log and the list show
// it there, checked by that aria2; the list cannot open it here without path_map, and
// with it opens the folder as this machine sees it.
TEST_F(WindowDownloadsTest, ARemoteAria2sFileIsShownWhereItIs) {
    const std::string secret = "nas-secret";
    test::TempDir nasDir;
    test::Aria2Daemon aria2(nasDir.path(), secret);
    ASSERT_TRUE(aria2.running());
    for (const bool mapped : {false, true}) {
        SCOPED_TRACE(mapped ? "with path_map" : "without path_map");
        settings::Environment environment =
            Environment(mapped ? "data/mapped.sqlite" : "data/h.sqlite");
        environment.insert({{"QUILLON_ARIA2_RPC", aria2.url()},
                            {"QUILLON_ARIA2_SECRET", secret},
                            {"QUILLON_ARIA2_REMOTE", "yes"}});
        if (mapped) environment.emplace("QUILLON_PATH_MAP", nasDir.path() + " = " + nasDir.path());
        loaded_ = settings::Load(environment);
        ASSERT_TRUE(loaded_.errors.empty()) << loaded_.errors.front();
        Open();
        std::vector<DownloadNotice> notices;
        window_->notify = [&](const DownloadNotice& n) { notices.push_back(n); };
        Lookup("c123456789");
        List()->clear();
        Click("cmdTD1");
        ASSERT_TRUE(WaitForTheEnd());
        const std::string there = nasDir.path() + "/Quillon-sample.zip";
        EXPECT_EQ(Log(),
                  (std::vector<std::string>{"启动迅雷进行下载...",
                                            "下载完成：127.0.0.1:" + there +
                                                "（SHA-1 已由 127.0.0.1 上的 aria2 校验通过）"}));
        EXPECT_TRUE(Exists(there));
        EXPECT_TRUE(test::Listing(DownloadDir()).empty());
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].folder, mapped ? nasDir.path() : "");

        ASSERT_TRUE(ListShown());
        DownloadsWindow* list = window_->Downloads();
        ASSERT_TRUE(QTest::qWaitFor([&] { return ListRows() == 1; }, 10000));
        auto* label = list->findChild<QLabel*>(QStringLiteral("aria2Label"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text().toStdString(), "aria2：127.0.0.1（远程）");
        const QModelIndex location = list->model().index(0, 8);
        EXPECT_EQ(location.data().toString().toStdString(), "127.0.0.1:" + there);
        auto* open = list->findChild<QAction*>(QStringLiteral("openFolderAction"));
        ASSERT_NE(open, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !list->SelectedIds().empty(); }, 10000));
        EXPECT_EQ(open->isEnabled(), mapped);
        EXPECT_EQ(open->toolTip().toStdString(),
                  mapped ? "打开所在文件夹" : "文件在另一台机器上：127.0.0.1");
        window_->close();
        window_.reset();
        ::unlink(there.c_str());
    }
}

// The downloads list opens when 迅雷下载 hands a file over, and not again by itself once
// the user closed it; a file handed over again is shown in its row, not started again
// and not told of again; Ctrl+J opens the list. Each end is a desktop notice with the
// file's folder.
TEST_F(WindowDownloadsTest, TheListOpensOnAHandOffAndShowsAFileHandedOverAgain) {
    Open();
    std::vector<DownloadNotice> notices;
    window_->notify = [&](const DownloadNotice& n) { notices.push_back(n); };
    EXPECT_EQ(window_->Downloads(), nullptr);

    Lookup("c123456789");
    Click("cmdTD1");
    ASSERT_TRUE(WaitForTheEnd());
    ASSERT_TRUE(ListShown());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ListRows() == 1; }, 10000));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].complete);
    EXPECT_EQ(notices[0].name, "Quillon-sample.zip");
    EXPECT_EQ(notices[0].folder, DownloadDir());
    EXPECT_TRUE(notices[0].checked);

    // Closed by the user: the next hand-off leaves it closed.
    window_->Downloads()->close();
    Lookup("f987654321");
    Click("cmdTD1");
    ASSERT_TRUE(WaitForTheEnd());
    EXPECT_FALSE(ListShown());
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1].name, "short-list.txt");

    // The first file again: its row, selected, and no third download.
    Lookup("c123456789");
    Click("cmdTD1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return ListShown(); }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ListRows() == 2; }, 10000));
    const std::vector<downloads::Record> history = History();
    ASSERT_EQ(history.size(), 2u);
    const std::int64_t first = history.back().id;  // newest first
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window_->Downloads()->SelectedIds() == std::vector<std::int64_t>{first}; },
        10000));
    ASSERT_TRUE(WaitForTheEnd());
    EXPECT_EQ(notices.size(), 2u) << "a file complete before was told of again";
    EXPECT_EQ(Log().back(), "下载完成：" + DownloadDir() + "/Quillon-sample.zip（SHA-1 校验通过）");

    window_->Downloads()->close();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    QTest::keyClick(window_->findChild<QLineEdit*>("txtCode"), Qt::Key_J, Qt::ControlModifier);
    EXPECT_TRUE(ListShown());
    EXPECT_TRUE(boxes_.shown.empty());
}

// Closing the window while a download runs asks what to do: 取消 keeps the window,
// 继续在后台下载 closes it and the download goes on in aria2, 全部暂停并退出 pauses
// every download and then closes.
TEST_F(WindowDownloadsTest, ClosingWhileDownloadsRunAsks) {
    const auto body = Body(2);
    test::MirrorSite site(body, "slow", "slow.bin", "127.0.0.1");
    site.SetRateLimit(32 * kKiB);
    stub_.SetFile("k000000001", u"slow.bin", "2DFB894AB351168F0ADD5733F61EEDC3D97EC034",
                  {site.url()});
    std::vector<std::size_t> asked;
    frm115u::CloseAnswer answer = frm115u::CloseAnswer::Cancel;
    const auto openAsking = [&] {
        Open();
        window_->askClose = [&](std::size_t active) {
            asked.push_back(active);
            return answer;
        };
    };
    const auto state = [&] {
        const auto h = History();
        return h.empty() ? downloads::State::Removed : h.front().state;
    };

    openAsking();
    Lookup("k000000001");
    Click("cmdTD1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return site.BytesServed() > 0; }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state() == downloads::State::Active; }, 30000));

    EXPECT_FALSE(window_->close());
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(asked, std::vector<std::size_t>{1});

    answer = frm115u::CloseAnswer::KeepDownloading;
    EXPECT_TRUE(window_->close());
    EXPECT_EQ(asked.size(), 2u);
    window_.reset();
    const std::uint64_t before = site.BytesServed();
    EXPECT_TRUE(QTest::qWaitFor([&] { return site.BytesServed() > before + 32 * kKiB; }, 30000))
        << "the download stopped with the window";

    openAsking();
    answer = frm115u::CloseAnswer::PauseAllAndQuit;
    window_->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->isVisible(); }, 30000));
    EXPECT_EQ(asked, (std::vector<std::size_t>{1, 1, 1}));
    EXPECT_EQ(state(), downloads::State::Paused);
    EXPECT_EQ(Log().back(), "正在暂停全部下载...");

    // The paused download would keep the private aria2 running after the test.
    const pid_t aria2 = PrivateAria2Pid();
    ASSERT_GT(aria2, 0);
    ::kill(aria2, SIGTERM);
    for (int i = 0; i < 400 && Running(aria2); ++i) std::this_thread::sleep_for(25ms);
}

}  // namespace
}  // namespace quillon::frm115u
