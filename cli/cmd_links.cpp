// quillon-cli decode / kind / base64-encode / base64-decode: the link decoders and
// the base64 codec of the download module. Texts in and out are UTF-8; the base64
// is taken over the ANSI bytes.
#include <string_view>

#include "cli/commands.h"
#include "download/ModDown.h"
#include "platform/error.h"
#include "platform/textcase.h"
#include "platform/utf8.h"

namespace quillon::cli {
namespace {

// Runs op on the one argument and writes its text and a newline. An Error from op
// is reported on standard error with exit code 1, and nothing is written out.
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

[[noreturn]] void Refuse(const std::string& reason) { throw Error(kErrInvalidCall, reason); }

// Refuses a thunder, qqdl or Flashget link with no payload or whose payload lacks
// its wrapper; other links pass. The module's decoders strip the wrapper without
// looking at it (the window relies on that); the command checks it, so that it never
// prints a cut-off payload as an address.
void CheckWrapper(const std::u16string& link) {
    for (const ModDown::PrivateLinkKind& kind : ModDown::kPrivateLinkKinds) {
        if (!textcase::StartsWithIgnoringCase(link, kind.prefix)) continue;
        const std::string prefix = utf8::FromUtf16(link.substr(0, kind.prefix.size()));
        const std::u16string payload = link.substr(kind.prefix.size());
        if (payload.empty()) Refuse("nothing to decode after \"" + prefix + "\"");
        const std::u16string decoded = ModDown::Base64Decode(payload);
        const std::u16string_view d = decoded;
        const bool wrapped =
            d.size() >= kind.open.size() + kind.close.size() && d.starts_with(kind.open) &&
            (kind.closeAtEnd ? d.ends_with(kind.close)
                             : d.find(kind.close, kind.open.size()) != std::u16string_view::npos);
        if (!wrapped)
            Refuse("the decoded " + utf8::FromUtf16(kind.prefix.substr(0, kind.prefix.find(u':'))) +
                   " link lacks its \"" + utf8::FromUtf16(kind.open) + "\"...\"" +
                   utf8::FromUtf16(kind.close) + "\" wrapper");
        return;
    }
}

}  // namespace

int DecodeCommand(const Args& args, const settings::Settings&) {
    bool found = false;
    const int rc = RunOnOneText(args, "decode LINK", [&](const std::u16string& link) {
        CheckWrapper(link);
        std::u16string url = ModDown::GetRealUrl(link);
        found = ModDown::RealUrlFound;
        if (found && url.empty()) Refuse("the link holds an empty address");
        return url;
    });
    return rc == 0 && !found ? 1 : rc;
}

int KindCommand(const Args& args, const settings::Settings&) {
    return RunOnOneText(args, "kind LINK", ModDown::GetLinkKind);
}

int Base64EncodeCommand(const Args& args, const settings::Settings&) {
    // The code page would write "?" for such a character, and the base64 would carry it.
    if (args.size() == 1 && RefuseUnrepresentable(utf8::ToUtf16(args[0]), "the text")) return 1;
    return RunOnOneText(args, "base64-encode TEXT", ModDown::Base64Encode);
}

int Base64DecodeCommand(const Args& args, const settings::Settings&) {
    return RunOnOneText(args, "base64-decode TEXT", ModDown::Base64Decode);
}

}  // namespace quillon::cli
