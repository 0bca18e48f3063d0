// The window's user-interface services over Qt Widgets: message and input boxes,
// the application-wide mouse pointer, the clipboard as plain text, and the two
// window messages the main window sends (a list's horizontal extent, monitor power).
#pragma once

#include <QObject>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dialogs.h"
#include "platform/pointer.h"

class QWidget;

namespace quillon::ui {

// Message boxes (QMessageBox, OK only) and input boxes (QInputDialog), modal to the
// active window. Asked for on another thread, the box is shown on the GUI thread
// and the asking thread waits until it is closed, provided the GUI thread runs an
// event loop inside a GuiLoopScope; otherwise (no QApplication, or a GUI thread
// that runs no loop and might be waiting for the asker) nothing is shown, a warning
// says why, and InputBox answers cancelled: failing is better than a deadlock.
class QtDialogs final : public Dialogs {
public:
    // An empty caption or title shows the application's title "Quillon".
    void MsgBox(std::u16string_view text, std::u16string_view caption, MsgBoxIcon icon) override;
    std::optional<std::u16string> InputBox(std::u16string_view prompt, std::u16string_view title,
                                           std::u16string_view defaultText) override;
};

// Declares, on the GUI thread, that it runs an event loop for as long as the object
// lives (the application's loop, a local loop waiting for a worker), so that boxes
// asked for by other threads can be shown meanwhile. Nests.
class GuiLoopScope {
public:
    GuiLoopScope();
    ~GuiLoopScope();
    GuiLoopScope(const GuiLoopScope&) = delete;
    GuiLoopScope& operator=(const GuiLoopScope&) = delete;
};

// The application-wide pointer as Qt's override cursor. The hourglass is pushed once
// and popped once, however often either is asked for, and popped when the object
// goes. Callable from any thread: off the GUI thread the change is queued to it.
// Create it on the GUI thread.
class QtPointer final : public Pointer {
public:
    QtPointer();
    ~QtPointer() override;
    QtPointer(const QtPointer&) = delete;
    QtPointer& operator=(const QtPointer&) = delete;

    void SetMousePointer(MousePointer pointer) override;

private:
    void Apply(MousePointer pointer);

    QObject context_;  // lives in the GUI thread; queued changes die with it
    bool hourglass_ = false;
};

// The clipboard's plain text; std::nullopt when it holds no text (empty, a picture),
// when there is no QGuiApplication or when called off the GUI thread.
std::optional<std::u16string> ClipboardText();

// Puts the text on the clipboard as plain text, character for character. False when
// it cannot (no QGuiApplication, not the GUI thread, the text did not arrive).
bool SetClipboardText(std::u16string_view text);

inline constexpr unsigned LB_SETHORIZONTALEXTENT = 0x194;
inline constexpr unsigned WM_SYSCOMMAND = 0x112;
inline constexpr std::uintptr_t SC_MONITORPOWER = 0xF170;
inline constexpr std::intptr_t kMonitorOn = -1;
inline constexpr std::intptr_t kMonitorLowPower = 1;
inline constexpr std::intptr_t kMonitorOff = 2;

// The two messages the window sends, GUI thread only; any other message does
// nothing and returns 0.
// - LB_SETHORIZONTALEXTENT to a list (any QAbstractScrollArea): wParam is the width
//   of the content in pixels. The horizontal scroll range becomes the part of it
//   that the viewport does not show, and stays so when the list relayouts; with 0
//   (or a width the viewport holds) the horizontal scroll bar goes away. The width
//   is kept in the list's property "horizontalExtent".
// - WM_SYSCOMMAND with SC_MONITORPOWER to a window: lParam 2 switches the display
//   off, 1 to low power, -1 on (other values: nothing), through X11 DPMS when the
//   application runs on the xcb platform; elsewhere (offscreen, wayland) nothing
//   happens.
// Returns 0.
std::intptr_t SendMessageA(QWidget* hwnd, unsigned msg, std::uintptr_t wParam,
                           std::intptr_t lParam);

// The content width last set with LB_SETHORIZONTALEXTENT (0 when never set).
int HorizontalExtent(const QWidget* list);

// Whether SC_MONITORPOWER can switch the display: xcb platform with a DPMS-capable
// X server.
bool MonitorPowerAvailable();

// Whether this build can switch the display at all (it was built with X11).
bool MonitorPowerBuilt();

}  // namespace quillon::ui
