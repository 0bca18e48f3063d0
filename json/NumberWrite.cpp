// The JSON writer's reals and dates: the shortest decimal of a real, and the text
// form of dates.
#include "json/NumberWrite.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json/Value.h"
#include "platform/error.h"

namespace quillon::JSON::detail {
namespace {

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

}  // namespace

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

namespace {

// Automation dates run from 0100-01-01 to 9999-12-31; the serial counts days from
// 1899-12-30 and its fraction is the time of day, the same on both sides of day 0.
constexpr std::int64_t kFirstDay = -657434;
constexpr std::int64_t kLastDay = 2958465;
constexpr std::int64_t kUnixEpochDay = 25569;  // 1970-01-01

}  // namespace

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

}  // namespace quillon::JSON::detail
