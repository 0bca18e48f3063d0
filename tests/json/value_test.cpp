// The value model: Dictionary keeps its members in order under exact keys,
// Collection counts from one, and a narrow text never becomes a value.
#include "json/Value.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "platform/error.h"
#include "tests/support/test_support.h"

namespace quillon {
namespace {

using test::U;

// A narrow text is no JSON value: it must not become the boolean true.
static_assert(!std::is_constructible_v<Value, const char*>);
static_assert(std::is_constructible_v<Value, const char16_t*>);

TEST(Dictionary, KeepsOrderAndExactKeysAcrossSizes) {
    for (int n : {3, 8, 9, 1000}) {
        Dictionary d;
        for (int i = 0; i < n; ++i) d.Add(U("k" + std::to_string(n - i)), Value(i));
        d.Add(u"K1", Value(-1));
        ASSERT_EQ(d.Count(), n + 1);
        EXPECT_EQ(d.KeyAt(0), U("k" + std::to_string(n)));
        EXPECT_EQ(d.KeyAt(n), u"K1");
        EXPECT_EQ(d.Item(u"k1"), Value(n - 1));
        EXPECT_EQ(d.Item(u"K1"), Value(-1));
        EXPECT_TRUE(d.Exists(u"k1"));
        EXPECT_FALSE(d.Exists(u"K2"));

        // A duplicate Add fails with 457 and changes nothing.
        try {
            d.Add(u"k1", Value(99));
            FAIL() << "duplicate accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), kErrDuplicateKey);
        }
        EXPECT_EQ(d.Item(u"k1"), Value(n - 1));
        EXPECT_EQ(d.Count(), n + 1);

        // Reading a missing key enters it, empty, at the end.
        EXPECT_TRUE(d.Item(u"missing").IsEmpty());
        EXPECT_EQ(d.Count(), n + 2);
        EXPECT_EQ(d.KeyAt(n + 1), u"missing");
        d.SetItem(u"missing", Value(u"now"));
        EXPECT_EQ(d.Items().back(), Value(u"now"));
    }
}

// Room made ahead and given back afterwards changes no entry and no lookup, at sizes
// below, at and above the linear scan's limit, reserved short and long.
TEST(Dictionary, ReserveAndFitKeepEntriesAndLookups) {
    for (int reserve : {0, 3, 9, 100}) {
        for (int n : {3, 8, 9, 40}) {
            Dictionary d;
            d.Reserve(reserve);
            for (int i = 0; i < n; ++i) d.Add(U("k" + std::to_string(i)), Value(i));
            d.Fit();
            ASSERT_EQ(d.Count(), n);
            for (int i = 0; i < n; ++i) {
                EXPECT_EQ(d.KeyAt(i), U("k" + std::to_string(i)));
                EXPECT_EQ(*d.Find(U("k" + std::to_string(i))), Value(i));
            }
            EXPECT_EQ(d.Find(u"missing"), nullptr);
            EXPECT_THROW(d.Add(u"k1", Value(0)), Error);
            for (int i = n; i < 2 * n + 10; ++i) d.Add(U("k" + std::to_string(i)), Value(i));
            EXPECT_EQ(d.Item(U("k" + std::to_string(2 * n + 9))), Value(2 * n + 9));
            EXPECT_EQ(d.Count(), 2 * n + 10);
        }
    }
}

// A copy has entries and an index of its own: growing, shrinking or emptying one
// leaves the other's entries and lookups as they were, with and without an index.
TEST(Dictionary, CopiesAreIndependent) {
    for (int n : {3, 9, 1000}) {
        SCOPED_TRACE(n);
        Dictionary original;
        for (int i = 0; i < n; ++i) original.Add(U("k" + std::to_string(i)), Value(i));
        Dictionary copy(original);
        Dictionary assigned;
        assigned.Add(u"old", Value(1));
        assigned = original;
        for (int i = n; i < 3 * n + 10; ++i) copy.Add(U("k" + std::to_string(i)), Value(-i));
        copy.Remove(u"k0");
        assigned.RemoveAll();
        for (const Dictionary* d : {&original, &copy}) {
            const bool isCopy = d == &copy;
            ASSERT_EQ(d->Count(), isCopy ? 3 * n + 9 : n);
            EXPECT_EQ(d->Find(u"k0") != nullptr, !isCopy);
            for (int i = 1; i < n; ++i) EXPECT_EQ(*d->Find(U("k" + std::to_string(i))), Value(i));
            EXPECT_EQ(d->Find(U("k" + std::to_string(n))) != nullptr, isCopy);
        }
        EXPECT_EQ(assigned.Count(), 0);
        EXPECT_EQ(assigned.Find(u"k1"), nullptr);
        assigned.Add(u"k1", Value(7));
        EXPECT_EQ(*original.Find(u"k1"), Value(1));
    }
}

TEST(Collection, CountsFromOne) {
    Collection c;
    c.Add(Value(u"a"));
    c.Add(Value(2));
    EXPECT_EQ(c.Item(1), Value(u"a"));
    EXPECT_EQ(c.Item(2), Value(2));
    for (int bad : {0, 3, -1}) {
        try {
            c.Item(bad);
            FAIL() << bad;
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), kErrSubscriptOutOfRange);
        }
    }
}

}  // namespace
}  // namespace quillon
