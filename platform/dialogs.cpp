/*
 * A silent Dialogs that shows nothing and cancels every input box, plus the process-wide pointer
 * that SetCurrentDialogs swaps and CurrentDialogs dereferences.
 */
#include "platform/dialogs.h"

namespace quillon {
namespace {

class SilentDialogs final : public Dialogs {
public:
    void MsgBox(std::u16string_view, std::u16string_view, MsgBoxIcon) override {}
    std::optional<std::u16string> InputBox(std::u16string_view, std::u16string_view,
                                           std::u16string_view) override {
        return std::nullopt;
    }
};

SilentDialogs gSilent;
Dialogs* gCurrent = &gSilent;

}  // namespace

Dialogs& CurrentDialogs() { return *gCurrent; }

// A null argument falls back to the silent instance, so gCurrent never holds null.
void SetCurrentDialogs(Dialogs* dialogs) { gCurrent = dialogs ? dialogs : &gSilent; }

}  // namespace quillon
