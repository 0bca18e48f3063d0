// The main window itself, driven as a user drives it against an information API on
// 127.0.0.1: its layout and stored design, the program's start with and without a
// display, start-up failures and bad settings, the monitor button, and closing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <regex>
#include <string>
#include <vector>

#include "app/design.h"
#include "app/frm115u.h"
#include "controls/ZoreRuduriButton.h"
#include "net/msInet.h"
#include "platform/inet.h"
#include "platform/ui.h"
#include "settings/Settings.h"
#include "tests/app/window_fixture.h"
#include "tests/support/test_support.h"

namespace quillon::frm115u {
namespace {

using namespace window_test;
using test::U8;

// Loads the window against the stub and compares it with the stored design: a fixed size, each
// named child's place and text, the starting contents and colours of the boxes, values read from
// the button design, and the tab order.
TEST_F(WindowTest, LayoutTextsAndLoad) {
    EXPECT_EQ(window_->windowTitle().toStdString(), "Corrisk Build 2010.11.07");
    EXPECT_EQ(window_->size(), QSize(777, 314));
    // Equal minimum and maximum sizes keep the user from resizing the window.
    EXPECT_EQ(window_->minimumSize(), window_->maximumSize());

    struct Place {
        const char* name;
        QRect geometry;
        const char* text;
    };
    // QWidget::geometry is relative to each widget's parent, so these rectangles are read in the
    // parent's coordinates. A null text skips the text check, while an empty string requires the
    // box to be empty.
    const Place places[] = {
        {"Label1_0", {128, 12, 129, 17}, "提取码或者完整链接："},
        {"txtCode", {256, 8, 273, 23}, nullptr},
        {"cmdGetURL", {536, 8, 101, 21}, "读取"},
        {"Frame1", {4, 32, 769, 117}, nullptr},
        {"Label1_1", {16, 20, 57, 17}, "文件名："},
        {"Text3_0", {76, 16, 233, 23}, ""},
        {"Label1_2", {404, 20, 57, 17}, "SHA1值："},
        {"Text3_1", {467, 16, 297, 23}, ""},
        {"Label1_3", {4, 44, 69, 17}, "电信链接："},
        {"Text3_2", {76, 40, 505, 23}, ""},
        {"Command3", {584, 41, 46, 21}, "复制"},
        {"cmdTD1", {633, 41, 65, 21}, "迅雷下载"},
        {"btnIED1", {701, 41, 62, 21}, "IE下载"},
        {"Label1_4", {4, 68, 69, 17}, "网通链接："},
        {"Text3_3", {76, 64, 505, 23}, ""},
        {"Command4", {584, 65, 46, 21}, "复制"},
        {"cmdTD2", {633, 65, 65, 21}, "迅雷下载"},
        {"btnIED2", {700, 65, 62, 21}, "IE下载"},
        {"Label1_5", {4, 92, 69, 17}, "备份链接："},
        {"Text3_4", {76, 88, 505, 23}, ""},
        {"Command5", {584, 89, 46, 21}, "复制"},
        {"cmdTD3", {633, 89, 65, 21}, "迅雷下载"},
        {"btnIED3", {700, 89, 62, 21}, "IE下载"},
        {"List1", {4, 152, 769, 130}, nullptr},
        {"btnClosedLCD", {4, 288, 161, 21}, "关闭显示器，休息一下"},
        {"LabelLinkQX", {540, 292, 225, 17}, "进入 Dravonel 论坛软件下载区..."},
    };
    for (const auto& p : places) {
        SCOPED_TRACE(p.name);
        auto* w = window_->findChild<QWidget*>(p.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), p.geometry);
        if (!p.text) continue;
        std::string shown;
        // The shown text is read according to the widget's kind: a button's caption comes from its
        // control as UTF-16 and is converted by U8, and labels and line edits use text(). Any
        // other kind leaves shown empty, so a non-null text given for it would fail.
        if (auto* b = qobject_cast<ZoreRuduriButton*>(w))
            shown = U8(b->Control().Caption());
        else if (auto* l = qobject_cast<QLabel*>(w))
            shown = l->text().toStdString();
        else if (auto* t = qobject_cast<QLineEdit*>(w))
            shown = t->text().toStdString();
        EXPECT_EQ(shown, p.text);
    }

    // The code box starts with a sample link, and its tooltip offers a double-click paste from the
    // clipboard.
    EXPECT_EQ(Box("txtCode")->text().toStdString(), "http://115.com/file/c123456789");
    EXPECT_EQ(Box("txtCode")->toolTip().toStdString(), "双击从剪贴板中复制...");
    // All five result boxes share the same read-only state, tooltip and grey-on-blue palette, so
    // they are checked in one loop.
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(Result(i)->isReadOnly());
        EXPECT_EQ(Result(i)->toolTip().toStdString(), "双击复制到剪贴板...");
        EXPECT_EQ(Result(i)->palette().color(QPalette::Base), QColor(224, 224, 224));
        EXPECT_EQ(Result(i)->palette().color(QPalette::Text), QColor(0, 0, 192));
    }
    EXPECT_EQ(Box("txtCode")->palette().color(QPalette::Base), QColor(255, 255, 192));
    EXPECT_EQ(Link()->toolTip().toStdString(), "点击此处反馈问题...");
    EXPECT_EQ(Link()->palette().color(QPalette::WindowText), QColor(0, 0, 192));
    auto* text1 = window_->findChild<QPlainTextEdit*>("Text1");
    ASSERT_NE(text1, nullptr);
    EXPECT_FALSE(text1->isVisible());
    EXPECT_EQ(List()->count(), 0);  // no log line at start
    EXPECT_TRUE(dialogs_.shown.empty());
    // A nonzero session handle shows that loading opened the Internet session;
    // ClosingClosesTheHandles checks that closing sets it back to 0.
    EXPECT_NE(msInet::hInternetSession, 0u);

    // The buttons come from the stored design data, not from code.
    EXPECT_EQ(Btn("cmdGetURL")->Control().DownColor(), 255u);
    // These colour and style numbers must equal the stored design values exactly; the test
    // compares them without interpreting them.
    EXPECT_EQ(Btn("cmdTD2")->Control().DownColor(), 49152u);
    EXPECT_EQ(Btn("Command4")->Control().DownColor(), 0x00FF0000u);
    EXPECT_EQ(Btn("btnIED3")->Control().OnHover(), 5);
    EXPECT_EQ(Btn("btnIED3")->Control().Alignment(), 2);
    EXPECT_EQ(Btn("btnIED3")->Control().SkinHighlight(), 0x80000014u);

    // Tab order starts at the fetch button and follows the design's places.
    QWidget* w = window_->findChild<QWidget*>("cmdGetURL");
    std::vector<std::string> order;
    // Follows the focus chain for 18 stops from the fetch button. The inner loop skips widgets
    // that take no focus or are hidden, such as Text1, so only real tab stops are recorded.
    for (int i = 0; i < 18; ++i, w = w->nextInFocusChain()) {
        while (w->focusPolicy() == Qt::NoFocus || !w->isVisible()) w = w->nextInFocusChain();
        order.push_back(w->objectName().toStdString());
    }
    const std::vector<std::string> expected = {
        "cmdGetURL", "Command3", "Command4", "Command5", "btnClosedLCD", "Text3_0",
        "Text3_1",   "Text3_2",  "Text3_3",  "Text3_4",  "List1",        "cmdTD1",
        "cmdTD2",    "cmdTD3",   "txtCode",  "btnIED1",  "btnIED2",      "btnIED3"};
    EXPECT_EQ(order, expected);
}

// Each button name maps to its own property bag. The default passed to ReadProperty fixes the
// variant alternative that std::get then extracts, and a mismatch would throw
// std::bad_variant_access.
TEST(DesignData, HoldsTheElevenButtonsStoredValues) {
    const auto bags = design::LoadButtonDesign();
    ASSERT_EQ(bags.size(), 11u);
    const PropertyBag& fetch = bags.at(u"cmdGetURL");
    EXPECT_EQ(std::get<std::u16string>(fetch.ReadProperty(u"Caption", std::u16string())), u"读取");
    EXPECT_EQ(std::get<std::int32_t>(fetch.ReadProperty(u"ForeColor", 0)),
              static_cast<std::int32_t>(0x80000012u));
    const auto font = std::get<FontRef>(fetch.ReadProperty(u"Font", FontRef()));
    ASSERT_TRUE(font);
    EXPECT_EQ(*font, (StdFont{u"Tahoma", 9}));
    // Bags hold only the keys that were stored: Command3 has neither DownColor nor Enabled.
    EXPECT_FALSE(bags.at(u"Command3").Contains(u"DownColor"));
    EXPECT_FALSE(bags.at(u"Command3").Contains(u"Enabled"));
}

// Runs the built program through env with both display variables removed; --version and --help
// must still exit 0 and write their answers to standard output.
TEST(Program, AnswersVersionAndHelpWithoutADisplay) {
    const auto version = test::RunProgram(
        {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", QUILLON_APP, "--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex(R"(quillon \d+\.\d+\.\d+\n)")))
        << version.out;
    const auto help = test::RunProgram(
        {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", QUILLON_APP, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("usage: quillon", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("~/.config/quillon/quillon.conf"), std::string::npos) << help.out;
}

// Covers two starts without a usable display: one with no display variables at all, and one with
// DISPLAY set to :9876 and no platform override. Each must exit 1 with a "quillon: " message that
// points to quillon-cli lookup.
TEST(Program, WithoutADisplaySaysSoInsteadOfCrashing) {
    const std::vector<std::string> cases[] = {
        {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
         QUILLON_APP},
        {"/usr/bin/env", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", "DISPLAY=:9876",
         QUILLON_APP},
    };
    for (const auto& argv : cases) {
        const auto r = test::RunProgram(argv);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(r.err.rfind("quillon: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("quillon-cli lookup"), std::string::npos) << r.err;
    }
}

// Opens the window with a callable that returns a zero handle. The load then shows exactly one
// failure box with no icon, and the window still appears.
TEST_F(WindowTest, SessionFailureAtLoadShowsOneMessageAndTheWindowOpens) {
    Open(stub_.port(), [] { return std::uint32_t{0}; });
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0],
              (ShownBox{"初始化失败，程序可能无法正常工作！", "Quillon", MsgBoxIcon::None}));
    EXPECT_TRUE(window_->isVisible());
    // Each lookup then gets an empty reply and says why.
    Lookup("c123456789");
    // Without a session, a lookup still logs its two starting lines and then the reason it failed.
    // The boxes stay empty and the fetch button is usable again.
    EXPECT_EQ(Log(), (std::vector<std::string>{"尝试提取码：c123456789", "开始解析...",
                                               "读取失败：no reply: no Internet session"}));
    EXPECT_EQ(Results(), std::vector<std::string>(5));
    EXPECT_TRUE(Btn("cmdGetURL")->Control().Enabled());
}

// Settings that cannot be used: one box at start lists them all with the warnings, and
// the window goes on with the defaults in their place.
TEST_F(WindowTest, BadSettingsShowOneBoxAtStartAndTheWindowStillWorks) {
    test::TempDir config;
    // The config directory is created inside a temporary directory. Mode 0644 makes the file
    // readable by group and others, which produces the credential warning.
    ASSERT_EQ(::mkdir(config.File("quillon").c_str(), 0700), 0);
    const std::string file = config.File("quillon/quillon.conf");
    test::WriteFile(file, "timeout_ms = soon\napi_port = 99999\nforum = x\ncredential = c\n");
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    // HOME and XDG_CONFIG_HOME both point at the temporary directory so that quillon/quillon.conf
    // is found there. QUILLON_DEADLINE_MS of 0 is the out-of-range environment value.
    loaded_ = settings::Load({{"HOME", config.path()},
                              {"XDG_CONFIG_HOME", config.path()},
                              {"QUILLON_API_HOST", "127.0.0.1"},
                              {"QUILLON_DEADLINE_MS", "0"}});
    // Drops any boxes recorded before this Open, so only those from this start are compared.
    dialogs_.shown.clear();
    Open(stub_.port());
    // One Warning box lists the file's errors by line, then the environment error, then each
    // warning prefixed with 警告.
    EXPECT_EQ(dialogs_.shown,
              (std::vector<ShownBox>{
                  {"以下设置无法使用，各自保留默认值（或设置文件中的值）：\n" + file +
                       ":1: timeout_ms: \"soon\" is not a number of milliseconds\n" + file +
                       ":2: api_port: \"99999\" is not a port (1-65535)\n"
                       "QUILLON_DEADLINE_MS: \"0\" is out of range (1-4294967295 milliseconds)\n"
                       "警告：" +
                       file +
                       ":3: unknown setting \"forum\", ignored; did you mean forum_url?\n"
                       "警告：" +
                       file +
                       ": holds a secret (credential) that group or others can read; "
                       "chmod 600 " +
                       file,
                   "Quillon", MsgBoxIcon::Warning}}));

    // Despite the rejected values, a lookup fills the boxes with the stub's sample file name. The
    // box count staying at 1 shows that the warnings do not repeat.
    Lookup("c123456789");
    EXPECT_EQ(Results()[0], "Quillon-sample.zip");
    EXPECT_EQ(dialogs_.shown.size(), 1u);  // shown at start only
}

TEST_F(WindowTest, MonitorPowerOffMinimisesAndLogs) {
    Click("btnClosedLCD");
    EXPECT_TRUE(window_->windowState() & Qt::WindowMinimized);
    // The expected log depends on whether monitor power control was built in; minimising happens
    // either way.
    if (ui::MonitorPowerBuilt())
        EXPECT_EQ(Log(), (std::vector<std::string>{"关闭显示器休息..."}));
    else  // a build without X11 says that the display stayed on
        EXPECT_EQ(Log(), (std::vector<std::string>{"关闭显示器休息...",
                                                   "无法关闭显示器：此版本编译时未带 X11 支持"}));
}

TEST_F(WindowTest, ClosingClosesTheHandles) {
    const auto session = msInet::hInternetSession;
    ASSERT_NE(session, 0u);
    // Closing the window, before it is destroyed, is what releases the session and resets the
    // handle to 0.
    window_->close();
    EXPECT_EQ(msInet::hInternetSession, 0u);
    // A false return confirms that the old handle was already closed and cannot be closed twice.
    EXPECT_FALSE(InternetCloseHandle(session));  // already closed
    window_.reset();
}

}  // namespace
}  // namespace quillon::frm115u
