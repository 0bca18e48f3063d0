// The JSON writer's texts: JSON texts, member names, and the field values of the
// records document, each with the escapes it needs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "json/Scan.h"

namespace quillon::JSON::detail {

class Output;

// Whether a name unit needs an escape, or a look at its neighbour: the controls below
// U+0020, the quote, the backslash, and surrogates (escaped when they are not a pair).
inline bool NameSpecial(char16_t c) {
    return c < 0x20 || c == u'"' || c == u'\\' || (c & 0xF800) == 0xD800;
}

// Sanitizer builds keep some helpers of the recursive steps out of line: inlined,
// their locals would widen every level's frame there.
#if defined(__SANITIZE_ADDRESS__)
#define QUILLON_OUT_OF_LINE_IN_SANITIZER_BUILDS [[gnu::noinline]]
#else
#define QUILLON_OUT_OF_LINE_IN_SANITIZER_BUILDS
#endif

// Copies the n units of a member name to o; true when one of them needs an escape.
// Names of eight units and more go eight at a time, the last eight overlapping the
// ones before; of four to seven, four from each end; shorter ones one by one.
QUILLON_OUT_OF_LINE_IN_SANITIZER_BUILDS inline bool CopyName(char16_t* o, const char16_t* name,
                                                             std::size_t n) {
#if QUILLON_USE_SSE2
    if (n >= 8) {
        __m128i special = _mm_setzero_si128();
        for (std::size_t at = 0; at < n; at += 8) {
            const std::size_t from = std::min(at, n - 8);
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name + from));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + from), v);
            special |= scan::NameSpecialLanes(v);
        }
        return _mm_movemask_epi8(special) != 0;
    }
    if (n >= 4) {
        // Four units from the start and four to the end, overlapping.
        const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(name));
        const __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(name + n - 4));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), first);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + n - 4), last);
        return _mm_movemask_epi8(scan::NameSpecialLanes(_mm_unpacklo_epi64(first, last))) != 0;
    }
#endif
    bool special = false;
    for (std::size_t k = 0; k < n; ++k) {
        const char16_t c = name[k];
        o[k] = c;
        special |= NameSpecial(c);
    }
    return special;
}

// The text as EscapeJsonText writes it.
void AppendJsonEscaped(Output& out, std::u16string_view text);

// Member names and field names: only what JSON requires is escaped (the quote, the
// backslash and the controls below U+0020), and a surrogate that is not half of a
// pair, which no UTF-8 output could carry; everything else, non-ASCII included, stays
// as it is, so that names of letters and digits in any script read back.
void AppendNameEscaped(Output& out, std::u16string_view name);

// The text as EscapeExportText writes it.
void AppendExportEscaped(Output& out, std::u16string_view text);

}  // namespace quillon::JSON::detail
