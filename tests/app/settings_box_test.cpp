// The box of settings problems that the window shows at start, for settings files of
// a few bad lines up to a mebibyte of them: the first 20 problems, then a count.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/frm115u.h"
#include "platform/dialogs.h"
#include "settings/Settings.h"
#include "tests/support/test_support.h"

namespace quillon::frm115u {
namespace {

struct Box {
    std::string text, caption;
    MsgBoxIcon icon;
};

class BoxRecorder final : public Dialogs {
public:
    BoxRecorder() { SetCurrentDialogs(this); }
    ~BoxRecorder() override { SetCurrentDialogs(nullptr); }
    void MsgBox(std::u16string_view text, std::u16string_view caption, MsgBoxIcon icon) override {
        shown.push_back({test::U8(text), test::U8(caption), icon});
    }
    std::optional<std::u16string> InputBox(std::u16string_view, std::u16string_view,
                                           std::u16string_view) override {
        return std::nullopt;
    }
    std::vector<Box> shown;
};

TEST(SettingsBox, TheFirstTwentyProblemsAndThenHowManyMore) {
    struct Case {
        std::size_t badLines;  // "x" lines, each not a "key = value" line
        bool readableSecret;   // a credential line in a file that others can read: a warning
        std::size_t shownErrors;
        bool warningShown;
        const char* more;  // the last line; nullptr when every problem is shown
    } cases[] = {
        {3, false, 3, false, nullptr},
        {19, true, 19, true, nullptr},
        {20, true, 20, false, "……另有 1 条"},
        {21, false, 20, false, "……另有 1 条"},
        {524288, false, 20, false, "……另有 524268 条"},  // a whole mebibyte of "x\n"
        {524280, true, 20, false, "……另有 524261 条"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.badLines) + " bad lines");
        test::TempDir config;
        ASSERT_EQ(::mkdir(config.File("quillon").c_str(), 0700), 0);
        const std::string file = config.File("quillon/quillon.conf");
        std::string text;
        for (std::size_t i = 0; i < c.badLines; ++i) text += "x\n";
        if (c.readableSecret) text += "credential = c\n";
        test::WriteFile(file, text);
        ASSERT_EQ(::chmod(file.c_str(), c.readableSecret ? 0644 : 0600), 0);

        BoxRecorder boxes;
        const settings::Loaded loaded =
            settings::Load({{"HOME", config.path()}, {"XDG_CONFIG_HOME", config.path()}});
        frm115u window(loaded);
        window.close();

        std::string want = "以下设置无法使用，各自保留默认值（或设置文件中的值）：";
        for (std::size_t line = 1; line <= c.shownErrors; ++line)
            want += "\n" + file + ":" + std::to_string(line) + ": not a \"key = value\" line";
        if (c.warningShown)
            want += "\n警告：" + file +
                    ": holds a secret (credential) that group or others can read; chmod 600 " +
                    file;
        if (c.more) want += std::string("\n") + c.more;
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, want);
        EXPECT_EQ(boxes.shown[0].caption, "Quillon");
        EXPECT_EQ(boxes.shown[0].icon, MsgBoxIcon::Warning);
        EXPECT_LT(boxes.shown[0].text.size(), 21u * (file.size() + 100));
    }
}

// Warnings past the first 20 that Load keeps (unknown keys here) are in the count too.
TEST(SettingsBox, WarningsPastTheFirstTwentyAreCounted) {
    test::TempDir config;
    ASSERT_EQ(::mkdir(config.File("quillon").c_str(), 0700), 0);
    const std::string file = config.File("quillon/quillon.conf");
    std::string text = "x\nx\nx\n";
    for (int i = 4; i <= 33; ++i) text += "k" + std::to_string(i) + " = 1\n";
    test::WriteFile(file, text);

    BoxRecorder boxes;
    const settings::Loaded loaded =
        settings::Load({{"HOME", config.path()}, {"XDG_CONFIG_HOME", config.path()}});
    frm115u window(loaded);
    window.close();

    std::string want = "以下设置无法使用，各自保留默认值（或设置文件中的值）：";
    for (int line = 1; line <= 3; ++line)
        want += "\n" + file + ":" + std::to_string(line) + ": not a \"key = value\" line";
    for (int line = 4; line <= 20; ++line)
        want += "\n警告：" + file + ":" + std::to_string(line) + ": unknown setting \"k" +
                std::to_string(line) + "\", ignored";
    want += "\n……另有 13 条";  // 3 warnings Load kept, 10 it only counted
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, want);
}

}  // namespace
}  // namespace quillon::frm115u
