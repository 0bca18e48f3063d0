// quillon-cli script [FILE]: evaluate a JSON script and write the text it produces.
// Message boxes become "CAPTION: TEXT" lines on standard error; input boxes ask on
// standard error and read their answer from a line of standard input.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "json/cJSONScript.h"
#include "platform/dialogs.h"
#include "platform/error.h"
#include "platform/utf8.h"
#include "settings/Settings.h"

namespace quillon::cli {
namespace {

class ConsoleDialogs final : public Dialogs {
public:
    // canAsk is false when standard input holds the script itself.
    explicit ConsoleDialogs(bool canAsk) : canAsk_(canAsk) {}

    // True once the evaluator has shown its "Parser Error" box.
    bool ParseFailed() const { return parseFailed_; }

    void MsgBox(std::u16string_view text, std::u16string_view caption, MsgBoxIcon icon) override {
        std::string line = utf8::FromUtf16(caption) + ": " + utf8::FromUtf16(text);
        // Only the evaluator shows a warning box; the reader's error text ends its own lines.
        const bool parserError = icon == MsgBoxIcon::Warning && caption == u"Parser Error";
        if (parserError) parseFailed_ = true;
        if (!parserError || line.back() != '\n') line += '\n';
        WriteErr(line);
    }

    std::optional<std::u16string> InputBox(std::u16string_view prompt, std::u16string_view title,
                                           std::u16string_view defaultText) override {
        WriteErr(utf8::FromUtf16(title) + ": " + utf8::FromUtf16(prompt) + " [" +
                 utf8::FromUtf16(defaultText) + "]\n");
        if (!canAsk_) return std::nullopt;
        std::string line;
        bool any = false;
        for (int c; (c = std::getc(stdin)) != EOF;) {
            any = true;
            if (c == '\n') break;
            line.push_back(static_cast<char>(c));
        }
        if (!any) return std::nullopt;  // end of input cancels
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return utf8::ToUtf16(line);
    }

private:
    bool canAsk_;
    bool parseFailed_ = false;
};

}  // namespace

int ScriptCommand(const Args& args, const settings::Settings& settings) {
    if (args.size() > 1) {
        WriteErr("usage: quillon-cli script [FILE]\n");
        return kExitUsage;
    }
    std::string bytes;
    if (!ReadInput(args, 0, bytes, settings.maxInputBytes)) return kExitUsage;
    std::string_view view(bytes);
    if (view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);  // a UTF-8 byte-order mark

    const bool scriptOnStdin = args.empty() || args[0] == "-";
    ConsoleDialogs dialogs(!scriptOnStdin);
    cJSONScript script(dialogs);
    std::u16string produced;
    try {
        produced = script.Eval(utf8::ToUtf16(view));
    } catch (const Error& e) {
        WriteErr("quillon-cli: script failed: " + e.description() + " (error " +
                 std::to_string(e.number()) + ")\n");
        return 1;
    }
    if (dialogs.ParseFailed()) return 1;
    WriteOut(utf8::FromUtf16(produced));
    return 0;
}

}  // namespace quillon::cli
