// The JSON writer's numbers: integers, reals as the shortest text that reads back,
// and dates, written as digits straight into the output. The digit writers and
// integers are here, inline, as the writer writes one per value; the shortest-real
// search and dates are in NumberWrite.cpp.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "json/Output.h"
#include "platform/simd.h"

namespace quillon {
struct Date;
}

namespace quillon::JSON::detail {

inline constexpr std::array<std::uint64_t, 20> kPowersOfTen = [] {
    std::array<std::uint64_t, 20> t{};
    t[0] = 1;
    for (std::size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
    return t;
}();

// The number of decimal digits of v (1 for 0).
inline int DecimalLength(std::uint64_t v) {
    // v | 1 has the same length, and 0 counts as 1.
    v |= 1;
    const int estimate = std::bit_width(v) * 1233 >> 12;  // floor(log10(2^bits))
    return estimate + (v >= kPowersOfTen[static_cast<std::size_t>(estimate)]);
}

// The eight decimal digits of v < 10^8, leading zeros included, as the eight bytes
// of a word, the first digit in the lowest byte. Each step splits every lane of the
// word at once: two halves of four digits, four pairs, eight digits; the divisions
// by 100 and 10 are multiplications that are exact for the lanes' ranges.
[[gnu::always_inline]] inline std::uint64_t EightDigits(std::uint32_t v) {
    const std::uint64_t halves = v / 10000 | std::uint64_t{v % 10000} << 32;
    const std::uint64_t hundreds = (halves * 10486 >> 20) & 0x0000007F0000007Full;
    const std::uint64_t pairs = hundreds | (halves - hundreds * 100) << 16;
    const std::uint64_t tens = (pairs * 103 >> 10) & 0x000F000F000F000Full;
    return (tens | (pairs - tens * 10) << 8) | 0x3030303030303030ull;
}

// Stores the eight bytes of a word of digits at o as eight code units.
[[gnu::always_inline]] inline void StoreDigits(char16_t* o, std::uint64_t digits) {
#if QUILLON_USE_SSE2
    const __m128i bytes = _mm_set_epi64x(0, static_cast<long long>(digits));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
#else
    for (int i = 0; i < 8; ++i) o[i] = static_cast<char16_t>(digits >> (8 * i) & 0xFF);
#endif
}

// Writes the sixteen decimal digits of v < 10^16, leading zeros included, at o.
[[gnu::always_inline]] inline void WriteSixteenDigits(char16_t* o, std::uint64_t v) {
    const auto high = static_cast<std::uint32_t>(v / 100000000);
    const auto low = static_cast<std::uint32_t>(v % 100000000);
#if QUILLON_USE_SSE2
    // Both halves at once, split in every lane: quarters of four digits (32-bit
    // lanes), pairs, then single digits, each a 16-bit lane as the output wants them.
    // The divisions are multiplications that are exact for the lanes' ranges.
    const __m128i halves = _mm_set_epi64x(low, high);
    const __m128i quarters = _mm_srli_epi64(
        _mm_mul_epu32(halves, _mm_set1_epi32(static_cast<int>(0xD1B71759u))), 45);  // / 10000
    const __m128i lastQuarters =
        _mm_sub_epi32(halves, _mm_mul_epu32(quarters, _mm_set1_epi32(10000)));
    const __m128i fours = _mm_or_si128(quarters, _mm_slli_epi64(lastQuarters, 32));
    const __m128i hundreds = _mm_srli_epi16(_mm_mulhi_epu16(fours, _mm_set1_epi16(5243)), 3);
    const __m128i pairs = _mm_or_si128(
        hundreds,
        _mm_slli_epi32(_mm_sub_epi16(fours, _mm_mullo_epi16(hundreds, _mm_set1_epi16(100))), 16));
    const __m128i tens = _mm_mulhi_epu16(pairs, _mm_set1_epi16(6554));  // / 10
    const __m128i ones = _mm_sub_epi16(pairs, _mm_mullo_epi16(tens, _mm_set1_epi16(10)));
    const __m128i zero = _mm_set1_epi16(u'0');
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                     _mm_add_epi16(_mm_unpacklo_epi16(tens, ones), zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8),
                     _mm_add_epi16(_mm_unpackhi_epi16(tens, ones), zero));
#else
    StoreDigits(o, EightDigits(high));
    StoreDigits(o + 8, EightDigits(low));
#endif
}

// Writes v as n decimal digits (its length, or more with leading zeros; up to 20)
// from o on. Up to fifteen units past the digits may be overwritten as well: the
// caller makes room for them.
[[gnu::always_inline]] inline void WriteDigits(char16_t* o, std::uint64_t v, int n) {
    if (n <= 8) {
        // The leading zeros of the word shifted out.
        StoreDigits(o, EightDigits(static_cast<std::uint32_t>(v)) >> (8 * (8 - n)));
        return;
    }
    if (n <= 16) {
        // Shifted to the front of sixteen digits.
        WriteSixteenDigits(o, v * kPowersOfTen[static_cast<std::size_t>(16 - n)]);
        return;
    }
    // The first one to four digits, their leading zeros shifted out of the word.
    const std::uint64_t head = v / 10000000000000000;
    StoreDigits(o, EightDigits(static_cast<std::uint32_t>(head)) >> (8 * (24 - n)));
    WriteSixteenDigits(o + n - 16, v % 10000000000000000);
}

// Room an integer or a real takes at most, with the units that WriteDigits may
// write past its end.
inline constexpr std::size_t kNumberRoom = 64;

// Writes n at o (room for kNumberRoom units); returns the end.
inline char16_t* WriteInteger(char16_t* o, std::int64_t n) {
    const std::uint64_t magnitude =
        n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    *o = u'-';
    o += n < 0;
    if (magnitude < 10000000000) {
        // Up to ten digits (all of the 32-bit range): the last eight in a word, the
        // one or two before them directly.
        const auto head = static_cast<std::uint32_t>(magnitude / 100000000);
        const auto low = static_cast<std::uint32_t>(magnitude % 100000000);
        if (head == 0) {
            const int digits = DecimalLength(low);
            StoreDigits(o, EightDigits(low) >> (8 * (8 - digits)));
            return o + digits;
        }
        const std::uint32_t tens = head * 103 >> 10;  // head / 10 for head below 100
        const int headDigits = 1 + (head >= 10);
        o[0] = static_cast<char16_t>(u'0' + (head >= 10 ? tens : head));
        o[1] = static_cast<char16_t>(u'0' + (head - tens * 10));
        StoreDigits(o + headDigits, EightDigits(low));
        return o + headDigits + 8;
    }
    const int digits = DecimalLength(magnitude);
    WriteDigits(o, magnitude, digits);
    return o + digits;
}

inline void AppendInteger(Output& out, std::int64_t n) {
    char16_t* const o = out.Room(kNumberRoom);
    out.Commit(static_cast<std::size_t>(WriteInteger(o, n) - o));
}

// Writes r at o (room for kNumberRoom units); returns the end. Integral reals inside
// the 32-bit range are written as integers; every other real keeps a "." or an
// exponent, so that it never reads back as an overflowing integer. to_chars writes
// "." whatever the locale.
[[gnu::noinline]] char16_t* WriteReal(char16_t* o, double r);

inline void AppendReal(Output& out, double r) { out.CommitTo(WriteReal(out.Room(kNumberRoom), r)); }

// The date's text form: "YYYY-MM-DD HH:MM:SS" to the nearest second, and only
// "YYYY-MM-DD" at midnight, as a date-only value prints. Error 6 outside the calendar.
[[gnu::noinline]] void AppendDateText(Output& out, Date date);

}  // namespace quillon::JSON::detail
