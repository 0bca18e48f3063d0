// Scanning primitives over UTF-16 text, the reader's and the writer's: finding or
// skipping given code units, reading decimal digits, and the runs of units that the
// writer copies as they are, eight or sixteen units at a time where SSE2 is there.
// Each primitive keeps its SSE2 body and its scalar half together under one #if.
// Header-only and inline: they run inside the callers' hot loops.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/simd.h"

namespace quillon::scan {

// The first code unit from p on that is one of the given ones; end when there is none.
template <char16_t... Cs>
const char16_t* FindAny(const char16_t* p, const char16_t* end) {
#if QUILLON_USE_SSE2
    for (; end - p >= 8; p += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit = (_mm_cmpeq_epi16(v, _mm_set1_epi16(static_cast<short>(Cs))) | ...);
        if (const int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(mask) / 2;
    }
#endif
    while (p != end && ((*p != Cs) && ...)) ++p;
    return p;
}

// The first code unit from p on that is none of the given ones.
template <char16_t... Cs>
[[gnu::always_inline]] inline const char16_t* SkipAll(const char16_t* p, const char16_t* end) {
#if QUILLON_USE_SSE2
    for (; end - p >= 8; p += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit = (_mm_cmpeq_epi16(v, _mm_set1_epi16(static_cast<short>(Cs))) | ...);
        if (const int mask = _mm_movemask_epi8(hit) ^ 0xFFFF) return p + __builtin_ctz(mask) / 2;
    }
#endif
    while (p != end && ((*p == Cs) || ...)) ++p;
    return p;
}

#if QUILLON_USE_SSE2
// The lanes that hold a blank, a tab or a line end.
[[gnu::always_inline]] inline __m128i BlankLanes(__m128i v) {
    return _mm_cmpeq_epi16(v, _mm_set1_epi16(u' ')) | _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\n')) |
           _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\r')) | _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\t'));
}
#endif

// The first unit from p on that is no blank, tab or line end. Indentation is mostly
// spaces: sixteen units at a time are checked against the space alone, and only a
// block that holds something else is looked at closely.
[[gnu::always_inline]] inline const char16_t* SkipBlanks(const char16_t* p, const char16_t* end) {
#if QUILLON_USE_SSE2
    const __m128i space = _mm_set1_epi16(u' ');
    for (; end - p >= 16; p += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(a, space) & _mm_cmpeq_epi16(b, space)) == 0xFFFF)
            continue;
        if (const int mask = _mm_movemask_epi8(BlankLanes(a)) ^ 0xFFFF)
            return p + __builtin_ctz(mask) / 2;
        if (const int mask = _mm_movemask_epi8(BlankLanes(b)) ^ 0xFFFF)
            return p + 8 + __builtin_ctz(mask) / 2;
    }
#endif
    return SkipAll<u' ', u'\n', u'\r', u'\t'>(p, end);
}

// The first unit from p on that may end a member name's quick reading: a quote, a
// backslash, a colon, or anything up to U+0020 (blanks and line ends among them).
[[gnu::always_inline]] inline const char16_t* FindNameStop(const char16_t* p, const char16_t* end) {
#if QUILLON_USE_SSE2
    for (; end - p >= 8; p += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit =
            _mm_cmpeq_epi16(v, _mm_set1_epi16(u'"')) | _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\'')) |
            _mm_cmpeq_epi16(v, _mm_set1_epi16(u':')) | _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\\')) |
            _mm_cmpeq_epi16(_mm_subs_epu16(v, _mm_set1_epi16(0x20)), _mm_setzero_si128());
        if (const int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(mask) / 2;
    }
#endif
    while (p != end && *p != u'"' && *p != u'\'' && *p != u':' && *p != u'\\' && *p > 0x20) ++p;
    return p;
}

// Reads decimal digits from p on into value (which may wrap past 19 digits: the
// caller counts them), eight at a time where SSE2 is there; returns the first
// position that holds no digit.
[[gnu::always_inline]] inline const char16_t* ReadDigits(const char16_t* p, const char16_t* end,
                                                         std::uint64_t& value) {
#if QUILLON_USE_SSE2
    while (end - p >= 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i d = _mm_sub_epi16(units, _mm_set1_epi16(u'0'));
        // Units below "0" wrap to large values, so one unsigned bound checks all.
        const __m128i over = _mm_subs_epu16(d, _mm_set1_epi16(9));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(over, _mm_setzero_si128())) != 0xFFFF) break;
        // Pairs, then quadruples, then the eight digits as one number.
        const __m128i pairs = _mm_madd_epi16(d, _mm_set_epi16(1, 10, 1, 10, 1, 10, 1, 10));
        const __m128i quads = _mm_madd_epi16(_mm_packs_epi32(pairs, pairs),
                                             _mm_set_epi16(1, 100, 1, 100, 1, 100, 1, 100));
        const auto high = static_cast<std::uint64_t>(_mm_cvtsi128_si32(quads));
        const auto low = static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(quads, 4)));
        value = value * 100000000 + high * 10000 + low;
        p += 8;
    }
#endif
    for (; p != end && static_cast<unsigned>(*p - u'0') <= 9; ++p)
        value = value * 10 + static_cast<unsigned>(*p - u'0');
    return p;
}

// The writer's scanners: the runs of units that its texts and member names hold as
// they are, up to the first unit that needs an escape.

// The characters below U+0080 that EscapeJsonText writes as themselves.
inline constexpr std::array<bool, 128> kJsonPlain = [] {
    std::array<bool, 128> t{};
    for (int c = 0x20; c <= 0x7E; ++c) t[c] = true;
    t['"'] = t['\\'] = t['/'] = false;
    return t;
}();

#if QUILLON_USE_SSE2
// The lanes of eight code units that EscapeJsonText writes as themselves.
inline __m128i JsonPlainLanes(__m128i v) {
    // Below U+0020 wraps to a large value: one unsigned bound checks the range.
    const __m128i outside =
        _mm_subs_epu16(_mm_sub_epi16(v, _mm_set1_epi16(0x20)), _mm_set1_epi16(0x7E - 0x20));
    const __m128i special = _mm_cmpeq_epi16(v, _mm_set1_epi16(u'"')) |
                            _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\\')) |
                            _mm_cmpeq_epi16(v, _mm_set1_epi16(u'/'));
    return _mm_andnot_si128(special, _mm_cmpeq_epi16(outside, _mm_setzero_si128()));
}
#endif

// Length of the run from p on of code units that EscapeJsonText writes as
// themselves (U+0020 to U+007E but the quote, the backslash and the slash).
inline std::size_t JsonPlainRun(const char16_t* p, const char16_t* end) {
    const char16_t* const first = p;
#if QUILLON_USE_SSE2
    for (; end - p >= 8; p += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i plain = JsonPlainLanes(v);
        if (const int stop = _mm_movemask_epi8(plain) ^ 0xFFFF)
            return static_cast<std::size_t>(p - first) +
                   static_cast<std::size_t>(__builtin_ctz(stop) / 2);
    }
#endif
    while (p != end && *p < 128 && kJsonPlain[*p]) ++p;
    return static_cast<std::size_t>(p - first);
}

#if QUILLON_USE_SSE2
// The lanes of eight code units that a member name cannot hold as they are, or that
// need a look at their neighbour (the halves of surrogate pairs).
inline __m128i NameSpecialLanes(__m128i v) {
    const __m128i control =
        _mm_cmpeq_epi16(_mm_subs_epu16(v, _mm_set1_epi16(0x1F)), _mm_setzero_si128());
    const __m128i surrogate = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(-0x800)),
                                              _mm_set1_epi16(static_cast<short>(0xD800)));
    return control | surrogate | _mm_cmpeq_epi16(v, _mm_set1_epi16(u'"')) |
           _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\\'));
}
#endif

// Length of the run from p on of code units that a member name holds as they are
// (all but the controls below U+0020, the quote, the backslash and surrogates).
inline std::size_t NamePlainRun(const char16_t* p, const char16_t* end) {
    const char16_t* const first = p;
#if QUILLON_USE_SSE2
    for (; end - p >= 8; p += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (const int mask = _mm_movemask_epi8(NameSpecialLanes(v)))
            return static_cast<std::size_t>(p - first) +
                   static_cast<std::size_t>(__builtin_ctz(mask) / 2);
    }
#endif
    while (p != end && *p >= 0x20 && *p != u'"' && *p != u'\\' && (*p & 0xF800) != 0xD800) ++p;
    return static_cast<std::size_t>(p - first);
}

}  // namespace quillon::scan
