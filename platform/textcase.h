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

}  // namespace quillon::textcase
