#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "download/ModDown.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "tests/support/test_support.h"

namespace quillon {
namespace {

using test::U;
using test::U8;

const char* const kNoUrl = "无法获取真实下载地址，请用专门下载软件进行下载。";

using test::ErrorNumberOf;

TEST(GetRealUrl, DecodesEachKnownSchemeAndRejectsTheRest) {
    struct Case {
        const char* link;
        const char* url;
        bool found;
    } cases[] = {
        {"http://example.com/a b", "http://example.com/a b", true},
        {"HTTP://EXAMPLE.COM/", "HTTP://EXAMPLE.COM/", true},
        {"Ftp://host/f", "Ftp://host/f", true},
        {"https://example.com/", kNoUrl, false},
        {" http://example.com/", kNoUrl, false},
        {"", kNoUrl, false},
        {"thunder:/QUFaWg==", kNoUrl, false},
        {"thunder://QUFodHRwOi8vZXhhbXBsZS5jb20vZmlsZS56aXBaWg==", "http://example.com/file.zip",
         true},
        {"THUNDER://QUFodHRwOi8vZXhhbXBsZS5jb20vZmlsZS56aXBaWg==", "http://example.com/file.zip",
         true},
        {"thunder://QUFaWg==", "", true},  // decodes to the wrapper alone
        {"thunder://QUFa", "", true},      // too short for the wrapper
        {"thunder://", "", true},
        {"qqdl://aHR0cDovL3guY24vYS56aXA=", "http://x.cn/a.zip", true},
        {"qqdl://aHR0cDovL3guY24vYS56aXA", "http://x.cn/a.zip", true},  // padding left out
        {"Flashget://W0ZMQVNIR0VUXWh0dHA6Ly94LmNuL3kuZXhlW0ZMQVNIR0VUXQ==", "http://x.cn/y.exe",
         true},
        {"FLASHGET://W0ZMQVNIR0VUXWh0dHA6Ly94LmNuL3kuZXhlW0ZMQVNIR0VUXXRhaWw=", "http://x.cn/y.exe",
         true},  // text after the closing marker is ignored
        {"flashget://MDEyMzQ1Njc4OWh0dHA6Ly91W0ZMQVNIR0VUXQ==", "http://u",
         true},  // the opening ten characters are not compared with the marker
        {"Flashget://W0ZMQVNIR0VUXWh0dHA6Ly94LmNuL3kuZXhl", "", true},  // no closing marker
        {"Flashget://QUJD", "", true},
    };
    for (const auto& c : cases) {
        ModDown::RealUrlFound = !c.found;
        EXPECT_EQ(U8(ModDown::GetRealUrl(U(c.link))), c.url) << c.link;
        EXPECT_EQ(ModDown::RealUrlFound, c.found) << c.link;
    }
}

TEST(GetRealUrl, CarriesTextThroughTheAnsiCodePage) {
    const std::u16string url = u"http://例子.cn/迅雷 文件.zip";
    const std::u16string thunder = u"thunder://" + ModDown::Base64Encode(u"AA" + url + u"ZZ");
    EXPECT_EQ(U8(ModDown::GetRealUrl(thunder)), U8(url));
    const std::u16string flashget =
        u"Flashget://" + ModDown::Base64Encode(u"[FLASHGET]" + url + u"[FLASHGET]");
    EXPECT_EQ(U8(ModDown::GetRealUrl(flashget)), U8(url));
    EXPECT_EQ(U8(ModDown::GetRealUrl(u"qqdl://" + ModDown::Base64Encode(url))), U8(url));
}

TEST(Decoders, FailOnShortTextsAndTakeThePayloadAfterTheFirstMark) {
    EXPECT_EQ(ErrorNumberOf([] { ModDown::DecodeThunderUrl(u"thunder://QUFa"); }), kErrInvalidCall);
    EXPECT_EQ(ErrorNumberOf([] { ModDown::DecodeFlashGetUrl(u"Flashget://QUJD"); }),
              kErrInvalidCall);
    // Without "://" the payload starts at the third character.
    EXPECT_EQ(ModDown::DecodeQQUrl(u"xxZm9v"), u"foo");
    EXPECT_EQ(ModDown::DecodeQQUrl(u"any://Zm9v://YmFy"), ModDown::Base64Decode(u"Zm9v://YmFy"));
    EXPECT_EQ(ModDown::DecodeThunderUrl(u"xx" + ModDown::Base64Encode(u"AAhttp://a/bZZ")),
              u"http://a/b");
}

TEST(Positions, ASchemeMarkBeyond32767Overflows) {
    const std::u16string at32767 = std::u16string(32766, u'a') + u"://Zm9v";
    const std::u16string at32768 = std::u16string(32767, u'a') + u"://Zm9v";
    EXPECT_EQ(ModDown::GetLinkKind(at32767), std::u16string(32766, u'a'));
    EXPECT_EQ(ModDown::DecodeQQUrl(at32767), u"foo");
    for (auto op : {ModDown::GetLinkKind, ModDown::DecodeQQUrl, ModDown::DecodeThunderUrl,
                    ModDown::DecodeFlashGetUrl}) {
        EXPECT_EQ(ErrorNumberOf([&] { op(at32768); }), kErrOverflow);
    }
    // GetRealUrl reaches the decoders only through a known prefix, whose mark is
    // near the start, so it never overflows; a long link without a mark is unknown.
    EXPECT_EQ(ModDown::GetLinkKind(std::u16string(100000, u'a')), u"未知链接");
    EXPECT_EQ(U8(ModDown::GetRealUrl(at32768)), kNoUrl);
}

TEST(GetLinkKind, NamesTheSchemeAsWritten) {
    struct Case {
        const char* link;
        const char* kind;
    } cases[] = {
        {"Flashget://abc", "Flashget"},
        {"THUNDER://abc", "THUNDER"},
        {" http ://x", " http "},
        {"a://", "a"},
        {"x://y://z", "x"},
        {"no scheme here", "未知链接"},
        {"://x", "未知链接"},
        {"", "未知链接"},
        {"   ://x", "未知"},
        {"\t://x", "\t"},  // only spaces are trimmed
        {"迅雷://x", "迅雷"},
    };
    for (const auto& c : cases) EXPECT_EQ(U8(ModDown::GetLinkKind(U(c.link))), c.kind) << c.link;
}

TEST(Base64, EncodesTheAnsiBytesWithPadding) {
    struct Case {
        const char* text;
        const char* base64;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"foobar", "Zm9vYmFy"},
        {"中文", "1tDOxA=="},          // GBK D6D0 CEC4
        {"\xF0\x9F\x98\x80", "Pw=="},  // outside the code page: "?"
    };
    for (const auto& c : cases) {
        EXPECT_EQ(U8(ModDown::Base64Encode(U(c.text))), c.base64) << c.text;
        EXPECT_EQ(ModDown::Base64Chars().size(), 64u);
    }
    EXPECT_EQ(ModDown::Base64Chars().front(), u"A");
    EXPECT_EQ(ModDown::Base64Chars().back(), u"/");
}

TEST(Base64, DecodesLenientlyWithItsOwnQuirks) {
    struct Case {
        const char* base64;
        std::string bytes;  // ANSI bytes of the expected text
    } cases[] = {
        {"", ""},
        {"Q", ""},  // a lone last character yields nothing
        {"QUI", "AB"},
        {"QUI=", "AB"},
        {"QUJDRA", "ABCD"},
        {"Zm9vYmFy", "foobar"},
        {"Zm9v=YmFy", "foo"},  // everything from the first "=" is ignored
        {"1tDOxA==", "\xD6\xD0\xCE\xC4"},
        {"Zm9v\nYmFy", std::string("foo\xFD\x89\x85")},  // the line break counts as 63
        {"QUJD\r\nREVG", std::string("ABC\xFF\xF4") + "DT"},
        {"-_ .", std::string("\xFF\xFF\xFF")},  // outside the alphabet: 63 each
        {"////", std::string("\xFF\xFF\xFF")},
        // Outside ASCII the count comes from the characters, the values from the bytes.
        {"中文QUJD", std::string("\xFF\xFF\xFF") + "A"},
        {"QUJ=中", "AB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(U8(ModDown::Base64Decode(U(c.base64))), U8(codepage::FromAnsi(c.bytes)))
            << c.base64;
    }
}

TEST(Base64, RoundTripsTextTheCodePageHolds) {
    for (const char* text : {"迅雷下载 http://例子.cn/文件.zip", "a", "ab", "abc", "中",
                             "全角ＡＢＣ，标点。", "\x01\x7F"}) {
        const std::u16string t = U(text);
        EXPECT_EQ(U8(ModDown::Base64Decode(ModDown::Base64Encode(t))), text);
    }
    // Text outside ASCII in the decoder's input never breaks it.
    EXPECT_NO_THROW(ModDown::Base64Decode(u"中文QUJD=中"));
    EXPECT_NO_THROW(ModDown::Base64Decode(u"\U0001F600\U0001F600QQ"));
}

// Texts of many thousand characters, in ASCII and beyond it, and the quirks of the
// end of a long text.
TEST(Base64, LongTexts) {
    std::u16string abc, abcBase64, wide;
    for (int i = 0; i < 5000; ++i) {
        abc += u"abc";
        abcBase64 += u"YWJj";
        wide += u"中文";  // GBK D6D0 CEC4
    }
    EXPECT_EQ(ModDown::Base64Encode(abc), abcBase64);
    EXPECT_EQ(ModDown::Base64Decode(abcBase64), abc);
    EXPECT_EQ(ModDown::Base64Encode(abc + u"ab"), abcBase64 + u"YWI=");
    EXPECT_EQ(ModDown::Base64Decode(abcBase64 + u"YWI=中文"), abc + u"ab");
    EXPECT_EQ(ModDown::Base64Decode(abcBase64 + u"Y"), abc);
    EXPECT_EQ(ModDown::Base64Encode(wide).substr(0, 8), u"1tDOxNbQ");
    EXPECT_EQ(ModDown::Base64Decode(ModDown::Base64Encode(wide)), wide);
    EXPECT_EQ(ModDown::Base64Decode(u"1tDOxA==" + abcBase64), u"中文");
}

// The quirks hold wherever they fall in a long text: k whole groups before each
// case and six after it put the case at every place of the several groups that a
// long text is taken in at a time.
TEST(Base64, QuirksAnywhereInALongText) {
    auto repeat = [](std::u16string_view unit, int n) {
        std::u16string s;
        for (int i = 0; i < n; ++i) s += unit;
        return s;
    };
    const std::string abc6 = "ABCABCABCABCABCABC";
    struct DecodeCase {
        std::u16string base64;
        std::string bytes;  // ANSI bytes of what follows the k groups' "ABC"s
    } decodeCases[] = {
        {u"Zm9vYmFy" + repeat(u"QUJD", 6), "foobar" + abc6},
        {u"-_ ." + repeat(u"QUJD", 6), "\xFF\xFF\xFF" + abc6},
        {u"Zm9v\nYmF" + repeat(u"QUJD", 6), "foo\xFD\x89\x85" + abc6},
        {u"Zm9v=YmFy" + repeat(u"QUJD", 6), "foo"},
        {u"QUJ=" + repeat(u"QUJD", 6), "AB"},
        // Six characters but eight bytes: the count from the first, the values from
        // the second.
        {u"中文QUJD" + repeat(u"QUJD", 6), "\xFF\xFF\xFF" + abc6 + "A"},
        {u"龙龙QUJD" + repeat(u"QUJD", 6), "\xFF\xFF\xFF" + abc6 + "A"},
    };
    struct EncodeCase {
        std::u16string text;  // three ANSI bytes
        std::u16string base64;
    } encodeCases[] = {
        {u"中a", u"1tBh"},
        {u"龙a", u"wfph"},
        {u"éa", u"qKZh"},
        {u"\U0001F600ab", u"P2Fi"},  // outside the code page: "?"
        {u"\x7F"
         u"ab",
         u"f2Fi"},
    };
    for (int k = 0; k < 9; ++k) {
        const std::u16string groups = repeat(u"QUJD", k), bytes = repeat(u"ABC", k);
        for (const auto& c : decodeCases)
            EXPECT_EQ(U8(ModDown::Base64Decode(groups + c.base64)),
                      U8(bytes + codepage::FromAnsi(c.bytes)))
                << "k " << k << ": " << U8(c.base64);
        const std::u16string abc = repeat(u"abc", k), abcBase64 = repeat(u"YWJj", k);
        for (const auto& c : encodeCases) {
            const std::u16string text = abc + c.text + repeat(u"abc", 6);
            EXPECT_EQ(U8(ModDown::Base64Encode(text)),
                      U8(abcBase64 + c.base64 + repeat(u"YWJj", 6)))
                << "k " << k << ": " << U8(c.text);
        }
    }
}

}  // namespace
}  // namespace quillon
