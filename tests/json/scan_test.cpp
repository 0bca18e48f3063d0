// The scanning primitives of json/Scan.h, each against a plain loop over the same
// units: every length up to 40 (several blocks of eight and of sixteen, and every
// tail), the stopping unit at each position or nowhere, and the units in each lane
// varied. The units always end where readable memory ends, so a read past the end
// faults (a guard page) or is reported (an exactly sized heap block under ASan).
#include "json/Scan.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace quillon {
namespace {

using namespace std::string_literals;

// A readable page followed by one that cannot be read or written.
class GuardedPage {
public:
    GuardedPage() {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* m =
            mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return;
        base_ = static_cast<char*>(m);
        if (mprotect(base_ + page_, page_, PROT_NONE) != 0) {
            munmap(base_, 2 * page_);
            base_ = nullptr;
        }
    }
    ~GuardedPage() {
        if (base_) munmap(base_, 2 * page_);
    }
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;

    bool ok() const { return base_ != nullptr; }
    // The units copied so that the last one ends at the guard.
    const char16_t* Place(const std::u16string& units) {
        char16_t* at = reinterpret_cast<char16_t*>(base_ + page_) - units.size();
        units.copy(at, units.size());
        return at;
    }

private:
    std::size_t page_ = 0;
    char* base_ = nullptr;
};

using ScanFn = const char16_t* (*)(const char16_t*, const char16_t*);

struct ScanCase {
    const char* name;
    ScanFn scan;
    bool (*stops)(char16_t);  // the reference: whether the scan ends at this unit
    std::u16string passed;    // units the scan goes over
    std::u16string stopping;  // units the scan ends at
};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

const ScanCase kCases[] = {
    {"FindAny<\", \\>",
     [](const char16_t* p, const char16_t* e) { return scan::FindAny<u'"', u'\\'>(p, e); },
     [](char16_t c) { return c == u'"' || c == u'\\'; }, u"a'\u2200\u005D\u225C\u5C22\uFFFF\u0000"s,
     u"\"\\"s},
    {"FindAny<', \\>",
     [](const char16_t* p, const char16_t* e) { return scan::FindAny<u'\'', u'\\'>(p, e); },
     [](char16_t c) { return c == u'\'' || c == u'\\'; },
     u"a\"\u2700\u0026\u275C\u5C27\uFFFF\u0000"s, u"'\\"s},
    {"SkipAll<blanks>",
     [](const char16_t* p, const char16_t* e) {
         return scan::SkipAll<u' ', u'\n', u'\r', u'\t'>(p, e);
     },
     [](char16_t c) { return !IsBlank(c); }, u" \t\n\r"s,
     u"a\u000B\u0000\u2020\u0A00\u0920\uFFFF!\u001F"s},
    {"SkipBlanks", [](const char16_t* p, const char16_t* e) { return scan::SkipBlanks(p, e); },
     [](char16_t c) { return !IsBlank(c); }, u" \t\n\r"s,
     u"a\u000B\u0000\u2020\u0A00\u0920\uFFFF!\u001F"s},
    // Spaces only: the sixteen-unit quick step over indentation.
    {"SkipBlanks (spaces)",
     [](const char16_t* p, const char16_t* e) { return scan::SkipBlanks(p, e); },
     [](char16_t c) { return !IsBlank(c); }, u" "s, u"a\u2020\u0000\u000B"s},
    {"FindNameStop", [](const char16_t* p, const char16_t* e) { return scan::FindNameStop(p, e); },
     [](char16_t c) { return c == u'"' || c == u'\'' || c == u':' || c == u'\\' || c <= 0x20; },
     u"a!\u007F\u0080\uFFFF\u3A00\u2020/"s, u"\"':\\ \u0000\n\u001F"s},
    {"ReadDigits",
     [](const char16_t* p, const char16_t* e) {
         std::uint64_t value = 0;
         return scan::ReadDigits(p, e, value);
     },
     [](char16_t c) { return c < u'0' || c > u'9'; }, u"0123456789"s,
     u"/:a \u0000\uFFFF\u0130\u3000"s},
    {"JsonPlainRun",
     [](const char16_t* p, const char16_t* e) { return p + scan::JsonPlainRun(p, e); },
     [](char16_t c) { return c < 0x20 || c > 0x7E || c == u'"' || c == u'\\' || c == u'/'; },
     u" ~a0'!"s, u"\"\\/\u001F\u0000\u007F\u0080\uFFFF\u0120\u2220"s},
    {"NamePlainRun",
     [](const char16_t* p, const char16_t* e) { return p + scan::NamePlainRun(p, e); },
     [](char16_t c) { return c < 0x20 || c == u'"' || c == u'\\' || (c >= 0xD800 && c <= 0xDFFF); },
     u" \u007F\u0080\uFFFF/'\u2200a\uD7FF\uE000"s, u"\u0000\u001F\"\\\n\xD800\xDBFF\xDC00\xDFFF"s},
};

// Calls f(units, expected stop) for every length from 0 to 40 with the stopping unit
// at each position, and with none. Every unit of `passed` and of `stopping` comes to
// every lane; after the stop, passed and stopping units alternate, so that only the
// first stop counts.
template <typename F>
void ForEachLayout(const std::u16string& passed, const std::u16string& stopping, F f) {
    std::u16string units;
    for (std::size_t n = 0; n <= 40; ++n)
        for (std::size_t at = 0; at <= n; ++at)
            for (std::size_t s = 0; s < (at < n ? stopping.size() : 1); ++s)
                for (std::size_t turn = 0; turn < passed.size(); ++turn) {
                    units.assign(n, u'\0');
                    for (std::size_t i = 0; i < n; ++i) {
                        if (i < at)
                            units[i] = passed[(i + turn) % passed.size()];
                        else if (i == at)
                            units[i] = stopping[s];
                        else
                            units[i] = (i - at) % 2 ? passed[(i + turn) % passed.size()]
                                                    : stopping[(i + s) % stopping.size()];
                    }
                    f(units, at);
                }
}

std::string Hex(const std::u16string& units) {
    std::string s;
    char b[8];
    for (char16_t c : units) {
        std::snprintf(b, sizeof b, "%04X ", static_cast<unsigned>(c));
        s += b;
    }
    return s;
}

TEST(ScanTest, EveryPrimitiveStopsWhereAPlainLoopStopsAndReadsNothingPastTheEnd) {
    GuardedPage guard;
    ASSERT_TRUE(guard.ok());
    for (const ScanCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // The table itself: what it calls passed and stopping units, the reference agrees.
        for (char16_t u : c.passed) ASSERT_FALSE(c.stops(u)) << static_cast<unsigned>(u);
        for (char16_t u : c.stopping) ASSERT_TRUE(c.stops(u)) << static_cast<unsigned>(u);
        int layouts = 0, failures = 0;
        ForEachLayout(c.passed, c.stopping, [&](const std::u16string& units, std::size_t at) {
            ++layouts;
            std::size_t expected = 0;
            while (expected != units.size() && !c.stops(units[expected])) ++expected;
            ASSERT_EQ(expected, at);
            // Exactly sized on the heap (ASan reports a read past it) and up against the
            // guard page (a read past it faults in every build).
            const auto heap = std::make_unique<char16_t[]>(units.size());
            units.copy(heap.get(), units.size());
            const char16_t* placed = guard.Place(units);
            const char16_t* fromHeap = c.scan(heap.get(), heap.get() + units.size());
            const char16_t* fromPage = c.scan(placed, placed + units.size());
            if ((fromHeap != heap.get() + expected || fromPage != placed + expected) &&
                ++failures <= 5)
                ADD_FAILURE() << "units " << Hex(units) << ": expected " << expected << ", heap "
                              << fromHeap - heap.get() << ", page " << fromPage - placed;
        });
        EXPECT_EQ(failures, 0) << "of " << layouts << " layouts";
    }
}

TEST(ScanTest, ReadDigitsAddsTheDigitsToTheValueAsAPlainLoopDoes) {
    GuardedPage guard;
    ASSERT_TRUE(guard.ok());
    int failures = 0;
    // Up to 40 digits: past 19 the value wraps, as the caller expects (it counts digits).
    ForEachLayout(u"0123456789", u"/:a\u0130", [&](const std::u16string& units, std::size_t at) {
        std::uint64_t expected = 7;
        for (std::size_t i = 0; i < at; ++i)
            expected = expected * 10 + static_cast<std::uint64_t>(units[i] - u'0');
        const char16_t* placed = guard.Place(units);
        std::uint64_t value = 7;
        const char16_t* stop = scan::ReadDigits(placed, placed + units.size(), value);
        if ((stop != placed + at || value != expected) && ++failures <= 5)
            ADD_FAILURE() << "units " << Hex(units) << ": expected " << at << " and " << expected
                          << ", got " << stop - placed << " and " << value;
    });
    EXPECT_EQ(failures, 0);
    // A known value, beyond what one block of eight holds.
    const std::u16string digits = u"12345678901234567x";
    const char16_t* placed = guard.Place(digits);
    std::uint64_t value = 0;
    EXPECT_EQ(scan::ReadDigits(placed, placed + digits.size(), value), placed + 17);
    EXPECT_EQ(value, 12345678901234567u);
}

}  // namespace
}  // namespace quillon
