/*
 * Switches display power through the X11 DPMS extension. ForceDisplayPower first checks with
 * DpmsAvailable that the extension exists and the server can use it, enables DPMS when it is off,
 * forces the level and flushes.
 */
#include "platform/ui_x11.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

namespace quillon::ui::x11 {

bool DpmsAvailable(_XDisplay* display) {
    if (!display) return false;
    int eventBase = 0;
    int errorBase = 0;
    // Both calls must succeed; a null display is refused before any Xlib call.
    return DPMSQueryExtension(display, &eventBase, &errorBase) && DPMSCapable(display);
}

bool ForceDisplayPower(_XDisplay* display, DisplayPower power) {
    if (!DpmsAvailable(display)) return false;
    CARD16 level = 0;
    BOOL enabled = False;
    // A server with DPMS switched off ignores forced levels until it is enabled.
    if (DPMSInfo(display, &level, &enabled) && !enabled) DPMSEnable(display);
    // LowPower maps to DPMS standby.
    const CARD16 mode = power == DisplayPower::Off        ? DPMSModeOff
                        : power == DisplayPower::LowPower ? DPMSModeStandby
                                                          : DPMSModeOn;
    DPMSForceLevel(display, mode);
    // The force request expects no reply, so without a flush it could stay buffered.
    XFlush(display);
    return true;
}

}  // namespace quillon::ui::x11
