/*
 * Checks the JSON writer of the value model. It covers ToJsonText for every kind of value, the two
 * text escapes, member names, depth and cycle limits on a small stack, and multi-dimensional
 * ValueArray writing. It also covers the delimited-text and record-source exports, locale
 * independence, real and integer formatting, and WriteJsonText's piecewise output. Most cases
 * compare the exact text and then read it back with the strict reader from test support, so each
 * written document must also be standard JSON. Dict, Coll and Records build inputs and expected
 * export wrappers, and FakeSource serves rows from memory and can fail on request.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <locale>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/JSON.h"
#include "json/RecordSource.h"
#include "platform/error.h"
#include "tests/json/small_stack.h"
#include "tests/support/strict_json.h"
#include "tests/support/test_support.h"

namespace quillon {
namespace {

using test::U;
using test::U8;

// Separates the records and closes the list inside the export wrapper.
const std::string kCrLf = "\r\n";

// Members are added in the order given, with names converted by U; a repeated name throws from
// Add.
std::shared_ptr<Dictionary> Dict(std::vector<std::pair<std::string, Value>> entries) {
    auto d = std::make_shared<Dictionary>();
    for (auto& [k, v] : entries) d->Add(U(k), std::move(v));
    return d;
}

std::shared_ptr<Collection> Coll(std::vector<Value> items) {
    auto c = std::make_shared<Collection>();
    for (auto& v : items) c->Add(std::move(v));
    return c;
}

// Builds the export text for records already written. For two records that is the opening, the
// first record, a comma and CRLF, the second record, CRLF, then a closing with "RecordCount":"2",
// the count quoted as a string.
std::string Records(const std::vector<std::string>& records) {
    std::string s = "( {\"Records\": [" + kCrLf;
    for (std::size_t i = 0; i < records.size(); ++i) s += (i ? "," + kCrLf : "") + records[i];
    return s + kCrLf + "], \"RecordCount\":\"" + std::to_string(records.size()) + "\" } )";
}

using test::Strict;
using test::StrictRead;
using test::StrictRecords;

// A date no calendar holds: the one value whose writing fails.
const Value kBadDate = Value(Date{1e12});

// An Object that is neither a dictionary nor a collection has no text of its own: it is empty at
// top level and null inside a container.
struct OtherObject : Object {};

// Empty, nothing and objects without text write the empty text. Integral reals inside the 32-bit
// range come out as integers, and from 2^31 on in exponent form. NaN and the infinities become
// null. Dates count days from 1899-12-30 with the fraction as the time of day, and the time is
// dropped at midnight. For example, 45000.75 gives 18:00, -1.25 gives the day before day zero at
// 06:00, and 1 - 1e-9 rounds to day 1 with no time.
TEST(ToJsonText, EveryKind) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Value value;
        std::string json;
    } cases[] = {
        {"empty", Value(), ""},
        {"null", Value::Null(), "null"},
        {"true", Value(true), "true"},
        {"false", Value(false), "false"},
        {"integer", Value(std::int32_t{5}), "5"},
        {"integer_min", Value(std::int32_t{INT32_MIN}), "-2147483648"},
        {"long_integer", Value(std::int64_t{9007199254740993}), "9007199254740993"},
        {"real", Value(2.5), "2.5"},
        {"real_fraction", Value(0.1), "0.1"},
        {"real_negative_zero", Value(-0.0), "0"},
        {"real_integral", Value(3.0), "3"},
        {"real_integral_below_2_31", Value(2147483647.0), "2147483647"},
        {"real_integral_2_31_keeps_exponent", Value(2147483648.0), "2.147483648e+09"},
        {"real_large", Value(1e20), "1e+20"},
        {"real_small", Value(1.5e-7), "1.5e-07"},
        {"real_max", Value(std::numeric_limits<double>::max()), "1.7976931348623157e+308"},
        {"real_nan", Value(nan), "null"},
        {"real_infinity", Value(-inf), "null"},
        {"date_midnight", Value(Date{0}), "\"1899-12-30\""},
        {"date_with_time", Value(Date{45000.75}), "\"2023-03-15 18:00:00\""},
        {"date_before_day_zero", Value(Date{-1.25}), "\"1899-12-29 06:00:00\""},
        {"date_rounds_to_next_day", Value(Date{1.0 - 1e-9}), "\"1899-12-31\""},
        {"date_first", Value(Date{-657434}), "\"0100-01-01\""},
        {"date_last", Value(Date{2958465.5}), "\"9999-12-31 12:00:00\""},
        {"text", Value(u"a b"), "\"a b\""},
        {"text_empty", Value(u""), "\"\""},
        {"nothing", Value::Nothing(), ""},
        {"other_object", Value(std::shared_ptr<Object>(std::make_shared<OtherObject>())), ""},
        {"dictionary_nothing", Value(std::shared_ptr<Dictionary>()), ""},
        {"collection_nothing", Value(std::shared_ptr<Collection>()), ""},
    };
    for (const auto& c : cases) {
        const std::u16string written = JSON::ToJsonText(c.value);
        EXPECT_EQ(U8(written), c.json) << c.name;
        // The empty text is no JSON document, so only non-empty output is read back.
        if (!written.empty()) {
            EXPECT_EQ(StrictRead(written), Strict::parse(c.json)) << c.name;
        }
    }
}

// Serial -657434 is 0100-01-01 and 2958465.5 is still 9999-12-31. One day past either end, and
// NaN, throw kErrOverflow.
TEST(ToJsonText, DateOutsideTheCalendarFails) {
    for (double serial : {1e12, -657435.0, 2958466.0, std::nan("")}) {
        try {
            JSON::ToJsonText(Value(Date{serial}));
            ADD_FAILURE() << serial;
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), kErrOverflow) << serial;
        }
    }
}

TEST(EscapeJsonText, Table) {
    struct Case {
        std::u16string text;
        std::string escaped;
    } cases[] = {
        {u"\"\\/\t\u00E9", "\\\"\\\\\\/\\t\\u00E9"},
        {u"\b\f\n\r", "\\b\\f\\n\\r"},
        {std::u16string(1, u'\0') + u"\x01\x1F\x7F", "\\u0000\\u0001\\u001F\\u007F"},
        {u"plain ~ text {'x'}", "plain ~ text {'x'}"},
        {u"\u4E2D\uFFFF", "\\u4E2D\\uFFFF"},
        {u"\U0001F600", "\\uD83D\\uDE00"},
        {u"ab\u00E9cd\"ef", "ab\\u00E9cd\\\"ef"},
        {u"", ""},
    };
    for (const auto& c : cases) {
        const std::u16string escaped = JSON::EscapeJsonText(c.text);
        EXPECT_EQ(U8(escaped), c.escaped) << c.escaped;
        // Put between quotes, each escaped text must read back as the original.
        EXPECT_EQ(StrictRead(u"\"" + escaped + u"\"").get<std::string>(), U8(c.text));
    }
    // ToJsonText of a text is the same escape between quotes.
    EXPECT_EQ(U8(JSON::ToJsonText(Value(u"\"\\/\t\u00E9"))), "\"\\\"\\\\\\/\\t\\u00E9\"");
}

TEST(EscapeExportText, Table) {
    struct Case {
        std::u16string text;
        std::string escaped;
    } cases[] = {
        {u"{", "\\u007B"},
        {u"}", "\\u007D"},
        {u"'", "\\'"},
        {u"/", "/"},
        {u"\u00E9", "\\u00E9"},
        {u"\u4E2D", "\\u4E2D"},
        {u"\"\\", "\\\"\\\\"},
        {u"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
        {std::u16string(1, u'\0') + u"\x1B", "\\u0000\\u001B"},
        {u"\x7F", "\x7F"},
        {u"\x80", "\\u0080"},
        {u"a {b} 'c' d", "a \\u007Bb\\u007D \\'c\\' d"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(U8(JSON::EscapeExportText(c.text)), c.escaped) << c.escaped;
}

// Member names, unlike texts, keep the slash and non-ASCII units as they are and escape only the
// quote.
TEST(ToJsonText, DictionariesAndCollections) {
    struct Case {
        const char* name;
        Value value;
        std::string json;
        std::string strict;  // the same value as a strict reader reads it
    } cases[] = {
        {"members", Value(Dict({{"a", std::int32_t{1}}, {"b", u"x"}})), R"({"a":1,"b":"x"})",
         R"({"a":1,"b":"x"})"},
        // Insertion order, not key order; names escaped only where JSON needs it; an
        // empty member value is null.
        {"order_names_empty",
         Value(Dict({{"z", true}, {"q\"\u00E9/", Value()}, {"a", Value::Null()}})),
         "{\"z\":true,\"q\\\"\u00E9/\":null,\"a\":null}",
         "{\"z\":true,\"q\\\"\u00E9/\":null,\"a\":null}"},
        {"list", Value(Coll({std::int32_t{1}, std::int32_t{2}, std::int32_t{3}})), "[1,2,3]",
         "[1,2,3]"},
        // Every scalar kind after a name and after a comma.
        {"scalar_members",
         Value(Dict({{"f", false},
                     {"t", true},
                     {"i", std::int32_t{-7}},
                     {"l", std::int64_t{1099511627776}},
                     {"r", -0.25},
                     {"n", Value::Null()},
                     {"d", Value(Date{45000.75})},
                     {"s", u"x"}})),
         R"({"f":false,"t":true,"i":-7,"l":1099511627776,"r":-0.25,"n":null,"d":"2023-03-15 18:00:00","s":"x"})",
         R"({"f":false,"t":true,"i":-7,"l":1099511627776,"r":-0.25,"n":null,"d":"2023-03-15 18:00:00","s":"x"})"},
        {"scalar_elements",
         Value(Coll({false, true, std::int32_t{-7}, std::int64_t{1099511627776}, -0.25,
                     Value::Null(), Value(Date{45000.75}), u"x", 1e300})),
         R"([false,true,-7,1099511627776,-0.25,null,"2023-03-15 18:00:00","x",1e+300])",
         R"([false,true,-7,1099511627776,-0.25,null,"2023-03-15 18:00:00","x",1e+300])"},
        // Short lists: all plain scalars, and ones where a text or a container comes
        // after plain scalars.
        {"short_lists",
         Value(Coll({Value(Coll({std::int32_t{1}, 2.5, Value::Null(), false})),
                     Value(Coll({std::int32_t{1}, u"a", std::int32_t{2}})),
                     Value(Coll({-1.5, 2.25, std::int32_t{3}, Value(Coll({}))})),
                     Value(Coll({Value()}))})),
         R"([[1,2.5,null,false],[1,"a",2],[-1.5,2.25,3,[]],[null]])",
         R"([[1,2.5,null,false],[1,"a",2],[-1.5,2.25,3,[]],[null]])"},
        {"empty_dictionary", Value(Dict({})), "{}", "{}"},
        {"empty_list", Value(Coll({})), "[]", "[]"},
        {"nested",
         Value(Coll({Value(Dict({{"k", Coll({true, Value(Coll({})), Value(Dict({}))})}})),
                     Value(u"s"), Value(Coll({Value(Coll({2.5}))})), Value()})),
         R"([{"k":[true,[],{}]},"s",[[2.5]],null])", R"([{"k":[true,[],{}]},"s",[[2.5]],null])"},
        // Members and elements without text of their own are null.
        {"no_text_of_their_own",
         Value(Coll({Value(), Value::Nothing(),
                     Value(std::shared_ptr<Object>(std::make_shared<OtherObject>())),
                     Value(std::make_shared<ValueArray>()),
                     Value(Dict({{"e", Value()}, {"n", Value::Nothing()}}))})),
         R"([null,null,null,null,{"e":null,"n":null}])",
         R"([null,null,null,null,{"e":null,"n":null}])"},
    };
    for (const auto& c : cases) {
        const std::u16string written = JSON::ToJsonText(c.value);
        EXPECT_EQ(U8(written), c.json) << c.name;
        EXPECT_EQ(StrictRead(written), Strict::parse(c.strict)) << c.name;
    }
}

// Names escape only quote, backslash and the controls. The lengths around 8, 16 and 24 units put
// the unit to escape at each place in a block of eight.
TEST(ToJsonText, MemberNamesAreEscapedWhereJsonNeedsIt) {
    struct Case {
        std::u16string name;
        std::string written;  // between the quotes
    } cases[] = {
        {u"plain", "plain"},
        {u"a\"b", "a\\\"b"},
        {u"back\\slash", "back\\\\slash"},
        {u"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
        {std::u16string(1, u'\0') + u"\x01\x1F", "\\u0000\\u0001\\u001F"},
        // Everything else as it is: the slash, DEL, non-ASCII, a surrogate pair.
        {u"/\x7F\u00E9\u4E2D\U0001F600 {'x'}", "/\x7F\u00E9\u4E2D\U0001F600 {'x'}"},
        // Names of eight units and more, the unit to escape first, last, or only in
        // the last eight units.
        {u"\"abc", "\\\"abc"},
        {u"ab\ncd", "ab\\ncd"},
        {u"exactly8", "exactly8"},
        {u"seven7\"", "seven7\\\""},
        {u"eight_8\"", "eight_8\\\""},
        {u"\"nine_9ch", "\\\"nine_9ch"},
        {u"sixteen_units_16", "sixteen_units_16"},
        {u"seventeen_units7\n", "seventeen_units7\\n"},
        {u"twenty-two units lon\x1F!", "twenty-two units lon\\u001F!"},
        {u"twenty-four units \\ long", "twenty-four units \\\\ long"},
        // A surrogate pair stays, also where it crosses a block of eight units.
        {u"seven7\U0001F600 and on", "seven7\U0001F600 and on"},
    };
    for (const auto& c : cases) {
        // The name goes through U8 here and back through U inside Dict, so each case is a text
        // that survives that trip.
        const std::u16string text = JSON::ToJsonText(Value(Dict({{U8(c.name), std::int32_t{1}}})));
        EXPECT_EQ(U8(text), "{\"" + c.written + "\":1}");
        const Strict back = StrictRead(text);
        ASSERT_EQ(back.size(), 1u) << c.written;
        EXPECT_EQ(back.begin().key(), U8(c.name));
    }

    // A name cannot forge members.
    const std::u16string forged =
        JSON::ToJsonText(Value(Dict({{"role\":\"admin\",\"x", u"user"}})));
    EXPECT_EQ(StrictRead(forged), Strict::parse(R"({"role\":\"admin\",\"x":"user"})"));

    // Names of letters and digits in any script read back with the reader too.
    const Value scripts(Dict({{"\u540D\u5B57", std::int32_t{1}},
                              {"\u0438\u043C\u044F2", u"x"},
                              {"\u03BA\u03BB\u03B5\u03B9\u03B4\u03AF", Value(Coll({}))}}));
    // ParseJson must accept raw non-ASCII names and give back an equal dictionary.
    EXPECT_TRUE(JSON::ParseJson(JSON::ToJsonText(scripts)) == scripts);
    EXPECT_EQ(JSON::ParseErrorText(), u"");
}

// A surrogate that is not half of a pair is written as its escape, so that the name
// survives a UTF-8 output and reads back as the same units; a pair stays as it is.
TEST(ToJsonText, LoneSurrogatesInNamesAreEscaped) {
    const struct {
        std::u16string name, written;
    } cases[] = {
        {std::u16string(u"a\xD800") + u"b", u"a\\uD800b"},
        {u"\xDC00\xD800", u"\\uDC00\\uD800"},
        {u"ends_with_a_high_half_\xD83D", u"ends_with_a_high_half_\\uD83D"},
        {u"a_pair_\xD83D\xDE00_and_a_lone_\xDE00", u"a_pair_\xD83D\xDE00_and_a_lone_\\uDE00"},
    };
    for (const auto& c : cases) {
        // Dict takes narrow names through U, so the lone surrogate is put into a Dictionary
        // directly, with its units as they stand.
        Dictionary d;
        d.Add(c.name, Value(std::int32_t{1}));
        // The dictionary is copied into a shared one, the form a Value holds.
        const Value v(std::make_shared<Dictionary>(d));
        const std::u16string text = JSON::ToJsonText(v);
        EXPECT_EQ(text, u"{\"" + c.written + u"\":1}");
        const Value back = JSON::ParseJson(text);
        ASSERT_EQ(back.kind(), Value::Kind::Dictionary);
        EXPECT_EQ(back.AsDictionary()->KeyAt(0), c.name);
    }
}

// Runs fn on a thread with a 1 MiB stack: the writer's depth bound must hold there.
void OnSmallStack(const std::function<void()>& fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The stack size must be set on the attributes before the thread is created.
    pthread_attr_setstacksize(&attr, test::kSmallStack);
    pthread_t thread;
    // Having no captures, this lambda converts to the plain start routine that pthread_create
    // wants, and it gets fn back through the void pointer.
    auto call = [](void* f) -> void* {
        (*static_cast<const std::function<void()>*>(f))();
        return nullptr;
    };
    // The start routine takes a non-const void pointer, hence the const_cast; fn is only called
    // through it.
    ASSERT_EQ(pthread_create(&thread, &attr, call, const_cast<std::function<void()>*>(&fn)), 0);
    // The thread is joined before returning, so fn and everything its lambda refers to stay alive
    // while the thread runs it.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(ToJsonText, DeepNestingIsWrittenAndCyclesFail) {
    // As deep as the reader goes.
    Value deepList(Coll({}));
    Value deepDict(Dict({}));
    // Starting from one empty container and wrapping kMaxDepth - 1 times gives exactly kMaxDepth
    // levels, so the list is kMaxDepth opening brackets followed by as many closing ones.
    for (int i = 1; i < JSON::kMaxDepth; ++i) {
        deepList = Value(Coll({deepList}));
        deepDict = Value(Dict({{"a", deepDict}}));
    }
    std::string list, dict;
    OnSmallStack([&] {
        list = U8(JSON::ToJsonText(deepList));
        dict = U8(JSON::ToJsonText(deepDict));
    });
    EXPECT_EQ(list, std::string(JSON::kMaxDepth, '[') + std::string(JSON::kMaxDepth, ']'));
    std::string expected = "{}";
    for (int i = 1; i < JSON::kMaxDepth; ++i) expected = "{\"a\":" + expected + "}";
    EXPECT_EQ(dict, expected);

    // Containers that hold themselves; inside an array of values the failure is not
    // swallowed element by element.
    auto selfList = std::make_shared<Collection>();
    selfList->Add(Value(selfList));
    auto selfDict = std::make_shared<Dictionary>();
    selfDict->Add(u"me", Value(selfDict));
    // This is a one-dimensional array with bounds 0 to 3, and each element holds both cyclic
    // containers. The cycle error must still escape, though failing array elements are otherwise
    // written as null.
    auto array = std::make_shared<ValueArray>(std::vector<ValueArray::Bounds>{{0, 3}});
    for (std::int32_t i = 0; i <= 3; ++i)
        array->At({i}) = Value(Coll({Value(selfList), Value(selfDict)}));
    for (const Value& v : {Value(selfList), Value(selfDict), Value(array)}) {
        OnSmallStack([&] {
            try {
                JSON::ToJsonText(v);
                ADD_FAILURE() << "a cycle was written";
            } catch (const Error& e) {
                // A cycle ends in kErrOutOfStackSpace from the writer's depth bound, before the
                // small stack runs out.
                EXPECT_EQ(e.number(), kErrOutOfStackSpace);
            }
        });
    }
    // The containers hold shared_ptrs to themselves, so they are never freed until the loop is
    // broken. Collection counts from one, so this removes its only item.
    selfList->Remove(1);  // break the cycles so that they are freed
    selfDict->RemoveAll();
}

std::shared_ptr<ValueArray> Array(std::vector<ValueArray::Bounds> dims) {
    return std::make_shared<ValueArray>(std::move(dims));
}

// Here a(i, j) = 10i + j with i from 1 to 2 and j from -1 to 1, so a(1,-1) is 9. WriteArrayLevel
// takes a level and the indexes already fixed: level 1 with none writes the whole array, level 2
// with {2} writes row 2, and level 3 with {1, 0} writes a(1,0), which is 10.
TEST(WriteArrayLevel, TwoByThreeWithOwnBounds) {
    auto a = Array({{1, 2}, {-1, 1}});
    for (std::int32_t i = 1; i <= 2; ++i)
        for (std::int32_t j = -1; j <= 1; ++j) a->At({i, j}) = Value(std::int32_t{i * 10 + j});
    EXPECT_EQ(U8(JSON::ToJsonText(Value(a))), "[[9,10,11],[19,20,21]]");
    EXPECT_EQ(U8(JSON::WriteArrayLevel(*a, 1, {})), "[[9,10,11],[19,20,21]]");
    EXPECT_EQ(U8(JSON::WriteArrayLevel(*a, 2, {2})), "[19,20,21]");
    EXPECT_EQ(U8(JSON::WriteArrayLevel(*a, 3, {1, 0})), "10");
}

TEST(WriteArrayLevel, ThreeDimensionsAndMixedElements) {
    // The bounds are 0..1, 5..6 and -2..-2, so the last dimension has one element and each
    // innermost list holds one value.
    auto a = Array({{0, 1}, {5, 6}, {-2, -2}});
    a->At({0, 5, -2}) = Value(u"t");
    a->At({0, 6, -2}) = Value(Coll({Value::Null()}));
    a->At({1, 5, -2}) = Value(Dict({{"k", 1.5}}));
    // The nested array has two elements; the one left unset is written as null.
    auto inner = Array({{0, 1}});
    inner->At({0}) = Value(false);
    a->At({1, 6, -2}) = Value(inner);
    const std::u16string written = JSON::ToJsonText(Value(a));
    EXPECT_EQ(U8(written), "[[[\"t\"],[[null]]],[[{\"k\":1.5}],[[false,null]]]]");
    EXPECT_EQ(StrictRead(written),
              Strict::parse(R"([[["t"],[[null]]],[[{"k":1.5}],[[false,null]]]])"));
}

TEST(WriteArrayLevel, ArraysWithoutElements) {
    // An array without dimensions writes the empty text.
    EXPECT_EQ(U8(JSON::ToJsonText(Value(std::make_shared<ValueArray>()))), "");
    EXPECT_EQ(U8(JSON::WriteArrayLevel(ValueArray(), 1, {})), "");
    // An upper bound below the lower one means no elements, so {1,0} gives [] and a second
    // dimension of 3..2 gives two empty rows.
    EXPECT_EQ(U8(JSON::ToJsonText(Value(Array({{1, 0}})))), "[]");
    EXPECT_EQ(U8(JSON::ToJsonText(Value(Array({{0, 1}, {3, 2}})))), "[[],[]]");
    // Indexes that do not address an element give an empty element.
    auto a = Array({{0, 1}});
    // An index outside the bounds, or level 0, gives the empty text.
    EXPECT_EQ(U8(JSON::WriteArrayLevel(*a, 2, {7})), "");
    EXPECT_EQ(U8(JSON::WriteArrayLevel(*a, 0, {})), "");
}

TEST(WriteArrayLevel, FailingElementIsNull) {
    auto a = Array({{0, 3}});
    a->At({0}) = Value(std::int32_t{1});
    a->At({1}) = kBadDate;
    a->At({2}) = Value(Coll({Value(u"partly written"), kBadDate}));  // no partial text stays
    a->At({3}) = Value(std::int32_t{4});
    // Each failing element becomes null in its array. The collection at index 2 fails on its
    // second item, and the text it wrote before that is dropped.
    EXPECT_EQ(U8(JSON::ToJsonText(Value(a))), "[1,null,null,4]");
    const std::u16string member = JSON::ToJsonText(Value(Dict({{"a", Value(a)}, {"b", true}})));
    // Inside a member the array keeps its nulls and the rest of the dictionary goes on.
    EXPECT_EQ(U8(member), "{\"a\":[1,null,null,4],\"b\":true}");
    EXPECT_EQ(StrictRead(member), Strict::parse(R"({"a":[1,null,null,4],"b":true})"));
    // On its own a failing element is the empty text.
    EXPECT_EQ(U8(JSON::WriteArrayLevel(*a, 2, {1})), "");
}

// Records are separated by '|' and fields inside a record alternate name~value. Values come out as
// strings with the export escape, and names with the JSON name escape, so the quote is escaped
// while the brace and é stay raw. A trailing '|' or a lone '|' gives empty records, and "~" gives
// one member with an empty name and value.
TEST(ExportDelimitedJson, Documents) {
    struct Case {
        const char* text;
        std::string document;
        std::string strict;  // the unwrapped document as a strict reader reads it
    } cases[] = {
        {"a~1~b~2|a~3~b~4", Records({"{\"a\":\"1\",\"b\":\"2\"}", "{\"a\":\"3\",\"b\":\"4\"}"}),
         R"({"Records":[{"a":"1","b":"2"},{"a":"3","b":"4"}],"RecordCount":"2"})"},
        {"a~1|", Records({"{\"a\":\"1\"}", "{}"}),
         R"({"Records":[{"a":"1"},{}],"RecordCount":"2"})"},
        {"|", Records({"{}", "{}"}), R"({"Records":[{},{}],"RecordCount":"2"})"},
        {"~", Records({"{\"\":\"\"}"}), R"({"Records":[{"":""}],"RecordCount":"1"})"},
        {"n\"{\u00E9~v{'}\"/\u00E9",
         Records({"{\"n\\\"{\u00E9\":\"v\\u007B\\'\\u007D\\\"/\\u00E9\"}"}),
         "{\"Records\":[{\"n\\\"{\u00E9\":\"v{'}\\\"/\u00E9\"}],\"RecordCount\":\"1\"}"},
        // A field name cannot forge members.
        {"role\":\"admin\",\"x~user|a\\b\tc~1",
         Records({"{\"role\\\":\\\"admin\\\",\\\"x\":\"user\"}", "{\"a\\\\b\\tc\":\"1\"}"}),
         R"({"Records":[{"role\":\"admin\",\"x":"user"},{"a\\b\tc":"1"}],"RecordCount":"2"})"},
    };
    for (const auto& c : cases) {
        const std::u16string document = JSON::ExportDelimitedJson(U(c.text));
        EXPECT_EQ(U8(document), c.document) << c.text;
        EXPECT_EQ(StrictRecords(document), Strict::parse(c.strict)) << c.text;
    }
    // Empty input writes null instead of a wrapper.
    EXPECT_EQ(U8(JSON::ExportDelimitedJson(u"")), "null");
    EXPECT_EQ(U8(JSON::ExportDelimitedJson(u"a~1~b~2|a~3~b~4")),
              "( {\"Records\": [\r\n{\"a\":\"1\",\"b\":\"2\"},\r\n{\"a\":\"3\",\"b\":\"4\"}\r\n], "
              "\"RecordCount\":\"2\" } )");
}

// A record that is not empty needs an even number of pieces. "a~1~b" has three, "a~1|b" has a
// one-piece second record and "|x|" a one-piece middle one, and each fails with
// kErrSubscriptOutOfRange.
TEST(ExportDelimitedJson, OddPiecesFailWithSubscriptOutOfRange) {
    for (const char16_t* text : {u"a~1~b", u"a", u"a~1|b", u"a~1~b~2~", u"|x|"}) {
        try {
            JSON::ExportDelimitedJson(text);
            ADD_FAILURE() << U8(text);
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), kErrSubscriptOutOfRange) << U8(text);
        }
    }
}

// Rows of fields in memory; can fail any one operation after a number of calls.
class FakeSource : public RecordSource {
public:
    // 1 reads as open and 0 as closed, as the closed case below uses it.
    std::int32_t state = 1;
    std::vector<std::vector<Field>> rows;
    // The current row, advanced by MoveNext.
    std::size_t at = 0;
    // When set, Bof is true and Eof never is, as for a source placed before its first row.
    bool bofOnly = false;
    int failMoveNextAt = -1;  // the call of MoveNext that fails, counted from 0
    bool failState = false;

    std::int32_t State() override {
        if (failState) throw Error(kErrInvalidCall, "state failed");
        return state;
    }
    bool Eof() override { return !bofOnly && at >= rows.size(); }
    bool Bof() override { return bofOnly || rows.empty(); }
    // at() throws std::out_of_range when reading past the last row.
    std::vector<Field> Fields() override { return rows.at(at); }
    void MoveNext() override {
        // Every call is counted, including the one that fails.
        if (moves_++ == failMoveNextAt) throw Error(kErrInvalidCall, "move failed");
        ++at;
    }

private:
    int moves_ = 0;
};

// A closed source, one without rows (both Bof and Eof true) and one before its first row each give
// "null" instead of the wrapper.
TEST(ExportRecordsetJson, ClosedEmptyAndBeforeFirstGiveNull) {
    FakeSource closed;
    closed.state = 0;
    closed.rows = {{{u"a", Value(std::int32_t{1})}}};
    EXPECT_EQ(U8(JSON::ExportRecordsetJson(closed)), "null");
    FakeSource empty;
    EXPECT_EQ(U8(JSON::ExportRecordsetJson(empty)), "null");
    FakeSource bof;
    bof.rows = {{{u"a", Value(std::int32_t{1})}}};
    bof.bofOnly = true;
    EXPECT_EQ(U8(JSON::ExportRecordsetJson(bof)), "null");
}

// A record source that writes JSON text of its own while it is read (while the
// document is being written on the same thread): both texts come out whole.
TEST(ExportRecordsetJson, ASourceWritingJsonWhileReadLeavesBothTextsWhole) {
    class WritingSource : public FakeSource {
    public:
        std::vector<std::string> written;
        // Writes a 3000-element text on every call, while the export's own document is half
        // written.
        std::vector<Field> Fields() override {
            written.push_back(U8(
                JSON::ToJsonText(Value(Coll(std::vector<Value>(3000, Value(std::int32_t{7})))))));
            return FakeSource::Fields();
        }
    } src;
    src.rows = {{{u"a", Value(std::int32_t{1})}}, {{u"b", Value(u"x")}}};
    EXPECT_EQ(U8(JSON::ExportRecordsetJson(src)), Records({"{\"a\":\"1\"}", "{\"b\":\"x\"}"}));
    std::string expected = "[7";
    for (int i = 1; i < 3000; ++i) expected += ",7";
    expected += "]";
    // Two rows, so Fields is called exactly twice.
    ASSERT_EQ(src.written.size(), 2u);
    for (const std::string& text : src.written) EXPECT_EQ(text, expected);
}

// Every field value is written as a string. Null and empty give "", booleans give True and False,
// and numbers and dates come out as ToJsonText writes them (3e9 as 3e+09). Texts take the export
// escape, while names keep the JSON name escape, so the brace in na"me{ stays raw.
TEST(ExportRecordsetJson, FieldValuesAsText) {
    FakeSource src;
    src.rows = {
        {{u"null", Value::Null()},
         {u"empty", Value()},
         {u"text", Value(u"\u4E2D \"{x}\" it's")},
         {u"int", Value(std::int32_t{-7})},
         {u"long", Value(std::int64_t{4294967296})},
         {u"real", Value(2.5)},
         {u"big", Value(3e9)},
         {u"yes", Value(true)},
         {u"no", Value(false)},
         {u"when", Value(Date{45000.5})}},
        {{u"na\"me{", Value(u"")}},
    };
    const std::u16string document = JSON::ExportRecordsetJson(src);
    EXPECT_EQ(
        U8(document),
        Records(
            {"{\"null\":\"\",\"empty\":\"\",\"text\":\"\\u4E2D \\\"\\u007Bx\\u007D\\\" it\\'s\","
             "\"int\":\"-7\",\"long\":\"4294967296\",\"real\":\"2.5\",\"big\":\"3e+09\","
             "\"yes\":\"True\",\"no\":\"False\",\"when\":\"2023-03-15 12:00:00\"}",
             "{\"na\\\"me{\":\"\"}"}));
    EXPECT_EQ(StrictRecords(document),
              Strict::parse("{\"Records\":[{\"null\":\"\",\"empty\":\"\",\"text\":"
                            "\"\u4E2D \\\"{x}\\\" it's\",\"int\":\"-7\",\"long\":"
                            "\"4294967296\",\"real\":\"2.5\",\"big\":\"3e+09\",\"yes\":"
                            "\"True\",\"no\":\"False\",\"when\":\"2023-03-15 12:00:00\"},"
                            "{\"na\\\"me{\":\"\"}],\"RecordCount\":\"2\"}"));
}

// 3000 rows make a long document, and RecordCount is the string "3000".
TEST(ExportRecordsetJson, LongDocuments) {
    FakeSource src;
    std::vector<std::string> expected;
    for (std::int32_t i = 0; i < 3000; ++i) {
        src.rows.push_back({{u"n", Value(i)}, {u"t", Value(u"\u4E2D{}")}});
        expected.push_back("{\"n\":\"" + std::to_string(i) + "\",\"t\":\"\\u4E2D\\u007B\\u007D\"}");
    }
    const std::u16string document = JSON::ExportRecordsetJson(src);
    EXPECT_EQ(U8(document), Records(expected));
    const Strict strict = StrictRecords(document);
    EXPECT_EQ(strict["RecordCount"], "3000");
    ASSERT_EQ(strict["Records"].size(), 3000u);
    EXPECT_EQ(strict["Records"][2999], Strict::parse("{\"n\":\"2999\",\"t\":\"\u4E2D{}\"}"));
}

TEST(ExportRecordsetJson, TheBoundedFormStopsOnceTheDocumentPassesItsBound) {
    // Each export moves the source's row index, so every run takes a fresh source.
    const auto source = [] {
        FakeSource src;
        for (std::int32_t i = 0; i < 100; ++i) src.rows.push_back({{u"n", Value(i)}});
        return src;
    };
    FakeSource whole = source();
    const std::u16string document = JSON::ExportRecordsetJson(whole);
    FakeSource within = source();
    // A bound equal to the whole document's length still succeeds with the same text.
    EXPECT_EQ(JSON::ExportRecordsetJson(within, document.size()), document);
    FakeSource past = source();
    // A bound of 500, far below the document's length, throws kErrOutOfMemory.
    EXPECT_EQ(test::ErrorNumberOf([&] { JSON::ExportRecordsetJson(past, 500); }), kErrOutOfMemory);
    EXPECT_LT(past.at, 100u);  // it stopped reading rows
}

// Any of these makes the whole export the empty text, even when earlier rows were already written:
// a failing State or MoveNext, a field holding a dictionary, collection, array or nothing, or a
// date outside the calendar.
TEST(ExportRecordsetJson, AnyFailureGivesTheEmptyText) {
    auto row = [](Value v) {
        return std::vector<Field>{{u"a", Value(std::int32_t{1})}, {u"b", std::move(v)}};
    };
    struct Case {
        const char* name;
        FakeSource src;
    } cases[] = {{"state", {}}, {"second_move", {}}, {"dictionary", {}}, {"collection", {}},
                 {"array", {}}, {"object", {}},      {"bad_date", {}}};
    // Each case starts from three rows of two fields, and the lines below change one thing per
    // case.
    for (auto& c : cases) c.src.rows = {row(Value(u"x")), row(Value(u"y")), row(Value(u"z"))};
    cases[0].src.failState = true;
    // MoveNext call 1 is the second one, made after the first two rows were read.
    cases[1].src.failMoveNextAt = 1;
    cases[2].src.rows[1] = row(Value(Dict({})));
    cases[3].src.rows[2] = row(Value(Coll({})));
    cases[4].src.rows[0] = row(Value(Array({{0, 0}})));
    cases[5].src.rows[1] = row(Value::Nothing());
    cases[6].src.rows[1] = row(kBadDate);
    for (auto& c : cases) EXPECT_EQ(U8(JSON::ExportRecordsetJson(c.src)), "") << c.name;
}

using test::LocaleGuard;

TEST(ToJsonText, DecimalPointWhateverTheLocale) {
    LocaleGuard guard;
    // In this locale the decimal separator is a comma, yet the writer and the export must still
    // write a point.
    if (!guard.Use("de_DE.UTF-8")) GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed";
    EXPECT_EQ(U8(JSON::ToJsonText(Value(2.5))), "2.5");
    EXPECT_EQ(U8(JSON::ToJsonText(Value(Coll({-1234.5, 1e-300})))), "[-1234.5,1e-300]");
    FakeSource src;
    src.rows = {{{u"r", Value(0.25)}}};
    const std::u16string document = JSON::ExportRecordsetJson(src);
    EXPECT_EQ(U8(document), Records({"{\"r\":\"0.25\"}"}));
    EXPECT_EQ(StrictRecords(document),
              Strict::parse(R"({"Records":[{"r":"0.25"}],"RecordCount":"1"})"));
}

// Reading back what the writer wrote gives an equal value for keys of letters and
// digits, collections, texts, booleans, null and integers.
TEST(ToJsonText, ReadsBackEqual) {
    // This value holds texts with quote, backslash, slash, tab, braces and a non-BMP character,
    // INT32_MIN, nested empty containers and keys that differ only in case. Writing the value read
    // back must give the same text again.
    Value v(
        Dict({{"name", u"\u4E2D\u6587 \"q\" \\ / \t{x}\U0001F600"},
              {"n1", Value(std::int32_t{-2147483647 - 1})},
              {"list", Coll({true, false, Value::Null(), Value(std::int32_t{0}), Value(Coll({})),
                             Value(Dict({{"A", u""}, {"a", Value(Coll({u"x"}))}}))})},
              {"empty", Value(Dict({}))}}));
    const std::u16string text = JSON::ToJsonText(v);
    Value back = JSON::ParseJson(text);
    EXPECT_EQ(U8(JSON::ParseErrorText()), "");
    EXPECT_TRUE(back == v) << U8(text);
    EXPECT_EQ(JSON::ToJsonText(back), text);
}

// Non-integral reals are written as to_chars writes them (the shortest text that
// reads back, fixed unless scientific is shorter): halfway cases, the ends of the
// binades, both notations, and a fixed sequence of generated values.
TEST(ToJsonText, RealsAsToCharsWritesThem) {
    std::vector<double> reals = {0.1,
                                 0.3,
                                 1.0 / 3,
                                 -65.613616999999977,
                                 43.420273000000009,
                                 4503599627370496.5,
                                 4503599627370497.5,
                                 0.000123,
                                 0.0000123,
                                 1.5e-7,
                                 5.960464477539063e-08,
                                 123456.789,
                                 1e15 + 0.5,
                                 std::nextafter(1.0, 2.0),
                                 std::nextafter(2.0, 1.0),
                                 std::nextafter(0.5, 0.0),
                                 1e-300 + 1e-310,
                                 2.5e-320};
    // An xorshift generator with a fixed seed, so the 20000 values are the same on every run.
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    for (int i = 0; i < 20000; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Every binade from 2^-30 to 2^55 with random significands, and decimals of
        // a few digits.
        const int exponent = static_cast<int>(state % 86) - 30;
        // state >> 12 leaves exactly 52 bits, the whole significand, and the exponent field is
        // exponent + 1023 with sign 0. That makes a normal double in [2^exponent, 2^(exponent+1)).
        const std::uint64_t bits = (state >> 12) | std::uint64_t(exponent + 1023) << 52;
        double r = 0;
        std::memcpy(&r, &bits, sizeof r);
        // Odd turns take that bit pattern. Even turns take a decimal with six places in [-50, 50),
        // from state % 10^8 / 10^6 - 50.
        reals.push_back(i % 2 ? r : static_cast<double>(state % 100000000) / 1e6 - 50);
    }
    for (double r : reals) {
        for (double x : {r, -r}) {
            // Integral values are skipped, since the writer gives them as integers or in exponent
            // form (3.0 as 3) rather than as to_chars does.
            if (x == std::trunc(x)) continue;
            char buf[64];
            // With no format or precision, to_chars writes the shortest text that reads back.
            const auto end = std::to_chars(buf, buf + sizeof buf, x).ptr;
            ASSERT_EQ(U8(JSON::ToJsonText(Value(x))), std::string(buf, end)) << x;
        }
    }
}

// Reals at the edges of the shortest-digits search, each with the text to_chars
// writes for it: every digit count from 1 to 17, the ends of the exponent range the
// search covers (2^-24 to 2^50) and either side of them, the points where the
// scientific form becomes shorter (1e-04, 1e-05), halfway cases that go to the even
// digit, and integral reals around the 32-bit range and the large powers of ten.
TEST(ToJsonText, RealEdges) {
    struct Case {
        double value;
        const char* json;
    } cases[] = {
        // Digit counts 1 to 17.
        {0.2, "0.2"},
        {1.5, "1.5"},
        {1.25, "1.25"},
        {3.125, "3.125"},
        {12.345, "12.345"},
        {123.456, "123.456"},
        {1234.567, "1234.567"},
        {-65.613617, "-65.613617"},
        {1.23456789, "1.23456789"},
        {9876.543211, "9876.543211"},
        {0.12345678901, "0.12345678901"},
        {0.123456789012, "0.123456789012"},
        {1234567.890123, "1234567.890123"},
        {12345678.901234, "12345678.901234"},
        {0.123456789012345, "0.123456789012345"},
        {1.0 / 3, "0.3333333333333333"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123456.78901234567, "123456.78901234567"},
        // Fixed or scientific, whichever is shorter.
        {0.001, "0.001"},
        {0.0012, "0.0012"},
        {0.0001, "1e-04"},
        {0.00012, "0.00012"},
        {-0.00015, "-0.00015"},
        {0.00012345, "0.00012345"},
        {0.0009765625, "0.0009765625"},
        {7.0e-5, "7e-05"},
        {1e-5, "1e-05"},
        {1.23e-5, "1.23e-05"},
        {std::nextafter(1e-5, 0.0), "9.999999999999999e-06"},
        {std::nextafter(1e-5, 1.0), "1.0000000000000003e-05"},
        {1e-7, "1e-07"},
        {1.2e-7, "1.2e-07"},
        {std::nextafter(1e-7, 0.0), "9.999999999999998e-08"},
        // The low end of the range and beyond it.
        {std::ldexp(1.0, -24), "5.960464477539063e-08"},
        {std::nextafter(std::ldexp(1.0, -24), 0.0), "5.960464477539062e-08"},
        {std::nextafter(std::ldexp(1.0, -24), 1.0), "5.960464477539064e-08"},
        {std::nextafter(std::ldexp(1.0, -23), 0.0), "1.1920928955078124e-07"},
        {1e-300, "1e-300"},
        // The high end of the range and beyond it.
        {1e15 - 0.5, "999999999999999.5"},
        {1e15 + 0.5, "1000000000000000.5"},
        {std::ldexp(1.0, 48) + 0.0625, "281474976710656.06"},
        {std::ldexp(1.0, 48) + 0.1875, "281474976710656.2"},
        {std::ldexp(1.0, 49) + 0.125, "562949953421312.1"},
        {std::ldexp(1.0, 50) - 0.125, "1125899906842623.9"},
        {std::ldexp(1.0, 50) + 0.25, "1125899906842624.2"},
        {std::ldexp(1.0, 50) + 0.5, "1125899906842624.5"},
        // Halfway between two shortest texts: the even last digit.
        {std::ldexp(1.0, 49) + 0.25, "562949953421312.2"},
        {std::ldexp(1.0, 49) + 0.75, "562949953421312.8"},
        {std::ldexp(1.0, 50) - 1.75, "1125899906842622.2"},
        {std::ldexp(1.0, 50) - 0.25, "1125899906842623.8"},
        // Integral reals: as integers inside the 32-bit range, else scientific.
        {0.0, "0"},
        {-2147483647.0, "-2147483647"},
        {2147483647.5, "2147483647.5"},
        {2147483648.0, "2.147483648e+09"},
        {-2147483648.0, "-2.147483648e+09"},
        {1e15, "1e+15"},
        {1e16, "1e+16"},
        {1e21, "1e+21"},
        {std::nextafter(1e21, 1e22), "1.0000000000000001e+21"},
    };
    for (const auto& c : cases) EXPECT_EQ(U8(JSON::ToJsonText(Value(c.value))), c.json) << c.json;
}

// Integers of every length, both signs, as 32-bit and 64-bit values and inside a
// collection.
TEST(ToJsonText, IntegersOfEveryLength) {
    struct Case {
        std::int64_t value;
        const char* json;
    } cases[] = {
        {0, "0"},
        {7, "7"},
        {-7, "-7"},
        {10, "10"},
        {99, "99"},
        {100, "100"},
        {-12345, "-12345"},
        {9999999, "9999999"},
        {10000000, "10000000"},
        {99999999, "99999999"},
        {100000000, "100000000"},
        {-123456789, "-123456789"},
        {999999999, "999999999"},
        {1000000000, "1000000000"},
        {9999999999, "9999999999"},
        {-9999999999, "-9999999999"},
        {10000000000, "10000000000"},
        {2147483647, "2147483647"},
        {-2147483648LL, "-2147483648"},
        {2147483648LL, "2147483648"},
        {1372894200000, "1372894200000"},
        {9999999999999999, "9999999999999999"},
        {10000000000000000, "10000000000000000"},
        {-123456789012345678, "-123456789012345678"},
        {1000000000000000000, "1000000000000000000"},
        {INT64_MAX, "9223372036854775807"},
        {INT64_MIN, "-9223372036854775808"},
    };
    for (const auto& c : cases) {
        // Values inside the 32-bit range are held as 32-bit integers and the rest as 64-bit, so
        // both kinds are written.
        const bool narrow = c.value >= INT32_MIN && c.value <= INT32_MAX;
        const Value v = narrow ? Value(static_cast<std::int32_t>(c.value)) : Value(c.value);
        EXPECT_EQ(U8(JSON::ToJsonText(v)), c.json) << c.json;
        // The pair in a collection also checks the comma that follows each length.
        EXPECT_EQ(U8(JSON::ToJsonText(Value(Coll({v, v})))),
                  std::string("[") + c.json + "," + c.json + "]")
            << c.json;
    }
}

// Texts of very different lengths written one after another on one thread, short
// and long in turn (past the buffer a thread keeps between texts too), each equal
// to the text put together by hand.
TEST(ToJsonText, TextsOfManyLengthsInTurn) {
    for (const std::size_t count : {1u, 500u, 100000u, 3u, 700000u, 0u, 2000u}) {
        std::vector<Value> items(count, Value(u"abc\u00E9"));
        std::string expected = "[";
        for (std::size_t i = 0; i < count; ++i)
            expected += i ? ",\"abc\\u00E9\"" : "\"abc\\u00E9\"";
        expected += "]";
        EXPECT_EQ(U8(JSON::ToJsonText(Value(Coll(std::move(items))))), expected) << count;
    }
}

// WriteJsonText hands out, piece by piece, exactly what ToJsonText returns, also for
// a text of many pieces and an array element that fails and is cut back to null.
TEST(WriteJsonText, PiecesJoinToTheWholeText) {
    auto array = std::make_shared<ValueArray>(std::vector<ValueArray::Bounds>{{0, 2}});
    array->At({0}) = Value(u"before");
    // The middle element is a bad date, so the pieces must include its cut-back null.
    array->At({1}) = kBadDate;
    array->At({2}) = Value(Coll({Value(std::int64_t{1} << 40), Value(-2.5)}));
    std::vector<Value> items;
    // 30000 dictionaries make the text long enough to be handed out in more than one piece.
    for (int i = 0; i < 30000; ++i)
        items.push_back(Value(Dict({{"n", Value(i)}, {"t", Value(u"\u00E9t\u00E9 \"x\"")}})));
    items.push_back(Value(array));
    const Value v(Dict({{"items", Value(Coll(std::move(items)))}, {"\U0001F600", Value(0.5)}}));
    std::u16string joined;
    int pieces = 0;
    // Each piece is appended to joined as it arrives and counted.
    JSON::WriteJsonText(v, [&](std::u16string_view piece) {
        joined += piece;
        ++pieces;
    });
    const std::u16string whole = JSON::ToJsonText(v);
    EXPECT_GT(pieces, 1);
    EXPECT_EQ(joined, whole);
    // The array appears as "before", then null for the bad date, then the collection.
    EXPECT_NE(U8(whole).find("[\"before\",null,[1099511627776,-2.5]]"), std::string::npos);
    EXPECT_EQ(StrictRead(joined), StrictRead(whole));
}

}  // namespace
}  // namespace quillon
