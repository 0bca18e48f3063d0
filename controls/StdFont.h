// StdFont: the font object of the button control's caption (face name, size in
// points, style flags), shared by reference between the control and its host.
#pragma once

#include <memory>
#include <string>

namespace quillon {

struct StdFont {
    std::u16string Name = u"Tahoma";
    double Size = 8.25;  // points
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool Strikethrough = false;

    bool operator==(const StdFont&) const = default;
};

using FontRef = std::shared_ptr<StdFont>;

}  // namespace quillon
