/*
 * Maps letter case one UTF-16 unit at a time, without the process locale. ToLower and ToUpper
 * test, in order, ASCII, then blocks shifted by a fixed offset, then single exceptions, then
 * ranges where upper and lower case alternate by one code. Surrogates and every unit not covered
 * come back unchanged, so no text changes length. LCase and UCase map each unit. The UTF-16
 * StartsWithIgnoringCase compares both sides through ToLower.
 */
#include "platform/textcase.h"

namespace quillon::textcase {
namespace {

// Pairs laid out as upper at an even code, lower at the next odd one.
bool InEvenOddPairs(char16_t c) {
    // For example 0x0100 is even, so ToLower gives 0x0101, and ToLower(0x0101) leaves it as it is.
    return (c >= 0x0100 && c <= 0x012F) || (c >= 0x0132 && c <= 0x0137) ||
           (c >= 0x014A && c <= 0x0177) || (c >= 0x01DE && c <= 0x01EF) ||
           (c >= 0x01F8 && c <= 0x021F) || (c >= 0x0222 && c <= 0x0233) ||
           (c >= 0x0460 && c <= 0x0481) || (c >= 0x048A && c <= 0x04BF) ||
           (c >= 0x04D0 && c <= 0x052F) || (c >= 0x1E00 && c <= 0x1E95) ||
           (c >= 0x1EA0 && c <= 0x1EFF);
}

// Pairs laid out as upper at an odd code, lower at the next even one.
bool InOddEvenPairs(char16_t c) {
    return (c >= 0x0139 && c <= 0x0148) || (c >= 0x0179 && c <= 0x017E) ||
           (c >= 0x01CD && c <= 0x01DC) || (c >= 0x04C1 && c <= 0x04CE);
}

}  // namespace

char16_t ToLower(char16_t c) {
    if (c < 0x80) return (c >= u'A' && c <= u'Z') ? c + 0x20 : c;
    // In these blocks each lowercase letter sits 0x20 above its capital; 0x00D7 and 0x03A2 are
    // left out of that shift.
    if ((c >= 0x00C0 && c <= 0x00DE && c != 0x00D7) ||
        (c >= 0x0391 && c <= 0x03AB && c != 0x03A2) || (c >= 0x0410 && c <= 0x042F) ||
        (c >= 0xFF21 && c <= 0xFF3A))
        return c + 0x20;
    // For example 0x0400 becomes 0x0450, matching the ToUpper rule for 0x0450 to 0x045F.
    if (c >= 0x0400 && c <= 0x040F) return c + 0x50;
    if (c >= 0x0531 && c <= 0x0556) return c + 0x30;
    if (c == 0x0178) return 0x00FF;
    // The mapping is one-way: ToUpper(u'i') gives u'I', not 0x0130.
    if (c == 0x0130) return u'i';
    if (c == 0x0386) return 0x03AC;
    if (c >= 0x0388 && c <= 0x038A) return c + 0x25;
    if (c == 0x038C) return 0x03CC;
    if (c == 0x038E || c == 0x038F) return c + 0x3F;
    // The pair tests come last because the fixed-offset blocks and the single exceptions above
    // take priority over them.
    if (InEvenOddPairs(c)) return (c & 1) ? c : c + 1;
    if (InOddEvenPairs(c)) return (c & 1) ? c + 1 : c;
    return c;
}

char16_t ToUpper(char16_t c) {
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? c - 0x20 : c;
    if ((c >= 0x00E0 && c <= 0x00FE && c != 0x00F7) ||
        (c >= 0x03B1 && c <= 0x03CB && c != 0x03C2) || (c >= 0x0430 && c <= 0x044F) ||
        (c >= 0xFF41 && c <= 0xFF5A))
        return c - 0x20;
    if (c >= 0x0450 && c <= 0x045F) return c - 0x50;
    if (c >= 0x0561 && c <= 0x0586) return c - 0x30;
    if (c == 0x00FF) return 0x0178;
    // The mapping is one-way: ToLower(0x03A3) gives 0x03C3, not 0x03C2.
    if (c == 0x03C2) return 0x03A3;
    if (c == 0x03AC) return 0x0386;
    if (c >= 0x03AD && c <= 0x03AF) return c - 0x25;
    if (c == 0x03CC) return 0x038C;
    if (c == 0x03CD || c == 0x03CE) return c - 0x3F;
    if (InEvenOddPairs(c)) return (c & 1) ? c - 1 : c;
    if (InOddEvenPairs(c)) return (c & 1) ? c : c - 1;
    return c;
}

std::u16string LCase(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out) c = ToLower(c);
    return out;
}

std::u16string UCase(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out) c = ToUpper(c);
    return out;
}

bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
    // An empty prefix matches every text; a text shorter than the prefix never matches.
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (ToLower(text[i]) != ToLower(prefix[i])) return false;
    return true;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    // Any byte at 0x80 or above compares as it is.
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
    };
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[i]) != lower(prefix[i])) return false;
    return true;
}

}  // namespace quillon::textcase
