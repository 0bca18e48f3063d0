// The main window driven as a user drives it: clicks on its buttons, double-clicks
// on its boxes, against an information API on 127.0.0.1; message boxes are answered
// through the dialog seam.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <regex>
#include <thread>

#include "app/design.h"
#include "app/frm115u.h"
#include "controls/ZoreRuduriButton.h"
#include "json/JSON.h"
#include "net/msInet.h"
#include "platform/automation.h"
#include "platform/dialogs.h"
#include "platform/inet.h"
#include "platform/ui.h"
#include "settings/Settings.h"
#include "tests/app/reply_shapes.h"
#include "tests/support/aria2_daemon.h"
#include "tests/support/browser_opener.h"
#include "tests/support/http_server.h"
#include "tests/support/test_support.h"
#include "tests/support/tls_server.h"
#include "tools/stub/api_stub.h"

namespace quillon::frm115u {
namespace {

using test::U;
using test::U8;

struct ShownBox {
    std::string text, caption;
    MsgBoxIcon icon;
    bool operator==(const ShownBox&) const = default;
};
void PrintTo(const ShownBox& b, std::ostream* os) {
    *os << "{\"" << b.text << "\", \"" << b.caption << "\", icon " << static_cast<int>(b.icon)
        << "}";
}

class RecordingDialogs final : public Dialogs {
public:
    RecordingDialogs() { SetCurrentDialogs(this); }
    ~RecordingDialogs() override { SetCurrentDialogs(nullptr); }
    void MsgBox(std::u16string_view text, std::u16string_view caption, MsgBoxIcon icon) override {
        shown.push_back({U8(text), U8(caption), icon});
    }
    std::optional<std::u16string> InputBox(std::u16string_view, std::u16string_view,
                                           std::u16string_view) override {
        return std::nullopt;
    }
    std::vector<ShownBox> shown;
};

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
        ThunderLog::Call c{id_, U8(method), {}, {}, {}};
        for (const auto& a : args) {
            c.kinds.push_back(a.kind());
            if (a.IsText())
                c.texts.push_back(U8(a.AsText()));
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

// Replies of the API for codes the stub has no sample for.
std::string ExtraReply(const std::string& code) {
    if (code == "syntax0001") return R"({"State":true,"FileName":"x" "Sha1":})";
    if (code == "list000001") return R"([{"State":true}])";
    if (code == "nostate001") return R"({"Message":"no state"})";
    if (code == test::kFullReply.code) return test::kFullReply.reply;
    for (const auto& shape : test::kReplyShapes)
        if (code == shape.code) return shape.reply;
    return {};
}

std::string CodeOf(const std::string& requestLine) {
    const std::string key = "pickcode=";
    auto at = requestLine.find(key);
    if (at == std::string::npos) return {};
    at += key.size();
    return requestLine.substr(at, requestLine.find('&', at) - at);
}

class WindowTest : public ::testing::Test {
protected:
    WindowTest()
        : extra_([](const test::HttpRequestSeen& r, int) {
              const std::string reply = ExtraReply(CodeOf(r.requestLine));
              return test::HttpReply{test::HttpResponse(reply.empty() ? 404 : 200, reply,
                                                        "Content-Type: application/json\r\n"),
                                     false, false};
          }) {
        loaded_.settings.apiHost = "127.0.0.1";
        loaded_.settings.timeoutMs = 10000;
        test::ClearProxies(env_);
    }

    void SetUp() override { Open(stub_.port()); }
    void TearDown() override {
        if (window_) window_->close();
        window_.reset();
    }

    void Open(std::uint16_t port, std::function<std::uint32_t()> openSession = nullptr) {
        if (window_) window_->close();
        window_.reset();
        loaded_.settings.apiPort = port;
        window_ = std::make_unique<frm115u>(loaded_, nullptr, std::move(openSession));
        window_->show();
    }

    ZoreRuduriButton* Btn(const char* name) const {
        auto* b = window_->findChild<ZoreRuduriButton*>(name);
        EXPECT_NE(b, nullptr) << name;
        return b;
    }
    QLineEdit* Box(const char* name) const {
        auto* t = window_->findChild<QLineEdit*>(name);
        EXPECT_NE(t, nullptr) << name;
        return t;
    }
    QLineEdit* Result(int i) const { return Box(("Text3_" + std::to_string(i)).c_str()); }
    QListWidget* List() const { return window_->findChild<QListWidget*>("List1"); }
    QLabel* Link() const { return window_->findChild<QLabel*>("LabelLinkQX"); }

    void Click(const char* name) {
        auto* b = Btn(name);
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    }
    void DoubleClick(QWidget* w) { QTest::mouseDClick(w, Qt::LeftButton, {}, w->rect().center()); }
    void Lookup(const std::string& input) {
        Box("txtCode")->setText(QString::fromStdString(input));
        Click("cmdGetURL");
    }
    std::vector<std::string> Results() const {
        std::vector<std::string> r;
        for (int i = 0; i < 5; ++i) r.push_back(Result(i)->text().toStdString());
        return r;
    }
    // The log's texts without their time of day (whose form is checked on the way).
    std::vector<std::string> Log() const {
        static const std::regex line(R"(^\d\d:\d\d:\d\d  ([\s\S]*)$)");
        std::vector<std::string> texts;
        for (int i = 0; i < List()->count(); ++i) {
            const std::string entry = List()->item(i)->text().toStdString();
            std::smatch m;
            EXPECT_TRUE(std::regex_match(entry, m, line)) << entry;
            texts.push_back(m.size() > 1 ? m[1].str() : entry);
        }
        return texts;
    }

    RecordingDialogs dialogs_;
    test::EnvGuard env_;
    settings::Loaded loaded_;  // the settings each Open gives the window
    stub::ApiStub stub_;
    test::HttpServer extra_;
    std::unique_ptr<frm115u> window_;
};

TEST_F(WindowTest, LayoutTextsAndLoad) {
    EXPECT_EQ(window_->windowTitle().toStdString(), "Corrisk Build 2010.11.07");
    EXPECT_EQ(window_->size(), QSize(777, 314));
    EXPECT_EQ(window_->minimumSize(), window_->maximumSize());

    struct Place {
        const char* name;
        QRect geometry;
        const char* text;
    };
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
        if (auto* b = qobject_cast<ZoreRuduriButton*>(w))
            shown = U8(b->Control().Caption());
        else if (auto* l = qobject_cast<QLabel*>(w))
            shown = l->text().toStdString();
        else if (auto* t = qobject_cast<QLineEdit*>(w))
            shown = t->text().toStdString();
        EXPECT_EQ(shown, p.text);
    }

    EXPECT_EQ(Box("txtCode")->text().toStdString(), "http://115.com/file/c123456789");
    EXPECT_EQ(Box("txtCode")->toolTip().toStdString(), "双击从剪贴板中复制...");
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
    EXPECT_NE(msInet::hInternetSession, 0u);

    // The buttons come from the stored design data, not from code.
    EXPECT_EQ(Btn("cmdGetURL")->Control().DownColor(), 255u);
    EXPECT_EQ(Btn("cmdTD2")->Control().DownColor(), 49152u);
    EXPECT_EQ(Btn("Command4")->Control().DownColor(), 0x00FF0000u);
    EXPECT_EQ(Btn("btnIED3")->Control().OnHover(), 5);
    EXPECT_EQ(Btn("btnIED3")->Control().Alignment(), 2);
    EXPECT_EQ(Btn("btnIED3")->Control().SkinHighlight(), 0x80000014u);

    // Tab order starts at the fetch button and follows the design's places.
    QWidget* w = window_->findChild<QWidget*>("cmdGetURL");
    std::vector<std::string> order;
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
    EXPECT_FALSE(bags.at(u"Command3").Contains(u"DownColor"));
    EXPECT_FALSE(bags.at(u"Command3").Contains(u"Enabled"));
}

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

TEST_F(WindowTest, SessionFailureAtLoadShowsOneMessageAndTheWindowOpens) {
    Open(stub_.port(), [] { return std::uint32_t{0}; });
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0],
              (ShownBox{"初始化失败，程序可能无法正常工作！", "Quillon", MsgBoxIcon::None}));
    EXPECT_TRUE(window_->isVisible());
    // Each lookup then gets an empty reply and says why.
    Lookup("c123456789");
    EXPECT_EQ(Log(), (std::vector<std::string>{"尝试提取码：c123456789", "开始解析...",
                                               "读取失败：no reply: no Internet session"}));
    EXPECT_EQ(Results(), std::vector<std::string>(5));
    EXPECT_TRUE(Btn("cmdGetURL")->Control().Enabled());
}

TEST_F(WindowTest, LookupFillsTheBoxesAndLogsEachStep) {
    Lookup("  http://115.com/file/c123456789  ");
    const auto r = Results();
    EXPECT_EQ(r[0], "Quillon-sample.zip");
    EXPECT_EQ(r[1].size(), 40u);
    const std::string base = "http://127.0.0.1:" + std::to_string(stub_.port()) + "/dl/";
    EXPECT_EQ(r[2], base + "telecom/Quillon-sample.zip");
    EXPECT_EQ(r[3], base + "netcom/Quillon-sample.zip");
    EXPECT_EQ(r[4], base + "backup/Quillon-sample.zip");
    EXPECT_EQ(Log(), (std::vector<std::string>{"尝试提取码：c123456789", "开始解析...",
                                               "取得文件名：Quillon-sample.zip",
                                               "取得SHA-1值：" + r[1], "取得电信链接：" + r[2],
                                               "取得网通链接：" + r[3], "取得备份链接：" + r[4]}));
    EXPECT_EQ(Box("txtCode")->text().toStdString(), "  http://115.com/file/c123456789  ");
    EXPECT_TRUE(dialogs_.shown.empty());
    EXPECT_TRUE(Btn("cmdGetURL")->Control().Enabled());
    EXPECT_GT(window_->ListExtent(), 0);

    // Chinese file names arrive through \u escapes.
    Lookup("z555000111");
    EXPECT_EQ(Results()[0], "测试文件.rar");

    // A reply with one element empties the netcom and backup boxes: no earlier file's
    // link is shown as this file's.
    Lookup("f987654321");
    const auto after = Results();
    EXPECT_EQ(after[0], "short-list.txt");
    EXPECT_EQ(after[2], base + "telecom/short-list.txt");
    EXPECT_EQ(after[3], "");
    EXPECT_EQ(after[4], "");
    EXPECT_EQ(Log().back(), "取得备份链接：无");
}

// The request runs on a worker; its certificate box, shown with the real Qt dialogs,
// reaches the window, and the lookup then ends with the empty reply. The untrusted
// certificate is met as the request's https proxy (a redirect to https is refused
// before it connects); behind it the stub would have answered the code in full.
TEST_F(WindowTest, TheCertificateBoxOfTheRequestIsShown) {
    test::TempDir dir;
    test::UntrustedTlsServer tls(dir);
    if (!tls.running()) GTEST_SKIP() << "openssl s_server did not start";
    env_.Set("http_proxy", "https://127.0.0.1:" + std::to_string(tls.port()));
    Open(stub_.port());

    struct Seen {
        std::string title, text;
        QMessageBox::Icon icon;
    };
    std::vector<Seen> seen;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen.push_back(
                {box->windowTitle().toStdString(), box->text().toStdString(), box->icon()});
            box->button(QMessageBox::Ok)->click();
        } else {
            modal->close();
        }
    });
    answer.start(10);
    ui::QtDialogs qtDialogs;
    SetCurrentDialogs(&qtDialogs);
    Lookup("c123456789");
    SetCurrentDialogs(&dialogs_);

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, "Quillon");
    EXPECT_EQ(seen[0].text, "验证出错！");
    EXPECT_EQ(seen[0].icon, QMessageBox::NoIcon);
    ASSERT_EQ(Log().size(), 3u);
    EXPECT_EQ((std::vector<std::string>{Log()[0], Log()[1]}),
              (std::vector<std::string>{"尝试提取码：c123456789", "开始解析..."}));
    EXPECT_EQ(Log()[2].rfind("读取失败：no reply: certificate refused", 0), 0u) << Log()[2];
    EXPECT_EQ(Results(), std::vector<std::string>(5));
    EXPECT_TRUE(Btn("cmdGetURL")->Control().Enabled());
    EXPECT_FALSE(window_->LookupRunning());
}

TEST_F(WindowTest, FailureRows) {
    const std::string extra = std::to_string(extra_.port());
    const std::string closedPort = [] {
        test::HttpServer s([](const test::HttpRequestSeen&, int) { return test::HttpReply{}; });
        return std::to_string(s.port());
    }();
    struct Row {
        const char* input;
        const std::string* port;  // nullptr: the stub
        std::vector<std::string> logAfterStart;
        std::vector<ShownBox> boxes;
    };
    const std::string refusedText = "出错信息：";
    const Row rows[] = {
        {"h000000000", nullptr, {}, {}},      // an HTML page: not JSON
        {"c123456789", &closedPort, {}, {}},  // nothing listens
        {"syntax0001", &extra, {"解析JSON数据出错..."}, {}},
        {"list000001", &extra, {"解析地址失败，可能是由于提取码错误或者未接入互联网..."}, {}},
        {"nostate001",
         &extra,
         {"解析地址失败，可能是由于提取码错误或者未接入互联网..."},
         {{"出错信息：no state", "错误", MsgBoxIcon::Information}}},
        {"x111111111", nullptr, {"解析地址失败，可能是由于提取码错误或者未接入互联网..."}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        Open(row.port ? static_cast<std::uint16_t>(std::stoi(*row.port)) : stub_.port());
        // Boxes from an earlier lookup are emptied as the request goes out.
        for (int i = 0; i < 5; ++i) Result(i)->setText(QStringLiteral("keep%1").arg(i));
        dialogs_.shown.clear();
        Lookup(row.input);
        std::vector<std::string> want = {std::string("尝试提取码：") + row.input, "开始解析..."};
        want.insert(want.end(), row.logAfterStart.begin(), row.logAfterStart.end());
        // Then the line that says why (window_lookup_test checks its words).
        std::vector<std::string> log = Log();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().rfind("读取失败：", 0), 0u) << log.back();
        log.pop_back();
        EXPECT_EQ(log, want);
        EXPECT_EQ(Results(), std::vector<std::string>(5));
        EXPECT_TRUE(Btn("cmdGetURL")->Control().Enabled());
        if (std::string(row.input) == "syntax0001") {
            ASSERT_EQ(dialogs_.shown.size(), 1u);
            EXPECT_EQ(dialogs_.shown[0].caption, "解析出错");
            JSON::ParseJson(U(ExtraReply(row.input)));
            EXPECT_EQ(dialogs_.shown[0].text, U8(JSON::ParseErrorText()));
            EXPECT_FALSE(dialogs_.shown[0].text.empty());
        } else if (std::string(row.input) == "x111111111") {
            ASSERT_EQ(dialogs_.shown.size(), 1u);
            EXPECT_EQ(dialogs_.shown[0].caption, "错误");
            EXPECT_EQ(dialogs_.shown[0].text.rfind(refusedText, 0), 0u);
            EXPECT_GT(dialogs_.shown[0].text.size(), refusedText.size());
        } else {
            EXPECT_EQ(dialogs_.shown, row.boxes);
        }
    }
}

// After a full lookup, each shape of missing, null or short values: the boxes show
// only the second reply's values.
TEST_F(WindowTest, NullMissingAndShortValues) {
    Open(extra_.port());
    for (const auto& shape : test::kReplyShapes) {
        SCOPED_TRACE(shape.code);
        Lookup(test::kFullReply.code);
        ASSERT_EQ(Results(), test::kFullReply.boxes);
        List()->clear();
        Lookup(shape.code);
        EXPECT_EQ(Results(), shape.boxes);
        std::vector<std::string> want = {"尝试提取码：" + shape.code, "开始解析..."};
        for (const auto& line : test::FilledLogLines(shape.boxes)) want.push_back(line);
        EXPECT_EQ(Log(), want);
    }
    EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(WindowTest, HiddenBoxHoldsTheLastReply) {
    auto* text1 = dynamic_cast<HiddenTextBox*>(window_->findChild<QPlainTextEdit*>("Text1"));
    ASSERT_NE(text1, nullptr);
    EXPECT_EQ(text1->Text().toStdString(), "");
    Open(extra_.port());
    text1 = dynamic_cast<HiddenTextBox*>(window_->findChild<QPlainTextEdit*>("Text1"));
    ASSERT_NE(text1, nullptr);
    Lookup("noname0001");
    EXPECT_EQ(text1->Text().toStdString(), ExtraReply("noname0001"));
    Lookup("list000001");
    EXPECT_EQ(text1->Text().toStdString(), ExtraReply("list000001"));
    // Shown, the box shows what it holds.
    text1->show();
    EXPECT_EQ(text1->toPlainText().toStdString(), ExtraReply("list000001"));
    EXPECT_EQ(text1->Text().toStdString(), ExtraReply("list000001"));
}

TEST_F(WindowTest, InputNormalisation) {
    struct Row {
        const char* input;
        const char* code;  // nullptr: empty after normalising
    };
    const Row rows[] = {
        {"   ", nullptr},
        {"http://115.com/file/", nullptr},
        {" http://u.115.com/file/  ", nullptr},
        {"  http://115.com/file/c123456789  ", "c123456789"},
        {"http://u.115.com/file/c123456789", "c123456789"},
        {"c123http://115.com/file/456789", "c123456789"},
        {"http://115.com/file/ http://u.115.com/file/c123456789", "c123456789"},
        {"HTTP://115.COM/FILE/c123456789", "HTTP://115.COM/FILE/c123456789"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        List()->clear();
        Lookup(row.input);
        if (!row.code) {
            EXPECT_EQ(Box("txtCode")->text().toStdString(), "");
            EXPECT_EQ(Log(), (std::vector<std::string>{"请输入有效提取码或者115网盘链接..."}));
        } else {
            EXPECT_EQ(Box("txtCode")->text().toStdString(), row.input);
            ASSERT_GE(Log().size(), 2u);
            EXPECT_EQ(Log()[0], std::string("尝试提取码：") + row.code);
        }
    }
}

TEST_F(WindowTest, FetchButtonIsDisabledWhileTheRequestRunsAndCloseStopsIt) {
    // The server holds its answer until the lookup has ended (or for ten seconds), so
    // the checks below always see the request waiting.
    std::atomic<bool> checked{false};
    test::HttpServer slow([&checked](const test::HttpRequestSeen&, int) {
        for (int i = 0; i < 1000 && !checked; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return test::HttpReply{test::HttpResponse(200, R"({"State":true,"FileName":"slow"})"),
                               false, false};
    });
    Open(slow.port());
    bool sawDisabled = false, sawRunning = false, stillVisible = false;
    // Timers run in the lookup's local loop: the window keeps working while it waits.
    QTimer::singleShot(50, [&] {
        sawDisabled = !Btn("cmdGetURL")->Control().Enabled();
        sawRunning = window_->LookupRunning();
        // Asked to close while the handler runs: the request stops, and the window
        // closes as the handler ends.
        window_->close();
        stillVisible = window_->isVisible();
    });
    Lookup("c123456789");
    checked = true;
    EXPECT_TRUE(sawDisabled);
    EXPECT_TRUE(sawRunning);
    EXPECT_TRUE(stillVisible);
    EXPECT_EQ(Results(), std::vector<std::string>(5));
    EXPECT_EQ(Log().back(), "读取已取消");
    EXPECT_TRUE(Btn("cmdGetURL")->Control().Enabled());
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(msInet::hInternetSession, 0u);
}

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

TEST_F(WindowTest, MonitorPowerOffMinimisesAndLogs) {
    Click("btnClosedLCD");
    EXPECT_TRUE(window_->windowState() & Qt::WindowMinimized);
    if (ui::MonitorPowerBuilt())
        EXPECT_EQ(Log(), (std::vector<std::string>{"关闭显示器休息..."}));
    else  // a build without X11 says that the display stayed on
        EXPECT_EQ(Log(), (std::vector<std::string>{"关闭显示器休息...",
                                                   "无法关闭显示器：此版本编译时未带 X11 支持"}));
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

TEST_F(WindowTest, LogLinesAndHorizontalExtent) {
    window_->dispLST(u"开始解析...");
    const std::string entry = List()->item(0)->text().toStdString();
    EXPECT_TRUE(std::regex_match(entry, std::regex(R"(\d\d:\d\d:\d\d  开始解析\.\.\.)"))) << entry;
    EXPECT_EQ(List()->currentRow(), -1);  // not selected
    EXPECT_EQ(List()->selectedItems().size(), 0);

    const double widthOfA = QFontMetricsF(window_->font()).horizontalAdvance(QChar(u'A'));
    struct Row {
        std::vector<int> lengths;
        int w;
    };
    const Row rows[] = {
        {{10, 30}, 50}, {{10, 30, 100}, 140}, {{30, 10}, 70}, {{10, 60}, 100}, {{}, 0}};
    for (const auto& row : rows) {
        List()->clear();
        for (int n : row.lengths) List()->addItem(QString(n, QChar(u'x')));
        window_->UpdateListExtent();
        EXPECT_EQ(window_->ListExtent(), static_cast<int>(std::lround(widthOfA * row.w)));
    }
    // Double-clicking the log empties it and removes the range.
    List()->addItem(QString(200, QChar(u'x')));
    window_->UpdateListExtent();
    EXPECT_GT(window_->ListExtent(), 0);
    DoubleClick(List()->viewport());
    EXPECT_EQ(List()->count(), 0);
    EXPECT_EQ(window_->ListExtent(), 0);
}

// The log keeps its newest line in view until the user scrolls up; then the view stays
// where the user put it, and scrolling back to the end follows again.
TEST_F(WindowTest, LogFollowsItsEndUntilScrolledUp) {
    QListWidget* list = List();
    auto lastLineShown = [list] {
        const QRect line = list->visualItemRect(list->item(list->count() - 1));
        return list->viewport()->rect().contains(line);
    };
    for (int i = 0; i < 50; ++i) window_->dispLST(QString("line %1").arg(i).toStdU16String());
    EXPECT_TRUE(lastLineShown());
    QApplication::processEvents();  // the delayed layout changes nothing
    EXPECT_TRUE(lastLineShown());
    QScrollBar* bar = list->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);

    bar->setValue(0);  // the user scrolls to the top
    window_->dispLST(u"line 50");
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), 0);
    EXPECT_FALSE(lastLineShown());

    bar->setValue(bar->maximum());  // and back to the end
    window_->dispLST(u"line 51");
    QApplication::processEvents();
    EXPECT_TRUE(lastLineShown());
    EXPECT_EQ(Log().back(), "line 51");
    EXPECT_EQ(list->currentRow(), -1);  // adding a line selects nothing
    EXPECT_TRUE(list->selectedItems().isEmpty());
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
    if (!aria2_.running()) GTEST_SKIP() << "aria2c did not start";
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

// Settings that cannot be used: one box at start lists them all with the warnings, and
// the window goes on with the defaults in their place.
TEST_F(WindowTest, BadSettingsShowOneBoxAtStartAndTheWindowStillWorks) {
    test::TempDir config;
    ASSERT_EQ(::mkdir(config.File("quillon").c_str(), 0700), 0);
    const std::string file = config.File("quillon/quillon.conf");
    test::WriteFile(file, "timeout_ms = soon\napi_port = 99999\nforum = x\ncredential = c\n");
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    loaded_ = settings::Load({{"HOME", config.path()},
                              {"XDG_CONFIG_HOME", config.path()},
                              {"QUILLON_API_HOST", "127.0.0.1"},
                              {"QUILLON_DEADLINE_MS", "0"}});
    dialogs_.shown.clear();
    Open(stub_.port());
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

    Lookup("c123456789");
    EXPECT_EQ(Results()[0], "Quillon-sample.zip");
    EXPECT_EQ(dialogs_.shown.size(), 1u);  // shown at start only
}

TEST_F(WindowTest, ClosingClosesTheHandles) {
    const auto session = msInet::hInternetSession;
    ASSERT_NE(session, 0u);
    window_->close();
    EXPECT_EQ(msInet::hInternetSession, 0u);
    EXPECT_FALSE(InternetCloseHandle(session));  // already closed
    window_.reset();
}

}  // namespace
}  // namespace quillon::frm115u
