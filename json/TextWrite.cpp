// The JSON writer's texts: the escapes of JSON texts, member names and the records
// document's field values.
#include "json/TextWrite.h"

#include <array>
#include <cstdint>
#include <string>

#include "json/JSON.h"
#include "json/Output.h"

namespace quillon::JSON {
namespace detail {
namespace {

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

// Code units EscapeJsonText adds beyond the character itself, below U+0080 (above: 5).
constexpr std::array<std::uint8_t, 128> kJsonExtra = [] {
    std::array<std::uint8_t, 128> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 5;
    t[0x7F] = 5;
    for (int c : {'"', '\\', '/', '\b', '\f', '\n', '\r', '\t'}) t[c] = 1;
    return t;
}();

// The characters below U+0080 that EscapeExportText writes as themselves.
constexpr std::array<bool, 128> kExportPlain = [] {
    std::array<bool, 128> t{};
    for (int c = 0x20; c <= 0x7F; ++c) t[c] = true;
    t['"'] = t['\''] = t['\\'] = t['{'] = t['}'] = false;
    return t;
}();

// Writes \uXXXX for c at o (room for six units); returns the end.
char16_t* WriteUnicodeEscape(char16_t* o, char16_t c) {
    o[0] = u'\\';
    o[1] = u'u';
    o[2] = kHexDigits[c >> 12];
    o[3] = kHexDigits[(c >> 8) & 0xF];
    o[4] = kHexDigits[(c >> 4) & 0xF];
    o[5] = kHexDigits[c & 0xF];
    return o + 6;
}

void AppendUnicodeEscape(Output& out, char16_t c) {
    WriteUnicodeEscape(out.Room(6), c);
    out.Commit(6);
}

// The escape of one character that JSON text cannot hold as it is: \" and \\, the
// short forms of five controls, else \u and four upper-case hexadecimal digits.
void AppendEscape(Output& out, char16_t c) {
    switch (c) {
        case u'"':
            out.Put(u"\\\"");
            break;
        case u'\\':
            out.Put(u"\\\\");
            break;
        case 0x08:
            out.Put(u"\\b");
            break;
        case 0x0C:
            out.Put(u"\\f");
            break;
        case 0x0A:
            out.Put(u"\\n");
            break;
        case 0x0D:
            out.Put(u"\\r");
            break;
        case 0x09:
            out.Put(u"\\t");
            break;
        default:
            AppendUnicodeEscape(out, c);
            break;
    }
}

// Writes the escape of c at o (room for six units); returns the end.
char16_t* WriteJsonEscape(char16_t* o, char16_t c) {
    char16_t second;
    switch (c) {
        case u'"':
        case u'\\':
        case u'/':
            second = c;
            break;
        case 0x08:
            second = u'b';
            break;
        case 0x0C:
            second = u'f';
            break;
        case 0x0A:
            second = u'n';
            break;
        case 0x0D:
            second = u'r';
            break;
        case 0x09:
            second = u't';
            break;
        default:
            return WriteUnicodeEscape(o, c);
    }
    o[0] = u'\\';
    o[1] = second;
    return o + 2;
}

std::size_t JsonEscapedLength(std::u16string_view text) {
    const char16_t* p = text.data();
    const char16_t* const end = p + text.size();
    std::size_t n = text.size();
#if QUILLON_USE_SSE2
    // Eight units at a time while each is plain or beyond ASCII (5 more each, as
    // \uXXXX): text in other scripts is counted without stopping at every unit.
    for (; end - p >= 8; p += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i plain = scan::JsonPlainLanes(v);
        const __m128i wide = _mm_andnot_si128(
            _mm_cmpeq_epi16(_mm_subs_epu16(v, _mm_set1_epi16(0x7F)), _mm_setzero_si128()),
            _mm_set1_epi16(-1));
        const int plainMask = _mm_movemask_epi8(plain), wideMask = _mm_movemask_epi8(wide);
        if ((plainMask | wideMask) == 0xFFFF) {
            n += 5 * static_cast<std::size_t>(__builtin_popcount(wideMask) / 2);
            continue;
        }
        for (int i = 0; i < 8; ++i) n += p[i] < 128 ? kJsonExtra[p[i]] : 5;
    }
#endif
    for (; p != end; ++p) n += *p < 128 ? kJsonExtra[*p] : 5;
    return n;
}

}  // namespace

void AppendJsonEscaped(Output& out, std::u16string_view text) {
    const char16_t* p = text.data();
    const char16_t* const end = p + text.size();
    while (p != end) {
        if (const std::size_t run = scan::JsonPlainRun(p, end)) {
            out.Put(p, run);
            p += run;
            if (p == end) break;
        }
        // The run of units to escape (text in other scripts is one long run), with
        // room made once for the longest escapes.
        const char16_t* stop = p + 1;
        while (stop != end && !(*stop < 128 && scan::kJsonPlain[*stop])) ++stop;
        char16_t* const first = out.Room(6 * static_cast<std::size_t>(stop - p));
        char16_t* o = first;
        for (; p != stop; ++p) o = WriteJsonEscape(o, *p);
        out.Commit(static_cast<std::size_t>(o - first));
    }
}

void AppendNameEscaped(Output& out, std::u16string_view name) {
    const char16_t* p = name.data();
    const char16_t* const end = p + name.size();
    while (p != end) {
        if (const std::size_t run = scan::NamePlainRun(p, end)) {
            out.Put(p, run);
            p += run;
            if (p == end) break;
        }
        // A pair stays as it is; a lone half is written as its \u escape.
        if (*p >= 0xD800 && *p <= 0xDBFF && end - p >= 2 && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            out.Put(p, 2);
            p += 2;
            continue;
        }
        AppendEscape(out, *p++);
    }
}

void AppendExportEscaped(Output& out, std::u16string_view text) {
    const char16_t* p = text.data();
    const char16_t* const end = p + text.size();
    while (p != end) {
        const char16_t* run = p;
        while (p != end && *p < 128 && kExportPlain[*p]) ++p;
        if (p != run) out.Put(run, static_cast<std::size_t>(p - run));
        if (p == end) break;
        const char16_t c = *p++;
        switch (c) {
            case 0x08:
                out.Put(u"\\b");
                break;
            case 0x09:
                out.Put(u"\\t");
                break;
            case 0x0A:
                out.Put(u"\\n");
                break;
            case 0x0C:
                out.Put(u"\\f");
                break;
            case 0x0D:
                out.Put(u"\\r");
                break;
            case u'"':
                out.Put(u"\\\"");
                break;
            case u'\'':
                out.Put(u"\\'");
                break;
            case u'\\':
                out.Put(u"\\\\");
                break;
            default:
                AppendUnicodeEscape(out, c);
                break;  // braces, controls, U+0080 and above
        }
    }
}

}  // namespace detail

std::u16string EscapeJsonText(std::u16string_view text) {
    detail::Output out(detail::JsonEscapedLength(text));
    detail::AppendJsonEscaped(out, text);
    return out.Take();
}

std::u16string EscapeExportText(std::u16string_view text) {
    detail::Output out(text.size() + text.size() / 8 + 8);
    detail::AppendExportEscaped(out, text);
    return out.Take();
}

}  // namespace quillon::JSON
