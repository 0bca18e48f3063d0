// UTF-8 <-> UTF-16 conversion for the program's own edges (command line, files,
// SQLite text): RFC 3629 UTF-8; malformed input becomes U+FFFD, never an error.
#pragma once

#include <string>
#include <string_view>

namespace quillon::utf8 {

// Each maximal ill-formed subsequence becomes one U+FFFD.
std::u16string ToUtf16(std::string_view bytes);

// A lone surrogate becomes U+FFFD.
std::string FromUtf16(std::u16string_view text);

}  // namespace quillon::utf8
