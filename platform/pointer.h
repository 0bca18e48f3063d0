// The application-wide mouse pointer as an interface, so that code without a GUI can
// show the hourglass around blocking work; the window supplies the real pointer.
#pragma once

namespace quillon {

enum class MousePointer { Default, Hourglass };

class Pointer {
public:
    virtual ~Pointer() = default;
    virtual void SetMousePointer(MousePointer pointer) = 0;
};

// The process-wide pointer; a no-op until SetCurrentPointer installs another.
Pointer& CurrentPointer();

// Installs the process-wide pointer (not owned); nullptr restores the no-op one.
void SetCurrentPointer(Pointer* pointer);

}  // namespace quillon
