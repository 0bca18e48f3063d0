// The main window's lookup as a user meets it: a failed lookup empties the boxes and
// says why, the window stays usable while a request runs and Esc or closing stops
// it, Enter in the code box presses the fetch button, and the window's icon.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/frm115u.h"
#include "controls/ZoreRuduriButton.h"
#include "net/msInet.h"
#include "platform/dialogs.h"
#include "settings/Settings.h"
#include "tests/support/http_server.h"
#include "tests/support/test_support.h"
#include "tools/stub/api_stub.h"

namespace quillon::frm115u {
namespace {

using Clock = std::chrono::steady_clock;

class SilentDialogs final : public Dialogs {
public:
    SilentDialogs() { SetCurrentDialogs(this); }
    ~SilentDialogs() override { SetCurrentDialogs(nullptr); }
    void MsgBox(std::u16string_view, std::u16string_view, MsgBoxIcon) override { ++shown; }
    std::optional<std::u16string> InputBox(std::u16string_view, std::u16string_view,
                                           std::u16string_view) override {
        return std::nullopt;
    }
    int shown = 0;
};

const char kFilledReply[] =
    R"({"State":true,"FileName":"before.zip","Sha1":"0123456789ABCDEF0123456789ABCDEF01234567",)"
    R"("DownloadUrl":[{"Url":"http://h/1"},{"Url":"http://h/2"},{"Url":"http://h/3"}]})";
const std::vector<std::string> kFilledBoxes = {"before.zip",
                                               "0123456789ABCDEF0123456789ABCDEF01234567",
                                               "http://h/1", "http://h/2", "http://h/3"};

// An API that answers c123456789 with a file and every other code with body, or
// never at all when body is empty.
test::HttpServer::Handler Api(std::string body) {
    return [body](const test::HttpRequestSeen& r, int) {
        if (r.requestLine.find("pickcode=c123456789&") != std::string::npos)
            return test::HttpReply{test::HttpResponse(200, kFilledReply), false, false};
        if (body.empty()) return test::HttpReply{"", true, false};
        return test::HttpReply{test::HttpResponse(200, body), false, false};
    };
}

class WindowLookupTest : public ::testing::Test {
protected:
    WindowLookupTest() {
        loaded_.settings.apiHost = "127.0.0.1";
        // Longer than any wait below: a request that ends did not end by its time-out.
        loaded_.settings.timeoutMs = 30000;
        loaded_.settings.deadlineMs = 60000;
        test::ClearProxies(env_);
    }
    void TearDown() override {
        if (window_) window_->close();
        window_.reset();
    }

    void Open(std::uint16_t port) {
        if (window_) window_->close();
        window_.reset();
        loaded_.settings.apiPort = port;
        window_ = std::make_unique<frm115u>(loaded_);
        window_->show();
    }
    ZoreRuduriButton* FetchButton() const {
        return window_->findChild<ZoreRuduriButton*>("cmdGetURL");
    }
    QLineEdit* CodeBox() const { return window_->findChild<QLineEdit*>("txtCode"); }
    void Lookup(const std::string& input) {
        CodeBox()->setText(QString::fromStdString(input));
        auto* b = FetchButton();
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    }
    std::vector<std::string> Results() const {
        std::vector<std::string> r;
        for (int i = 0; i < 5; ++i)
            r.push_back(window_->findChild<QLineEdit*>(QStringLiteral("Text3_%1").arg(i))
                            ->text()
                            .toStdString());
        return r;
    }
    // The log's texts without their time of day.
    std::vector<std::string> Log() const {
        static const std::regex line(R"(^\d\d:\d\d:\d\d  ([\s\S]*)$)");
        auto* list = window_->findChild<QListWidget*>("List1");
        std::vector<std::string> texts;
        for (int i = 0; i < list->count(); ++i) {
            const std::string entry = list->item(i)->text().toStdString();
            std::smatch m;
            texts.push_back(std::regex_match(entry, m, line) ? m[1].str() : entry);
        }
        return texts;
    }

    SilentDialogs dialogs_;
    test::EnvGuard env_;
    settings::Loaded loaded_;
    std::unique_ptr<frm115u> window_;
};

TEST_F(WindowLookupTest, AFailedLookupEmptiesTheBoxesAndSaysWhy) {
    stub::ApiStub stub;
    test::HttpServer faulty(Api(R"({"State":true,"FileName":nul})"));
    struct Row {
        const char* what;
        const char* code;
        std::function<std::uint16_t()> api;  // the window's API, after a filled lookup on it
        std::function<void()> beforeFailing;
        const char* line;  // the last log line, or its start when startOnly
        bool startOnly = false;
    };
    std::optional<test::HttpServer> closing;
    const Row rows[] = {
        {"a refused connection", "c123456789",
         [&] {
             closing.emplace(Api("{}"));
             return closing->port();
         },
         [&] { closing.reset(); }, "读取失败：no reply: connection refused (", true},
        {"an HTML page", "h000000000", [&] { return stub.port(); }, [] {},
         "读取失败：the reply is not JSON"},
        {"an unknown code", "x111111111", [&] { return stub.port(); }, [] {},
         "读取失败：the service refused the code: 提取码不存在"},
        {"reader faults", "fault00001", [&] { return faulty.port(); }, [] {},
         "读取失败：the reply is not valid JSON: Invalid null value at position 26 : nul}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::uint16_t port = row.api();
        Open(port);
        Lookup("c123456789");
        // The stub's sample or the test's file: either way five boxes filled.
        for (const std::string& box : Results()) {
            ASSERT_FALSE(box.empty());
        }
        if (port != stub.port()) {
            EXPECT_EQ(Results(), kFilledBoxes);
        }
        row.beforeFailing();

        Lookup(row.code);
        EXPECT_EQ(Results(), std::vector<std::string>(5));
        const std::vector<std::string> log = Log();
        ASSERT_FALSE(log.empty());
        if (row.startOnly) {
            EXPECT_EQ(log.back().rfind(row.line, 0), 0u) << log.back();
            EXPECT_EQ(log.back().back(), ')') << log.back();
        } else {
            EXPECT_EQ(log.back(), row.line);
        }
        EXPECT_TRUE(FetchButton()->Control().Enabled());
    }
}

TEST_F(WindowLookupTest, TheWindowTakesInputWhileTheRequestRunsAndEscStopsIt) {
    test::HttpServer api(Api(""));
    Open(api.port());
    Lookup("c123456789");
    ASSERT_EQ(Results(), kFilledBoxes);

    bool ran = false, running = false, disabled = false;
    std::string typed;
    std::vector<std::string> logWhileRunning;
    QTimer::singleShot(100, [&] {
        ran = true;
        running = window_->LookupRunning();
        disabled = !FetchButton()->Control().Enabled();
        // Typing reaches the code box; neither Enter nor a click starts a second lookup.
        QTest::keyClicks(CodeBox(), "xyz");
        typed = CodeBox()->text().toStdString();
        QTest::keyClick(CodeBox(), Qt::Key_Return);
        auto* b = FetchButton();
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
        logWhileRunning = Log();
        QTest::keyClick(CodeBox(), Qt::Key_Escape);
    });
    window_->findChild<QListWidget*>("List1")->clear();
    const Clock::time_point start = Clock::now();
    Lookup("s000000001");
    const auto took = Clock::now() - start;

    ASSERT_TRUE(ran);
    EXPECT_TRUE(running);
    EXPECT_TRUE(disabled);
    EXPECT_EQ(typed, "s000000001xyz");
    EXPECT_EQ(logWhileRunning, (std::vector<std::string>{"尝试提取码：s000000001", "开始解析..."}));
    EXPECT_LT(took, std::chrono::seconds(20));  // it ended: not by its 30 s time-out
    EXPECT_EQ(Log(),
              (std::vector<std::string>{"尝试提取码：s000000001", "开始解析...", "读取已取消"}));
    EXPECT_EQ(Results(), std::vector<std::string>(5));
    EXPECT_FALSE(window_->LookupRunning());
    EXPECT_TRUE(FetchButton()->Control().Enabled());

    // Esc with no lookup running does nothing; the next lookup runs as ever.
    QTest::keyClick(CodeBox(), Qt::Key_Escape);
    Lookup("c123456789");
    EXPECT_EQ(Results(), kFilledBoxes);
    EXPECT_EQ(Log().back(), "取得备份链接：http://h/3");
}

TEST_F(WindowLookupTest, ClosingDuringAStalledRequestCloses) {
    test::HttpServer api(Api(""));
    Open(api.port());
    bool closedAtOnce = true;
    QTimer::singleShot(100, [&] {
        window_->close();
        // The close waits for the handler, which ends once the request has stopped.
        closedAtOnce = !window_->isVisible();
    });
    const Clock::time_point start = Clock::now();
    Lookup("s000000001");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(closedAtOnce);
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(Log().back(), "读取已取消");
    EXPECT_EQ(msInet::hInternetSession, 0u);
}

TEST_F(WindowLookupTest, EnterInTheCodeBoxPressesTheFetchButton) {
    test::HttpServer api(Api("{}"));
    Open(api.port());
    CodeBox()->setText(QStringLiteral(" https://115.com/file/c123456789 "));
    QTest::keyClick(CodeBox(), Qt::Key_Return);
    EXPECT_EQ(Results(), kFilledBoxes);
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         "尝试提取码：c123456789", "开始解析...", "取得文件名：before.zip",
                         "取得SHA-1值：" + kFilledBoxes[1], "取得电信链接：http://h/1",
                         "取得网通链接：http://h/2", "取得备份链接：http://h/3"}));
    ASSERT_EQ(api.Requests().size(), 1u);

    // A disabled button takes no Enter either.
    FetchButton()->Control().Enabled(false);
    QTest::keyClick(CodeBox(), Qt::Key_Enter);
    EXPECT_EQ(Log().size(), 7u);
    EXPECT_EQ(api.Requests().size(), 1u);
}

TEST_F(WindowLookupTest, TheWindowHasThePackagesIcon) {
    stub::ApiStub stub;
    Open(stub.port());
    EXPECT_FALSE(window_->windowIcon().isNull());
    EXPECT_FALSE(window_->windowIcon().availableSizes().isEmpty());
    // The build carries the packaged sizes, for a theme that has no such icon.
    for (int size : {16, 32, 48, 64, 128, 256})
        EXPECT_TRUE(QFile::exists(
            QStringLiteral(":/icons/hicolor/%1x%1/apps/org.example.Quillon.png").arg(size)))
            << size;
}

}  // namespace
}  // namespace quillon::frm115u
