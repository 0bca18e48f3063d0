#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/test_support.h"

namespace quillon {
namespace {

// Sets the code page for one test (CP936 for nullptr) and restores the one before.
class ScopedCodePage {
public:
    explicit ScopedCodePage(const char* value) : saved_(codepage::AnsiCodePage()) {
        const char* name = value ? value : "CP936";
        EXPECT_TRUE(codepage::SetAnsiCodePage(name)) << name;
    }
    ~ScopedCodePage() { codepage::SetAnsiCodePage(saved_); }

private:
    std::string saved_;
};

TEST(CodePage, DefaultIsCp936BothWays) {
    ScopedCodePage env(nullptr);
    EXPECT_EQ(codepage::AnsiCodePage(), "CP936");
    struct Case {
        std::u16string text;
        std::string bytes;
    } cases[] = {
        {u"", ""},
        {u"abc 123", "abc 123"},
        {u"中文", "\xD6\xD0\xCE\xC4"},
        {u"提取码:a1", "\xCC\xE1\xC8\xA1\xC2\xEB:a1"},
        {u"\u20AC", "\x80"},  // the euro sign of code page 936
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codepage::ToAnsi(c.text), c.bytes) << test::U8(c.text);
        EXPECT_EQ(codepage::FromAnsi(c.bytes), c.text) << test::U8(c.text);
    }
}

TEST(CodePage, UnmappableCharactersBecomeQuestionMarks) {
    ScopedCodePage env(nullptr);
    struct Case {
        std::u16string text;
        std::string bytes;
    } cases[] = {
        {u"a\u0E01b", "a?b"},      // Thai is not in GBK
        {u"x\U0001F600y", "x?y"},  // one "?" for a whole surrogate pair
        {u"\xD800z", "?z"},        // a lone high surrogate
        {u"z\xDC00", "z?"},        // a lone low surrogate at the end
        {u"\xD800", "?"},         {u"中\u0E01文", "\xD6\xD0?\xCE\xC4"},
    };
    for (const auto& c : cases) EXPECT_EQ(codepage::ToAnsi(c.text), c.bytes) << test::U8(c.text);
}

TEST(CodePage, FirstUnrepresentableNamesWhereTheQuestionMarkWouldGo) {
    ScopedCodePage env(nullptr);
    struct Case {
        std::u16string text;
        std::optional<std::size_t> first;
    } cases[] = {
        {u"", std::nullopt},    {u"abc 中文 €", std::nullopt}, {u"a\u0E01b\uD55C", 1},
        {u"中文\U0001F600", 2}, {u"\uD55C\uAE00", 0},  // Korean
        {u"ab\xDC00", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(codepage::FirstUnrepresentable(c.text), c.first) << test::U8(c.text);
}

TEST(CodePage, UnreadableBytesBecomeReplacementCharacters) {
    ScopedCodePage env(nullptr);
    struct Case {
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {"\xD6", u"\uFFFD"},  // a lead byte cut off at the end
        {"ab\xD6", u"ab\uFFFD"},
        {"\xFF"
         "a",
         u"\uFFFDa"},                             // 0xFF never starts a character
        {"\xD6\xD0\xFF\xCE\xC4", u"中\uFFFD文"},  // conversion goes on after a fault
    };
    for (const auto& c : cases) EXPECT_EQ(codepage::FromAnsi(c.bytes), c.text) << c.bytes;
}

TEST(CodePage, SettingPicksAnotherCodePage) {
    {
        ScopedCodePage env("UTF-8");
        EXPECT_EQ(codepage::AnsiCodePage(), "UTF-8");
        EXPECT_EQ(codepage::ToAnsi(u"é中"), "\xC3\xA9\xE4\xB8\xAD");
        EXPECT_EQ(codepage::FromAnsi("\xC3\xA9"), u"é");
    }
    {
        ScopedCodePage env("CP1252");
        EXPECT_EQ(codepage::ToAnsi(u"é中"), "\xE9?");
    }
    {
        // A code page that is not ASCII-compatible goes through iconv throughout.
        ScopedCodePage env("UTF-16BE");
        EXPECT_EQ(codepage::ToAnsi(u"A"), std::string("\0A", 2));
        EXPECT_EQ(codepage::FromAnsi(std::string("\0A\0B", 4)), u"AB");
    }
    ScopedCodePage env(nullptr);
    EXPECT_EQ(codepage::AnsiCodePage(), "CP936");
}

// A name iconv does not know changes nothing.
TEST(CodePage, AnUnknownCodePageIsRefused) {
    ScopedCodePage env("UTF-8");
    for (const char* name : {"NO-SUCH-CODEPAGE", ""}) {
        EXPECT_FALSE(codepage::IsKnownCodePage(name)) << name;
        EXPECT_FALSE(codepage::SetAnsiCodePage(name)) << name;
        EXPECT_EQ(codepage::AnsiCodePage(), "UTF-8");
        EXPECT_EQ(codepage::ToAnsi(u"é"), "\xC3\xA9");
    }
    EXPECT_TRUE(codepage::IsKnownCodePage("CP936"));
}

// A code page set on one thread is the one every other thread converts with from
// then on, a thread that had converted with the one before included.
TEST(CodePage, TheSettingReachesEveryThread) {
    ScopedCodePage env(nullptr);
    std::string before, after;
    std::promise<void> converted, set;
    std::thread worker([&] {
        before = codepage::ToAnsi(u"\u0E01中");
        converted.set_value();
        set.get_future().wait();
        after = codepage::ToAnsi(u"\u0E01中");
    });
    converted.get_future().wait();
    EXPECT_TRUE(codepage::SetAnsiCodePage("UTF-8"));
    set.set_value();
    worker.join();
    EXPECT_EQ(before, "?\xD6\xD0");
    EXPECT_EQ(after, "\xE0\xB8\x81\xE4\xB8\xAD");
    EXPECT_EQ(codepage::AnsiCodePage(), "UTF-8");
}

TEST(CodePage, LongMixedTextRoundTrips) {
    ScopedCodePage env(nullptr);
    std::u16string text;
    for (int i = 0; i < 100000; ++i) text += (i % 7 == 0) ? u"文字" : u"ab";
    EXPECT_EQ(codepage::FromAnsi(codepage::ToAnsi(text)), text);
}

}  // namespace
}  // namespace quillon
