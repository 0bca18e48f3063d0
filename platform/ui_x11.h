// Display power through the X11 DPMS extension, kept apart from the Qt code because
// the X11 headers define macros (None, Bool, Status) that collide with Qt's names.
#pragma once

struct _XDisplay;

namespace quillon::ui::x11 {

enum class DisplayPower { On, LowPower, Off };

// Whether the X server offers DPMS and can use it.
bool DpmsAvailable(_XDisplay* display);

// Switches DPMS on when needed and forces the level; false when DPMS is missing.
bool ForceDisplayPower(_XDisplay* display, DisplayPower power);

}  // namespace quillon::ui::x11
