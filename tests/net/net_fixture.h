// Helpers of the service-client tests: recorders for the message boxes and the mouse
// pointer.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "platform/pointer.h"
#include "tests/support/test_support.h"

namespace quillon::test {

struct ShownBox {
    std::u16string text, caption;
    MsgBoxIcon icon;
};

// Installs itself as the current Dialogs for its lifetime and records each message box instead of
// showing it; the destructor resets the current one to null, so two recorders must not overlap.
class RecordingDialogs final : public Dialogs {
public:
    RecordingDialogs() { SetCurrentDialogs(this); }
    ~RecordingDialogs() override { SetCurrentDialogs(nullptr); }
    void MsgBox(std::u16string_view text, std::u16string_view caption, MsgBoxIcon icon) override {
        shown.push_back({std::u16string(text), std::u16string(caption), icon});
    }
    // Every input box returns no answer.
    std::optional<std::u16string> InputBox(std::u16string_view, std::u16string_view,
                                           std::u16string_view) override {
        return std::nullopt;
    }
    std::vector<ShownBox> shown;
};

// Same pattern for the mouse pointer: each change is appended in call order.
class RecordingPointer final : public Pointer {
public:
    RecordingPointer() { SetCurrentPointer(this); }
    ~RecordingPointer() override { SetCurrentPointer(nullptr); }
    void SetMousePointer(MousePointer pointer) override { changes.push_back(pointer); }
    std::vector<MousePointer> changes;
};

}  // namespace quillon::test
