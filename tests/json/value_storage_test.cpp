// How parsed documents hold their storage: names shared through one table per
// document, and container blocks from per-thread pools, released on any thread.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "json/JSON.h"
#include "platform/error.h"
#include "tests/json/value_dump.h"
#include "tests/support/test_support.h"

namespace quillon {
namespace {

using test::Dump;
using test::U;

// Objects of one shape repeated, plus names that take the reader's general path
// (single quotes, a colon inside quotes) and names that differ only in their last unit.
std::string Document(int copies) {
    std::string s = "[";
    for (int i = 0; i < copies; ++i) {
        if (i) s += ",";
        s += R"({"id":)" + std::to_string(i) + R"(,"name_of_item":"x","nested":{"id":)" +
             std::to_string(i) + R"(,'quoted':true,"a:b":null,"key100000":1,"key100001":2}})";
    }
    return s + "]";
}

std::string Expected(int copies) {
    std::string s = "[";
    for (int i = 0; i < copies; ++i) {
        if (i) s += ",";
        s += "{id=i" + std::to_string(i) + R"(,name_of_item="x",nested={id=i)" + std::to_string(i) +
             ",quoted=T,a:b=N,key100000=i1,key100001=i2}}";
    }
    return s + "]";
}

TEST(DocumentStorage, PartsOutliveTheDocumentTheyCameFrom) {
    std::shared_ptr<Dictionary> kept;
    {
        Value doc = JSON::ParseJson(U(Document(3)));
        ASSERT_EQ(JSON::ParseErrorText(), u"");
        ASSERT_EQ(Dump(doc), Expected(3));
        kept = doc.AsCollection()->Item(2).AsDictionary()->Item(u"nested").AsDictionary();
    }
    // The rest of the document is gone; the kept object still reads its names.
    EXPECT_EQ(kept->Count(), 5);
    EXPECT_EQ(kept->KeyAt(4), u"key100001");
    EXPECT_TRUE(kept->Exists(u"a:b"));
    ASSERT_NE(kept->Find(u"id"), nullptr);
    EXPECT_EQ(kept->Find(u"id")->AsInteger(), 1);
    std::vector<std::u16string> walked;
    for (const auto& [key, value] : *kept) walked.push_back(key);
    EXPECT_EQ(walked,
              (std::vector<std::u16string>{u"id", u"quoted", u"a:b", u"key100000", u"key100001"}));
}

TEST(DocumentStorage, SharedNamesKeepDictionaryRules) {
    Value doc = JSON::ParseJson(U(R"({"a":{"k":1,"z":2},"b":{"k":3}})"));
    ASSERT_EQ(JSON::ParseErrorText(), u"");
    Dictionary& a = *doc.AsDictionary()->Item(u"a").AsDictionary();
    Dictionary& b = *doc.AsDictionary()->Item(u"b").AsDictionary();
    // A name made elsewhere, equal in text to a shared one, is still a duplicate.
    try {
        b.Add(u"k", Value(std::int32_t{9}));
        FAIL() << "duplicate key accepted";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), kErrDuplicateKey);
    }
    b.Add(u"z", Value(std::int32_t{4}));
    b.Remove(u"k");
    a.SetItem(u"k", Value(std::int32_t{5}));
    EXPECT_EQ(Dump(doc), "{a={k=i5,z=i2},b={z=i4}}");

    // A table's name added to a dictionary that shares no table is copied, so the
    // dictionary keeps it after the table is gone.
    Dictionary other;
    {
        auto table = std::make_shared<Dictionary::NameTable>();
        const Dictionary::Name& name = table->Make(u"from a table");
        other.Add(name, Value(true));
        try {
            other.Add(name, Value(false));
            FAIL() << "duplicate key accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), kErrDuplicateKey);
        }
    }
    EXPECT_EQ(other.KeyAt(0), u"from a table");
    EXPECT_TRUE(other.Exists(u"from a table"));
}

// The reader expects each member name to be the one that followed the previous
// name last time; names that turn out otherwise are read as they stand.
TEST(DocumentStorage, NamesOtherThanTheExpectedOnes) {
    struct Case {
        const char* json;
        const char* dump;
    } cases[] = {
        {R"([{"a":1,"b":2,"c":3},{"a":4,"c":5,"b":6},{"b":7},{"a":8,"b":9,"c":10,"d":11},{"a":12,"bb":13,"c":14}])",
         "[{a=i1,b=i2,c=i3},{a=i4,c=i5,b=i6},{b=i7},{a=i8,b=i9,c=i10,d=i11},{a=i12,bb=i13,c=i14}]"},
        // The first name is expected by the member that holds the object.
        {R"({"x":{"p":1,"q":2},"y":{"q":3,"p":4},"x2":[{"p":5},{"q":6,"p":7},{"x":{"q":8}}]})",
         "{x={p=i1,q=i2},y={q=i3,p=i4},x2=[{p=i5},{q=i6,p=i7},{x={q=i8}}]}"},
        // Same length and ends, another unit in the middle.
        {R"([{"abcdXefgh":1,"k":2},{"abcdYefgh":3,"k":4},{"abcdXefgh":5,"abcdYefgh":6}])",
         "[{abcdXefgh=i1,k=i2},{abcdYefgh=i3,k=i4},{abcdXefgh=i5,abcdYefgh=i6}]"},
        // A name read by the general path in between.
        {R"([{"a":1,"b":2},{"a":3,'b':4},{"a":5,"b":6}])", "[{a=i1,b=i2},{a=i3,b=i4},{a=i5,b=i6}]"},
    };
    for (const auto& c : cases) {
        const Value doc = JSON::ParseJson(U(c.json));
        EXPECT_EQ(JSON::ParseErrorText(), u"") << c.json;
        EXPECT_EQ(Dump(doc), c.dump) << c.json;
    }
}

TEST(DocumentStorage, ManyDistinctNamesPastTheSharedTable) {
    // More different names than one document shares: the rest are made per object.
    constexpr int kNames = 40000;
    std::string text = "{";
    for (int i = 0; i < kNames; ++i) {
        if (i) text += ",";
        text += "\"n" + std::to_string(i) + "\":{\"n" + std::to_string(i) +
                "\":" + std::to_string(i) + "}";
    }
    // Objects of one shape whose names are all past the table.
    text += R"(,"tail":[{"q1":1,"q2":2},{"q1":3,"q2":4},{"q2":5,"q1":6},{"q1":7,"q2":8}]})";
    Value doc = JSON::ParseJson(U(text));
    ASSERT_EQ(JSON::ParseErrorText(), u"");
    const Dictionary& top = *doc.AsDictionary();
    ASSERT_EQ(top.Count(), kNames + 1);
    EXPECT_EQ(Dump(*top.Find(u"tail")),
              "[{q1=i1,q2=i2},{q1=i3,q2=i4},{q2=i5,q1=i6},{q1=i7,q2=i8}]");
    for (int i : {0, 1, 32767, 32768, 39999}) {
        const std::u16string key = U("n" + std::to_string(i));
        EXPECT_EQ(top.KeyAt(i), key);
        const Value* inner = top.Find(key);
        ASSERT_NE(inner, nullptr) << i;
        EXPECT_EQ(inner->AsDictionary()->Find(key)->AsInteger(), i);
    }
}

// A document built through the value model's interface, as the script evaluator
// and the download hand-offs build theirs.
Value Build(int items) {
    auto list = std::make_shared<Collection>();
    for (int i = 0; i < items; ++i) {
        auto item = std::make_shared<Dictionary>();
        item->Add(u"identifier", Value(std::int32_t{i}));
        item->Add(u"a rather long member name", Value(u"text"));
        auto inner = std::make_shared<Collection>();
        for (int k = 0; k <= i % 5; ++k) inner->Add(Value(static_cast<double>(k) / 4));
        item->Add(u"values", Value(inner));
        list->Add(Value(item));
    }
    return Value(list);
}

TEST(DocumentStorage, DocumentsMadeAndDroppedOnDifferentThreads) {
    // Values built on short-lived threads and dropped on this one, and documents
    // parsed here and dropped on those threads: blocks move between the threads'
    // pools, and those of ended threads are handed on. Everything must read back
    // whole. (The reader keeps one error text for the module, so parsing stays on
    // this thread.)
    const std::string built = Dump(Build(300));
    const std::string text = Document(200);
    const std::string expected = Expected(200);
    for (int round = 0; round < 4; ++round) {
        std::vector<Value> made(6);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < made.size(); ++t)
            threads.emplace_back([&made, t] { made[t] = Build(300); });
        for (auto& th : threads) th.join();
        for (const Value& v : made) ASSERT_EQ(Dump(v), built);
        made.clear();

        std::vector<Value> parsed;
        for (int i = 0; i < 6; ++i) parsed.push_back(JSON::ParseJson(U(text)));
        threads.clear();
        for (std::size_t t = 0; t < parsed.size(); ++t)
            threads.emplace_back([&parsed, t] {
                Value mine = std::move(parsed[t]);
                (void)mine;
            });
        for (auto& th : threads) th.join();
    }
    EXPECT_EQ(Dump(JSON::ParseJson(U(text))), expected);
    EXPECT_EQ(Dump(Build(300)), built);
}

#if QUILLON_VALUE_POOL
TEST(DocumentStorage, BlocksOfAnEndedThreadAreReused) {
    // Blocks freed on a thread that then ends go to the depot; the next thread that
    // runs out of blocks of that size draws them instead of carving new ones.
    constexpr std::size_t kBytes = 528;  // a class the rest of the suite hardly uses
    constexpr int kBlocks = 64;
    std::set<void*> freed;
    std::thread([&] {
        std::vector<void*> blocks;
        for (int i = 0; i < kBlocks; ++i) blocks.push_back(detail::PoolAllocate(kBytes));
        for (void* p : blocks) {
            freed.insert(p);
            detail::PoolRelease(p, kBytes);
        }
    }).join();
    int reused = 0;
    std::thread([&] {
        std::vector<void*> blocks;
        for (int i = 0; i < kBlocks; ++i) blocks.push_back(detail::PoolAllocate(kBytes));
        for (void* p : blocks) reused += freed.count(p) ? 1 : 0;
        for (void* p : blocks) detail::PoolRelease(p, kBytes);
    }).join();
    EXPECT_EQ(reused, kBlocks);
}
#endif

}  // namespace
}  // namespace quillon
