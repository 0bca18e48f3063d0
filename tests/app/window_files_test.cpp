// 迅雷下载 beside a file of the user's under the link's name: the user's file, link or
// folder stays as it was, the download is saved as the next free "name (n).ext", and a
// download that fails its SHA-1 check leaves nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/frm115u.h"
#include "controls/ZoreRuduriButton.h"
#include "platform/automation.h"
#include "platform/dialogs.h"
#include "settings/Settings.h"
#include "tests/support/aria2_daemon.h"
#include "tests/support/test_support.h"
#include "tools/stub/api_stub.h"

namespace quillon::frm115u {
namespace {

// The same secret goes to the test aria2c and into the window's settings, so the window's RPC
// calls to that daemon are accepted.
constexpr const char* kSecret = "window-files-secret";
constexpr const char* kSampleSha1 = "17E5873DF6363FCE48F26A779466346CFFD2A6A5";
constexpr const char* kSampleBody = "Quillon sample file: Quillon-sample.zip\n";

// Records each message box's text (caption and icon are dropped) and answers every input box with
// nullopt. Construction makes it the current dialogs and destruction sets them back to nullptr, so
// it must be declared before the window, as it is below, to outlive it.
class NoBoxes final : public Dialogs {
public:
    NoBoxes() { SetCurrentDialogs(this); }
    ~NoBoxes() override { SetCurrentDialogs(nullptr); }
    void MsgBox(std::u16string_view text, std::u16string_view, MsgBoxIcon) override {
        shown.push_back(test::U8(text));
    }
    std::optional<std::u16string> InputBox(std::u16string_view, std::u16string_view,
                                           std::u16string_view) override {
        return std::nullopt;
    }
    std::vector<std::string> shown;
};

// The log's texts without their time of day.
std::vector<std::string> LogTexts(QListWidget* list) {
    // Each log entry starts with a ten-character "hh:mm:ss  " stamp, so substr(10) turns "12:00:01
    // 下载完成：…" into "下载完成：…". Entries of ten characters or fewer are kept whole.
    std::vector<std::string> texts;
    for (int i = 0; i < list->count(); ++i) {
        const std::string entry = list->item(i)->text().toStdString();
        texts.push_back(entry.size() > 10 ? entry.substr(10) : entry);
    }
    return texts;
}

TEST(WindowFiles, TheUsersFileUnderTheLinksNameStaysAsItIs) {
    test::TempDir downloads, state, elsewhere;
    test::Aria2Daemon aria2(downloads.path(), kSecret);
    QUILLON_REQUIRE_ARIA2(aria2.running());
    stub::ApiStub stub;
    test::EnvGuard env;
    test::ClearProxies(env);
    NoBoxes boxes;
    settings::Loaded loaded;
    loaded.settings.aria2Rpc = aria2.url();
    loaded.settings.aria2Secret = kSecret;
    loaded.settings.downloadDir = downloads.path();
    loaded.settings.runtimeDir = state.File("run");
    loaded.settings.stateHome = state.File("state");
    // The window registers its own agent; an earlier test may have left a stand-in.
    automation::UnregisterProgID(u"ThunderAgent.Agent");
    frm115u window(loaded);
    window.show();
    auto* list = window.findChild<QListWidget*>("List1");
    auto* button = window.findChild<ZoreRuduriButton*>("cmdTD1");
    ASSERT_TRUE(list && button);

    // This target lies outside the downloads folder. The "a link" case points at it, and the final
    // check shows that no download wrote through the link.
    test::WriteFile(elsewhere.File("target"), "outside\n");
    const std::string name = "Quillon-sample.zip", renamed = "Quillon-sample (1).zip";
    // Each entry puts something of the user's under the link's name. "equal" has exactly as many
    // bytes as kSampleBody, so file size alone cannot tell it from the download.
    struct Entry {
        const char* what;
        std::function<void(const std::string& path)> make;
    } entries[] = {
        {"shorter", [](const std::string& p) { test::WriteFile(p, "mine\n"); }},
        {"equal",
         [](const std::string& p) { test::WriteFile(p, std::string(strlen(kSampleBody), 'm')); }},
        {"longer", [](const std::string& p) { test::WriteFile(p, std::string(100, 'm')); }},
        {"a link",
         [&](const std::string& p) {
             ASSERT_EQ(::symlink(elsewhere.File("target").c_str(), p.c_str()), 0);
         }},
        {"a folder",
         [](const std::string& p) {
             ASSERT_EQ(::mkdir(p.c_str(), 0755), 0);
             test::WriteFile(p + "/inside", "kept\n");
         }},
    };
    const std::string dir = downloads.path() + "/";
    // All five entries run twice: first with the SHA-1 the sample passes, then with forty '0'
    // characters, which it fails.
    for (const bool rightSha1 : {true, false}) {
        for (const Entry& entry : entries) {
            SCOPED_TRACE(std::string(entry.what) + (rightSha1 ? ", right SHA-1" : ", wrong SHA-1"));
            // The folder is emptied before each case, so the next free name is always " (1)".
            // remove_all deletes a symlink itself, not its target.
            for (const std::string& n : test::Listing(downloads.path()))
                std::filesystem::remove_all(dir + n);
            entry.make(dir + name);
            // lstat does not follow a link, so the link's own inode and mode are recorded. Only a
            // regular file has its content kept for comparison.
            struct stat before {};
            ASSERT_EQ(::lstat((dir + name).c_str(), &before), 0);
            const std::string content = S_ISREG(before.st_mode) ? test::ReadFile(dir + name) : "";

            list->clear();
            window.findChild<QLineEdit*>("Text3_1")->setText(rightSha1 ? kSampleSha1
                                                                       : QString(40, QChar('0')));
            window.findChild<QLineEdit*>("Text3_2")->setText(
                QString("http://127.0.0.1:%1/dl/telecom/%2")
                    .arg(stub.port())
                    .arg(QString::fromStdString(name)));
            // cmdTD1 hands on the link in Text3_2, checked against the SHA-1 in Text3_1.
            QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
            // The log lines and the folder are only final once the window follows no download; the
            // wait is capped at a minute.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !window.FollowingDownloads(); }, 60000));

            struct stat after {};
            ASSERT_EQ(::lstat((dir + name).c_str(), &after), 0);
            // An unchanged inode and mode mean the user's entry was neither replaced nor
            // re-created.
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            if (S_ISREG(before.st_mode)) {
                EXPECT_EQ(test::ReadFile(dir + name), content);
            }
            if (rightSha1) {
                EXPECT_EQ(LogTexts(list), (std::vector<std::string>{"启动迅雷进行下载...",
                                                                    "下载完成：" + dir + renamed +
                                                                        "（SHA-1 校验通过）"}));
                EXPECT_EQ(test::ReadFile(dir + renamed), kSampleBody);
                EXPECT_EQ(test::Listing(downloads.path()),
                          (std::vector<std::string>{renamed, name}));
            } else {
                // A failed check names only the file, not its folder, and the listing shows the
                // renamed download removed.
                EXPECT_EQ(LogTexts(list),
                          (std::vector<std::string>{"启动迅雷进行下载...",
                                                    "下载失败：" + renamed + "：SHA-1 校验不符"}));
                EXPECT_EQ(test::Listing(downloads.path()), std::vector<std::string>{name});
            }
        }
    }
    EXPECT_EQ(test::ReadFile(elsewhere.File("target")), "outside\n");
    // No case, right or wrong SHA-1, may raise a message box.
    EXPECT_TRUE(boxes.shown.empty());
    window.close();
}

}  // namespace
}  // namespace quillon::frm115u
