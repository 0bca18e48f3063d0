// The window's stored design data: the push buttons' stored properties (kept as a
// JSON resource, read with our own reader) and the fonts of the design.
#pragma once

#include <QFont>
#include <map>
#include <string>

#include "controls/PropertyBag.h"

namespace quillon::frm115u::design {

// Tahoma where the system has it, else a face that shows Chinese, at the size.
QFont WindowFont(double points, bool bold = false);

// The families tried for a design font named face, in order.
QStringList FontFamilies(const QString& face);

// Each button's stored properties by instance name, from the design resource.
std::map<std::u16string, PropertyBag> LoadButtonDesign();

// The same from a design text (for tests); a faulty text gives what could be read.
std::map<std::u16string, PropertyBag> ButtonDesignFromText(std::u16string_view text);

}  // namespace quillon::frm115u::design
