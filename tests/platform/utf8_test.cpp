#include "platform/utf8.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(Utf8, DecodesAndReplacesIllFormedSequences) {
    struct Case {
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {"", u""},
        {"a\xC3\xA9\xE4\xB8\xAD", u"aé中"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xC3", u"\uFFFD"},  // cut off
        {"\xE4\xB8"
         "a",
         u"\uFFFDa"},                             // one U+FFFD for the maximal ill-formed prefix
        {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"\xFF", u"\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::ToUtf16(c.bytes), c.text) << c.bytes;
        // Into a buffer of exactly the bytes' length, every unit of which may be used.
        std::u16string buffer(c.bytes.size(), u'#');
        buffer.resize(utf8::ToUtf16(c.bytes, buffer.data()));
        EXPECT_EQ(buffer, c.text) << c.bytes;
    }
}

TEST(Utf8, EncodesAndReplacesLoneSurrogates) {
    struct Case {
        std::u16string text;
        std::string bytes;
    } cases[] = {
        {u"aé中", "a\xC3\xA9\xE4\xB8\xAD"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {u"\xD800x", "\xEF\xBF\xBDx"},
        {u"x\xDC00", "x\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8::FromUtf16(c.text), c.bytes);
}

}  // namespace
}  // namespace quillon
