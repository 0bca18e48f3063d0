/*
 * Checks textcase::StartsWithIgnoringCase on UTF-16 text and on byte strings. On UTF-16 it folds
 * letters of several scripts, each only with its own case partner. On bytes only ASCII letters
 * fold, and every other byte must match exactly.
 */
#include "platform/textcase.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/utf8.h"

namespace quillon {
namespace {

TEST(TextCase, StartsWithIgnoringCaseFoldsLettersOfTexts) {
    struct Case {
        std::u16string text, prefix;
        bool starts;
    } cases[] = {
        {u"THUNDER://QUFB", u"thunder://", true},
        {u"flashget://x", u"Flashget://", true},
        {u"qqdl:/", u"qqdl://", false},  // shorter than the prefix
        {u"thunder:\\\\x", u"thunder://", false},
        {u"x", u"", true},
        {u"", u"", true},
        {u"ＨＴＴＰ", u"ｈｔｔｐ", true},  // full-width letters fold among themselves
        {u"ＨＴＴＰ://", u"http://", false},
        {u"ДОКУМЕНТ", u"док", true},
        {u"ΑΒΓ", u"αβγ", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(textcase::StartsWithIgnoringCase(c.text, c.prefix), c.starts)
            << utf8::FromUtf16(c.text) << " / " << utf8::FromUtf16(c.prefix);
}

TEST(TextCase, StartsWithIgnoringCaseFoldsOnlyAsciiLettersOfBytes) {
    struct Case {
        std::string text, prefix;
        bool starts;
    } cases[] = {
        {"HTTP://h/", "http://", true},
        {"hTtPs://h", "HTTPS://", true},
        {"http:", "http://", false},
        {"QUILLON_API_HOST", "quillon_", true},
        {"QUILLON-API", "quillon_", false},
        {"", "", true},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9", false},  // É and é in UTF-8: bytes, not letters
        {"[a", "{A", false},                       // '[' is not a letter one below '{'
    };
    for (const auto& c : cases)
        EXPECT_EQ(textcase::StartsWithIgnoringCase(c.text, c.prefix), c.starts)
            << c.text << " / " << c.prefix;
}

}  // namespace
}  // namespace quillon
