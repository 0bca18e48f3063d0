// UTF-8 <-> UTF-16 conversion for the program's own edges (command line, files,
// SQLite text): RFC 3629 UTF-8; malformed input becomes U+FFFD, never an error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillon::utf8 {

// Each maximal ill-formed subsequence becomes one U+FFFD.
std::u16string ToUtf16(std::string_view bytes);
// The same units written to out, which has room for bytes.size() units (no byte
// makes more than one); returns how many were written.
std::size_t ToUtf16(std::string_view bytes, char16_t* out);

// A lone surrogate becomes U+FFFD.
std::string FromUtf16(std::u16string_view text);

// The bidirectional-text controls (U+061C, U+200E, U+200F, U+202A-U+202E,
// U+2066-U+2069): invisible, they reorder what follows them on screen, so that
// "x\u202Egpj.exe" shows as "xexe.jpg".
constexpr bool IsBidiControl(char16_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

}  // namespace quillon::utf8
