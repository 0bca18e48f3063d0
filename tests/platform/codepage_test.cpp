#include "platform/codepage.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "tests/support/test_support.h"

namespace quillon {
namespace {

// Sets QUILLON_CODEPAGE for one test and restores it after.
class CodePageEnv {
public:
    explicit CodePageEnv(const char* value) {
        const char* old = std::getenv("QUILLON_CODEPAGE");
        if (old) saved_ = old, hadOld_ = true;
        if (value)
            setenv("QUILLON_CODEPAGE", value, 1);
        else
            unsetenv("QUILLON_CODEPAGE");
    }
    ~CodePageEnv() {
        if (hadOld_)
            setenv("QUILLON_CODEPAGE", saved_.c_str(), 1);
        else
            unsetenv("QUILLON_CODEPAGE");
    }

private:
    std::string saved_;
    bool hadOld_ = false;
};

TEST(CodePage, DefaultIsCp936BothWays) {
    CodePageEnv env(nullptr);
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
    CodePageEnv env(nullptr);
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
    CodePageEnv env(nullptr);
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
    CodePageEnv env(nullptr);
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
        CodePageEnv env("UTF-8");
        EXPECT_EQ(codepage::AnsiCodePage(), "UTF-8");
        EXPECT_EQ(codepage::ToAnsi(u"é中"), "\xC3\xA9\xE4\xB8\xAD");
        EXPECT_EQ(codepage::FromAnsi("\xC3\xA9"), u"é");
    }
    {
        CodePageEnv env("CP1252");
        EXPECT_EQ(codepage::ToAnsi(u"é中"), "\xE9?");
    }
    {
        // A code page that is not ASCII-compatible goes through iconv throughout.
        CodePageEnv env("UTF-16BE");
        EXPECT_EQ(codepage::ToAnsi(u"A"), std::string("\0A", 2));
        EXPECT_EQ(codepage::FromAnsi(std::string("\0A\0B", 4)), u"AB");
    }
    {
        CodePageEnv env("NO-SUCH-CODEPAGE");
        EXPECT_EQ(codepage::AnsiCodePage(), "CP936");
        EXPECT_EQ(codepage::ToAnsi(u"中"), "\xD6\xD0");
    }
    CodePageEnv env(nullptr);
    EXPECT_EQ(codepage::AnsiCodePage(), "CP936");
}

TEST(CodePage, LongMixedTextRoundTrips) {
    CodePageEnv env(nullptr);
    std::u16string text;
    for (int i = 0; i < 100000; ++i) text += (i % 7 == 0) ? u"文字" : u"ab";
    EXPECT_EQ(codepage::FromAnsi(codepage::ToAnsi(text)), text);
}

}  // namespace
}  // namespace quillon
