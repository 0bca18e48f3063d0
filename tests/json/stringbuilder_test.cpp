/*
 * Checks cStringBuilder, a growable UTF-16 text whose capacity moves in whole chunks of ChunkSize
 * units (8192 by default). It covers appends, inserts, removals and finds with their range checks,
 * which raise error 9 and leave the text as it was, and also replacing, clearing and shrinking the
 * spare room. Insert and Remove take indexes counted from zero, while Find takes a start and
 * returns a position counted from one, with 0 meaning no match.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "json/cStringBuilder.h"
#include "platform/error.h"
#include "tests/support/test_support.h"

namespace quillon {
namespace {

// A short text in a default builder takes one chunk, so its capacity is 8192.
cStringBuilder Builder(std::u16string_view content) {
    cStringBuilder sb;
    sb.Append(content);
    return sb;
}

// Only Error is caught, so any other exception escapes and fails the test as well.
void ExpectError9(const std::function<void()>& f) {
    try {
        f();
        FAIL() << "expected error 9";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), 9);
    }
}

TEST(StringBuilder, NewBuilderIsEmptyWithDefaultChunk) {
    cStringBuilder sb;
    EXPECT_EQ(sb.Length(), 0);
    EXPECT_EQ(sb.Capacity(), 0);
    EXPECT_EQ(sb.ChunkSize(), 8192);
    EXPECT_EQ(sb.toString(), u"");
}

// Capacity is the length rounded up to whole chunks: chunk 10 with 25 units gives 30, and chunk 3
// with 100 units gives 34 chunks, 102. A builder that never held a unit allocates nothing.
TEST(StringBuilder, CapacityGrowsByWholeChunks) {
    struct Case {
        int chunk;
        std::vector<int> pieces;  // lengths appended in turn
        int length;
        int capacity;
    } cases[] = {
        {8192, {3}, 3, 8192},
        {8192, {8193}, 8193, 16384},
        {8192, {8192}, 8192, 8192},
        {8192, {8192, 1}, 8193, 16384},
        {10, {25}, 25, 30},
        {10, {5, 5, 1}, 11, 20},
        {10, {0}, 0, 0},  // an empty append changes nothing
        {3, {100}, 100, 102},
    };
    for (const auto& c : cases) {
        cStringBuilder sb;
        sb.ChunkSize(c.chunk);
        for (int n : c.pieces) sb.Append(std::u16string(static_cast<std::size_t>(n), u'x'));
        EXPECT_EQ(sb.Length(), c.length) << "chunk " << c.chunk;
        EXPECT_EQ(sb.Capacity(), c.capacity) << "chunk " << c.chunk << " length " << c.length;
    }
}

// Both sizes below one are dropped, so 11 units still round up to two chunks of 10.
TEST(StringBuilder, ChunkSizeBelowOneIsIgnored) {
    cStringBuilder sb;
    sb.ChunkSize(10);
    sb.ChunkSize(0);
    sb.ChunkSize(-5);
    EXPECT_EQ(sb.ChunkSize(), 10);
    sb.Append(u"abcdefghijk");
    EXPECT_EQ(sb.Capacity(), 20);
}

// AppendNL adds CR and LF after its text, hence the length of 4.
TEST(StringBuilder, AppendNLAndByVal) {
    cStringBuilder sb;
    sb.AppendNL(u"x");
    sb.AppendByVal(u"y");
    EXPECT_EQ(sb.toString(), u"x\r\ny");
    EXPECT_EQ(sb.Length(), 4);
}

// Valid indexes run from 0 to Length, and 3 appends at the end; 4 and -1 fail without touching the
// text or the capacity.
TEST(StringBuilder, InsertPlacesTextAndChecksIndex) {
    struct Case {
        int index;
        std::u16string expect;  // empty: error 9
    } cases[] = {{0, u"xabc"}, {1, u"axbc"}, {3, u"abcx"}, {4, u""}, {-1, u""}};
    for (const auto& c : cases) {
        cStringBuilder sb = Builder(u"abc");
        if (c.expect.empty()) {
            ExpectError9([&] { sb.Insert(c.index, u"x"); });
            EXPECT_EQ(sb.toString(), u"abc");
            EXPECT_EQ(sb.Capacity(), 8192);
        } else {
            sb.InsertByVal(c.index, u"x");
            EXPECT_EQ(sb.toString(), c.expect) << "index " << c.index;
        }
    }
}

// One insert of 25 units into 2 spare units grows by three chunks at once, to 40.
TEST(StringBuilder, InsertGrowsByAsManyChunksAsNeeded) {
    cStringBuilder sb;
    sb.ChunkSize(10);
    sb.Append(u"abcdefgh");  // capacity 10, two spare
    sb.Insert(4, std::u16string(25, u'-'));
    EXPECT_EQ(sb.Length(), 33);
    EXPECT_EQ(sb.Capacity(), 40);
    EXPECT_EQ(sb.toString(), u"abcd" + std::u16string(25, u'-') + u"efgh");
}

// An index equal to Length is accepted with length 0. Index plus length beyond Length, a negative
// part, or a length near the int limit each fail.
TEST(StringBuilder, RemoveKeepsCapacityAndChecksRange) {
    cStringBuilder sb = Builder(u"abc");
    sb.Remove(1, 1);
    EXPECT_EQ(sb.toString(), u"ac");
    EXPECT_EQ(sb.Capacity(), 8192);
    sb.Remove(2, 0);
    sb.Remove(0, 2);
    EXPECT_EQ(sb.toString(), u"");

    struct Case {
        int index, len;
    } bad[] = {{2, 2}, {4, 0}, {-1, 1}, {0, -1}, {1, 0x7fffffff}};
    for (const auto& c : bad) {
        cStringBuilder b = Builder(u"abc");
        ExpectError9([&] { b.Remove(c.index, c.len); });
        EXPECT_EQ(b.toString(), u"abc");
    }
}

// A start below one reads as 1, so -7 finds b at 2. A start past the match or past the end gives
// 0, and compare 1 ignores case. "b " fails because the text ends after c.
TEST(StringBuilder, FindExactAndIgnoringCase) {
    cStringBuilder sb = Builder(u"abc");
    struct Case {
        std::u16string what;
        int start, compare, expect;
    } cases[] = {
        {u"c", 1, 0, 3}, {u"b", 0, 0, 2},   {u"b", -7, 0, 2}, {u"b", 3, 0, 0},    {u"C", 1, 0, 0},
        {u"C", 1, 1, 3}, {u"ABC", 1, 1, 1}, {u"b ", 1, 0, 0}, {u"abcd", 1, 1, 0}, {u"a", 9, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sb.Find(c.what, c.start, c.compare), c.expect)
            << test::U8(c.what) << " from " << c.start << " compare " << c.compare;

    // Case folding beyond ASCII.
    cStringBuilder greek = Builder(u"καλημέρα ΚΌΣΜΕ");
    // "καλημέρα " is nine units, so the case-folded match starts at position 10.
    EXPECT_EQ(greek.Find(u"κόσμε", 1, 1), 10);
    // A match is never reported inside spare room, which holds blanks after a removal.
    cStringBuilder ab = Builder(u"ab  ");
    // This leaves "ab" with two spare units that still hold the blanks.
    ab.Remove(2, 2);
    EXPECT_EQ(ab.Find(u"b ", 1, 0), 0);
}

// TheString rounds the new length up to whole chunks, so 20000 gives three chunks of 8192, 24576.
// An empty text releases the buffer.
TEST(StringBuilder, TheStringAndClear) {
    cStringBuilder sb;
    sb.TheString(u"abc");
    EXPECT_EQ(sb.Length(), 3);
    EXPECT_EQ(sb.Capacity(), 8192);
    sb.TheString(std::u16string(20000, u'z'));
    EXPECT_EQ(sb.Capacity(), 24576);
    sb.TheString(u"short");  // a larger buffer keeps its capacity
    EXPECT_EQ(sb.Capacity(), 24576);
    EXPECT_EQ(sb.toString(), u"short");
    sb.TheString(u"");
    EXPECT_EQ(sb.Capacity(), 0);
    EXPECT_EQ(sb.Length(), 0);

    sb.ChunkSize(16);
    sb.Append(u"abc");
    sb.Clear();
    EXPECT_EQ(sb.Length(), 0);
    EXPECT_EQ(sb.Capacity(), 0);
    EXPECT_EQ(sb.ChunkSize(), 16);  // the chunk size survives Clear
    EXPECT_EQ(sb.toString(), u"");
}

// Each case appends capacityBefore units with chunk 1, so the capacity equals it exactly, then
// removes down to length and sets chunk 10. HeapMinimize drops whole chunks while the spare room
// exceeds one chunk: length 5 in 50 steps down to 10, and length 10 in 21 goes to 11.
TEST(StringBuilder, HeapMinimizeLeavesAtMostOneChunkSpare) {
    struct Case {
        int length, capacityBefore, capacityAfter;
    } cases[] = {{5, 50, 10}, {10, 20, 20}, {10, 21, 11}, {0, 30, 10}, {30, 30, 30}};
    for (const auto& c : cases) {
        cStringBuilder sb;
        sb.ChunkSize(1);
        sb.Append(std::u16string(static_cast<std::size_t>(c.capacityBefore), u'q'));
        sb.Remove(c.length, c.capacityBefore - c.length);
        sb.ChunkSize(10);
        ASSERT_EQ(sb.Capacity(), c.capacityBefore);
        sb.HeapMinimize();
        EXPECT_EQ(sb.Capacity(), c.capacityAfter)
            << "length " << c.length << " capacity " << c.capacityBefore;
        EXPECT_EQ(sb.toString(), std::u16string(static_cast<std::size_t>(c.length), u'q'));
    }
}

// Building far past one chunk in small pieces must not copy the whole text per
// chunk: with a one-character chunk a builder that copied its text at every chunk would make some
// 10^12 character moves here, which cannot finish.
TEST(StringBuilder, SmallAppendsStayLinearWithTinyChunks) {
    cStringBuilder sb;
    sb.ChunkSize(1);
    const std::u16string piece = u"0123456789";
    for (int i = 0; i < 400000; ++i) sb.Append(piece);
    EXPECT_EQ(sb.Length(), 4000000);
    // With a one-unit chunk the capacity never runs ahead of the length.
    EXPECT_EQ(sb.Capacity(), 4000000);
    EXPECT_EQ(sb.View().substr(3999990), piece);
}

}  // namespace
}  // namespace quillon
