// The general number conversion: every number the quick pass of NumberRead.h does
// not take, with the failures the reader reports for malformed and out-of-range ones.
#include "json/NumberRead.h"

#include <locale.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>

#include "json/Value.h"
#include "platform/error.h"

namespace quillon::JSON {
namespace {

locale_t CLocale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

}  // namespace

double ConvertRealText(const char* text, std::size_t n) {
    double d = 0;
    auto r = std::from_chars(text, text + n, d);
    if (r.ec == std::errc::result_out_of_range || r.ptr != text + n) {
        // Overflow, or an underflow that rounds towards zero: strtod tells which.
        char* end = nullptr;
        d = strtod_l(text, &end, CLocale());
        if (d == HUGE_VAL) throw Error(kErrOverflow);
    } else if (r.ec != std::errc()) {
        throw Error(kErrTypeMismatch);
    }
    return d;
}

Value ConvertNumber(const char16_t* p, std::size_t n) {
    std::size_t i = 0;
    bool negative = false;
    if (i < n && (p[i] == u'+' || p[i] == u'-')) negative = p[i++] == u'-';

    // Leading digits, shared by both forms.
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // |INT64_MIN|
    std::uint64_t v = 0;
    bool overflow = false;
    std::size_t k = i;
    for (; k < n; ++k) {
        const unsigned digit = static_cast<unsigned>(p[k]) - u'0';
        if (digit > 9) break;
        if (!overflow) {
            if (v > (kLimit - digit) / 10)
                overflow = true;
            else
                v = v * 10 + digit;
        }
    }
    bool real = false;
    for (std::size_t j = k; j < n; ++j)
        if (p[j] == u'.' || p[j] == u'e' || p[j] == u'E') {
            real = true;
            break;
        }

    if (!real) {
        // 32 bits when the value fits, else 64 bits; only beyond that an overflow.
        if (k != n || i == n) throw Error(kErrTypeMismatch);
        if (overflow || (!negative && v == kLimit)) throw Error(kErrOverflow);
        const std::int64_t value =
            negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
        if (value >= INT32_MIN && value <= INT32_MAX)
            return Value(static_cast<std::int32_t>(value));
        return Value(value);
    }

    // Check the shape, gathering the decimal digits and the exponent for the short
    // path; the characters (all ASCII) are copied for the general conversion.
    char small[64];
    std::string large;
    char* text = small;
    if (n - i >= sizeof small) {
        large.resize(n - i + 1);
        text = large.data();
    }
    std::size_t used = 0;
    std::size_t mantissaDigits = 0;
    std::uint64_t mantissa = 0;
    int scale = 0;  // the value is mantissa * 10^(scale + exponent)
    bool dot = false;
    for (k = i; k < n && p[k] != u'e' && p[k] != u'E'; ++k) {
        const char16_t c = p[k];
        if (c == u'.') {
            if (dot) throw Error(kErrTypeMismatch);
            dot = true;
        } else if (c >= u'0' && c <= u'9') {
            if (++mantissaDigits <= 19) {
                mantissa = mantissa * 10 + static_cast<unsigned>(c - u'0');
                if (dot) --scale;
            }
        } else {
            throw Error(kErrTypeMismatch);
        }
        text[used++] = static_cast<char>(c);
    }
    if (mantissaDigits == 0) throw Error(kErrTypeMismatch);
    int exponent = 0;
    bool exponentLong = false;
    if (k < n) {
        text[used++] = 'e';
        ++k;
        bool exponentNegative = false;
        if (k < n && (p[k] == u'+' || p[k] == u'-')) {
            exponentNegative = p[k] == u'-';
            text[used++] = static_cast<char>(p[k++]);
        }
        if (k == n) throw Error(kErrTypeMismatch);
        for (; k < n; ++k) {
            if (p[k] < u'0' || p[k] > u'9') throw Error(kErrTypeMismatch);
            if (exponent < 10000)
                exponent = exponent * 10 + (p[k] - u'0');
            else
                exponentLong = true;
            text[used++] = static_cast<char>(p[k]);
        }
        if (exponentNegative) exponent = -exponent;
    }
    text[used] = '\0';

    double d;
    if (mantissaDigits > 19 || exponentLong ||
        !QuickReal(mantissa, static_cast<int>(mantissaDigits), scale + exponent, d))
        d = ConvertRealText(text, used);
    return Value(negative ? -d : d);
}

}  // namespace quillon::JSON
