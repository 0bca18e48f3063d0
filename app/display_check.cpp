#include "app/display_check.h"

#if QUILLON_HAVE_X11
#include <X11/Xlib.h>
#endif

#include <cstdlib>

namespace quillon::frm115u {

namespace {
const char* Env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}
}  // namespace

std::string NoDisplayReason() {
    // An explicit platform (offscreen, vnc, ...) or a Wayland session is Qt's to open.
    if (Env("QT_QPA_PLATFORM") || Env("WAYLAND_DISPLAY")) return {};
    const char* display = Env("DISPLAY");
    if (!display)
        return "no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)";
#if QUILLON_HAVE_X11
    // Qt aborts when the X server cannot be reached; ask first so the user gets a sentence.
    if (Display* d = XOpenDisplay(nullptr)) {
        XCloseDisplay(d);
        return {};
    }
    return std::string("cannot open the X display \"") + display + "\"";
#else
    return {};
#endif
}

}  // namespace quillon::frm115u
