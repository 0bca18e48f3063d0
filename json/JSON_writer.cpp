// The JSON writer: values to JSON text, and the records document of the two exports.
// Every operation appends depth first to one Output (json/Output.h).
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/JSON.h"
#include "json/Output.h"
#include "json/RecordSource.h"
#include "json/TextWrite.h"
#include "platform/error.h"

namespace quillon::JSON {
namespace {

using detail::AppendExportEscaped;
using detail::AppendJsonEscaped;
using detail::AppendNameEscaped;
using detail::CopyName;
using detail::Output;

// Containers nested deeper than this (a dictionary that holds itself, say) fail with
// error 28 instead of overflowing the stack. Twice what the reader builds, and still
// within a 1 MiB stack in sanitizer builds.
constexpr int kMaxWriteDepth = 2 * kMaxDepth;

constexpr std::array<std::uint64_t, 20> kPowersOfTen = [] {
    std::array<std::uint64_t, 20> t{};
    t[0] = 1;
    for (std::size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
    return t;
}();

// The number of decimal digits of v (1 for 0).
int DecimalLength(std::uint64_t v) {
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
#if defined(__SSE2__)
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
#if defined(__SSE2__)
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
constexpr std::size_t kNumberRoom = 64;

// Writes n at o (room for kNumberRoom units); returns the end.
char16_t* WriteInteger(char16_t* o, std::int64_t n) {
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

void AppendInteger(Output& out, std::int64_t n) {
    char16_t* const o = out.Room(kNumberRoom);
    out.Commit(static_cast<std::size_t>(WriteInteger(o, n) - o));
}

// The shortest decimal that reads back as a double: digits (no trailing zero), their
// count, and the power of ten of the first digit; and the same number as scaled *
// 10^-scale, the scale it was found at (the zeros dropped still on), which is ready
// before the digits are.
struct ShortestDecimal {
    std::uint64_t digits;
    int count;
    int exponent;
    std::uint64_t scaled;
    int scale;
};

// The binary exponents whose reals FindShortestDecimal takes: 2^-24 to 2^50.
constexpr int kLeastBinaryExponent = -24;
constexpr int kGreatestBinaryExponent = 49;

// For each of those exponents b: q = -floor(log10(2^(b-52))), the power of ten that
// scales one ulp to 1 to 10 units, and 5^q times a power of two chosen so that a
// significand m times 2^11 times it is m * 2^(b-52) * 10^q * 2^64 exactly: the
// scaled value with 64 bits of fraction, in 128 bits.
struct Scale {
    std::uint64_t factor;
    int q;
};
constexpr std::array<Scale, kGreatestBinaryExponent - kLeastBinaryExponent + 1> kScales = [] {
    std::array<Scale, kGreatestBinaryExponent - kLeastBinaryExponent + 1> t{};
    for (int b = kLeastBinaryExponent; b <= kGreatestBinaryExponent; ++b) {
        const int e = b - 52;
        const int q = -((e * 78913) >> 18);  // 78913 / 2^18 is log10(2) closely enough here
        std::uint64_t five = 1;
        for (int i = 0; i < q; ++i) five *= 5;
        // value * 10^q * 2^64 = m * 5^q * 2^(e + q + 64), and m is shifted by 11.
        t[static_cast<std::size_t>(b - kLeastBinaryExponent)] = {five << (e + q + 53), q};
    }
    return t;
}();

// Drops the zeros at the end of digits, counting them in dropped: by halving steps,
// as there may be up to fifteen.
void DropZeros(std::uint64_t& digits, int& dropped) {
    for (const int step : {8, 4, 2, 1}) {
        const std::uint64_t power = kPowersOfTen[static_cast<std::size_t>(step)];
        if (digits % power == 0) {
            digits /= power;
            dropped += step;
        }
    }
    while (digits % 10 == 0) {
        digits /= 10;
        ++dropped;
    }
}

// The shortest decimal of a positive double between 2^-24 and 2^50, where the
// interval of texts that read back as it can be scaled by 10^q (q from 1 to 23) and
// held exactly in 128 bits; false outside, where to_chars decides. Among the
// shortest texts in the interval it takes the one nearest the double, the even one
// when two are equally near, as to_chars does.
[[gnu::always_inline]] inline bool FindShortestDecimal(double value, ShortestDecimal& out) {
    using u128 = unsigned __int128;
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const int biased = static_cast<int>(bits >> 52 & 0x7FF);
    const auto index = static_cast<unsigned>(biased - 1023 - kLeastBinaryExponent);
    if (index >= kScales.size()) return false;
    const Scale scale = kScales[index];
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const std::uint64_t m = fraction | std::uint64_t{1} << 52;
    // The value times 10^q: 16 or 17 digits, and 64 bits of fraction. One ulp is 1
    // to 10 units, so that the interval of texts that read back holds one to ten
    // integers, and at most one multiple of 10.
    const u128 v = u128{m << 11} * scale.factor;
    const auto vInt = static_cast<std::uint64_t>(v >> 64);
    const auto vFraction = static_cast<std::uint64_t>(v);
    // The ends of the interval: half an ulp above, and half an ulp below (a quarter
    // at the bottom of a binade). An end that is an integer counts when the
    // significand is even. Written so as to compile without branches on the digits,
    // whose outcomes a predictor could not learn.
    const bool inclusive = m % 2 == 0;
    const u128 halfUlp = u128{scale.factor} << 10;
    const u128 high = v + halfUlp;
    const u128 low = v - (fraction == 0 ? halfUlp >> 1 : halfUlp);
    const std::uint64_t top = static_cast<std::uint64_t>(high >> 64) -
                              ((static_cast<std::uint64_t>(high) == 0) & !inclusive);
    const std::uint64_t bottom = static_cast<std::uint64_t>(low >> 64) + 1 -
                                 ((static_cast<std::uint64_t>(low) == 0) & inclusive);
    if (bottom > top) return false;  // no integer inside, at the bottom of a binade
    // The one multiple of 10 inside, if there is one, is the only shortest text.
    const std::uint64_t only = top / 10;
    const bool unique = only * 10 >= bottom;
    // Else the integer nearest the value, the even one when the value lies halfway;
    // when it lies outside the interval, the other one lies inside.
    constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
    std::uint64_t nearest = vInt + ((vFraction > kHalf) | ((vFraction == kHalf) & (vInt % 2 == 1)));
    if (nearest < bottom) nearest = vInt + 1;
    if (nearest > top) nearest = vInt;
    out.scaled = unique ? only * 10 : nearest;
    out.scale = scale.q;
    std::uint64_t chosen = unique ? only : nearest;
    int dropped = unique;
    // The multiple of 10 may be one of higher powers too (the nearest integer never
    // ends in 0: no multiple of 10 is inside then).
    if (chosen % 10 == 0) DropZeros(chosen, dropped);
    // top has as many digits as the value (16 or 17) unless it reaches a power of
    // ten, which is then the multiple of 10 inside, the one chosen: the count is
    // top's length less the digits dropped, known long before the digits are.
    const int topLength = 16 + (top >= kPowersOfTen[16]);
    out.digits = chosen;
    out.count = topLength - dropped;
    out.exponent = topLength - 1 - scale.q;
    return true;
}

// The shortest text of a non-integral positive or negative double as to_chars
// writes it: fixed notation unless the scientific one ("1.5e-07") is shorter. whole
// is the integral part of its magnitude. Writes at o (room for kNumberRoom units)
// and returns the end, or nullptr when FindShortestDecimal leaves the double to
// to_chars.
char16_t* WriteShortestReal(char16_t* o, double r, std::uint64_t whole) {
    ShortestDecimal d;
    if (!FindShortestDecimal(std::fabs(r), d)) return nullptr;
    const int n = d.count, p = d.exponent;
    *o = u'-';
    o += std::signbit(r);
    if (p >= 0) {
        // From 1 on fixed notation is the shorter. No integer lies in the interval of
        // a non-integral double: the integral part of the text is that of the
        // double, and the rest of the digits are its fraction, taken from the scaled
        // value (scale <= 16 from 1 on) as sixteen digits, of which the first
        // n - p - 1 are kept.
        const int integerDigits = p + 1, fractionDigits = n - integerDigits;
        if (fractionDigits <= 0 || d.scale > 16) return nullptr;
        if (integerDigits <= 2) {
            // The usual one or two digits: the second is overwritten by the point
            // when there is one.
            const auto w = static_cast<std::uint32_t>(whole);
            const std::uint32_t tens = w * 103 >> 10;  // w / 10 for w below 100
            o[0] = static_cast<char16_t>(u'0' + (integerDigits == 2 ? tens : w));
            o[1] = static_cast<char16_t>(u'0' + (w - tens * 10));
        } else {
            WriteDigits(o, whole, integerDigits);
        }
        o += integerDigits;
        *o++ = u'.';
        const std::uint64_t fraction =
            d.scaled - whole * kPowersOfTen[static_cast<std::size_t>(d.scale)];
        WriteSixteenDigits(o, fraction * kPowersOfTen[static_cast<std::size_t>(16 - d.scale)]);
        return o + fractionDigits;
    }
    // Below 1: fixed notation ("0." and zeros, then the digits) unless the
    // scientific one ("1.5e-07") is shorter.
    const int absExponent = -p;
    const int scientific = n + (n > 1) + 2 + (absExponent >= 100 ? 3 : 2);
    const int fixed = n + 1 - p;
    if (fixed <= scientific) {
        // Up to three zeros (p is -4 at least here).
        std::memcpy(o, u"0.00000", 8 * sizeof(char16_t));
        o += 1 - p;
        WriteDigits(o, d.digits, n);
        return o + n;
    }
    // The digits one place on, the first then moved before the point.
    WriteDigits(o + 1, d.digits, n);
    o[0] = o[1];
    if (n > 1) {
        o[1] = u'.';
        o += n + 1;
    } else {
        o += 1;
    }
    *o++ = u'e';
    *o++ = u'-';
    if (absExponent >= 100) *o++ = static_cast<char16_t>(u'0' + absExponent / 100);
    *o++ = static_cast<char16_t>(u'0' + absExponent % 100 / 10);
    *o++ = static_cast<char16_t>(u'0' + absExponent % 10);
    return o;
}

// A real as to_chars writes it, in the given notation or the shortest, at o (room
// for kNumberRoom units); returns the end. Out of line: the usual reals never come
// here, and its buffer would cost them a stack check.
[[gnu::noinline]] char16_t* WriteRealByToChars(char16_t* o, double r, bool scientific) {
    char buf[32];
    const std::to_chars_result res =
        scientific ? std::to_chars(buf, buf + sizeof buf, r, std::chars_format::scientific)
                   : std::to_chars(buf, buf + sizeof buf, r);
    for (const char* p = buf; p != res.ptr; ++p) *o++ = static_cast<unsigned char>(*p);
    return o;
}

// Writes r at o (room for kNumberRoom units); returns the end. Integral reals inside
// the 32-bit range are written as integers; every other real keeps a "." or an
// exponent, so that it never reads back as an overflowing integer. to_chars writes
// "." whatever the locale.
[[gnu::noinline]] char16_t* WriteReal(char16_t* o, double r) {
    const double magnitude = std::fabs(r);
    // Below 2^52 a real is integral when its integral part is all of it; at 2^52 and
    // beyond (infinities too) always. Not a number fails both tests.
    if (magnitude < 4503599627370496.0) {
        const auto whole = static_cast<std::uint64_t>(static_cast<std::int64_t>(magnitude));
        if (static_cast<double>(whole) != magnitude) {
            if (char16_t* const end = WriteShortestReal(o, r, whole)) return end;
            return WriteRealByToChars(o, r, false);  // a fraction always shows "." or "e-"
        }
        if (whole < 2147483648) {
            const auto n = static_cast<std::int64_t>(whole);
            return WriteInteger(o, r < 0 ? -n : n);  // -0.0 gives "0"
        }
        // The shortest form of a large integral real may be bare digits.
        return WriteRealByToChars(o, r, true);
    }
    if (std::isfinite(r)) return WriteRealByToChars(o, r, true);
    std::memcpy(o, u"null", 4 * sizeof(char16_t));
    return o + 4;
}

void AppendReal(Output& out, double r) { out.CommitTo(WriteReal(out.Room(kNumberRoom), r)); }

// Automation dates run from 0100-01-01 to 9999-12-31; the serial counts days from
// 1899-12-30 and its fraction is the time of day, the same on both sides of day 0.
constexpr std::int64_t kFirstDay = -657434;
constexpr std::int64_t kLastDay = 2958465;
constexpr std::int64_t kUnixEpochDay = 25569;  // 1970-01-01

// The date's text form: "YYYY-MM-DD HH:MM:SS" to the nearest second, and only
// "YYYY-MM-DD" at midnight, as a date-only value prints. Error 6 outside the calendar.
[[gnu::noinline]] void AppendDateText(Output& out, Date date) {
    const double s = date.serial;
    if (!(s > static_cast<double>(kFirstDay - 1) && s < static_cast<double>(kLastDay + 1)))
        throw Error(kErrOverflow);
    const double whole = std::trunc(s);
    std::int64_t day = static_cast<std::int64_t>(whole);
    std::int64_t seconds = std::llround(std::fabs(s - whole) * 86400.0);
    if (seconds >= 86400) {
        seconds -= 86400;
        ++day;
    }
    if (day > kLastDay) throw Error(kErrOverflow);

    // Civil date from a count of days since 1970-01-01 (proleptic Gregorian).
    const std::int64_t z = day - kUnixEpochDay + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t dd = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t mm = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t yyyy = yoe + era * 400 + (mm <= 2 ? 1 : 0);

    char16_t t[19];
    auto two = [&t](int at, std::int64_t v) {
        t[at] = static_cast<char16_t>(u'0' + v / 10);
        t[at + 1] = static_cast<char16_t>(u'0' + v % 10);
    };
    two(0, yyyy / 100);
    two(2, yyyy % 100);
    t[4] = u'-';
    two(5, mm);
    t[7] = u'-';
    two(8, dd);
    if (seconds == 0) {
        out.Put(t, 10);
        return;
    }
    t[10] = u' ';
    two(11, seconds / 3600);
    t[13] = u':';
    two(14, seconds / 60 % 60);
    t[16] = u':';
    two(17, seconds % 60);
    out.Put(t, 19);
}

// The kinds whose text as a member is short and never fails to be written: written
// in room made together with what goes before them.
bool IsPlainScalar(Value::Kind kind) {
    static_assert(Value::Kind::Empty < Value::Kind::Real && Value::Kind::Null < Value::Kind::Real &&
                  Value::Kind::Boolean < Value::Kind::Real &&
                  Value::Kind::Integer < Value::Kind::Real &&
                  Value::Kind::LongInteger < Value::Kind::Real &&
                  Value::Kind::Date > Value::Kind::Real && Value::Kind::Text > Value::Kind::Real);
    return kind <= Value::Kind::Real || kind == Value::Kind::Object;
}

// Writes a member of a plain scalar kind at o (room for kNumberRoom units); returns
// the end. The empty value and other objects are null there.
char16_t* WritePlainScalar(char16_t* o, const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Boolean:
            if (value.AsBoolean()) {
                std::memcpy(o, u"true", 4 * sizeof(char16_t));
                return o + 4;
            }
            std::memcpy(o, u"false", 5 * sizeof(char16_t));
            return o + 5;
        case Value::Kind::Integer:
            return WriteInteger(o, value.AsInteger());
        case Value::Kind::LongInteger:
            return WriteInteger(o, value.AsLongInteger());
        case Value::Kind::Real:
            return WriteReal(o, value.AsReal());
        default:
            std::memcpy(o, u"null", 4 * sizeof(char16_t));
            return o + 4;
    }
}

// The entries of a collection as a plain array. The recursive steps loop with
// pointers and indexes (iterator objects would widen every level's frame in
// sanitizer builds).
static_assert(std::contiguous_iterator<decltype(std::declval<const Collection&>().begin())>);
QUILLON_OUT_OF_LINE_IN_SANITIZER_BUILDS const Value* Items(const Collection& c) {
    return std::to_address(c.begin());
}

class Writer {
public:
    explicit Writer(Output& out) : out_(out) {}

    // A value on its own: one without text of its own writes nothing.
    void WriteValue(const Value& value) {
        switch (value.kind()) {
            case Value::Kind::Empty:
            case Value::Kind::Object:
                break;  // any other object, or nothing: the empty text
            case Value::Kind::Dictionary:
                if (const auto& d = value.AsDictionary()) WriteDictionary(*d);
                break;
            case Value::Kind::Collection:
                if (const auto& c = value.AsCollection()) WriteCollection(*c);
                break;
            case Value::Kind::Array:
                if (const auto& a = value.AsArray()) WriteArray(*a);
                break;
            default:
                WriteMember(value, false);  // the rest always write something, or fail
                break;
        }
    }

    // inside: called for an entry of a dimension, not on its own.
    void WriteArrayLevel(const ValueArray& array, std::int32_t d, std::vector<std::int32_t>& chosen,
                         bool inside = false) {
        if (d >= 1 && d <= array.Dimensions()) {
            Enter();
            const ValueArray::Bounds bounds = array.Dim(d);
            out_.Put(u'[');
            for (std::int64_t k = bounds.lower; k <= bounds.upper; ++k) {
                if (k != bounds.lower) out_.Put(u',');
                chosen.push_back(static_cast<std::int32_t>(k));
                WriteArrayLevel(array, d + 1, chosen, true);
                chosen.pop_back();
            }
            out_.Put(u']');
            --depth_;
            return;
        }
        const std::size_t mark = out_.Length();
        const int depth = depth_;
        struct HoldOutput {
            Output& out;
            explicit HoldOutput(Output& o) : out(o) { out.Hold(); }
            ~HoldOutput() { out.Release(); }
        } hold(out_);  // a failing element is cut back to the mark
        try {
            WriteValue(array.At(chosen));
        } catch (const Error&) {
            if (exhausted_) throw;  // running out of depth fails the whole text
            out_.Truncate(mark);
            depth_ = depth;
        }
        // Inside the array an element without text (empty, or failed) is null; on its
        // own it stays the empty text.
        if (inside && out_.Length() == mark) out_.Put(u"null");
    }

private:
    // One level down; the level's writer steps back up when it is done. A failure
    // leaves the count high, and the element that swallows it restores the count.
    void Enter() {
        if (depth_ == kMaxWriteDepth) Exhausted();
        ++depth_;
    }

    [[noreturn, gnu::noinline, gnu::cold]] void Exhausted() {
        exhausted_ = true;
        throw Error(kErrOutOfStackSpace);
    }

    // A member's value or an element, after a comma when comma is set: one without
    // text of its own (the empty value, another object, nothing) is written as null,
    // so that the text stays JSON.
    void WriteMember(const Value& value, bool comma) {
        const Value::Kind kind = value.kind();
        if (IsPlainScalar(kind)) {
            // The comma and the value in room made once.
            char16_t* o = out_.Room(kNumberRoom + 1);
            *o = u',';
            o += comma;
            out_.CommitTo(WritePlainScalar(o, value));
            return;
        }
        if (comma) out_.Put(u',');
        switch (kind) {
            case Value::Kind::Date:
                out_.Put(u'"');
                AppendDateText(out_, value.AsDate());
                out_.Put(u'"');
                break;
            case Value::Kind::Text:
                out_.Put(u'"');
                AppendJsonEscaped(out_, value.AsText());
                out_.Put(u'"');
                break;
            case Value::Kind::Dictionary:
                if (const auto& d = value.AsDictionary())
                    WriteDictionary(*d);
                else
                    out_.Put(u"null");
                break;
            case Value::Kind::Collection:
                if (const auto& c = value.AsCollection())
                    WriteCollection(*c);
                else
                    out_.Put(u"null");
                break;
            case Value::Kind::Array: {
                // An array without dimensions writes nothing: null here.
                const std::size_t mark = out_.Length();
                if (const auto& a = value.AsArray()) WriteArray(*a);
                if (out_.Length() == mark) out_.Put(u"null");
                break;
            }
            default:
                break;
        }
    }

    // Containers are written out of line, keeping the frame of each level small.
    [[gnu::noinline]] void WriteArray(const ValueArray& array) {
        std::vector<std::int32_t> chosen;
        chosen.reserve(static_cast<std::size_t>(array.Dimensions()));
        WriteArrayLevel(array, 1, chosen);
    }

    [[gnu::noinline]] void WriteDictionary(const Dictionary& dict) {
        Enter();
        out_.Put(u'{');
        for (std::int32_t i = 0; i < dict.Count(); ++i) {
            const std::u16string& key = dict.KeyAt(i);
            const std::size_t n = key.size();
            // The usual name is copied as it is checked, with its quotes in one piece;
            // one that needs escapes is written again from its start.
            // A plain scalar value goes in the same room.
            const Value& value = dict.ValueAt(i);
            char16_t* o = out_.Room(n + 4 + kNumberRoom);
            if (i) *o++ = u',';
            *o++ = u'"';
            if (!CopyName(o, key.data(), n)) {
                o += n;
                *o++ = u'"';
                *o++ = u':';
                if (IsPlainScalar(value.kind())) {
                    out_.CommitTo(WritePlainScalar(o, value));
                    continue;
                }
                out_.CommitTo(o);
            } else {
                if (i) out_.Put(u',');
                out_.Put(u'"');
                AppendNameEscaped(out_, key);
                out_.Put(u"\":");
            }
            WriteMember(value, false);
        }
        out_.Put(u'}');
        --depth_;
    }

    [[gnu::noinline]] void WriteCollection(const Collection& items) {
        Enter();
        const Value* const first = Items(items);
        const Value* const end = first + items.Count();
        const Value* item = first;
        if (end - first <= 4) {
            // A few elements (a point's coordinates, say): the plain scalars among the
            // first of them in room made once, with the brackets.
            char16_t* o = out_.Room(static_cast<std::size_t>(end - first) * (kNumberRoom + 1) + 2);
            *o++ = u'[';
            for (; item != end && IsPlainScalar(item->kind()); ++item) {
                *o = u',';
                o += item != first;
                o = WritePlainScalar(o, *item);
            }
            if (item == end) {
                *o++ = u']';
                out_.CommitTo(o);
                --depth_;
                return;
            }
            out_.CommitTo(o);
        } else {
            out_.Put(u'[');
        }
        for (; item != end; ++item) WriteMember(*item, item != first);
        out_.Put(u']');
        --depth_;
    }

    Output& out_;
    int depth_ = 0;
    bool exhausted_ = false;
};

// A field value as the records document writes it: its text form, escaped by
// EscapeExportText. Only texts can hold characters that need escaping.
void AppendFieldValue(Output& out, const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Empty:
        case Value::Kind::Null:
            break;
        case Value::Kind::Boolean:
            if (value.AsBoolean())
                out.Put(u"True");
            else
                out.Put(u"False");
            break;
        case Value::Kind::Integer:
            AppendInteger(out, value.AsInteger());
            break;
        case Value::Kind::LongInteger:
            AppendInteger(out, value.AsLongInteger());
            break;
        case Value::Kind::Real:
            AppendReal(out, value.AsReal());
            break;
        case Value::Kind::Date:
            AppendDateText(out, value.AsDate());
            break;
        case Value::Kind::Text:
            AppendExportEscaped(out, value.AsText());
            break;
        case Value::Kind::Dictionary:
        case Value::Kind::Collection:
        case Value::Kind::Array:
        case Value::Kind::Object:
            throw Error(kErrTypeMismatch);
    }
}

void OpenDocument(Output& out) { out.Put(u"( {\"Records\": [\r\n"); }

void SeparateRecords(Output& out) { out.Put(u",\r\n"); }

void CloseDocument(Output& out, std::int64_t count) {
    out.Put(u"\r\n], \"RecordCount\":\"");
    AppendInteger(out, count);
    out.Put(u"\" } )");
}

// With a sink, the text goes out in pieces of about this many units.
constexpr std::size_t kSinkPiece = std::size_t{1} << 16;

}  // namespace

std::u16string ToJsonText(const Value& value) {
    Output out(0);
    Writer(out).WriteValue(value);
    return out.Take();
}

void WriteJsonText(const Value& value, const std::function<void(std::u16string_view)>& sink) {
    Output out(kSinkPiece, &sink);
    Writer(out).WriteValue(value);
    out.Finish();
}

std::u16string WriteArrayLevel(const ValueArray& array, std::int32_t d,
                               const std::vector<std::int32_t>& chosen) {
    Output out(256);
    std::vector<std::int32_t> indexes(chosen);
    Writer(out).WriteArrayLevel(array, d, indexes);
    return out.Take();
}

std::u16string ExportRecordsetJson(RecordSource& recordset) {
    return ExportRecordsetJson(recordset, std::numeric_limits<std::size_t>::max());
}

std::u16string ExportRecordsetJson(RecordSource& recordset, std::size_t maxLength) {
    bool tooLong = false;
    try {
        if (recordset.State() == 0) return u"null";
        if (recordset.Eof() || recordset.Bof()) return u"null";
        Output out(4096);
        OpenDocument(out);
        std::int64_t count = 0;
        while (!recordset.Eof() && !recordset.Bof()) {
            if (++count > 1) SeparateRecords(out);
            out.Put(u'{');
            bool first = true;
            for (const Field& field : recordset.Fields()) {
                if (!first) out.Put(u',');
                first = false;
                out.Put(u'"');
                AppendNameEscaped(out, field.Name);
                out.Put(u"\":\"");
                AppendFieldValue(out, field.Value);
                out.Put(u'"');
            }
            out.Put(u'}');
            if (out.Length() > maxLength) {
                tooLong = true;
                break;
            }
            recordset.MoveNext();
        }
        if (!tooLong) {
            CloseDocument(out, count);
            return out.Take();
        }
    } catch (const Error&) {
        return {};
    }
    throw Error(kErrOutOfMemory,
                "the records document passes " + std::to_string(maxLength) + " characters");
}

std::u16string ExportDelimitedJson(std::u16string_view text) {
    if (text.empty()) return u"null";
    Output out(text.size() * 2 + 64);
    OpenDocument(out);
    std::int64_t count = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t bar = text.find(u'|', start);
        const std::u16string_view record = text.substr(
            start, bar == std::u16string_view::npos ? std::u16string_view::npos : bar - start);
        if (++count > 1) SeparateRecords(out);
        out.Put(u'{');
        // An empty record has no pieces at all; any other has one more than its "~".
        std::size_t pos = 0;
        bool first = true;
        while (!record.empty()) {
            const std::size_t tilde = record.find(u'~', pos);
            if (tilde == std::u16string_view::npos)
                throw Error(kErrSubscriptOutOfRange);  // a name without a value
            const std::size_t next = record.find(u'~', tilde + 1);
            if (!first) out.Put(u',');
            first = false;
            out.Put(u'"');
            AppendNameEscaped(out, record.substr(pos, tilde - pos));
            out.Put(u"\":\"");
            AppendExportEscaped(out, record.substr(tilde + 1, next == std::u16string_view::npos
                                                                  ? std::u16string_view::npos
                                                                  : next - tilde - 1));
            out.Put(u'"');
            if (next == std::u16string_view::npos) break;
            pos = next + 1;
        }
        out.Put(u'}');
        if (bar == std::u16string_view::npos) break;
        start = bar + 1;
    }
    CloseDocument(out, count);
    return out.Take();
}

}  // namespace quillon::JSON
