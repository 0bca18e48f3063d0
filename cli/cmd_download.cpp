// quillon-cli decode / kind / base64-encode / base64-decode: the link decoders and
// the base64 codec of the download module. Texts in and out are UTF-8; the base64
// is taken over the ANSI bytes.
#include "cli/commands.h"
#include "download/ModDown.h"
#include "platform/error.h"
#include "platform/utf8.h"

namespace quillon::cli {
namespace {

// Runs op on the one argument and writes its text and a newline.
template <typename Op>
int RunOnOneText(const Args& args, const char* usage, Op op) {
    if (args.size() != 1) {
        WriteErr(std::string("usage: quillon-cli ") + usage + "\n");
        return kExitUsage;
    }
    try {
        WriteOut(utf8::FromUtf16(op(utf8::ToUtf16(args[0]))) + "\n");
    } catch (const Error& e) {
        WriteErr("quillon-cli: " + e.description() + "\n");
        return 1;
    }
    return 0;
}

}  // namespace

int DecodeCommand(const Args& args) {
    bool found = false;
    const int rc = RunOnOneText(args, "decode LINK", [&](const std::u16string& link) {
        std::u16string url = ModDown::GetRealUrl(link);
        found = ModDown::RealUrlFound;
        return url;
    });
    return rc == 0 && !found ? 1 : rc;
}

int KindCommand(const Args& args) { return RunOnOneText(args, "kind LINK", ModDown::GetLinkKind); }

int Base64EncodeCommand(const Args& args) {
    return RunOnOneText(args, "base64-encode TEXT", ModDown::Base64Encode);
}

int Base64DecodeCommand(const Args& args) {
    return RunOnOneText(args, "base64-decode TEXT", ModDown::Base64Decode);
}

}  // namespace quillon::cli
