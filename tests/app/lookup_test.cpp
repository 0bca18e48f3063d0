/*
 * Tests RunLookup, NormaliseCode and the log-line helpers against RecordingView, a LookupView kept
 * in memory that records every setter call, log line, fetch and message box in order as UTF-8
 * strings. The Lookup helper loads an input and a canned reply into the view, clears the record
 * and runs one lookup, so a test can compare the whole call sequence or only the boxes and logs.
 * Head gives the calls made up to the stored reply by any lookup that sends a request, and Join
 * appends the calls expected after them. Steps are made to throw by naming view operations in
 * failing.
 */
#include "app/Lookup.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/JSON.h"
#include "platform/error.h"
#include "tests/support/test_support.h"

namespace quillon::frm115u {
namespace {

using test::U;
using test::U8;

// The only line logged when the input normalises to empty.
const std::string kEmptyInput = "请输入有效提取码或者115网盘链接...";
// The line logged for a refused reply, after any message box.
const std::string kRefusedLog = "解析地址失败，可能是由于提取码错误或者未接入互联网...";

// The window as the lookup sees it: every change and every call is recorded in
// order (UTF-8), Fetch answers with a canned reply, and operations named in
// `failing` fail as the window's would.
class RecordingView final : public LookupView {
public:
    // What CodeText returns; Lookup puts the raw input here, and an empty input writes it back.
    std::u16string code;
    // Result boxes by index: 0 file name, 1 SHA-1 value, 2 to 4 the three links, as the filling
    // tests and their labels show.
    std::u16string boxes[5];
    // Where SetReplyText stores the fetched reply and ReplyText reads it back, so a failed Fetch
    // leaves an earlier reply here to be parsed.
    std::u16string text1;
    std::string reply;  // what Fetch answers, UTF-8
    // Names of operations that throw kErrInvalidCall when called.
    std::set<std::string> failing;
    // Ordered record; entries start with txtCode=, Text3(i)=, Text1=, log:, fetch: or box:, or are
    // exactly enabled, disabled or extent.
    std::vector<std::string> calls;

    // Each operation calls Fail first, so a failing read throws before returning anything.
    std::u16string CodeText() override {
        Fail("CodeText");
        return code;
    }
    // A failing setter throws before storing, so neither the field nor the record changes.
    void SetCodeText(std::u16string_view text) override {
        Fail("SetCodeText");
        code = text;
        calls.push_back("txtCode=" + U8(text));
    }
    std::u16string ResultText(int index) override {
        Fail("ResultText");
        return boxes[index];
    }
    void SetResultText(int index, std::u16string_view text) override {
        Fail("SetResultText");
        boxes[index] = text;
        calls.push_back("Text3(" + std::to_string(index) + ")=" + U8(text));
    }
    std::u16string ReplyText() override {
        Fail("ReplyText");
        return text1;
    }
    void SetReplyText(std::u16string_view text) override {
        Fail("SetReplyText");
        text1 = text;
        calls.push_back("Text1=" + U8(text));
    }
    void SetFetchEnabled(bool enabled) override {
        Fail("SetFetchEnabled");
        calls.push_back(enabled ? "enabled" : "disabled");
    }
    void dispLST(std::u16string_view strD) override {
        Fail("dispLST");
        calls.push_back("log:" + U8(strD));
    }
    void UpdateListExtent() override {
        Fail("UpdateListExtent");
        calls.push_back("extent");
    }
    // Unlike the other operations, Fetch records its call before failing, so a failed request
    // still appears in calls.
    std::u16string Fetch(std::u16string_view c) override {
        calls.push_back("fetch:" + U8(c));
        Fail("Fetch");
        return U(reply);
    }
    // Recorded as title, then text, with '|' between them.
    void MsgBox(std::u16string_view text, std::u16string_view title) override {
        Fail("MsgBox");
        calls.push_back("box:" + U8(title) + "|" + U8(text));
    }

    // The log texts in order, with the "log:" prefix removed.
    std::vector<std::string> Logs() const {
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.rfind("log:", 0) == 0) out.push_back(c.substr(4));
        return out;
    }
    std::vector<std::string> Boxes() const {
        std::vector<std::string> out;
        for (const auto& b : boxes) out.push_back(U8(b));
        return out;
    }
    // Puts old0 to old4 in the boxes so a test can see whether a lookup wrote any of them.
    void FillOld() {
        for (int i = 0; i < 5; ++i) boxes[i] = U("old" + std::to_string(i));
    }

private:
    void Fail(const std::string& op) {
        if (failing.count(op)) throw Error(kErrInvalidCall);
    }
};

// The boxes as FillOld leaves them, for checking that nothing was written.
const std::vector<std::string> kOldBoxes = {"old0", "old1", "old2", "old3", "old4"};

// The calls of a lookup of code "c1" up to and including the storing of the reply.
std::vector<std::string> Head(const std::string& reply) {
    // Fetching is disabled after the first log line and enabled again straight after the reply is
    // stored, before anything is parsed.
    return {"log:尝试提取码：c1", "disabled",       "log:开始解析...",
            "fetch:c1",           "Text1=" + reply, "enabled"};
}

// a is taken by value, so the caller's vector is copied and then extended.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

LookupOutcome Lookup(RecordingView& view, const std::string& input, const std::string& reply) {
    view.code = U(input);
    view.reply = reply;
    // Only calls is reset: boxes and text1 carry over between lookups on the same view, which the
    // repeated-lookup tests rely on.
    view.calls.clear();
    return RunLookup(view);
}

// --- Normalising the input ---------------------------------------------------

TEST(NormaliseCodeTest, RemovesBothPrefixesAndSurroundingSpaces) {
    // Both prefixes are removed wherever they occur, in one left-to-right pass, and then only
    // U+0020 spaces are trimmed from both ends; matching is case-sensitive, so an upper-case
    // prefix stays.
    struct Case {
        const char* input;
        const char* code;
    } cases[] = {
        {"abc", "abc"},
        {"  http://115.com/file/abc  ", "abc"},
        {"http://u.115.com/file/abc", "abc"},
        {"HTTP://115.COM/FILE/abc", "HTTP://115.COM/FILE/abc"},  // case-sensitive
        {"http://U.115.com/file/abc", "http://U.115.com/file/abc"},
        {"ab http://115.com/file/cd", "ab cd"},  // anywhere, inner spaces kept
        {"abhttp://u.115.com/file/", "ab"},
        {"http://115.com/file/http://u.115.com/file/abc", "abc"},
        {" http://u.115.com/file/ http://115.com/file/ abc ", "abc"},
        {"http://115.com/file/x http://115.com/file/y", "x y"},
        // one pass: a prefix that the removal itself joins together stays
        {"http://115.chttp://115.com/file/om/file/abc", "http://115.com/file/abc"},
        {"\tabc ", "\tabc"},  // only U+0020 is trimmed
        {"\xE3\x80\x80"
         "abc",
         "\xE3\x80\x80"
         "abc"},  // U+3000 too stays
        {"   ", ""},
        {"http://115.com/file/", ""},
        {" http://u.115.com/file/  ", ""},
        {"", ""},
    };
    // Inputs go through U to UTF-16 and back through U8, so the multibyte U+3000 case compares as
    // UTF-8 bytes.
    for (const auto& c : cases) EXPECT_EQ(U8(NormaliseCode(U(c.input))), c.code) << c.input;
}

TEST(LookupTest, EmptyInputEmptiesTheCodeBoxAndOnlyLogs) {
    for (const char* input : {"", "    ", "http://115.com/file/", " http://u.115.com/file/ "}) {
        RecordingView view;
        view.FillOld();
        // The reply is never fetched here, since no request is made for an empty code.
        EXPECT_EQ(Lookup(view, input, "{\"State\":true}"), LookupOutcome::EmptyInput);
        EXPECT_EQ(view.calls, (std::vector<std::string>{"txtCode=", "log:" + kEmptyInput}))
            << input;
        // The boxes keep their earlier values, because an empty input stops the lookup before
        // anything is filled.
        EXPECT_EQ(view.Boxes(), kOldBoxes);
    }
}

// The code box keeps what was typed; only the first log line and the request carry the normalised
// code.
TEST(LookupTest, SendsTheNormalisedCodeAndLeavesTheInputAsTyped) {
    struct Case {
        const char* input;
        const char* code;
    } cases[] = {
        {"  http://115.com/file/abc123  ", "abc123"},
        {"HTTP://115.COM/FILE/abc", "HTTP://115.COM/FILE/abc"},
    };
    for (const auto& c : cases) {
        RecordingView view;
        Lookup(view, c.input, "");
        EXPECT_EQ(U8(view.code), c.input);
        // Index 0 is the first log line and index 3 the fetch, as in Head; the assertion keeps the
        // indexing in range.
        ASSERT_GE(view.calls.size(), 4u);
        EXPECT_EQ(view.calls[0], std::string("log:尝试提取码：") + c.code);
        EXPECT_EQ(view.calls[3], std::string("fetch:") + c.code);
    }
}

// --- The whole sequence and the failure cases ----------------------------------

TEST(LookupTest, AFilledReplyRunsEveryStepInOrder) {
    RecordingView view;
    const std::string reply =
        "{\"State\":true,\"FileName\":\"测试.rar\",\"Sha1\":\"AB12\",\"DownloadUrl\":"
        "[{\"Url\":\"http://t/1\"},{\"Url\":\"http://n/2\"},{\"Url\":\"http://b/3\"}]}";
    EXPECT_EQ(Lookup(view, "c1", reply), LookupOutcome::Filled);
    // Each box is written and then logged, box by box from 0 to 4; the button state is set to
    // enabled a second time and the list extent updated last.
    EXPECT_EQ(view.calls, Join(Head(reply), {
                                                "Text3(0)=测试.rar",
                                                "log:取得文件名：测试.rar",
                                                "Text3(1)=AB12",
                                                "log:取得SHA-1值：AB12",
                                                "Text3(2)=http://t/1",
                                                "log:取得电信链接：http://t/1",
                                                "Text3(3)=http://n/2",
                                                "log:取得网通链接：http://n/2",
                                                "Text3(4)=http://b/3",
                                                "log:取得备份链接：http://b/3",
                                                "enabled",
                                                "extent",
                                            }));
}

// An empty or non-JSON reply ends after Head with only enabled and extent. A refusal shows a
// message box holding Message as text when it is a string, number or boolean ("True") or absent
// (empty), and no box when it is null or an object. The refused line is then logged. None of these
// cases writes a box.
TEST(LookupTest, RepliesThatFillNothing) {
    const std::vector<std::string> refusedOnly = {"log:" + kRefusedLog};
    const auto refusedWith = [&](const std::string& message) {
        return std::vector<std::string>{"box:错误|出错信息：" + message, "log:" + kRefusedLog};
    };
    struct Case {
        const char* name;
        std::string reply;
        LookupOutcome outcome;
        std::vector<std::string> tail;  // the calls after the first enabling
    } cases[] = {
        {"no reply", "", LookupOutcome::NoReply, {"enabled", "extent"}},
        {"html page",
         "<html><body>500 (error) {}</body></html>",
         LookupOutcome::NoReply,
         {"enabled", "extent"}},
        {"refused", "{\"State\":false,\"Message\":\"提取码不存在\"}", LookupOutcome::Refused,
         refusedWith("提取码不存在")},
        {"state absent", "{\"Message\":\"m\"}", LookupOutcome::Refused, refusedWith("m")},
        {"state zero, message a number", "{\"State\":0,\"Message\":5}", LookupOutcome::Refused,
         refusedWith("5")},
        {"message a boolean", "{\"State\":false,\"Message\":true}", LookupOutcome::Refused,
         refusedWith("True")},
        {"message absent", "{\"State\":false}", LookupOutcome::Refused, refusedWith("")},
        {"message null", "{\"State\":false,\"Message\":null}", LookupOutcome::Refused, refusedOnly},
        {"message an object", "{\"State\":false,\"Message\":{\"a\":1}}", LookupOutcome::Refused,
         refusedOnly},
        {"state unreadable", "{\"State\":\"yes\",\"Message\":\"m\"}", LookupOutcome::Refused,
         refusedWith("m")},
        {"a list", "[{\"State\":true}]", LookupOutcome::Refused, refusedOnly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingView view;
        view.FillOld();
        EXPECT_EQ(Lookup(view, "c1", c.reply), c.outcome);
        // Every case starts with the same Head, so only the tail differs between cases.
        EXPECT_EQ(view.calls, Join(Head(c.reply), c.tail));
        EXPECT_EQ(view.Boxes(), kOldBoxes);
    }
}

// State refuses when it is absent, false, zero, an object, a list, or a string such as "false",
// "0", "" or "abc". The values true, any nonzero number, "True", " 1 " and null all let the reply
// fill.
TEST(LookupTest, WhichStateValuesRefuse) {
    struct Case {
        const char* state;  // JSON text of State; nullptr: no State
        bool refused;
    } cases[] = {
        {nullptr, true},     {"false", true},     {"0", true},      {"0.0", true},
        {"\"false\"", true}, {"\"FALSE\"", true}, {"\"0\"", true},  {"\"\"", true},
        {"\"abc\"", true},   {"{}", true},        {"[true]", true}, {"true", false},
        {"1", false},        {"-1", false},       {"0.5", false},   {"\"True\"", false},
        {"\" 1 \"", false},  {"null", false},  // null compares as unknown, not as false
    };
    for (const auto& c : cases) {
        RecordingView view;
        // With nullptr the State member is left out, giving {"FileName":"f"}.
        const std::string state = c.state ? std::string("\"State\":") + c.state + "," : "";
        EXPECT_EQ(Lookup(view, "c1", "{" + state + "\"FileName\":\"f\"}"),
                  c.refused ? LookupOutcome::Refused : LookupOutcome::Filled)
            << (c.state ? c.state : "absent");
    }
}

TEST(LookupTest, ParseErrorsShowTheReadersErrorText) {
    // The invalid literal nul makes the parse fail; the expected dialog text is whatever the JSON
    // reader reports for this whole text, so only the null error's wording is pinned.
    const std::string reply = "{\"State\":true,\"FileName\":\"f\",\"Size\":nul,\"n\":99999999999}";
    JSON::ParseJson(U(reply));
    const std::string errors = U8(JSON::ParseErrorText());
    ASSERT_NE(errors.find("Invalid null value"), std::string::npos);

    RecordingView view;
    view.FillOld();
    EXPECT_EQ(Lookup(view, "c1", reply), LookupOutcome::ParseErrors);
    // A parse error shows one box with the reader's error text, logs the parse-error line and then
    // ends like an empty reply, leaving the boxes untouched.
    EXPECT_EQ(view.calls, Join(Head(reply), {"box:解析出错|" + errors, "log:解析JSON数据出错...",
                                             "enabled", "extent"}));
    EXPECT_EQ(view.Boxes(), kOldBoxes);
}

TEST(LookupTest, EarlierParseErrorsDoNotLeakIntoALookup) {
    const std::string good = "{\"State\":true,\"FileName\":\"f\"}";
    RecordingView view;
    EXPECT_EQ(Lookup(view, "c1", "{\"a\":tru}"), LookupOutcome::ParseErrors);
    EXPECT_EQ(Lookup(view, "c1", good), LookupOutcome::Filled);
    // Errors left by a parse outside the lookup must not turn the next good reply into a parse
    // error.
    JSON::ParseJson(u"[nul");  // a parse elsewhere in the program that left errors
    EXPECT_EQ(Lookup(view, "c1", good), LookupOutcome::Filled);
    JSON::ParseJson(u"{\"x\":fals}");
    EXPECT_EQ(Lookup(view, "c1", ""), LookupOutcome::NoReply);
    // Lookup clears calls, so only the last lookup is checked here: the empty reply after an
    // unrelated failed parse must show no box.
    for (const auto& c : view.calls) EXPECT_EQ(c.rfind("box:", 0), std::string::npos) << c;
}

// --- Filling the boxes ------------------------------------------------------------

TEST(LookupTest, FillsEachBoxByItsRules) {
    // Three elements, one for each link box.
    const std::string three =
        "\"DownloadUrl\":[{\"Url\":\"u1\"},{\"Url\":\"u2\"},{\"Url\":\"u3\"}]";
    // Every box is written; what is missing, null or unreadable empties its box.
    struct Case {
        const char* name;
        std::string members;  // after "State":true
        std::vector<std::string> boxes;
    } cases[] = {
        {"all", ",\"FileName\":\"f\",\"Sha1\":\"s\"," + three, {"f", "s", "u1", "u2", "u3"}},
        {"four elements",
         ",\"DownloadUrl\":[{\"Url\":\"u1\"},{},{\"Url\":\"u3\"},{\"Url\":\"u4\"}]",
         {"", "", "u1", "", "u3"}},
        {"one element", ",\"DownloadUrl\":[{\"Url\":\"u1\"}]", {"", "", "u1", "", ""}},
        {"two elements",
         ",\"DownloadUrl\":[{\"Url\":\"u1\"},{\"Url\":\"u2\"}]",
         {"", "", "u1", "u2", ""}},
        {"no elements", ",\"DownloadUrl\":[]", {"", "", "", "", ""}},
        {"no DownloadUrl", "", {"", "", "", "", ""}},
        {"DownloadUrl an object", ",\"DownloadUrl\":{\"Url\":\"u\"}", {"", "", "", "", ""}},
        {"DownloadUrl a text", ",\"DownloadUrl\":\"u\"", {"", "", "", "", ""}},
        {"DownloadUrl null", ",\"DownloadUrl\":null", {"", "", "", "", ""}},
        {"elements without Url", ",\"DownloadUrl\":[{\"url\":\"u1\"},{},{}]", {"", "", "", "", ""}},
        {"Url null", ",\"DownloadUrl\":[{\"Url\":null},{},{\"Url\":null}]", {"", "", "", "", ""}},
        {"elements not objects", ",\"DownloadUrl\":[[\"u1\"],{},\"u3\"]", {"", "", "", "", ""}},
        {"Url not a text",
         ",\"DownloadUrl\":[{\"Url\":7},{\"Url\":false},{\"Url\":{}}]",
         {"", "", "7", "False", ""}},
        {"FileName and Sha1 null", ",\"FileName\":null,\"Sha1\":null", {"", "", "", "", ""}},
        {"numbers and booleans", ",\"FileName\":12,\"Sha1\":true", {"12", "True", "", "", ""}},
        {"objects and lists", ",\"FileName\":{},\"Sha1\":[\"s\"]", {"", "", "", "", ""}},
        {"empty texts",
         ",\"FileName\":\"\",\"Sha1\":false,\"DownloadUrl\":[{\"Url\":\"\"}]",
         {"", "False", "", "", ""}},
    };
    // Log labels in box order, indexed like boxes.
    const char* labels[] = {"取得文件名：", "取得SHA-1值：", "取得电信链接：", "取得网通链接：",
                            "取得备份链接："};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingView view;
        view.FillOld();
        // Boxes 0 and 1 take FileName and Sha1, and boxes 2 to 4 take Url from the first three
        // DownloadUrl elements. Numbers and booleans become text ("7", "True", "False"), while
        // objects, lists and null become empty. Elements past the third and keys spelt in another
        // case are ignored.
        EXPECT_EQ(Lookup(view, "c1", "{\"State\":true" + c.members + "}"), LookupOutcome::Filled);
        EXPECT_EQ(view.Boxes(), c.boxes);
        // Each line reports its box as it then stands; the links say "无" when empty.
        std::vector<std::string> logs = view.Logs();
        // Seven lines: the two opening lines and one per box.
        ASSERT_EQ(logs.size(), 7u);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(logs[2 + i], labels[i] + (i >= 2 && c.boxes[i].empty() ? "无" : c.boxes[i]));
    }
}

TEST(LookupTest, LinksLogNoneExactlyWhenTheirOwnBoxIsEmpty) {
    RecordingView view;  // boxes empty, as at start-up
    Lookup(
        view, "c1",
        "{\"State\":true,\"FileName\":\"\",\"DownloadUrl\":[{\"Url\":\"无\"},{},{\"Url\":\"\"}]}");
    // Box 2 holds the text 无 itself, and its line shows that value; the other links log 无 only
    // because their boxes are empty.
    EXPECT_EQ(view.Logs(), (std::vector<std::string>{
                               "尝试提取码：c1", "开始解析...", "取得文件名：", "取得SHA-1值：",
                               "取得电信链接：无", "取得网通链接：无", "取得备份链接：无"}));
    EXPECT_EQ(view.Boxes(), (std::vector<std::string>{"", "", "无", "", ""}));

    // A value left in box 3 must be replaced by the new reply, so the second link line shows y.
    view.boxes[3] = u"earlier";
    Lookup(view, "c1", "{\"State\":true,\"DownloadUrl\":[{\"Url\":\"x\"},{\"Url\":\"y\"}]}");
    const std::vector<std::string> logs = view.Logs();
    EXPECT_EQ(std::vector<std::string>(logs.end() - 3, logs.end()),
              (std::vector<std::string>{"取得电信链接：x", "取得网通链接：y", "取得备份链接：无"}));
}

// A refusal or a faulty reply leaves the boxes as they were; a reply that reaches
// the filling step shows only its own values, never an earlier file's.
TEST(LookupTest, ASecondLookupNeverShowsTheFirstFilesValues) {
    const std::string first =
        "{\"State\":true,\"FileName\":\"first.zip\",\"Sha1\":\"S1\",\"DownloadUrl\":"
        "[{\"Url\":\"t1\"},{\"Url\":\"n1\"},{\"Url\":\"b1\"}]}";
    const std::vector<std::string> firstBoxes = {"first.zip", "S1", "t1", "n1", "b1"};
    const std::vector<std::string> none = {"取得文件名：", "取得SHA-1值：", "取得电信链接：无",
                                           "取得网通链接：无", "取得备份链接：无"};
    struct Case {
        const char* name;
        std::string reply;
        std::vector<std::string> boxes;
        std::vector<std::string> lines;  // the log lines after "开始解析..."
    } cases[] = {
        {"refused", "{\"State\":false,\"Message\":\"no\"}", firstBoxes, {kRefusedLog}},
        {"parse errors", "{\"State\":true,\"FileName\":nul}", firstBoxes, {"解析JSON数据出错..."}},
        {"no reply", "", firstBoxes, {}},
        {"keys missing", "{\"State\":true}", {"", "", "", "", ""}, none},
        {"values null",
         "{\"State\":true,\"FileName\":null,\"Sha1\":null,\"DownloadUrl\":null}",
         {"", "", "", "", ""},
         none},
        {"list too short",
         "{\"State\":true,\"FileName\":\"second.zip\",\"DownloadUrl\":"
         "[{\"Url\":\"t2\"}]}",
         {"second.zip", "", "t2", "", ""},
         {"取得文件名：second.zip", "取得SHA-1值：", "取得电信链接：t2", "取得网通链接：无",
          "取得备份链接：无"}},
        {"elements without Url",
         "{\"State\":true,\"Sha1\":\"S2\",\"DownloadUrl\":[{},{\"Url\":null},{\"x\":1}]}",
         {"", "S2", "", "", ""},
         {"取得文件名：", "取得SHA-1值：S2", "取得电信链接：无", "取得网通链接：无",
          "取得备份链接：无"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingView view;
        // The case stops if the first lookup did not fill all five boxes.
        ASSERT_EQ(Lookup(view, "c1", first), LookupOutcome::Filled);
        ASSERT_EQ(view.Boxes(), firstBoxes);
        // The log lines after the first two show what the second lookup wrote, or that it wrote
        // nothing.
        Lookup(view, "c2", c.reply);
        EXPECT_EQ(view.Boxes(), c.boxes);
        const std::vector<std::string> logs = view.Logs();
        ASSERT_GE(logs.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(logs.begin() + 2, logs.end()), c.lines);
    }
}

// Integers beyond 32 bits anywhere in a reply (a file size, a time in milliseconds)
// do not stop it: the boxes fill.
TEST(LookupTest, LargeIntegersInTheReply) {
    RecordingView view;
    EXPECT_EQ(Lookup(view, "c1",
                     "{\"State\":true,\"FileName\":\"big.iso\",\"FileSize\":4294967296,"
                     "\"Sha1\":\"S\",\"Time\":1700000000123,\"DownloadUrl\":[{\"Url\":\"t\","
                     "\"Size\":9223372036854775807},{\"Url\":\"n\"},{\"Url\":\"b\"}]}"),
              LookupOutcome::Filled);
    // The large values sit in members the boxes never read, including one inside the first link
    // element.
    EXPECT_EQ(view.Boxes(), (std::vector<std::string>{"big.iso", "S", "t", "n", "b"}));
}

// Integer literals keep every digit, even -9223372036854775808. Other numbers get at most 15
// significant digits; e.g. 1234567890123456.0 has 16 and rounds to 1.23456789012346E+15. Exponent
// form is used from 1E+15 upward and below 1e-5, with at least two exponent digits, as in 1.5E-06.
TEST(LookupTest, NumbersBecomeTheirDecimalText) {
    struct Case {
        const char* json;
        const char* text;
    } cases[] = {
        {"0", "0"},
        {"-7", "-7"},
        {"2147483647", "2147483647"},
        {"2147483648", "2147483648"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"2.5", "2.5"},
        {"-0.5", "-0.5"},
        {"1E3", "1000"},
        {"0.1", "0.1"},
        {"0.333333333333333333", "0.333333333333333"},
        {"123456789012345.0", "123456789012345"},
        {"1234567890123456.0", "1.23456789012346E+15"},
        {"1e15", "1E+15"},
        {"1.5e20", "1.5E+20"},
        {"1e-5", "0.00001"},
        {"1.5e-6", "1.5E-06"},
        {"-2.5e-100", "-2.5E-100"},
    };
    for (const auto& c : cases) {
        RecordingView view;
        Lookup(view, "c1", std::string("{\"State\":true,\"FileName\":") + c.json + "}");
        EXPECT_EQ(U8(view.boxes[0]), c.text) << c.json;
    }
}

TEST(LookupTest, AFailingStepIsSkippedAndTheNextOneRuns) {
    const std::string reply =
        "{\"State\":true,\"FileName\":\"f\",\"Sha1\":\"s\",\"DownloadUrl\":[{\"Url\":\"u\"}]}";
    {
        SCOPED_TRACE("log fails");
        RecordingView view;
        // With every log line failing, the boxes are still written and the extent update still
        // runs last.
        view.failing = {"dispLST"};
        EXPECT_EQ(Lookup(view, "c1", reply), LookupOutcome::Filled);
        EXPECT_EQ(view.Boxes(), (std::vector<std::string>{"f", "s", "u", "", ""}));
        EXPECT_EQ(view.calls.back(), "extent");
    }
    {
        SCOPED_TRACE("the request fails: Text1 keeps the last reply, which is read again");
        RecordingView view;
        // text1 holds an earlier filled reply; Fetch throws, so the canned refusal is never
        // stored, and the old text read back gives Filled.
        view.text1 = U(reply);
        view.failing = {"Fetch", "SetFetchEnabled"};
        EXPECT_EQ(Lookup(view, "c1", "{\"State\":false}"), LookupOutcome::Filled);
        EXPECT_EQ(view.Boxes(), (std::vector<std::string>{"f", "s", "u", "", ""}));
    }
    {
        SCOPED_TRACE("the message box fails");
        RecordingView view;
        view.failing = {"MsgBox"};
        // Without the message box the refusal still logs its line and returns Refused.
        EXPECT_EQ(Lookup(view, "c1", "{\"State\":false}"), LookupOutcome::Refused);
        EXPECT_EQ(view.Logs().back(), kRefusedLog);
    }
    {
        SCOPED_TRACE("the input cannot be read: it counts as empty");
        RecordingView view;
        // A throwing CodeText is treated as an empty input, so the lookup stops with EmptyInput.
        view.failing = {"CodeText"};
        EXPECT_EQ(Lookup(view, "c1", reply), LookupOutcome::EmptyInput);
    }
}

// --- Log lines ---------------------------------------------------------------------

// HH:MM:SS, as the C locale writes the time of day.
bool IsClockTime(std::string_view s) {
    // Size and colons are checked before the digits, so the loop never indexes past eight
    // characters.
    if (s.size() != 8 || s[2] != ':' || s[5] != ':') return false;
    for (int i : {0, 1, 3, 4, 6, 7})
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

TEST(LogLineTest, TimeOfDayThenTwoSpacesThenTheText) {
    test::LocaleGuard locale;
    // Use must succeed so that the time is written in the C locale's form.
    ASSERT_TRUE(locale.Use("C"));
    EXPECT_TRUE(IsClockTime(U8(TimeOfDayText()))) << U8(TimeOfDayText());
    // LogLine puts the time text and two spaces before its argument; an empty text still gets both
    // spaces.
    const std::string line = U8(LogLine(u"开始解析..."));
    EXPECT_TRUE(IsClockTime(line.substr(0, 8))) << line;
    EXPECT_EQ(line.substr(8), "  开始解析...");
    EXPECT_EQ(U8(LogLine(u"")).substr(8), "  ");
}

}  // namespace
}  // namespace quillon::frm115u
