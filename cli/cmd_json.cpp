// quillon-cli json [FILE]: parse with the lenient reader, write the value back.
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "json/JSON.h"
#include "platform/utf8.h"
#include "settings/Settings.h"

namespace quillon::cli {

namespace {

// Each stage's input is released once the next stage holds its content, and the
// written text goes out piece by piece: a large document is never held in more
// than two forms at once.
template <class Text>
void Release(Text& text) {
    Text().swap(text);
}

}  // namespace

int JsonCommand(const Args& args, const settings::Settings& settings) {
    if (args.size() > 1) {
        WriteErr("usage: quillon-cli json [FILE]\n");
        return kExitUsage;
    }
    std::string bytes;
    if (!ReadInput(args, 0, bytes, settings.maxInputBytes)) return kExitUsage;
    std::string_view view(bytes);
    if (view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);  // a UTF-8 byte-order mark

    std::u16string text = utf8::ToUtf16(view);
    Release(bytes);
    Value root = JSON::ParseJson(text);
    Release(text);
    std::u16string errors = JSON::ParseErrorText();
    if (!root.IsNothing()) {
        // A piece may end inside a surrogate pair: its first half waits for the next.
        std::u16string carry;
        JSON::WriteJsonText(root, [&carry](std::u16string_view piece) {
            std::u16string_view whole = piece;
            if (!carry.empty()) {
                carry.append(piece);
                whole = carry;
            }
            std::size_t n = whole.size();
            if (n && whole[n - 1] >= 0xD800 && whole[n - 1] <= 0xDBFF) --n;
            WriteOut(utf8::FromUtf16(whole.substr(0, n)));
            carry = std::u16string(whole.substr(n));
        });
        WriteOut(utf8::FromUtf16(carry) + "\n");
    }
    if (!errors.empty()) {
        std::string e = utf8::FromUtf16(errors);
        if (e.back() != '\n') e += '\n';  // "Invalid JSON" has no line end of its own
        WriteErr(e);
        return 1;
    }
    return 0;
}

}  // namespace quillon::cli
