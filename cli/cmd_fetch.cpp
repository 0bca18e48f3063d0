// quillon-cli fetch: the pickup-code request with the settings of the environment;
// writes the reply text as it came (UTF-8), exit 1 when it is empty.
#include "cli/commands.h"
#include "net/mGetJson.h"
#include "net/msInet.h"
#include "platform/utf8.h"

namespace quillon::cli {

int FetchCommand(const Args& args) {
    if (args.size() != 1) {
        WriteErr("usage: quillon-cli fetch CODE\n");
        return kExitUsage;
    }
    msInet::OpenInternetSession();
    const std::u16string reply = mGetJson::FetchPickCodeInfo(utf8::ToUtf16(args[0]));
    msInet::CloseInternetHandles();
    WriteOut(utf8::FromUtf16(reply));
    return reply.empty() ? 1 : 0;
}

}  // namespace quillon::cli
