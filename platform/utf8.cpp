/*
 * Converts between UTF-8 and UTF-16. One decoder template serves both ToUtf16 overloads and hands
 * each unit to a callback, which either appends to a string or writes through a raw pointer.
 * Malformed bytes become U+FFFD rather than an error. FromUtf16 encodes in the other direction: it
 * joins surrogate pairs and turns lone surrogates into U+FFFD.
 */
#include "platform/utf8.h"

namespace quillon::utf8 {

namespace {

// Decodes in, handing each UTF-16 unit to put in order.
template <class Put>
void Decode(std::string_view in, Put put) {
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char b = s[i];
        if (b < 0x80) {
            put(b);
            ++i;
            continue;
        }
        // Expected length and the allowed range of the second byte (RFC 3629 table).
        int len = 0;
        // lo and hi narrow only the second byte. This rejects overlong forms (after E0 or F0),
        // encoded surrogates (after ED) and code points above U+10FFFF (after F4).
        unsigned char lo = 0x80, hi = 0xBF;
        char32_t cp = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            cp = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            put(0xFFFD);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        for (int k = 1; k < len; ++k, ++j) {
            unsigned char c = j < n ? s[j] : 0;
            unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            // A sequence cut off by the end of the input also counts as ill-formed.
            if (j >= n || c < l || c > h) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            put(0xFFFD);
            // j stops at the offending byte, which is decoded again; for example E2 82 41 gives
            // U+FFFD and then 'A'.
            i = j;  // skip the maximal ill-formed prefix
            continue;
        }
        // For example U+1F600: 0xF600 after the subtraction gives D83D and then DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(static_cast<char16_t>(0xD800 + (cp >> 10)));
            put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            put(static_cast<char16_t>(cp));
        }
        i = j;
    }
}

}  // namespace

std::u16string ToUtf16(std::string_view in) {
    std::u16string out;
    // Reserving the byte count is enough, because each UTF-16 unit uses up at least one input
    // byte.
    out.reserve(in.size());
    Decode(in, [&out](char16_t c) { out.push_back(c); });
    return out;
}

std::size_t ToUtf16(std::string_view in, char16_t* out) {
    char16_t* p = out;
    // Nothing here checks the size of out; the caller must provide room for in.size() units.
    Decode(in, [&p](char16_t c) { *p++ = c; });
    return static_cast<std::size_t>(p - out);
}

std::string FromUtf16(std::u16string_view in) {
    std::string out;
    out.reserve(in.size());
    const std::size_t n = in.size();
    for (std::size_t i = 0; i < n; ++i) {
        char32_t c = in[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        // For example U+00E9 gives C3 and, from the shared last step, A9.
        if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        }
        // Every encoded form longer than one byte ends with this continuation byte holding the
        // lowest six bits.
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

}  // namespace quillon::utf8
