// The main window's tests: a window on the API stub (and on a loopback server for the
// replies the stub has no sample for), its controls found by name and clicked, and
// its message boxes recorded through the dialog seam. The fixture lives in a named
// namespace so that the window test files of one program share one fixture type.
#pragma once

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "app/frm115u.h"
#include "controls/ZoreRuduriButton.h"
#include "platform/dialogs.h"
#include "settings/Settings.h"
#include "tests/app/reply_shapes.h"
#include "tests/support/http_server.h"
#include "tests/support/test_support.h"
#include "tools/stub/api_stub.h"

namespace quillon::frm115u::window_test {

// One message box as the window asked for it. The defaulted == compares text, caption and icon, so
// whole vectors of boxes can be compared in EXPECT_EQ.
struct ShownBox {
    std::string text, caption;
    MsgBoxIcon icon;
    bool operator==(const ShownBox&) const = default;
};
// gtest prints mismatching boxes through this, with the icon as its integer value.
inline void PrintTo(const ShownBox& b, std::ostream* os) {
    *os << "{\"" << b.text << "\", \"" << b.caption << "\", icon " << static_cast<int>(b.icon)
        << "}";
}

// Becomes the current dialogs when constructed and sets them back to nullptr when destroyed. As
// WindowTest's first member, it is in place before any window exists and is removed only after the
// window is gone.
class RecordingDialogs final : public Dialogs {
public:
    RecordingDialogs() { SetCurrentDialogs(this); }
    ~RecordingDialogs() override { SetCurrentDialogs(nullptr); }
    void MsgBox(std::u16string_view text, std::u16string_view caption, MsgBoxIcon icon) override {
        shown.push_back({test::U8(text), test::U8(caption), icon});
    }
    std::optional<std::u16string> InputBox(std::u16string_view, std::u16string_view,
                                           std::u16string_view) override {
        return std::nullopt;
    }
    std::vector<ShownBox> shown;
};

// Replies of the API for codes the stub has no sample for.
inline std::string ExtraReply(const std::string& code) {
    // Each code gives one way a reply can go wrong. syntax0001 is broken JSON, list000001 is an
    // array rather than an object, and nostate001 has a Message but no State. An unknown code
    // gives an empty string, which extra_ answers with 404.
    if (code == "syntax0001") return R"({"State":true,"FileName":"x" "Sha1":})";
    if (code == "list000001") return R"([{"State":true}])";
    if (code == "nostate001") return R"({"Message":"no state"})";
    if (code == test::kFullReply.code) return test::kFullReply.reply;
    for (const auto& shape : test::kReplyShapes)
        if (code == shape.code) return shape.reply;
    return {};
}

// Takes the value after "pickcode=" up to the next '&'. With no '&', find returns npos and substr
// runs to the end of the line. For example, "GET /?pickcode=c123&x=1" gives "c123", and a line
// without the key gives "".
inline std::string CodeOf(const std::string& requestLine) {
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
        // The API host is loopback, so each window talks to whichever local server Open names by
        // port. Proxy variables are cleared through env_ so loopback requests are not routed
        // elsewhere.
        loaded_.settings.apiHost = "127.0.0.1";
        loaded_.settings.timeoutMs = 10000;
        test::ClearProxies(env_);
    }

    void SetUp() override { Open(stub_.port()); }
    void TearDown() override {
        if (window_) window_->close();
        window_.reset();
    }

    // The previous window is closed and destroyed before the next is made, so each test deals with
    // one window. The port and any openSession hook are given only to this new window.
    void Open(std::uint16_t port, std::function<std::uint32_t()> openSession = nullptr) {
        if (window_) window_->close();
        window_.reset();
        loaded_.settings.apiPort = port;
        window_ = std::make_unique<frm115u>(loaded_, nullptr, std::move(openSession));
        window_->show();
    }

    // A missing control is reported as a failure that names it, and null is returned.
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
    // Boxes Text3_0 to Text3_4 hold the name, SHA-1, telecom, netcom and backup links in that
    // order.
    QLineEdit* Result(int i) const { return Box(("Text3_" + std::to_string(i)).c_str()); }
    QListWidget* List() const { return window_->findChild<QListWidget*>("List1"); }
    QLabel* Link() const { return window_->findChild<QLabel*>("LabelLinkQX"); }

    void Click(const char* name) {
        auto* b = Btn(name);
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    }
    void DoubleClick(QWidget* w) { QTest::mouseDClick(w, Qt::LeftButton, {}, w->rect().center()); }
    // Tests read the boxes and log right after this returns, so the click only comes back once the
    // lookup has ended.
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
        // Every entry must be "hh:mm:ss", two spaces, then text; [\s\S]* also takes line breaks.
        // An entry that does not match fails the test and is returned whole.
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
    // Declared last, the window is destroyed before the servers, settings and dialogs it uses.
    std::unique_ptr<frm115u> window_;
};

}  // namespace quillon::frm115u::window_test
