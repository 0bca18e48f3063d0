// Helpers shared by the fuzz targets.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace quillon::fuzz {

// Printable ASCII as itself, every other code unit as \uXXXX: exact even for lone
// surrogates, which a UTF-8 rendering would turn into U+FFFD.
inline std::string Shown(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) {
        if (c >= 0x20 && c < 0x7F && c != u'\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04X", static_cast<unsigned>(c));
            out += esc;
        }
    }
    return out;
}

}  // namespace quillon::fuzz
