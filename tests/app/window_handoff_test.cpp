// The main window's hand-offs: the clipboard (paste into the code box, copy from the
// result boxes and the copy buttons), Thunder's automation object, the browser, the
// forum link, and 迅雷下载 through the default agent to a test aria2c.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/frm115u.h"
#include "platform/automation.h"
#include "platform/dialogs.h"
#include "settings/Settings.h"
#include "tests/app/window_fixture.h"
#include "tests/support/aria2_daemon.h"
#include "tests/support/browser_opener.h"
#include "tests/support/test_support.h"

namespace quillon::frm115u {
namespace {

using namespace window_test;

// A Thunder stand-in that records every call on every object it makes.
struct ThunderLog {
    struct Call {
        int object;
        std::string method;
        std::vector<automation::Variant::Kind> kinds;
        std::vector<std::string> texts;
        std::vector<int> numbers;
    };
    std::vector<Call> calls;
    int objects = 0;
};

class RecordingThunder final : public automation::AutomationObject {
public:
    RecordingThunder(ThunderLog& log) : log_(log), id_(++log.objects) {}
    automation::Variant Call(std::u16string_view method,
                             std::vector<automation::Variant> args) override {
        ThunderLog::Call c{id_, test::U8(method), {}, {}, {}};
        for (const auto& a : args) {
            c.kinds.push_back(a.kind());
            if (a.IsText())
                c.texts.push_back(test::U8(a.AsText()));
            else if (a.kind() == automation::Variant::Kind::Int16)
                c.numbers.push_back(a.AsInt16());
        }
        log_.calls.push_back(std::move(c));
        return {};
    }

private:
    ThunderLog& log_;
    int id_;
};

// A browser opener script that records each address it is given.
class RecordingBrowser {
public:
    RecordingBrowser() {
        test::WriteFile(dir_.File("opener"),
                        "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + dir_.File("log") + "'\n");
        chmod(dir_.File("opener").c_str(), 0755);
    }
    // The addresses once count of them arrived (or after ten seconds).
    std::vector<std::string> WaitFor(std::size_t count) const {
        std::vector<std::string> lines;
        for (int i = 0; i < 1000; ++i) {
            lines.clear();
            if (access(dir_.File("log").c_str(), F_OK) == 0) {
                std::string all = test::ReadFile(dir_.File("log")), line;
                for (char ch : all) {
                    if (ch == '\n') {
                        lines.push_back(line);
                        line.clear();
                    } else {
                        line += ch;
                    }
                }
            }
            if (lines.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return lines;
    }

private:
    test::TempDir dir_;
    test::ScopedBrowserOpener opener_{dir_.File("opener")};
};

TEST_F(WindowTest, ClipboardCommands) {
    QClipboard* clipboard = QGuiApplication::clipboard();

    // Paste into the input box, trimmed; spaces only or no text change nothing.
    clipboard->setText(QStringLiteral("  c123456789 "));
    DoubleClick(Box("txtCode"));
    EXPECT_EQ(Box("txtCode")->text().toStdString(), "c123456789");
    clipboard->setText(QStringLiteral("   "));
    DoubleClick(Box("txtCode"));
    EXPECT_EQ(Box("txtCode")->text().toStdString(), "c123456789");
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    clipboard->setImage(picture);
    DoubleClick(Box("txtCode"));
    EXPECT_EQ(Box("txtCode")->text().toStdString(), "c123456789");
    clipboard->clear();
    DoubleClick(Box("txtCode"));
    EXPECT_EQ(Box("txtCode")->text().toStdString(), "c123456789");
    EXPECT_EQ(List()->count(), 0);
    EXPECT_TRUE(dialogs_.shown.empty());

    // Copy a result box: not trimmed, confirmed by a box; an empty box does nothing.
    clipboard->setText(QStringLiteral("before"));
    DoubleClick(Result(0));
    EXPECT_TRUE(dialogs_.shown.empty());
    EXPECT_EQ(clipboard->text().toStdString(), "before");
    Result(0)->setText(QStringLiteral(" 测试 file.zip "));
    DoubleClick(Result(0));
    EXPECT_EQ(clipboard->text().toStdString(), " 测试 file.zip ");
    EXPECT_EQ(
        dialogs_.shown,
        (std::vector<ShownBox>{{"内容已复制到系统剪贴板！", "提示", MsgBoxIcon::Information}}));
    EXPECT_EQ(List()->count(), 0);

    // The copy buttons: nothing for an empty box, else the link and a log line.
    dialogs_.shown.clear();
    Click("Command4");
    EXPECT_EQ(List()->count(), 0);
    EXPECT_EQ(clipboard->text().toStdString(), " 测试 file.zip ");
    const struct {
        const char* button;
        int box;
        const char* line;
    } copies[] = {{"Command3", 2, "电信链接地址已经复制到剪贴板..."},
                  {"Command4", 3, "网通链接地址已经复制到剪贴板..."},
                  {"Command5", 4, "备份链接地址已经复制到剪贴板..."}};
    for (const auto& c : copies) {
        SCOPED_TRACE(c.button);
        const QString link = QStringLiteral(" http://h/%1 ").arg(c.box);
        Result(c.box)->setText(link);
        Click(c.button);
        EXPECT_EQ(clipboard->text(), link);
        EXPECT_EQ(Log().back(), c.line);
    }
    EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(WindowTest, ThunderButtons) {
    ThunderLog thunder;
    automation::ScopedProgID progId(
        u"ThunderAgent.Agent", [&thunder] { return std::make_shared<RecordingThunder>(thunder); });
    // Empty or all-space boxes: nothing at all.
    Result(3)->setText(QStringLiteral("   "));
    Click("cmdTD1");
    Click("cmdTD2");
    EXPECT_EQ(List()->count(), 0);
    EXPECT_EQ(thunder.objects, 0);

    const struct {
        const char* button;
        int box;
        const char* comment;
    } rows[] = {{"cmdTD1", 2, "电信站点"}, {"cmdTD2", 3, "网通站点"}, {"cmdTD3", 4, "备份站点"}};
    using K = automation::Variant::Kind;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.button);
        thunder = ThunderLog{};
        const std::string link = " http://h/" + std::to_string(row.box) + " ";
        Result(row.box)->setText(QString::fromStdString(link));
        Click(row.button);
        Click(row.button);
        EXPECT_EQ(Log().back(), "启动迅雷进行下载...");
        ASSERT_EQ(thunder.calls.size(), 4u);
        EXPECT_EQ(thunder.objects, 2);  // a new object for each click
        for (int i = 0; i < 2; ++i) {
            const auto& add = thunder.calls[2 * i];
            const auto& commit = thunder.calls[2 * i + 1];
            EXPECT_EQ(add.object, i + 1);
            EXPECT_EQ(add.method, "AddTask");
            EXPECT_EQ(add.kinds, (std::vector<K>{K::TextRef, K::TextRef, K::TextRef, K::TextRef,
                                                 K::TextRef, K::Int16, K::Int16, K::Int16}));
            EXPECT_EQ(add.texts, (std::vector<std::string>{link, "", "", row.comment, ""}));
            EXPECT_EQ(add.numbers, (std::vector<int>{-1, 0, -1}));
            EXPECT_EQ(commit.object, i + 1);
            EXPECT_EQ(commit.method, "CommitTasks2");
            EXPECT_EQ(commit.numbers, (std::vector<int>{1}));
        }
    }
    EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(WindowTest, ThunderAbsentLogsOnlyItsLine) {
    automation::UnregisterProgID(u"ThunderAgent.Agent");
    Result(2)->setText(QStringLiteral("http://h/x"));
    Click("cmdTD1");
    EXPECT_EQ(Log(), (std::vector<std::string>{"启动迅雷进行下载..."}));
    EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(WindowTest, BrowserButtons) {
    RecordingBrowser browser;
    Click("btnIED1");  // empty box
    EXPECT_EQ(List()->count(), 0);
    Result(2)->setText(QStringLiteral(" http://h/a b "));
    Result(3)->setText(QStringLiteral("http://h/网通"));
    Result(4)->setText(QStringLiteral("http://h/backup;$(id)"));
    Click("btnIED1");
    Click("btnIED2");
    Click("btnIED3");
    // The openers run side by side, so they may write in any order.
    auto opened = browser.WaitFor(3);
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, (std::vector<std::string>{" http://h/a b ", "http://h/backup;$(id)",
                                                "http://h/网通"}));
    EXPECT_EQ(Log(), std::vector<std::string>(3, "调用IE进行下载..."));
    EXPECT_TRUE(dialogs_.shown.empty());

    // No browser to start: a clear message, no crash.
    test::ScopedBrowserOpener missing("/nonexistent/quillon-browser");
    Click("btnIED1");
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].caption, "IE下载");
    EXPECT_EQ(dialogs_.shown[0].text.rfind("无法调用浏览器下载：", 0), 0u);
}

// A link that is not a download address starts neither the browser nor Thunder: a
// box says so and nothing is logged. The valid link beside them still goes through.
TEST_F(WindowTest, LinksThatAreNotDownloadAddressesAreRefused) {
    RecordingBrowser browser;
    ThunderLog thunder;
    automation::ScopedProgID progId(
        u"ThunderAgent.Agent", [&thunder] { return std::make_shared<RecordingThunder>(thunder); });
    Result(2)->setText(QStringLiteral("javascript:alert(1)"));
    Result(3)->setText(QStringLiteral(" file:///etc/passwd"));
    Result(4)->setText(QStringLiteral("http://h/ok"));
    {
        // An attempt to start this opener would fail and show a box of its own.
        test::ScopedBrowserOpener missing("/nonexistent/quillon-browser");
        Click("btnIED1");
        Click("cmdTD1");
        Click("btnIED2");
        Click("cmdTD2");
    }
    const std::string refused = "不是下载地址（只接受 http、https、ftp 链接）：";
    EXPECT_EQ(dialogs_.shown,
              (std::vector<ShownBox>{
                  {refused + "javascript:alert(1)", "IE下载", MsgBoxIcon::Warning},
                  {refused + "javascript:alert(1)", "迅雷下载", MsgBoxIcon::Warning},
                  {refused + " file:///etc/passwd", "IE下载", MsgBoxIcon::Warning},
                  {refused + " file:///etc/passwd", "迅雷下载", MsgBoxIcon::Warning}}));
    EXPECT_EQ(List()->count(), 0);
    EXPECT_EQ(thunder.objects, 0);
    window_->AddThunderTask(u"/etc/passwd", u"", u"", u"", u"", -1, 0, -1);
    EXPECT_EQ(thunder.objects, 0);

    Click("btnIED3");
    Click("cmdTD3");
    EXPECT_EQ(browser.WaitFor(1), (std::vector<std::string>{"http://h/ok"}));
    EXPECT_EQ(thunder.objects, 1);
    EXPECT_EQ(Log(), (std::vector<std::string>{"调用IE进行下载...", "启动迅雷进行下载..."}));
    EXPECT_EQ(dialogs_.shown.size(), 4u);
}

TEST_F(WindowTest, ForumLinkOpensABrowserWindowEachClickAndChangesColour) {
    RecordingBrowser browser;
    loaded_.settings.forumUrl = "http://forum.example/thread?id=1";
    Open(stub_.port());
    QLabel* link = Link();
    QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
    QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
    EXPECT_EQ(Log(), std::vector<std::string>(2, "访问Dravonel论坛..."));
    EXPECT_EQ(browser.WaitFor(2), std::vector<std::string>(2, "http://forum.example/thread?id=1"));

    auto move = [](QWidget* w, QPoint at) {
        QMouseEvent e(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    };
    auto colour = [link] { return link->palette().color(QPalette::WindowText); };
    move(link, {5, 5});
    EXPECT_EQ(colour(), QColor(255, 0, 0));
    move(window_->findChild<QWidget*>("List1"), {5, 5});  // over another control: stays red
    EXPECT_EQ(colour(), QColor(255, 0, 0));
    move(window_.get(), {300, 300});  // the bare window below the log
    EXPECT_EQ(colour(), QColor(0, 0, 255));
    move(link, {5, 5});
    EXPECT_EQ(colour(), QColor(255, 0, 0));
}

// 迅雷下载 hands the link to aria2 through the default "ThunderAgent.Agent"; here a
// test aria2c, downloading into a folder of the test's.
class WindowDownloadTest : public WindowTest {
protected:
    static constexpr const char* kSecret = "window-test-secret";

    WindowDownloadTest() {
        settings::Settings& s = loaded_.settings;
        s.aria2Rpc = aria2_.url();
        s.aria2Secret = kSecret;
        s.downloadDir = downloads_.path();
        // No private aria2 of an earlier run is found, and none is started.
        s.runtimeDir = downloads_.File(".run");
        s.stateHome = downloads_.File(".state");
        const char* path = std::getenv("PATH");
        s.path = path ? path : "";
    }

    // Clicks the button and waits (a minute at most) until the window follows nothing.
    void DownloadWith(const char* button) {
        Click(button);
        EXPECT_TRUE(QTest::qWaitFor([this] { return !window_->FollowingDownloads(); }, 60000));
    }

    test::TempDir downloads_;
    test::Aria2Daemon aria2_{downloads_.path(), kSecret};
};

TEST_F(WindowDownloadTest, ThunderButtonDownloadsWithAria2AndLogsTheEnd) {
    QUILLON_REQUIRE_ARIA2(aria2_.running());
    Lookup("c123456789");
    const std::string sampleSha1 = Result(1)->text().toStdString();
    ASSERT_EQ(sampleSha1, "17E5873DF6363FCE48F26A779466346CFFD2A6A5");
    struct Case {
        const char* button;
        std::string sha1Box;
        const char* file;  // in the download folder, as aria2 names it
        std::string line;
    };
    const std::string dir = downloads_.path() + "/";
    const Case cases[] = {
        {"cmdTD1", sampleSha1, "Quillon-sample.zip",
         "下载完成：" + dir + "Quillon-sample.zip（SHA-1 校验通过）"},
        // The same file again, from another site or without its SHA-1: it is there already.
        {"cmdTD2", "", "Quillon-sample.zip",
         "下载完成：" + dir + "Quillon-sample.zip（SHA-1 校验通过）"},
        {"cmdTD3", "not a sha-1", "Quillon-sample.zip",
         "下载完成：" + dir + "Quillon-sample.zip（SHA-1 校验通过）"},
        // Another SHA-1 is another file: the name is taken by then, so the next free
        // "name (n).ext", removed when it fails its check.
        {"cmdTD1", std::string(40, '0'), nullptr,
         "下载失败：Quillon-sample (1).zip：SHA-1 校验不符"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        List()->clear();
        Result(1)->setText(QString::fromStdString(c.sha1Box));
        DownloadWith(c.button);
        EXPECT_EQ(Log(), (std::vector<std::string>{"启动迅雷进行下载...", c.line}));
        if (c.file) {
            EXPECT_EQ(test::ReadFile(dir + c.file), "Quillon sample file: Quillon-sample.zip\n");
        }
    }
    EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(WindowDownloadTest, WithoutAria2OneLineSaysHowToGetOne) {
    test::TempDir emptyPath;
    loaded_.settings.path = emptyPath.path();  // no aria2c to start
    loaded_.settings.aria2Rpc =
        "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/jsonrpc";
    Open(stub_.port());
    Result(2)->setText(
        QString("http://127.0.0.1:%1/dl/telecom/Quillon-sample.zip").arg(stub_.port()));
    DownloadWith("cmdTD1");
    EXPECT_EQ(Log(),
              (std::vector<std::string>{"启动迅雷进行下载...",
                                        "未找到下载工具：请安装 aria2（sudo apt install aria2）"}));
    EXPECT_TRUE(dialogs_.shown.empty());
    EXPECT_TRUE(window_->isVisible());
}

}  // namespace
}  // namespace quillon::frm115u
