// The message box and the input box that library code shows, as an interface, so
// that code without a GUI can ask for them: the window supplies the Qt boxes, the
// command line its own text prompts, and tests a recorder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillon {

enum class MsgBoxIcon { None, Information, Warning, Critical, Question };

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // A modal box with the text, the caption, the icon and an OK button only.
    virtual void MsgBox(std::u16string_view text, std::u16string_view caption, MsgBoxIcon icon) = 0;

    // A modal box asking for one text; std::nullopt when the user cancels.
    virtual std::optional<std::u16string> InputBox(std::u16string_view prompt,
                                                   std::u16string_view title,
                                                   std::u16string_view defaultText) = 0;
};

// The process-wide dialogs. Until SetCurrentDialogs installs others they show
// nothing and every input box answers cancelled.
Dialogs& CurrentDialogs();

// Installs the process-wide dialogs (not owned; they must outlive their use);
// nullptr restores the silent ones.
void SetCurrentDialogs(Dialogs* dialogs);

}  // namespace quillon
