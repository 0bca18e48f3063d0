// Reading the reader's numbers: one quick pass for the usual shapes (integers of up
// to 18 digits, reals that one rounded operation gives correctly rounded, in double
// or in the x87 format), and the general conversion that every other number takes.
// The quick path is always inline: it runs inside the reader's number reading, with
// the position kept where the reader keeps it.
#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "json/Scan.h"

namespace quillon {

class Value;

namespace JSON {

// The characters a number text is made of.
inline bool IsNumberChar(char16_t c) {
    return (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.' || c == u'e' ||
           c == u'E';
}

// Exact powers of ten as doubles: with a mantissa below 2^53 one multiplication or
// division by one of these rounds once, so it gives the correctly rounded value.
inline constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

#if (defined(__x86_64__) || defined(__i386__)) && LDBL_MANT_DIG == 64 && !defined(QUILLON_SCALAR)
// Powers of ten exact in the x87 format's 64-bit significand (5^27 < 2^64).
inline constexpr long double kExactPowersLong[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,
                                                   1e7L,  1e8L,  1e9L,  1e10L, 1e11L, 1e12L, 1e13L,
                                                   1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L, 1e20L,
                                                   1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};
// Their reciprocals, rounded to 64 bits: multiplying costs a fraction of dividing.
inline constexpr long double kReciprocalPowersLong[] = {
    1e0L,   1e-1L,  1e-2L,  1e-3L,  1e-4L,  1e-5L,  1e-6L,  1e-7L,  1e-8L,  1e-9L,
    1e-10L, 1e-11L, 1e-12L, 1e-13L, 1e-14L, 1e-15L, 1e-16L, 1e-17L, 1e-18L, 1e-19L,
    1e-20L, 1e-21L, 1e-22L, 1e-23L, 1e-24L, 1e-25L, 1e-26L, 1e-27L};
#endif

// mantissa * 10^power, correctly rounded, where that takes no more than one rounded
// operation; false when it would take the general conversion.
inline bool QuickReal(std::uint64_t mantissa, int digits, int power, double& out) {
    if (digits <= 15 && power >= -22 && power <= 22) {
        const double d = static_cast<double>(mantissa);
        out = power < 0 ? d / kExactPowers[-power] : d * kExactPowers[power];
        return true;
    }
#if (defined(__x86_64__) || defined(__i386__)) && LDBL_MANT_DIG == 64 && !defined(QUILLON_SCALAR)
    // In 64 bits the product lies within two units of the last place of the exact
    // value (one rounding of the product, one of a reciprocal). Rounding it to 53 bits
    // gives the correctly rounded double unless a halfway point between two doubles
    // could lie between the two, that is, unless the 11 bits dropped are within two
    // of 10000000000: then the general way decides. The results lie between 1e-27
    // and 1e46, far from subnormals and overflow.
    if (digits <= 19 && power >= -27 && power <= 27) {
        long double x = static_cast<long double>(mantissa);
        x *= power < 0 ? kReciprocalPowersLong[-power] : kExactPowersLong[power];
        std::uint64_t significand;
        std::memcpy(&significand, &x, sizeof significand);
        const unsigned dropped = significand & 0x7FF;
        if (dropped < 0x400 - 2 || dropped > 0x400 + 2) {
            out = static_cast<double>(x);
            return true;
        }
    }
#endif
    return false;
}

// The real of an ASCII text that from_chars takes whole, or strtod where from_chars
// reports the value out of range or stops early. Fails with overflow past the range
// of a double, and with type mismatch for a text that is no real.
double ConvertRealText(const char* text, std::size_t n);

// The general conversion of the n number characters at p.
// Integer: an optional sign and digits. Real: an optional sign, digits with at most
// one ".", at least one digit, and an optional exponent of "e"/"E", an optional
// sign and digits. Anything else is a type mismatch; a value out of range is an
// overflow.
Value ConvertNumber(const char16_t* p, std::size_t n);

// What the quick pass read: an integer or a real.
struct PlainNumber {
    bool real = false;
    std::int64_t integer = 0;
    double realValue = 0;
};

// One pass over a number of the usual shape (an integer of at most 18 digits, or
// a well-formed real) that something other than a number character follows, at pos
// in the n units at s; pos is then past it.
// False, with nothing consumed, for anything else: the general path decides.
[[gnu::always_inline]] inline bool ReadPlainNumber(const char16_t* s, std::size_t n,
                                                   std::size_t& pos, PlainNumber& out) {
    if (pos >= n) return false;  // a cut-off \u escape can leave the position past the end
    const char16_t* const first = s + pos;
    const char16_t* const end = s + n;
    const char16_t* p = first;
    bool negative = false;
    if (p != end && (*p == u'-' || *p == u'+')) negative = *p++ == u'-';
    std::uint64_t mantissa = 0;
    const char16_t* const integerFirst = p;
    p = scan::ReadDigits(p, end, mantissa);
    int digits = static_cast<int>(p - integerFirst);
    int scale = 0;
    bool real = false;
    if (p != end && *p == u'.') {
        real = true;
        const char16_t* const fractionFirst = ++p;
        p = scan::ReadDigits(p, end, mantissa);
        scale = -static_cast<int>(p - fractionFirst);
        digits -= scale;
    }
    if (digits == 0 || digits > 18) return false;  // no digits, or room for an overflow
    int exponent = 0;
    if (p != end && (*p == u'e' || *p == u'E')) {
        real = true;
        ++p;
        bool exponentNegative = false;
        if (p != end && (*p == u'-' || *p == u'+')) exponentNegative = *p++ == u'-';
        const char16_t* const exponentFirst = p;
        for (; p != end && static_cast<unsigned>(*p - u'0') <= 9 && p - exponentFirst < 5; ++p)
            exponent = exponent * 10 + (*p - u'0');
        if (p == exponentFirst) return false;
        if (exponentNegative) exponent = -exponent;
    }
    if (p == end || IsNumberChar(*p)) return false;

    out.real = real;
    if (!real) {
        out.integer =
            negative ? -static_cast<std::int64_t>(mantissa) : static_cast<std::int64_t>(mantissa);
    } else {
        const int power = scale + exponent;
        double d;
        if (!QuickReal(mantissa, digits, power, d)) {
            // The digits with their point and exponent, without the sign.
            char text[64];
            const char16_t* from = first + (first != end && (*first == u'-' || *first == u'+'));
            const std::size_t k = static_cast<std::size_t>(p - from);
            if (k >= sizeof text) return false;
            for (std::size_t i = 0; i < k; ++i) text[i] = static_cast<char>(from[i]);
            text[k] = '\0';
            pos = static_cast<std::size_t>(p - s);  // a fault quotes what follows
            d = ConvertRealText(text, k);
        }
        out.realValue = negative ? -d : d;
    }
    pos = static_cast<std::size_t>(p - s);
    return true;
}

}  // namespace JSON
}  // namespace quillon
