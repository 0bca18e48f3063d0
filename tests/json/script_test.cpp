/*
 * Tests the script evaluator cJSONScript from the outside: a JSON script text goes in, its items
 * are evaluated in order and their texts joined into the result, while message and input boxes go
 * to a Dialogs object. Recorder stands in for those dialogs, logging each box and answering input
 * boxes from a queue, so each case checks both the returned text and the exact sequence of boxes.
 * Most behaviour is table-driven through EvalCase and one parameterized test. Separate tests cover
 * the rest: parse errors, the nesting limit, failures thrown as Error, the text length limit, how
 * long variables live, ExecCommand on hand-built values, number texts and the process-wide default
 * dialogs, and several check that NestingCount is back to zero afterwards.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <deque>
#include <locale>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/JSON.h"
#include "json/cJSONScript.h"
#include "platform/dialogs.h"
#include "platform/error.h"
#include "tests/support/test_support.h"

namespace quillon {
namespace {

using test::U;
using test::U8;
using Log = std::vector<std::string>;
using Answers = std::vector<std::optional<std::string>>;

// Logs every box in the order shown, with the nesting count at that moment, and
// answers input boxes from a script of answers (cancelled once they run out).
class Recorder final : public Dialogs {
public:
    // Not owned and null by default; only CountsCallsInProgress points it at the evaluator, so
    // only that test's entries carry a depth.
    const cJSONScript* script = nullptr;  // when set, each entry ends in "@<nesting count>"
    // Entries in the order the boxes were shown; tests compare the whole vector, so an extra or
    // reordered box fails the case.
    Log log;
    // Taken from the front, one per input box; a nullopt entry means the user cancelled, the same
    // result as an empty queue.
    std::deque<std::optional<std::string>> answers;

    // Only Information and Warning get their own label, so a box shown with any other icon logs as
    // "box(other)" and no expected log in these tables matches it.
    void MsgBox(std::u16string_view text, std::u16string_view caption, MsgBoxIcon icon) override {
        const char* kind = icon == MsgBoxIcon::Information ? "box(info) "
                           : icon == MsgBoxIcon::Warning   ? "box(warning) "
                                                           : "box(other) ";
        Add(kind + U8(caption) + ": " + U8(text));
    }

    // The box is logged before any answer is taken, so a cancelled box still appears in the log
    // with its title, prompt and default in brackets.
    std::optional<std::u16string> InputBox(std::u16string_view prompt, std::u16string_view title,
                                           std::u16string_view defaultText) override {
        Add("input " + U8(title) + ": " + U8(prompt) + " [" + U8(defaultText) + "]");
        // Cases that give no answers therefore see every input box cancelled, which the order
        // tests rely on for boxes they do not answer.
        if (answers.empty()) return std::nullopt;
        std::optional<std::string> a = answers.front();
        answers.pop_front();
        if (!a) return std::nullopt;
        return U(*a);
    }

private:
    // Takes the entry by value so the depth suffix can be appended before it is moved into the
    // log.
    void Add(std::string entry) {
        if (script) entry += "@" + std::to_string(script->NestingCount());
        log.push_back(std::move(entry));
    }
};

// An input box whose prompt names it, for proving the order in which parts are read.
std::string Ask(const std::string& prompt) { return R"({"input":{"prompt":")" + prompt + R"("}})"; }

// One row of a parameterized table: the script text, the answers in order, the expected result as
// UTF-8, and the expected log.
struct EvalCase {
    const char* name;
    std::string script;
    Answers answers;
    std::string out;
    Log log;
};

// gtest prints a parameter with this overload; printing only the name keeps failure messages short
// instead of dumping the whole script.
void PrintTo(const EvalCase& c, std::ostream* os) { *os << c.name; }

class ScriptCases : public ::testing::TestWithParam<EvalCase> {};

// Each case gets a fresh Recorder and evaluator, so variables and unused answers never leak from
// one case into the next.
TEST_P(ScriptCases, TextAndBoxes) {
    const EvalCase& c = GetParam();
    Recorder rec;
    rec.answers.assign(c.answers.begin(), c.answers.end());
    cJSONScript script(rec);
    // Eval takes and returns UTF-16; U and U8 convert to and from the UTF-8 text the tables are
    // written in.
    EXPECT_EQ(U8(script.Eval(U(c.script))), c.out) << c.script;
    EXPECT_EQ(rec.log, c.log) << c.script;
    // Even after boxes and nested parts, no call may be left counted once Eval returns.
    EXPECT_EQ(script.NestingCount(), 0);
}

// Plain pieces: texts join, null gives "null", command keys match in any case, each key of one
// object is run in order, and an unknown key becomes "<%KEY(arguments)%>" with the key upper-cased
// and the object's values joined by commas. An unknown key with an array gives empty arguments
// without running the alert inside it.
const EvalCase kPieces[] = {
    {"empty_script", "[]", {}, "", {}},
    {"empty_object_and_array", "[{}, [], [[]]]", {}, "", {}},
    {"string_null_string", R"(["a", null, "b"])", {}, "anullb", {}},
    {"nested_values", R"([["x", true, false, null, "y"]])", {}, "xtruefalsenully", {}},
    {"object_keys_in_order", R"([{"return":"1", "Return":"2", "RETURN":"3"}])", {}, "123", {}},
    {"keys_ignore_case",
     R"([{"ALERT":{"message":"m1","title":"t1"}}, {"Alert":{"message":"m2"}}])",
     {},
     "",
     {"box(info) t1: m1", "box(info) : m2"}},
    {"unknown_with_text", R"([{"myTag":"some text"}])", {}, "<%MYTAG(some text)%>", {}},
    {"unknown_with_object", R"([{"k":{"x":"a","y":1,"z":"b"}}])", {}, "<%K(a,1,b)%>", {}},
    {"unknown_with_array", R"([{"k":["a", {"alert":{}}]}])", {}, "<%K()%>", {}},
    {"unknown_with_empty_object", R"([{"k":{}}])", {}, "<%K()%>", {}},
    // Arguments take the default text of their kind: booleans in title case, numbers
    // without evaluation.
    {"unknown_argument_kinds",
     R"([{"tag":{"a":true,"b":false,"c":-1.5,"d":2147483647,"e":""}}])",
     {},
     "<%TAG(True,False,-1.5,2147483647,)%>",
     {}},
    {"unknown_key_upper_cased", "[{\"caf\xC3\xA9\":\"\"}]", {}, "<%CAF\xC3\x89()%>", {}},
    {"numbers",
     R"([[1.5, " ", 3, " ", 3.0, " ", -0.25, " ", 1E3, " ", -2147483648]])",
     {},
     "1.5 3 3 -0.25 1000 -2147483648",
     {}},
    // Integers beyond 32 bits keep all their digits, in texts and in arguments.
    {"integers_beyond_32_bits",
     R"([[4294967296, " ", -9223372036854775808, " ", {"t":{"ms":1700000000123}}]])",
     {},
     "4294967296 -9223372036854775808 <%T(1700000000123)%>",
     {}},
    {"return_does_not_stop_the_object",
     R"([{"return":"r", "alert":{"message":"m"}, "Return":"!"}])",
     {},
     "r!",
     {"box(info) : m"}},
    {"input_answered",
     R"([{"input":{"prompt":"P","title":"T","default":"D"}}])",
     {"typed"},
     "typed",
     {"input T: P [D]"}},
    {"input_cancelled",
     R"(["<", {"input":{"prompt":"P","default":"D"}}, ">"])",
     {std::nullopt},
     "<>",
     {"input : P [D]"}},
    {"parts_are_evaluated",
     R"([{"alert":{"message":["a", 1, true, {"return":"r"}],"title":null}}])",
     {},
     "",
     {"box(info) null: a1truer"}},
};
// The case name becomes the test name suffix, so names must stay unique within a table and use
// only letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Pieces, ScriptCases, ::testing::ValuesIn(kPieces),
                         [](const auto& info) { return std::string(info.param.name); });

// Variable cases: names match exactly and as texts, so a name given as a number or boolean is
// found only through its text ("5", "True"), while null and object names are never found. A
// variable set to empty reads as missing, and the last case proves the default is not even
// evaluated when the variable has a value, since its Ask box never appears.
const EvalCase kVariables[] = {
    {"set_then_get",
     R"([{"set":{"name":"v","value":["x", 1]}}, {"get":{"name":"v","default":"d"}}])",
     {},
     "x1",
     {}},
    {"get_never_set", R"([{"get":{"name":"v","default":"d"}}])", {}, "d", {}},
    {"get_set_to_empty",
     R"([{"set":{"name":"v","value":"x"}}, {"set":{"name":"v"}}, {"get":{"name":"v","default":"d"}}])",
     {},
     "d",
     {}},
    {"names_are_exact",
     R"([{"set":{"name":"v","value":"x"}}, {"get":{"name":"V","default":"d"}}])",
     {},
     "d",
     {}},
    // A number name is stored as a number while "get" looks it up as text.
    {"number_name_not_found",
     R"([{"set":{"name":5,"value":"x"}}, {"get":{"name":5,"default":"d"}}])",
     {},
     "d",
     {}},
    {"text_name_found_by_number",
     R"([{"set":{"name":"5","value":"x"}}, {"get":{"name":5,"default":"d"}}])",
     {},
     "x",
     {}},
    {"boolean_name_found_as_its_text",
     R"([{"set":{"name":"True","value":"x"}}, {"get":{"name":true}}])",
     {},
     "x",
     {}},
    {"null_and_object_names_are_never_found",
     R"([{"set":{"name":null,"value":"x"}}, {"set":{"name":{},"value":"y"}},
         {"get":{"name":null,"default":"d1"}}, {"get":{"name":{},"default":"d2"}}, {"get":{"name":"null","default":"d3"}}])",
     {},
     "d1d2d3",
     {}},
    {"missing_name_is_the_empty_text",
     R"([{"set":{"name":"","value":"x"}}, {"get":{"default":"d"}}])",
     {},
     "x",
     {}},
    {"get_reads_default_only_when_empty",
     R"([{"set":{"name":"v","value":"x"}}, {"get":{"name":"v","default":)" + Ask("d") + R"(}}])",
     {},
     "x",
     {}},
};
INSTANTIATE_TEST_SUITE_P(Variables, ScriptCases, ::testing::ValuesIn(kVariables),
                         [](const auto& info) { return std::string(info.param.name); });

// The switch default is "dflt", so a result of "dflt" shows that no item matched; caseText goes in
// unescaped, so it must not hold a quote or backslash, while items is raw JSON.
std::string Switch(const std::string& caseText, const std::string& items) {
    return R"([{"switch":{"default":"dflt","case":")" + caseText + R"(","items":)" + items + "}}]";
}

// Case texts match without regard to case, numbers and booleans match by their text, null never
// matches, and only the first matching item's return is evaluated. In "order" the answers D, K, R
// are taken by default, case and return in that order, and R is the result.
const EvalCase kSwitch[] = {
    {"no_match",
     Switch("c", R"([{"case":"a","return":"ra"}, {"case":"b","return":"rb"}])"),
     {},
     "dflt",
     {}},
    {"match_ignores_case",
     Switch("Ab", R"([{"case":"x","return":"rx"}, {"case":"aB","return":"rab"}])"),
     {},
     "rab",
     {}},
    {"first_match_only",
     Switch("a", R"([{"case":"A","return":)" + Ask("r1") + R"(}, {"case":"a","return":)" +
                     Ask("r2") + "}]"),
     {"one"},
     "one",
     {"input : r1 []"}},
    {"empty_items", Switch("a", "[]"), {}, "dflt", {}},
    {"number_case", Switch("12", R"([{"case":12,"return":"twelve"}])"), {}, "twelve", {}},
    {"boolean_case", Switch("TRUE", R"([{"case":true,"return":"yes"}])"), {}, "yes", {}},
    {"null_case_never_matches", Switch("null", R"([{"case":null,"return":"n"}])"), {}, "dflt", {}},
    {"missing_case_matches_empty", Switch("", R"([{"return":"e"}])"), {}, "e", {}},
    {"missing_return_is_empty", Switch("a", R"([{"case":"a"}])"), {}, "", {}},
    {"case_is_evaluated",
     R"([{"switch":{"case":["A",{"return":"b"}],"items":[{"case":"ab","return":"hit"}]}}])",
     {},
     "hit",
     {}},
    // The default is evaluated first, then the case, then the matching item's return.
    {"order",
     R"([{"switch":{"items":[{"case":"k","return":)" + Ask("return") + R"(}],"case":)" +
         Ask("case") + R"(,"default":)" + Ask("default") + "}}]",
     {"D", "K", "R"},
     "R",
     {"input : default []", "input : case []", "input : return []"}},
};
INSTANTIATE_TEST_SUITE_P(Switch, ScriptCases, ::testing::ValuesIn(kSwitch),
                         [](const auto& info) { return std::string(info.param.name); });

// Builds an if whose branches give "T" and "F"; v1 and v2 go in unescaped, and type is a raw
// fragment with its trailing comma, or empty for no type.
std::string If(const std::string& v1, const std::string& v2, const std::string& type) {
    return R"([{"if":{"value1":")" + v1 + R"(","value2":")" + v2 + R"(",)" + type +
           R"("true":"T","false":"F"}}])";
}

// Only "eq" ignores case; the ordering types compare code units one by one, so "10" is below "9"
// because 0x31 is below 0x39, and "a" is above "B" because 0x61 is above 0x42. An unknown or
// non-text type takes the false branch.
const EvalCase kIf[] = {
    {"eq_ignores_case", If("ABC", "abc", R"("type":"eq",)"), {}, "T", {}},
    {"eq_differs", If("ab", "abc", R"("type":"eq",)"), {}, "F", {}},
    {"type_ignores_case", If("a", "a", R"("type":"EQ",)"), {}, "T", {}},
    {"gt_compares_texts", If("10", "9", R"("type":"gt",)"), {}, "F", {}},
    {"lt_compares_texts", If("10", "9", R"("type":"lt",)"), {}, "T", {}},
    {"gt_case_significant", If("a", "B", R"("type":"gt",)"), {}, "T", {}},
    {"gt_equal", If("a", "a", R"("type":"gt",)"), {}, "F", {}},
    {"gte_equal", If("a", "a", R"("type":"gte",)"), {}, "T", {}},
    {"gte_less", If("a", "b", R"("type":"gte",)"), {}, "F", {}},
    {"lte_equal", If("b", "b", R"("type":"lte",)"), {}, "T", {}},
    {"lte_greater", If("c", "b", R"("type":"lte",)"), {}, "F", {}},
    {"lt_prefix", If("ab", "abc", R"("type":"lt",)"), {}, "T", {}},
    // Code units, not code points: U+FF5E lies above the surrogates that carry U+1F600.
    {"gt_code_units", If("\xEF\xBD\x9E", "\xF0\x9F\x98\x80", R"("type":"gt",)"), {}, "T", {}},
    {"other_type", If("a", "a", R"("type":"ne",)"), {}, "F", {}},
    {"no_type", If("a", "a", ""), {}, "F", {}},
    {"number_type", If("1", "1", R"("type":1,)"), {}, "F", {}},
    {"missing_part_is_empty", R"([{"if":{"value1":"","type":"eq"}}])", {}, "", {}},
    // value1, value2, then only the part that is taken.
    {"order",
     R"([{"if":{"false":)" + Ask("false") + R"(,"true":)" + Ask("true") +
         R"(,"type":"eq","value2":)" + Ask("value2") + R"(,"value1":)" + Ask("value1") + "}}]",
     {"x", "X", "yes"},
     "yes",
     {"input : value1 []", "input : value2 []", "input : true []"}},
};
INSTANTIATE_TEST_SUITE_P(If, ScriptCases, ::testing::ValuesIn(kIf),
                         [](const auto& info) { return std::string(info.param.name); });

// Parts are read in a fixed order, not the order written: alert reads message before title, and
// input reads prompt, title, default, then shows its own box, which takes the fourth answer.
const EvalCase kOrder[] = {
    {"alert_message_then_title",
     R"([{"alert":{"title":)" + Ask("title") + R"(,"message":)" + Ask("message") + "}}]",
     {"M", "T"},
     "",
     {"input : message []", "input : title []", "box(info) T: M"}},
    {"input_prompt_title_default",
     R"([{"input":{"default":)" + Ask("default") + R"(,"title":)" + Ask("title") + R"(,"prompt":)" +
         Ask("prompt") + "}}]",
     {"P", "T", "D", "answer"},
     "answer",
     {"input : prompt []", "input : title []", "input : default []", "input T: P [D]"}},
    {"set_value",
     R"([{"set":{"value":)" + Ask("value") + R"(,"name":"n"}}, {"get":{"name":"n"}}])",
     {"V"},
     "V",
     {"input : value []"}},
};
INSTANTIATE_TEST_SUITE_P(Order, ScriptCases, ::testing::ValuesIn(kOrder),
                         [](const auto& info) { return std::string(info.param.name); });

// Text that does not parse shows one warning box captioned "Parser Error" and yields nothing; an
// object at the top level parses but runs nothing.
const EvalCase kParse[] = {
    {"not_json", "nothing here", {}, "", {"box(warning) Parser Error: Invalid JSON"}},
    {"empty_text", "", {}, "", {"box(warning) Parser Error: Invalid JSON"}},
    // A top-level object has no items by position.
    {"top_level_object", R"({"alert":{"message":"m"}, "return":"r"})", {}, "", {}},
    {"top_level_empty_object", "{}", {}, "", {}},
};
INSTANTIATE_TEST_SUITE_P(Parse, ScriptCases, ::testing::ValuesIn(kParse),
                         [](const auto& info) { return std::string(info.param.name); });

// A faulty parse shows the reader's error text and is not evaluated, even in part.
TEST(ScriptParse, FaultyParseIsNotEvaluated) {
    // The bad token comes after a text and an alert, so any output or box shows partial
    // evaluation.
    const std::u16string text = U(R"(["a", {"alert":{"message":"m"}}, tru, "b"])");
    // Parsed here only to get the reader's error text, which the warning box must show unchanged.
    JSON::ParseJson(text);
    const std::string errors = U8(JSON::ParseErrorText());
    ASSERT_NE(errors, "");
    Recorder rec;
    cJSONScript script(rec);
    EXPECT_EQ(U8(script.Eval(text)), "");
    EXPECT_EQ(rec.log, Log{"box(warning) Parser Error: " + errors});
}

// inner may hold several comma-separated items, all placed at the same depth.
std::string Nested(int arrays, const std::string& inner) {
    return std::string(static_cast<std::size_t>(arrays), '[') + inner +
           std::string(static_cast<std::size_t>(arrays), ']');
}

// Traced from these cases, Eval does not count the top-level array and allows 41 calls in
// progress: with 41 arrays, 40 are counted and the string is call 41; with 42 the string is call
// 42 and is replaced by the error text.
TEST(ScriptNesting, FortyOneArraysEvaluateFortyTwoAreRefused) {
    Recorder rec;
    cJSONScript script(rec);
    EXPECT_EQ(U8(script.Eval(U(Nested(41, "\"s\"")))), "s");
    EXPECT_EQ(U8(script.Eval(U(Nested(42, "\"s\"")))), "ERROR: Nesting level exceeded.");
    // Only the refused value is replaced; the evaluation goes on around it.
    EXPECT_EQ(U8(script.Eval(U("[\"<\"," + Nested(41, "\"deep\", \"also\"") + ",\">\"]"))),
              "<ERROR: Nesting level exceeded.ERROR: Nesting level exceeded.>");
    // A command is refused like any other value, and so are its parts one call deeper.
    const std::string alert = R"({"alert":{"message":"m"}})";
    // With 40 arrays the alert is call 40 and its message call 41, so the box shows; with 41 the
    // alert is call 41 and both its message and title parts are call 42, so the box shows the
    // error text in both; with 42 the alert itself is refused and no box appears.
    EXPECT_EQ(U8(script.Eval(U(Nested(40, alert)))), "");
    EXPECT_EQ(U8(script.Eval(U(Nested(41, alert)))), "");
    EXPECT_EQ(U8(script.Eval(U(Nested(42, alert)))), "ERROR: Nesting level exceeded.");
    EXPECT_EQ(rec.log,
              (Log{"box(info) : m",
                   "box(info) ERROR: Nesting level exceeded.: ERROR: Nesting level exceeded."}));
    EXPECT_EQ(script.NestingCount(), 0);
}

// Depths traced: the first alert is call 1 when its box shows; the second sits in two arrays
// (calls 1 and 2), is call 3, and its message's input is call 4, whose box logs @4 before the
// alert box logs @3.
TEST(ScriptNesting, CountsCallsInProgress) {
    Recorder rec;
    cJSONScript script(rec);
    rec.script = &script;
    script.Eval(U(R"([{"alert":{"message":"a"}}, [[{"alert":{"message":{"input":{}}}}]]])"));
    EXPECT_EQ(rec.log, (Log{"box(info) : a@1", "input :  []@4", "box(info) : @3"}));
    // A direct call counts as the first call.
    rec.log.clear();
    // ExecCommand counts the value it is given, unlike Eval, which skips its top-level array.
    Value v = JSON::ParseJson(U(R"({"alert":{}})"));
    EXPECT_EQ(U8(script.ExecCommand(v)), "");
    EXPECT_EQ(rec.log, Log{"box(info) : @1"});
    // Directly, 41 nested arrays make the string the 42nd call.
    EXPECT_EQ(U8(script.ExecCommand(JSON::ParseJson(U(Nested(40, "\"s\""))))), "s");
    EXPECT_EQ(U8(script.ExecCommand(JSON::ParseJson(U(Nested(41, "\"s\""))))),
              "ERROR: Nesting level exceeded.");
}

// The piece ends up inside two arrays, after a box, a set and a text, and is followed by another
// alert; number is the expected Error::number.
struct FailCase {
    const char* name;
    std::string piece;  // evaluated inside two arrays, after a box and a variable
    int number;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class ScriptFailures : public ::testing::TestWithParam<FailCase> {};

// Each piece must throw out of Eval with no result at all, after the first box and before the
// last, and must leave the evaluator usable.
TEST_P(ScriptFailures, FailTheWholeEvaluation) {
    const FailCase& c = GetParam();
    Recorder rec;
    cJSONScript script(rec);
    const std::string text =
        R"([{"alert":{"message":"before"}}, {"set":{"name":"v","value":"kept"}}, "partial", [[)" +
        c.piece + R"(]], {"alert":{"message":"after"}}])";
    try {
        const std::u16string out = script.Eval(U(text));
        ADD_FAILURE() << "no failure; produced " << U8(out);
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), c.number) << e.what();
        EXPECT_FALSE(std::string(e.what()).empty());
    }
    // The earlier box was already shown and stays in the log; the later one never appears.
    EXPECT_EQ(rec.log, Log{"box(info) : before"});
    EXPECT_EQ(script.NestingCount(), 0);
    // The variable stays and the next evaluation nests as deep as ever.
    EXPECT_EQ(U8(script.Eval(U(R"([{"get":{"name":"v"}}])"))), "kept");
    EXPECT_EQ(U8(script.Eval(U(Nested(41, "\"s\"")))), "s");
}

// A command whose value is a number, boolean or null is a type mismatch; a known command given
// anything but an object needs an object, as do switch items that are not an array of objects,
// checked for every item even after a match. A return must be text and an unknown command's
// arguments must be plain values.
const FailCase kFailures[] = {
    {"number_command", R"({"return":"r","x":1})", kErrTypeMismatch},
    {"real_command", R"({"alert":1.5})", kErrTypeMismatch},
    {"boolean_command", R"({"x":true})", kErrTypeMismatch},
    {"null_command", R"({"get":null})", kErrTypeMismatch},
    {"alert_with_text", R"({"alert":"m"})", kErrObjectRequired},
    {"input_with_array", R"({"input":[]})", kErrObjectRequired},
    {"switch_with_text", R"({"SWITCH":"a"})", kErrObjectRequired},
    {"set_with_array", R"({"set":["v","x"]})", kErrObjectRequired},
    {"get_with_text", R"({"get":"v"})", kErrObjectRequired},
    {"if_with_array", R"({"if":[]})", kErrObjectRequired},
    {"switch_without_items", R"({"switch":{"default":"d"}})", kErrObjectRequired},
    {"switch_items_object", R"({"switch":{"items":{"case":"a"}}})", kErrObjectRequired},
    {"switch_items_text", R"({"switch":{"items":"a"}})", kErrObjectRequired},
    {"switch_item_not_object", R"({"switch":{"items":[{"case":"x"}, "y"]}})", kErrObjectRequired},
    // Every item must be an object, even one after the match.
    {"switch_item_after_match", R"({"switch":{"case":"a","items":[{"case":"a"}, 1]}})",
     kErrObjectRequired},
    {"return_with_object", R"({"return":{}})", kErrTypeMismatch},
    {"return_with_array", R"({"return":["r"]})", kErrTypeMismatch},
    {"argument_null", R"({"tag":{"a":"x","b":null}})", kErrTypeMismatch},
    {"argument_object", R"({"tag":{"a":{}}})", kErrTypeMismatch},
    {"argument_array", R"({"tag":{"a":[]}})", kErrTypeMismatch},
    {"inside_a_part", R"({"if":{"value1":{"alert":"x"}}})", kErrObjectRequired},
    {"inside_a_variable_value", R"({"set":{"name":"v","value":{"return":{}}}})", kErrTypeMismatch},
};
INSTANTIATE_TEST_SUITE_P(Kinds, ScriptFailures, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// Numbers print when nested in an array (see "numbers"), but a number or boolean as an item of the
// top-level array fails.
TEST(ScriptFailures, TopLevelNumberOrBoolean) {
    for (const char* text : {"[true]", "[\"a\", false]", "[1]", "[\"a\", 2.5, \"b\"]"}) {
        Recorder rec;
        cJSONScript script(rec);
        try {
            script.Eval(U(text));
            ADD_FAILURE() << text << " did not fail";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), kErrTypeMismatch) << text;
        }
    }
}

TEST(ScriptFailures, TextTooLong) {
    Recorder rec;
    cJSONScript script(rec);
    // The limit counts UTF-16 units of the result; exactly 8 is accepted even across nested
    // arrays.
    script.MaxTextLength(8);
    EXPECT_EQ(U8(script.Eval(U(R"(["1234", ["5678"]])"))), "12345678");
    // A variable that keeps doubling stops at the limit, and so does a long piece.
    const std::string doubling =
        R"({"set":{"name":"v","value":[{"get":{"name":"v"}},{"get":{"name":"v"}}]}})";
    // The doubling set grows "ab" to 4 and then 8 units; the third would make 16 and fails, so the
    // variable keeps "abababab", as the last check shows.
    const std::vector<std::string> tooLong = {R"(["123456789"])", R"([["1234", "56789"]])",
                                              R"([{"set":{"name":"v","value":"ab"}}, )" + doubling +
                                                  "," + doubling + "," + doubling + "]"};
    for (const std::string& text : tooLong) {
        try {
            script.Eval(U(text));
            ADD_FAILURE() << text << " did not fail";
        } catch (const Error& e) {
            // Going over the limit is reported as out of memory, and the evaluator stays usable
            // afterwards.
            EXPECT_EQ(e.number(), kErrOutOfMemory) << text;
        }
        EXPECT_EQ(script.NestingCount(), 0);
    }
    EXPECT_EQ(U8(script.Eval(U(R"([{"get":{"name":"v"}}])"))), "abababab");
}

// Variables last across Eval and ExecCommand calls on one evaluator: "a" becomes "1", then "1"
// joined with "2"; a second evaluator starts with none.
TEST(ScriptVariables, LiveAsLongAsTheEvaluator) {
    Recorder rec;
    cJSONScript script(rec);
    EXPECT_EQ(U8(script.Eval(U(R"([{"set":{"name":"a","value":"1"}}])"))), "");
    EXPECT_EQ(U8(script.Eval(U(R"([{"set":{"name":"a","value":[{"get":{"name":"a"}}, "2"]}}])"))),
              "");
    EXPECT_EQ(U8(script.ExecCommand(JSON::ParseJson(U(R"({"get":{"name":"a"}})")))), "12");
    cJSONScript other(rec);
    EXPECT_EQ(U8(other.Eval(U(R"([{"get":{"name":"a","default":"none"}}])"))), "none");
}

// Builds values a JSON reader cannot give, such as the empty value, Nothing, null pointers, dates
// and 64-bit integers, and checks how ExecCommand treats each.
TEST(ScriptExecCommand, ValuesAReaderNeverGives) {
    Recorder rec;
    cJSONScript script(rec);
    // A dictionary of one key, the shape the evaluator reads as a command.
    auto dict = [](std::u16string key, Value v) {
        auto d = std::make_shared<Dictionary>();
        d->Add(std::move(key), std::move(v));
        return Value(d);
    };
    EXPECT_EQ(U8(script.ExecCommand(Value())), "");
    // A command whose value is the empty value takes it as the empty text.
    EXPECT_EQ(U8(script.ExecCommand(dict(u"return", Value()))), "");
    EXPECT_EQ(U8(script.ExecCommand(dict(u"mark", Value()))), "<%MARK()%>");
    EXPECT_EQ(U8(script.ExecCommand(dict(u"mark", dict(u"a", Value())))), "<%MARK()%>");
    EXPECT_EQ(U8(script.ExecCommand(Value(std::int64_t{-9000000000}))), "-9000000000");
    struct Bad {
        const char* name;
        Value value;
        int number;
    } bad[] = {
        {"alert_empty", dict(u"alert", Value()), kErrObjectRequired},
        {"date", Value(Date{1.5}), kErrTypeMismatch},
        {"nothing", Value::Nothing(), kErrObjectRequired},
        {"null_dictionary", Value(std::shared_ptr<Dictionary>()), kErrObjectRequired},
        {"command_of_nothing", dict(u"x", Value(std::shared_ptr<Collection>())),
         kErrObjectRequired},
        {"date_argument", dict(u"x", dict(u"a", Value(Date{1}))), kErrTypeMismatch},
    };
    // Each bad value must throw its error number and leave no call counted.
    for (const auto& b : bad) {
        try {
            script.ExecCommand(b.value);
            ADD_FAILURE() << b.name << " did not fail";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), b.number) << b.name;
        }
        EXPECT_EQ(script.NestingCount(), 0) << b.name;
    }
}

// Evaluating only reads the value: the compact JSON text afterwards matches the input with its
// spaces removed.
TEST(ScriptExecCommand, ReadingLeavesTheValueAlone) {
    Recorder rec;
    cJSONScript script(rec);
    Value v = JSON::ParseJson(U(R"({"alert":{}, "switch":{"items":[{}]}, "get":{}, "if":{}})"));
    script.ExecCommand(v);
    EXPECT_EQ(U8(JSON::ToJsonText(v)), R"({"alert":{},"switch":{"items":[{}]},"get":{},"if":{}})");
}

// Whole doubles print without a decimal part and -0.0 as "0"; 1e15 and 1e-7 switch to exponent
// form with at least two exponent digits, while 15-digit 123456789012345 does not, and 1/3 shows
// sixteen significant digits.
TEST(ScriptNumbers, Texts) {
    struct Case {
        Value value;
        const char* text;
    } cases[] = {
        {Value(1.5), "1.5"},
        {Value(std::int32_t{3}), "3"},
        {Value(std::int64_t{9223372036854775807}), "9223372036854775807"},
        {Value(3.0), "3"},
        {Value(-0.0), "0"},
        {Value(100000.0), "100000"},
        {Value(123456789012345.0), "123456789012345"},
        {Value(1e15), "1e+15"},
        {Value(1e-7), "1e-07"},
        {Value(0.1), "0.1"},
        {Value(1.0 / 3), "0.3333333333333333"},
        {Value(-2.5e300), "-2.5e+300"},
    };
    Recorder rec;
    cJSONScript script(rec);
    for (const auto& c : cases) EXPECT_EQ(U8(script.ExecCommand(c.value)), c.text) << c.text;
}

using test::LocaleGuard;

TEST(ScriptNumbers, DecimalPointWhateverTheLocale) {
    LocaleGuard guard;
    // Use returns false when the locale cannot be set, and the test is then skipped rather than
    // failed.
    if (!guard.Use("de_DE.UTF-8")) GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed";
    Recorder rec;
    cJSONScript script(rec);
    // A locale with a decimal comma must not change number texts, in results or in arguments.
    EXPECT_EQ(
        U8(script.Eval(U(R"([[1.5, "|", 3, "|", -1234.5, "|", {"t":{"a":0.25,"b":1e-300}}]])"))),
        "1.5|3|-1234.5|<%T(0.25,1e-300)%>");
    // The number 2.5 matches the case text "2.5", so switch matching turns numbers into text the
    // same way.
    EXPECT_EQ(
        U8(script.Eval(U(R"([{"switch":{"case":"2.5","items":[{"case":2.5,"return":"hit"}]}}])"))),
        "hit");
}

// An evaluator built without dialogs uses whatever is set process-wide when a box is shown, even
// if it was set after construction.
TEST(ScriptDialogs, ProcessWideDefault) {
    // Resets the process-wide dialogs when the test ends, even if it ends early, so later tests do
    // not see this Recorder.
    struct Restore {
        ~Restore() { SetCurrentDialogs(nullptr); }
    } restore;
    Recorder rec;
    cJSONScript script;
    SetCurrentDialogs(&rec);
    rec.answers.push_back("typed");
    EXPECT_EQ(U8(script.Eval(U(R"([{"alert":{"message":"m"}}, {"input":{}}])"))), "typed");
    SetCurrentDialogs(nullptr);
    // The silent dialogs show nothing and cancel every input box.
    EXPECT_EQ(
        U8(script.Eval(U(R"([{"alert":{"message":"m"}}, "<", {"input":{"default":"d"}}, ">"])"))),
        "<>");
    // Only the first evaluation reaches the Recorder; the empty title and prompt leave two spaces
    // before the brackets.
    EXPECT_EQ(rec.log, (Log{"box(info) : m", "input :  []"}));
}

}  // namespace
}  // namespace quillon
