/*
 * Drives JSON::ParseJson with table rows and fixed inputs, and checks both the test::Dump of the
 * returned value and the text from JSON::ParseErrorText, which the reader keeps for the last parse
 * until it is cleared. The ParseCase tables for structure, names, texts, numbers and faults all
 * run through one parameterized test, while NameEscapes also checks the decoded key and the
 * JSON::ToJsonText write-back. Further tests bound nesting on a thread with a small stack, bound
 * the size of the error text, and feed a position callback that overwrites text the reader has
 * already passed. Reals are checked against std::from_chars.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "json/JSON.h"
#include "tests/json/small_stack.h"
#include "tests/json/value_dump.h"
#include "tests/support/test_support.h"

namespace quillon {
namespace {

using test::Dump;
using test::U;
using test::U8;

// Expected error lines use this message with an empty name after an object is cut off at the end
// of the text, where the dump also ends with an empty-named member whose value is E.
const std::string kDup = "This key is already associated with an element of this collection";

// A row of the ReaderCases tables; name becomes the test suffix, and a value of "nothing" is what
// Dump gives when no container came back.
struct ParseCase {
    const char* name;
    std::string text;    // UTF-8
    std::string value;   // Dump of the result
    std::string errors;  // the error text, UTF-8
};

// Makes gtest print only the case name in failure output instead of a byte dump of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ReaderCases : public ::testing::TestWithParam<ParseCase> {};

// The error text is read straight after the parse because the next ParseJson replaces it; a clean
// parse leaves it empty.
TEST_P(ReaderCases, ValueAndErrorText) {
    const ParseCase& c = GetParam();
    Value v = JSON::ParseJson(U(c.text));
    EXPECT_EQ(Dump(v), c.value) << c.text;
    EXPECT_EQ(U8(JSON::ParseErrorText()), c.errors) << c.text;
}

// Only an object or array may stand at the top; a scalar alone gives "nothing" and "Invalid JSON".
// Text after the first closed container is ignored, and parentheses, comments and missing commas
// are tolerated, but a second comma in a row ends the array with a "Type mismatch" line that
// quotes the rest from that comma.
const ParseCase kStructure[] = {
    {"empty", "", "nothing", "Invalid JSON"},
    {"only_ignorables", "  \r\n\t() // line\n /* block */ ", "nothing", "Invalid JSON"},
    {"scalar_number", "5", "nothing", "Invalid JSON"},
    {"scalar_text", "\"x\"", "nothing", "Invalid JSON"},
    {"scalar_true", "true", "nothing", "Invalid JSON"},
    {"empty_object", "{}", "{}", ""},
    {"empty_array", "[]", "[]", ""},
    {"trailing_text_ignored", "{}x", "{}", ""},
    {"trailing_garbage_ignored", "[1]]]]} junk \"", "[i1]", ""},
    {"comments_and_parentheses", "// lead\n({\"a\":1}) /* tail */", "{a=i1}", ""},
    {"parenthesised_values", "[(1), ((\"x\"))]", "[i1,\"x\"]", ""},
    {"scalars", "[1, 2.5, -3e2, \"x\", 'y', true, false, null]",
     "[i1,r2.5,r-300,\"x\",\"y\",T,F,N]", ""},
    {"nested", "{\"a\":[{\"b\":[]},{}],\"c\":{\"d\":null}}", "{a=[{b=[]},{}],c={d=N}}", ""},
    {"missing_commas_array", "[1 2]", "[i1,i2]", ""},
    {"missing_commas_object", "{\"a\":1 \"b\":2}", "{a=i1,b=i2}", ""},
    {"second_comma_is_a_fault", "[1,,2]", "[i1]", "Type mismatch: ,2]\r\n"},
    {"line_comment_inside", "[1, // one\n 2]", "[i1,i2]", ""},
    {"line_comment_ends_at_single_slash", "// a / b\n[1]", "nothing", "Invalid JSON"},
    {"block_comment", "/* a */ {}", "{}", ""},
    {"block_comment_with_star_runs_on", "/* a * b */ {}", "nothing", "Invalid JSON"},
    {"lone_slash_skipped", "/ [1]", "[i1]", ""},
    {"lone_star_skipped", "* [1]", "[i1]", ""},
    {"slash_then_star_opens_a_block", "/ * [1]", "nothing", "Invalid JSON"},
    // Siblings at one level, large then small: each gets exactly its own members.
    {"siblings_keep_their_own_members",
     "[{\"k1\":1,\"k2\":2,\"k3\":3,\"k4\":4,\"k5\":5,\"k6\":6,\"k7\":7,\"k8\":8,\"k9\":9},"
     "{\"k9\":0},[1,[2]],[3],{}]",
     "[{k1=i1,k2=i2,k3=i3,k4=i4,k5=i5,k6=i6,k7=i7,k8=i8,k9=i9},{k9=i0},[i1,[i2]],[i3],{}]", ""},
    {"blank_runs_between_tokens", "[   1 ,\t\t\t\t\t\t\t\t\t2\r\n\r\n          ,  3  ]",
     "[i1,i2,i3]", ""},
};
// The lambda names each generated test after the row, so names within one table must be unique
// identifier characters.
INSTANTIATE_TEST_SUITE_P(Structure, ReaderCases, ::testing::ValuesIn(kStructure),
                         [](const auto& info) { return std::string(info.param.name); });

// Positions in these lines count from 1. In "{ab\"c d\"'e':1}" the characters are { a b " c space
// d " and then ' at 9, so the second quote that opens before the colon is reported at 9. In
// "{\"a\" 1}" the 1 that stands where the colon should be is at 6. A duplicate key keeps its first
// value and adds a kDup line naming the key.
const ParseCase kNames[] = {
    {"bare_name", "{a:1}", "{a=i1}", ""},
    {"blanks_dropped_in_quotes", "{'first name':1}", "{firstname=i1}", ""},
    {"colon_inside_quotes", "{'x:y':2}", "{x:y=i2}", ""},
    {"keys_are_exact", "{\"A\":1,\"a\":2}", "{A=i1,a=i2}", ""},
    {"bare_then_quoted", "{ab\"c d\":1}", "{abcd=i1}", ""},
    {"quote_must_close_before_colon", "{ab\"c d\"'e':1}", "{abcd=\"e\",=i1}",
     "Invalid Key at position 9 : abcd\r\n"},
    {"duplicate_key", "{\"a\":1,\"a\":2}", "{a=i1}", kDup + ": a\r\n"},
    {"key_without_colon", "{\"a\" 1}", "{a=i1}", "Invalid Key at position 6 : a\r\n"},
    {"empty_name", "{\"\":1}", "{=i1}", ""},
};
INSTANTIATE_TEST_SUITE_P(Names, ReaderCases, ::testing::ValuesIn(kNames),
                         [](const auto& info) { return std::string(info.param.name); });

// Quoted pieces of member names decode escapes exactly as texts do; bare pieces keep
// a backslash as an ordinary character. Each document has one member, read without
// a fault, and is written back as `written`.
struct NameEscapeCase {
    // Test label used by PrintTo and the instantiation lambda.
    const char* name;
    // The document exactly as the reader gets it, as UTF-16.
    std::u16string text;
    // The one key the dictionary must hold after escapes are decoded and raw blanks are dropped.
    std::u16string key;
    // What ToJsonText must give for the parsed value, showing how each decoded character is
    // escaped again.
    std::u16string written;
};

// Prints only the label, as for ParseCase.
void PrintTo(const NameEscapeCase& c, std::ostream* os) { *os << c.name; }

class NameEscapes : public ::testing::TestWithParam<NameEscapeCase> {};

// Dictionary KeyAt counts from 0, while Collection::Item, used further down, counts from 1.
TEST_P(NameEscapes, DecodeAsInTextsAndWriteBack) {
    const NameEscapeCase& c = GetParam();
    Value v = JSON::ParseJson(c.text);
    EXPECT_EQ(JSON::ParseErrorText(), u"");
    ASSERT_TRUE(v.AsDictionary());
    ASSERT_EQ(v.AsDictionary()->Count(), 1);
    EXPECT_EQ(v.AsDictionary()->KeyAt(0), c.key);
    EXPECT_EQ(JSON::ToJsonText(v), c.written);
}

using namespace std::string_literals;

const NameEscapeCase kNameEscapes[] = {
    {"every_short_escape", uR"({"q\"a\'s\\l\/b\bf\fn\nr\rt\t":1})", u"q\"a's\\l/b\bf\fn\nr\rt\t",
     uR"({"q\"a's\\l/b\bf\fn\nr\rt\t":1})"},
    {"unicode_escapes", uR"({"\u00e9\u4E2D\u0041":1})", u"\u00e9\u4e2dA", u"{\"\u00e9\u4e2dA\":1}"},
    {"null_escape_round_trips", uR"({"foo\u0000bar":42})", u"foo\0bar"s, uR"({"foo\u0000bar":42})"},
    {"surrogate_pair", uR"({"\ud83d\ude00":1})", u"\U0001F600", u"{\"\U0001F600\":1}"},
    // A lone half is kept as the code unit it names, as in a text, and written as its
    // escape, which reads back as the same unit.
    {"lone_surrogate", uR"({"a\ud800b":1})", u"a\xD800"s + u"b", uR"({"a\uD800b":1})"},
    {"quote_escape", uR"({"a\"b":1})", u"a\"b", uR"({"a\"b":1})"},
    {"single_quotes", uR"({'it\'s \"x\"\n':1})", u"it's\"x\"\n", uR"({"it's\"x\"\n":1})"},
    {"unknown_escape_drops_backslash", uR"({"a\xb\ c":1})", u"axbc", uR"({"axbc":1})"},
    // Raw blanks are dropped from names; escaped ones are part of the name.
    {"escaped_blanks_kept", uR"({"a b\u0020c\td":1})", u"ab c\td", uR"({"ab c\td":1})"},
    {"bare_name_keeps_backslash", uR"({a\nb:1})", u"a\\nb", uR"({"a\\nb":1})"},
    {"bare_then_quoted_piece", uR"({a\n"b\nc":1})", u"a\\nb\nc", uR"({"a\\nb\nc":1})"},
};
INSTANTIATE_TEST_SUITE_P(Names, NameEscapes, ::testing::ValuesIn(kNameEscapes),
                         [](const auto& info) { return std::string(info.param.name); });

// A name with escapes that repeats is found again among the document's names.
TEST(Reader, EscapedNamesRepeatAcrossObjects) {
    Value v = JSON::ParseJson(uR"([{"a\tb":1,"c":2},{"a\tb":3,"c":4},{"a\u0009b":5}])");
    EXPECT_EQ(JSON::ParseErrorText(), u"");
    EXPECT_EQ(Dump(v), "[{a\tb=i1,c=i2},{a\tb=i3,c=i4},{a\tb=i5}]");
}

const ParseCase kTexts[] = {
    {"escapes", "[\"\\u00e9\",\"\\u4e2d\",\"\\x\",\"\\/\",\"\\uFFFF\",\"\\\"\\\\\\'\"]",
     "[\"é\",\"中\",\"x\",\"/\",\"\xEF\xBF\xBF\",\"\"\\'\"]", ""},
    {"control_escapes", "['\\b\\f\\n\\r\\t']", "[\"\b\f\n\r\t\"]", ""},
    {"other_quote_is_plain", "['a\"b', \"c'd\"]", "[\"a\"b\",\"c'd\"]", ""},
    {"short_unicode_escape", "[\"\\u4Z\"]", "[\"\x04\"]", "Unclosed Array at position 9 : \r\n"},
    {"surrogate_pair_escape", "[\"\\ud83d\\ude00\"]", "[\"\xF0\x9F\x98\x80\"]", ""},
    {"unclosed_text_in_object", "{\"a\":\"abc", "{a=\"abc\",=E}", kDup + ": \r\n"},
    {"raw_line_break_kept", "[\"a\nb\"]", "[\"a\nb\"]", ""},
    {"long_text_with_late_escape", "[\"abcdefghijklmnopqrstuvwxyz\\n0123456789'\"]",
     "[\"abcdefghijklmnopqrstuvwxyz\n0123456789'\"]", ""},
    // The escape takes four characters even past the end; the object then ends as
    // at any other end of the text.
    {"text_cut_inside_unicode_escape", "{\"a\":\"\\u12", "{a=\"\x12\",=E}", kDup + ": \r\n"},
};
INSTANTIATE_TEST_SUITE_P(Texts, ReaderCases, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.name); });

// Integers that fit 32 bits dump as i, those that fit 64 bits as l, and anything wider drops the
// member with an "Overflow" line. For example, 2147483647 gives i but 2147483648 gives l. In an
// object the line names the member; in an array it quotes the rest of the text, here "]". Reals
// dump as r, and a number that reaches the end of the text dumps as E.
const ParseCase kNumbers[] = {
    {"int_max", "{\"n\":2147483647}", "{n=i2147483647}", ""},
    {"int_min", "{\"n\":-2147483648}", "{n=i-2147483648}", ""},
    // Beyond 32 bits: the 64-bit kind, exactly; only beyond 64 bits an overflow.
    {"int_above_32_bits", "{\"n\":2147483648}", "{n=l2147483648}", ""},
    {"int_below_32_bits", "{\"n\":-2147483649}", "{n=l-2147483649}", ""},
    {"int64_max", "{\"n\":9223372036854775807}", "{n=l9223372036854775807}", ""},
    {"int64_min", "{\"n\":-9223372036854775808}", "{n=l-9223372036854775808}", ""},
    {"int64_leading_zeros", "[-0009223372036854775808]", "[l-9223372036854775808]", ""},
    {"file_size_and_millisecond_time", "{\"FileSize\":4294967296,\"t\":1700000000123}",
     "{FileSize=l4294967296,t=l1700000000123}", ""},
    {"int_overflow", "{\"n\":9223372036854775808}", "{}", "Overflow: n\r\n"},
    {"int_overflow_negative", "{\"n\":-9223372036854775809}", "{}", "Overflow: n\r\n"},
    {"long_digit_run_overflows", "[99999999999999999999999]", "[]", "Overflow: ]\r\n"},
    {"real_with_point", "{\"n\":2147483648.0}", "{n=r2147483648}", ""},
    {"upper_exponent", "{\"n\":1E3}", "{n=r1000}", ""},
    {"real_overflow", "[1e999]", "[]", "Overflow: ]\r\n"},
    {"real_underflow_is_zero", "[1e-999]", "[r0]", ""},
    {"lenient_real_forms", "[1., .5, +5, 007, -0.0e+0]", "[r1,r0.5,i5,i7,r-0]", ""},
    {"lone_minus", "[-]", "[]", "Type mismatch: ]\r\n"},
    {"sign_inside", "{\"n\":1-2}", "{}", "Type mismatch: n\r\n"},
    {"exponent_without_digits", "[1e]", "[]", "Type mismatch: ]\r\n"},
    {"two_points", "[1.2.3]", "[]", "Type mismatch: ]\r\n"},
    {"letter_ends_number", "[12x]", "[i12]", "Type mismatch: x]\r\n"},
    {"no_number_at_all", "{\"a\":}", "{}", "Type mismatch: a\r\n"},
    {"capital_literal_goes_to_number", "{\"a\":True}", "{}", "Type mismatch: a\r\n"},
    {"number_at_end_is_empty", "{\"a\":12", "{a=E,=E}", kDup + ": \r\n"},
    {"real_at_end_is_empty", "[1.5", "[E]", "Unclosed Array at position 5 : \r\n"},
    {"real_overflow_in_object", "{\"n\":-1.5e400,\"m\":1}", "{}", "Overflow: n\r\n"},
    {"long_exponent_overflows", "[1e0000000000000000000000000400]", "[]", "Overflow: ]\r\n"},
    {"int_18_and_19_digits", "[999999999999999999,-1000000000000000000,1234567890123456789]",
     "[l999999999999999999,l-1000000000000000000,l1234567890123456789]", ""},
};
INSTANTIATE_TEST_SUITE_P(Numbers, ReaderCases, ::testing::ValuesIn(kNumbers),
                         [](const auto& info) { return std::string(info.param.name); });

// A bad literal in an array ends that array with the element read so far (F for a bad boolean, E
// for a bad null). In an object, reading goes on after the bad value: in "{\"a\":nul}" the member
// a gets E, the characters "nul}" are read as the next bare name, and the end of the text then
// adds the empty-named member and its kDup line.
const ParseCase kFaults[] = {
    {"bad_null_in_object", "{\"a\":nul}", "{a=E,nul}=E,=E}",
     "Invalid null value at position 6 : nul}\r\n" + kDup + ": \r\n"},
    {"bad_boolean_in_array_ends_it", "[tru, 1]", "[F]",
     "Invalid Boolean at position 2 : tru, 1]\r\n"},
    {"bad_null_in_array_ends_it", "[1, nil]", "[i1,E]",
     "Invalid null value at position 5 : nil]\r\n"},
    {"unclosed_array", "[1,2", "[i1,E]", "Unclosed Array at position 5 : \r\n"},
    {"unclosed_empty_array", "[", "[]", "Unclosed Array at position 2 : \r\n"},
    {"unclosed_array_in_object", "{\"a\":[1", "{a=[E],=E}",
     "Unclosed Array at position 8 : \r\n" + kDup + ": \r\n"},
    // The parent goes on from where the nested fault left the position.
    {"nested_fault_does_not_stop_parent", "[[1,,2],3]", "[[i1],i2]", "Type mismatch: ,2],3]\r\n"},
    {"object_fault_returns_built_part", "{\"a\":1,\"b\":{\"c\":x},\"d\":2}", "{a=i1,b={},x},d=i2}",
     "Type mismatch: c\r\n"},
};
INSTANTIATE_TEST_SUITE_P(Faults, ReaderCases, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// The text survives until another parse replaces it or a clear empties it. Here the Ex form
// empties it and returns an empty text.
TEST(Reader, ErrorTextBelongsToTheLastParseUntilCleared) {
    JSON::ParseJson(u"[-]");
    EXPECT_FALSE(JSON::ParseErrorText().empty());
    JSON::ParseJson(u"[1]");
    EXPECT_EQ(JSON::ParseErrorText(), u"");

    JSON::ParseJson(u"x");
    EXPECT_EQ(JSON::ParseErrorText(), u"Invalid JSON");
    JSON::ClearParseErrorText();
    EXPECT_EQ(JSON::ParseErrorText(), u"");

    JSON::ParseJson(u"x");
    EXPECT_EQ(JSON::ClearParseErrorTextEx(), u"");
    EXPECT_EQ(JSON::ParseErrorText(), u"");
}

// Item(1) is the first element, and -3e2 comes back as the real -300.0 rather than an integer.
// Dictionary keys keep the order they had in the text.
TEST(Reader, ResultsAreTypedContainers) {
    Value v = JSON::ParseJson(u"[1, 2.5, -3e2, \"x\", 'y', true, false, null]");
    ASSERT_EQ(v.kind(), Value::Kind::Collection);
    const Collection& c = *v.AsCollection();
    ASSERT_EQ(c.Count(), 8);
    EXPECT_EQ(c.Item(1), Value(1));
    EXPECT_EQ(c.Item(3), Value(-300.0));
    EXPECT_EQ(c.Item(8), Value::Null());

    Value d = JSON::ParseJson(u"{\"State\":true,\"Message\":\"ok\"}");
    ASSERT_EQ(d.kind(), Value::Kind::Dictionary);
    EXPECT_EQ(d.AsDictionary()->keys(), (std::vector<std::u16string>{u"State", u"Message"}));
    EXPECT_EQ(d.AsDictionary()->Item(u"Message"), Value(u"ok"));
}

// Deep nesting: one line for the refused level, the levels above it kept.
struct DeepCase {
    // Label printed with a failing expectation.
    const char* name;
    // The opener of one level; a million copies make the input.
    std::string unit;  // repeated a million times
    // Characters in one unit, used to work out where the refused level begins.
    std::size_t unitLength;
};

// How many containers deep the first-entry chain goes.
int Depth(Value v) {
    // Follows the first entry of each container and counts an empty container at the end as a
    // level. For "[[]]" the outer array gives depth 1, then the empty inner array returns 1+1=2; a
    // "nothing" result gives 0.
    int depth = 0;
    while (true) {
        Value child;
        if (v.kind() == Value::Kind::Collection && v.AsCollection()->Count() > 0) {
            child = v.AsCollection()->Item(1);
        } else if (v.kind() == Value::Kind::Dictionary && v.AsDictionary()->Count() > 0) {
            child = v.AsDictionary()->ValueAt(0);
        } else {
            return depth +
                   (v.kind() == Value::Kind::Collection || v.kind() == Value::Kind::Dictionary);
        }
        ++depth;
        v = std::move(child);
    }
}

// Carries the text into the thread and the results back out; a depth of -1 means RunDeep never
// stored one.
struct DeepRun {
    std::u16string text;
    int depth = -1;
    std::u16string errors;
};

// The error text must be read on the thread that parsed, because each thread has its own.
void* RunDeep(void* arg) {
    auto* run = static_cast<DeepRun*>(arg);
    Value v = JSON::ParseJson(run->text);
    run->errors = JSON::ParseErrorText();
    run->depth = Depth(v);
    return nullptr;
}

// Each case builds a million levels of opening with no closing, far past kMaxDepth, so the reader
// must stop on its own without using up the thread's stack.
TEST(Reader, NestingIsBoundedOnASmallStack) {
    const DeepCase cases[] = {{"arrays", "[", 1}, {"objects", "{\"a\":", 5}};
    for (const auto& c : cases) {
        DeepRun run;
        std::u16string unit = U(c.unit);
        // Reserving once avoids repeated growth across the million appends.
        run.text.reserve(unit.size() * 1000000);
        for (int i = 0; i < 1000000; ++i) run.text += unit;

        // Parse on a thread with a 1 MiB stack: the bound must hold there too.
        pthread_attr_t attr;
        // A std::thread cannot be given a stack size, so a pthread with the small stack attribute
        // runs the parse.
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, test::kSmallStack);
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, &attr, RunDeep, &run), 0);
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);

        EXPECT_EQ(run.depth, JSON::kMaxDepth) << c.name;
        // For objects the unit is 5 characters, so 1000 units fill indexes 0 to 4999, and the
        // 1001st opener is at position 5001 counting from 1. The quote is the 20 characters from
        // index 5000. For arrays the same working gives position 1001.
        std::u16string expected = u"Nesting deeper than 1000 levels at position " +
                                  U(std::to_string(c.unitLength * 1000 + 1)) + u" : " +
                                  run.text.substr(c.unitLength * 1000, 20) + u"\r\n";
        EXPECT_EQ(run.errors, expected) << c.name;
    }
}

// kMaxDepth openings followed by as many closings must parse with no fault and the full depth.
TEST(Reader, ExactlyTheDepthLimitIsAccepted) {
    std::u16string text =
        std::u16string(JSON::kMaxDepth, u'[') + std::u16string(JSON::kMaxDepth, u']');
    Value v = JSON::ParseJson(text);
    EXPECT_EQ(JSON::ParseErrorText(), u"");
    EXPECT_EQ(Depth(v), JSON::kMaxDepth);
}

// Every faulty member quotes the rest of the text; a long text full of faults must
// not make the error text (and the time) grow with the square of its length.
TEST(Reader, ErrorTextStaysBoundedForManyFaults) {
    // Each of the 200000 members "k<i>:nul " is a fault. The first one reports position 5, where n
    // follows "{k0:", and quotes the rest of the text. Once the listing stops, the error text
    // stays under 4 Mi characters, while the dictionary still keeps most members.
    std::u16string text = u"{";
    for (int i = 0; i < 200000; ++i) text += u"k" + U(std::to_string(i)) + u":nul ";
    text += u"}";
    Value v = JSON::ParseJson(text);
    std::u16string errors = JSON::ParseErrorText();
    EXPECT_LT(errors.size(), 4u << 20);
    EXPECT_EQ(errors.substr(0, 37), u"Invalid null value at position 5 : nu");
    EXPECT_TRUE(errors.ends_with(u"(further faults not listed)\r\n"));
    ASSERT_EQ(v.kind(), Value::Kind::Dictionary);
    EXPECT_GT(v.AsDictionary()->Count(), 100000);
}

// A fault line quotes at most the first 1 Mi characters of the rest of the text.
TEST(Reader, FaultLinesQuoteABoundedRest) {
    // The head is followed by 3 Mi characters of x, so the quote has to be cut. c.at counts from 0
    // and is one less than the position the line reports. The line must hold exactly kQuote
    // characters of the rest before "\r\n", and the whole text stays under twice that.
    constexpr std::size_t kQuote = std::size_t{1} << 20;
    const struct {
        std::u16string head;
        std::size_t at;  // where the fault stands, from 0
        std::u16string line;
    } cases[] = {
        {u"[tru,", 1, u"Invalid Boolean at position 2 : "},
        {u"{\"a\":nul ", 5, u"Invalid null value at position 6 : "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.line));
        const std::u16string text = c.head + std::u16string(3 * kQuote, u'x');
        JSON::ParseJson(text);
        const std::u16string errors = JSON::ParseErrorText();
        ASSERT_GE(errors.size(), c.line.size() + kQuote + 2);
        EXPECT_EQ(errors.substr(0, c.line.size()), c.line);
        EXPECT_EQ(errors.substr(c.line.size(), kQuote), text.substr(c.at, kQuote));
        EXPECT_EQ(errors.substr(c.line.size() + kQuote, 2), u"\r\n");
        EXPECT_LT(errors.size(), 2 * kQuote);
    }
}

// A caller told that the reader has passed a position may overwrite (or give back)
// the text before it: the value and the error text stay those of a plain parse.
// The texts pass the reporting step several times, with lenient syntax, escapes,
// reals that take the general conversion, and faults quoting the rest of the text.
TEST(Reader, TextBeforeAReportedPositionIsNotReadAgain) {
    std::u16string records = u"[";
    std::u16string members = u"{";
    for (int i = 0; i < 40000; ++i) {
        const std::u16string n = U(std::to_string(i));
        records += u"{'id':" + n + u", name:\"r\\u00e9c\\n" + n +
                   u"\" /* note */ \"tags\":[1.5e300,0.1000000000000000055511151231257827,\"t\"]" +
                   u" 'ok':true, \"none\":null}\r\n,";
        members +=
            u"\"k" + n + u"\": (" + n + u") // a line comment, long enough to pass the step\n,";
    }
    const struct {
        const char* name;
        std::u16string text;
    } cases[] = {
        {"records", records + u"{\"x\":1}]"},
        {"members, then a fault", members + u"\"z\": nul " + std::u16string(100, u'x') + u"}"},
        {"records, cut off in an escape", records + u"\"ab\\u12"},
        {"records, unclosed", records + u"1,2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // More than 2 Mi characters, so that the reader has to report a passed position at least
        // twice.
        ASSERT_GT(c.text.size(), std::size_t{2} << 20);
        const Value plain = JSON::ParseJson(c.text);
        const std::u16string plainErrors = JSON::ParseErrorText();

        std::u16string text = c.text;
        std::size_t last = 0;
        int reports = 0;
        // The callback overwrites everything before the reported position with '{'. If the reader
        // read any of it again, the value or the error text would differ from the plain parse.
        // Positions must only grow and never pass the end.
        const Value told = JSON::ParseJson(text, [&text, &last, &reports](std::size_t passed) {
            EXPECT_GE(passed, last);
            EXPECT_LE(passed, text.size());
            std::fill(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(passed), u'{');
            last = passed;
            ++reports;
        });
        EXPECT_GE(reports, 2);
        EXPECT_TRUE(told == plain);
        EXPECT_EQ(JSON::ParseErrorText(), plainErrors);
    }
}

// Reals read to the double that the C library's correctly rounded conversion gives,
// bit for bit: short and long mantissas, exponents on both sides of the ranges where
// the result takes one rounded operation, and texts halfway between two doubles.
TEST(Reader, RealsAreCorrectlyRounded) {
    std::vector<std::string> texts = {
        "0.1", "-0.0", "1.5e-22", "3e22", "3e23", "9007199254740993.0", "9007199254740995e0",
        "0.30000000000000004", "-65.613616999999977", "43.420273000000009",
        "1.7976931348623157e308", "2.2250738585072014e-308", "4.9e-324", "123456789012345678e-27",
        "123456789012345678e27", "1234567890123456789e-28", "8.98846567431158e307",
        "0.000000000000000000000000001",
        // Halfway between 1 and the next double, and just either side of it.
        "1.00000000000000011102230246251565404236316680908203125",
        "1.00000000000000011102230246251565404236316680908203124",
        "1.00000000000000011102230246251565404236316680908203126", "9007199254740993e0",
        "2.00000000000000033306690738754696e0"};
    // Generated texts of 15 to 19 digits with exponents from -30 to 30 (a fixed
    // sequence, so failures repeat).
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    // One xorshift64 step with a fixed seed, so the same 20000 texts come back on every run.
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int i = 0; i < 20000; ++i) {
        // Two 64-bit draws give at least 15 digits when joined, which are then cut to 15 to 19.
        // The point goes anywhere from before the first digit to before the last, so a length of
        // 17 with point 0 gives ".<17 digits>e<n>". The exponent is a draw mod 61 minus 30, so it
        // runs from -30 to 30.
        std::string digits = std::to_string(next()) + std::to_string(next());
        digits.resize(15 + next() % 5);
        const std::size_t point = next() % digits.size();
        texts.push_back(digits.substr(0, point) + "." + digits.substr(point) + "e" +
                        std::to_string(static_cast<int>(next() % 61) - 30));
    }
    for (const std::string& text : texts) {
        double want = 0;
        // std::from_chars rounds to the nearest double, so it gives the expected value; failing to
        // convert would make the text itself unfit.
        ASSERT_EQ(std::from_chars(text.data(), text.data() + text.size(), want).ec, std::errc())
            << text;
        Value v = JSON::ParseJson(U("[" + text + "]"));
        ASSERT_EQ(JSON::ParseErrorText(), u"") << text;
        // Item counts from 1, so this is the single element of the array.
        const Value& got = v.AsCollection()->Item(1);
        ASSERT_EQ(got.kind(), Value::Kind::Real) << text;
        EXPECT_EQ(got, Value(want)) << text;
    }
}

}  // namespace
}  // namespace quillon
