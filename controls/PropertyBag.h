// PropertyBag: the host's store of a control's properties, as design data holds
// them: named values kept in writing order, names compared without regard to case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "controls/StdFont.h"
#include "controls/StdPicture.h"

namespace quillon {

// Colours are stored as their 32-bit pattern (0x80000012 as the int32 with that pattern).
using PropertyValue =
    std::variant<std::monostate, bool, std::int32_t, std::u16string, FontRef, PictureRef>;

// Whether WriteProperty takes the value for its default: equal kinds with equal
// values; fonts by their attributes (two absent fonts are equal); pictures when
// both hold nothing or are the same object; an absent picture equals the empty value.
bool SameValue(const PropertyValue& a, const PropertyValue& b);

class PropertyBag {
public:
    // The stored value in the kind of the default, or the default when the name is
    // not stored. Kinds are converted where a 32-bit integer, a boolean or a text
    // can be made of the stored value (a number stored as text, a boolean as 0/-1, a
    // number as decimal text); any other mismatch gives the default. A default
    // without a kind (the empty value) returns the stored value as it is.
    PropertyValue ReadProperty(std::u16string_view name, const PropertyValue& defaultValue) const;

    // Stores the value under the name unless it equals the default; an earlier entry
    // of that name is replaced in its place, or removed when the value is the default.
    void WriteProperty(std::u16string_view name, const PropertyValue& value,
                       const PropertyValue& defaultValue);

    // Puts a value directly (design data), replacing an entry of that name in its place.
    void Set(std::u16string_view name, PropertyValue value);

    // Whether the name is stored.
    bool Contains(std::u16string_view name) const;

    const std::vector<std::pair<std::u16string, PropertyValue>>& Entries() const {
        return entries_;
    }

private:
    std::vector<std::pair<std::u16string, PropertyValue>>::const_iterator Find(
        std::u16string_view name) const;

    std::vector<std::pair<std::u16string, PropertyValue>> entries_;
};

}  // namespace quillon
