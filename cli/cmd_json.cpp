// quillon-cli json [FILE]: parse with the lenient reader, write the value back.
#include "cli/commands.h"
#include "json/JSON.h"
#include "platform/utf8.h"
#include "settings/Settings.h"

namespace quillon::cli {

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
    Value root = JSON::ParseJson(text);
    std::u16string errors = JSON::ParseErrorText();
    if (!root.IsNothing()) WriteOut(utf8::FromUtf16(JSON::ToJsonText(root)) + "\n");
    if (!errors.empty()) {
        std::string e = utf8::FromUtf16(errors);
        if (e.back() != '\n') e += '\n';  // "Invalid JSON" has no line end of its own
        WriteErr(e);
        return 1;
    }
    return 0;
}

}  // namespace quillon::cli
