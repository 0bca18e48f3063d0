// The reader on several threads at once: each thread's error text is that of its own
// last parse, whatever the others parse meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>

#include "json/JSON.h"
#include "tests/json/value_dump.h"
#include "tests/support/test_support.h"

namespace quillon {
namespace {

using test::Dump;
using test::U;

// What one thread parses over and over, and what it must get back every time.
struct Side {
    std::string text;    // UTF-8
    std::string value;   // Dump of the result
    std::string errors;  // the error text, UTF-8
};

struct ConcurrentCase {
    const char* name;
    Side first;
    Side second;
};

void PrintTo(const ConcurrentCase& c, std::ostream* os) { *os << c.name; }

const std::string kDup = "This key is already associated with an element of this collection";

const std::string kReply =
    R"({"id":"quillon-1","jsonrpc":"2.0","result":{"gid":"2089b05ecca3d829","status":"active"}})";
const Side kValidReply{
    kReply, R"({id="quillon-1",jsonrpc="2.0",result={gid="2089b05ecca3d829",status="active"}})",
    ""};

const ConcurrentCase kConcurrentCases[] = {
    {"not_json_beside_a_reply", {"x", "nothing", "Invalid JSON"}, kValidReply},
    // A reply cut off inside a text: both open objects end with an empty member.
    {"cut_off_reply_beside_a_reply",
     {R"({"id":"quillon-2","jsonrpc":"2.0","result":{"gid":"2089b05ecca3d829","status":"act)",
      R"({id="quillon-2",jsonrpc="2.0",result={gid="2089b05ecca3d829",status="act",=E},=E})",
      kDup + ": \r\n" + kDup + ": \r\n"},
     kValidReply},
    // A line long enough to be reallocated while it is written.
    {"long_fault_line_beside_a_reply",
     {"[tru, \"" + std::string(300, 'q') + "\"]", "[F]",
      "Invalid Boolean at position 2 : tru, \"" + std::string(300, 'q') + "\"]\r\n"},
     kValidReply},
    {"two_faulty_texts",
     {"[1,,2]", "[i1]", "Type mismatch: ,2]\r\n"},
     {"[1, nil]", "[i1,E]", "Invalid null value at position 5 : nil]\r\n"}},
    {"two_replies", kValidReply, kValidReply},
};

class ConcurrentParses : public ::testing::TestWithParam<ConcurrentCase> {};

// Counts the parses whose value or error text was not the side's own.
struct Tally {
    std::atomic<int> wrongValues{0};
    std::atomic<int> wrongErrors{0};
};

void ParseRepeatedly(const Side& side, std::latch& start, Tally& tally) {
    constexpr int kIterations = 20000;
    const std::u16string text = U(side.text);
    const std::u16string errors = U(side.errors);
    start.arrive_and_wait();
    for (int i = 0; i < kIterations; ++i) {
        const Value v = JSON::ParseJson(text);
        if (JSON::ParseErrorText() != errors) ++tally.wrongErrors;
        if (Dump(v) != side.value) ++tally.wrongValues;
    }
}

TEST_P(ConcurrentParses, EachThreadSeesOnlyItsOwnErrorText) {
    const ConcurrentCase& c = GetParam();
    Tally first, second;
    std::latch start(2);
    std::thread a(ParseRepeatedly, std::cref(c.first), std::ref(start), std::ref(first));
    std::thread b(ParseRepeatedly, std::cref(c.second), std::ref(start), std::ref(second));
    a.join();
    b.join();
    EXPECT_EQ(first.wrongErrors, 0) << c.first.text;
    EXPECT_EQ(first.wrongValues, 0) << c.first.text;
    EXPECT_EQ(second.wrongErrors, 0) << c.second.text;
    EXPECT_EQ(second.wrongValues, 0) << c.second.text;
}

INSTANTIATE_TEST_SUITE_P(Reader, ConcurrentParses, ::testing::ValuesIn(kConcurrentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A parse on another thread neither sets nor clears this thread's error text.
TEST(Reader, ErrorTextIsNotSharedWithOtherThreads) {
    JSON::ParseJson(u"x");
    ASSERT_EQ(JSON::ParseErrorText(), u"Invalid JSON");
    std::u16string seenThere = u"unset";
    std::thread([&] {
        seenThere = JSON::ParseErrorText();
        JSON::ParseJson(u"[1]");
    }).join();
    EXPECT_EQ(seenThere, u"");
    EXPECT_EQ(JSON::ParseErrorText(), u"Invalid JSON");

    std::thread([] { JSON::ParseJson(u"[tru]"); }).join();
    EXPECT_EQ(JSON::ParseErrorText(), u"Invalid JSON");
    std::thread([] { JSON::ClearParseErrorText(); }).join();
    EXPECT_EQ(JSON::ParseErrorText(), u"Invalid JSON");
    JSON::ClearParseErrorText();
}

}  // namespace
}  // namespace quillon
