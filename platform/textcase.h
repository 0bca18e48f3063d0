// Letter case of UTF-16 text, independent of the process locale: simple one-to-one
// case mappings for Latin, Greek, Cyrillic, Armenian and full-width Latin letters.
#pragma once

#include <string>
#include <string_view>

namespace quillon::textcase {

char16_t ToLower(char16_t c);
char16_t ToUpper(char16_t c);

std::u16string LCase(std::u16string_view text);
std::u16string UCase(std::u16string_view text);

// Whether text begins with prefix, each character compared by its ToLower.
bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix);
// The same over bytes, for ASCII prefixes such as "http://": only A-Z fold, so the
// process locale plays no part and no byte of a UTF-8 sequence matches a letter.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix);

}  // namespace quillon::textcase
