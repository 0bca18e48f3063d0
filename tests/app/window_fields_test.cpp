// A lookup in the main window fills its fields: the boxes and the log for each reply,
// the failures, the values a reply lacks, the hidden box, the input as typed, the
// certificate box of the request, and the fetch button while the request runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/frm115u.h"
#include "json/JSON.h"
#include "net/msInet.h"
#include "platform/dialogs.h"
#include "platform/ui.h"
#include "tests/app/reply_shapes.h"
#include "tests/app/window_fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/test_support.h"
#include "tests/support/tls_server.h"

namespace quillon::frm115u {
namespace {

using namespace window_test;
using test::U;
using test::U8;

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

}  // namespace
}  // namespace quillon::frm115u
