// quillon-cli fetch: the pickup-code request with the settings read at start;
// writes the reply text as it came (UTF-8), or says on standard error why none came
// (exit 1).
#include <unistd.h>

#include "cli/commands.h"
#include "net/mGetJson.h"
#include "net/msInet.h"
#include "platform/utf8.h"
#include "settings/Settings.h"

namespace quillon::cli {

int FetchCommand(const Args& args, const settings::Settings& settings) {
    if (args.size() != 1) {
        WriteErr("usage: quillon-cli fetch CODE\n");
        return kExitUsage;
    }
    const std::u16string code = utf8::ToUtf16(args[0]);
    if (RefuseUnrepresentable(code, "the pickup code")) return 1;
    msInet::OpenInternetSession();
    const mGetJson::FetchResult reply =
        mGetJson::FetchPickCodeReply(code, mGetJson::RequestSettings(settings));
    msInet::CloseInternetHandles();
    if (reply.failure != mGetJson::FetchFailure::None) {
        WriteErr("quillon-cli: no reply: " + TerminalSafe(utf8::ToUtf16(reply.reason)) + "\n");
        return 1;
    }
    if (reply.text.empty()) {
        WriteErr("quillon-cli: the reply was empty\n");
        return 1;
    }
    // The body goes out byte for byte, but a terminal is not sent its control characters.
    WriteOut(isatty(STDOUT_FILENO) ? TerminalSafe(reply.text, true) : utf8::FromUtf16(reply.text));
    return 0;
}

}  // namespace quillon::cli
