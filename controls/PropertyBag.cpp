/*
 * Implements the property store as a vector of name/value pairs searched in order with case-blind
 * name matching, so entries keep the order in which they were first written. Reads go through Find
 * and then Convert. Convert turns a stored value into the kind of the caller's default where a
 * mapping exists, and otherwise returns the default. Writes check SameValue first: a value equal
 * to its default is not kept, and any earlier entry of that name is erased. As a result,
 * WriteProperty never leaves a default-valued entry behind.
 */
#include "controls/PropertyBag.h"

#include <charconv>
#include <limits>

#include "platform/textcase.h"

namespace quillon {
namespace {

// Lengths are compared first, then each UTF-16 unit after lowering, so "Caption" and "CAPTION"
// match.
bool SameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (textcase::ToLower(a[i]) != textcase::ToLower(b[i])) return false;
    return true;
}

// The empty value, a null picture pointer and a picture whose Handle() is 0 all count as one
// "nothing". An empty picture written against a PictureRef{} default is therefore taken for the
// default.
bool HoldsNothing(const PropertyValue& v) {
    if (std::holds_alternative<std::monostate>(v)) return true;
    const auto* pic = std::get_if<PictureRef>(&v);
    return pic && (!*pic || (*pic)->Handle() == 0);
}

// A whole decimal number in 32 bits, optionally signed, spaces around allowed.
bool ParseInt32(std::u16string_view text, std::int32_t& out) {
    // Only ASCII spaces are trimmed at both ends, so a tab or other blank makes the parse fail
    // below.
    std::size_t b = 0, e = text.size();
    while (b < e && text[b] == u' ') ++b;
    while (e > b && text[e - 1] == u' ') --e;
    std::string ascii;
    for (std::size_t i = b; i < e; ++i) {
        const char16_t c = text[i];
        // Only digits pass, plus one sign at the first trimmed position. A '+' is dropped before
        // from_chars sees it. Example: u" +42 " becomes "42" and parses to 42.
        if (!((c >= u'0' && c <= u'9') || (i == b && (c == u'-' || c == u'+')))) return false;
        if (c != u'+') ascii.push_back(static_cast<char>(c));
    }
    // A lone sign, or text that was all spaces, has no digits left and fails here.
    if (ascii.empty() || ascii == "-") return false;
    // The value is parsed into 64 bits, so 2147483648 comes back without error and is rejected by
    // the range check; longer digit runs make from_chars report an error.
    std::int64_t v = 0;
    const auto [ptr, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
    if (ec != std::errc() || ptr != ascii.data() + ascii.size()) return false;
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
        return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

std::u16string DecimalText(std::int32_t v) {
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

PropertyValue Convert(const PropertyValue& stored, const PropertyValue& def) {
    // When the value is already the same kind, or the default has no kind, the stored value is
    // returned unchanged.
    if (stored.index() == def.index() || std::holds_alternative<std::monostate>(def)) return stored;
    if (std::holds_alternative<std::int32_t>(def)) {
        // A boolean becomes -1 for true and 0 for false.
        if (const bool* b = std::get_if<bool>(&stored)) return std::int32_t{*b ? -1 : 0};
        std::int32_t v = 0;
        if (const auto* s = std::get_if<std::u16string>(&stored); s && ParseInt32(*s, v)) return v;
    } else if (std::holds_alternative<bool>(def)) {
        // Any non-zero number reads as true.
        if (const auto* n = std::get_if<std::int32_t>(&stored)) return *n != 0;
        if (const auto* s = std::get_if<std::u16string>(&stored)) {
            // Only the words True and False, in any case, convert; text such as "1" falls through
            // to the default.
            if (SameName(*s, u"True")) return true;
            if (SameName(*s, u"False")) return false;
        }
    } else if (std::holds_alternative<std::u16string>(def)) {
        // Example: 42 gives u"42" and -7 gives u"-7".
        if (const auto* n = std::get_if<std::int32_t>(&stored)) return DecimalText(*n);
        if (const bool* b = std::get_if<bool>(&stored))
            return std::u16string(*b ? u"True" : u"False");
    }
    // Fonts, pictures and text that did not parse all give back the default.
    return def;
}

}  // namespace

// Two "nothing" values are equal even across kinds, so the empty value equals a null PictureRef.
bool SameValue(const PropertyValue& a, const PropertyValue& b) {
    if (HoldsNothing(a) && HoldsNothing(b)) return true;
    if (a.index() != b.index()) return false;
    if (const auto* fa = std::get_if<FontRef>(&a)) {
        const FontRef& fb = std::get<FontRef>(b);
        // Two null fonts are equal; a null font and a set one are not.
        if (!*fa || !fb) return !*fa && !fb;
        // A set font is compared by its attributes through StdFont's defaulted operator==, not by
        // pointer.
        return **fa == *fb;
    }
    return a == b;  // pictures compare as the same object
}

std::vector<std::pair<std::u16string, PropertyValue>>::const_iterator PropertyBag::Find(
    std::u16string_view name) const {
    // A linear scan that returns the first entry whose name matches without regard to case.
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (SameName(it->first, name)) return it;
    return entries_.end();
}

bool PropertyBag::Contains(std::u16string_view name) const { return Find(name) != entries_.end(); }

PropertyValue PropertyBag::ReadProperty(std::u16string_view name,
                                        const PropertyValue& defaultValue) const {
    const auto it = Find(name);
    if (it == entries_.end()) return defaultValue;
    return Convert(it->second, defaultValue);
}

void PropertyBag::WriteProperty(std::u16string_view name, const PropertyValue& value,
                                const PropertyValue& defaultValue) {
    if (SameValue(value, defaultValue)) {
        const auto it = Find(name);
        // Erasing keeps the order of the remaining entries.
        if (it != entries_.end()) entries_.erase(it);
        return;
    }
    Set(name, value);
}

void PropertyBag::Set(std::u16string_view name, PropertyValue value) {
    const auto it = Find(name);
    if (it == entries_.end()) {
        entries_.emplace_back(std::u16string(name), std::move(value));
        return;
    }
    // Find returns a const_iterator, so its position is turned into an index to reach a writable
    // entry.
    auto& entry = entries_[static_cast<std::size_t>(it - entries_.begin())];
    // The name is rewritten in the caller's spelling, so the stored case follows the latest write
    // while the position stays the same.
    entry.first = std::u16string(name);
    entry.second = std::move(value);
}

}  // namespace quillon
