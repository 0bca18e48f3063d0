// The lookup behind `lookup --json` and `download`: RunLookup over a view that keeps
// the boxes and the reason a lookup found nothing.
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "app/Lookup.h"
#include "cli/commands.h"
#include "net/mGetJson.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/error.h"
#include "platform/utf8.h"

namespace quillon::cli {
namespace {

class KeepingView final : public frm115u::LookupView {
public:
    KeepingView(FileLookup& out, const mGetJson::Settings& request)
        : out_(out), request_(request) {}

    std::u16string CodeText() override { return out_.input; }
    void SetCodeText(std::u16string_view) override {}
    std::u16string ResultText(int index) override { return Box(index); }
    void SetResultText(int index, std::u16string_view text) override { Box(index) = text; }
    std::u16string ReplyText() override { return reply_; }
    void SetReplyText(std::u16string_view text) override { reply_ = text; }
    void SetFetchEnabled(bool) override {}
    void dispLST(std::u16string_view) override {}
    void UpdateListExtent() override {}
    std::u16string Fetch(std::u16string_view code) override {
        const mGetJson::FetchResult reply = mGetJson::FetchPickCodeReply(code, request_);
        fetchReason_ = reply.reason;
        return reply.text;
    }
    void MsgBox(std::u16string_view text, std::u16string_view) override {
        // The refusal box puts its label before the service's message.
        constexpr std::u16string_view kLabel = u"出错信息：";
        if (text.substr(0, kLabel.size()) == kLabel) text.remove_prefix(kLabel.size());
        message_ = utf8::FromUtf16(text);
    }

    const std::string& fetchReason() const { return fetchReason_; }
    const std::string& message() const { return message_; }

private:
    std::u16string& Box(int index) {
        if (index < 0 || index >= 5) throw Error(kErrSubscriptOutOfRange);
        return index == 0 ? out_.fileName : index == 1 ? out_.sha1 : out_.links[index - 2];
    }

    FileLookup& out_;
    const mGetJson::Settings& request_;
    std::u16string reply_;
    std::string fetchReason_;
    std::string message_;
};

}  // namespace

FileLookup LookUpFile(std::u16string_view input, const mGetJson::Settings& request) {
    FileLookup out;
    out.input = input;
    out.code = frm115u::NormaliseCode(input);
    if (out.code.empty()) {
        out.error = "no pickup code in the input";
        return out;
    }
    // The request would carry "?" in place of such a character: refused here.
    if (const auto at = codepage::FirstUnrepresentable(out.code)) {
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(out.code[*at]));
        out.error = std::string("the pickup code holds ") + code + ", which the ANSI code page " +
                    codepage::AnsiCodePage() + " cannot hold";
        return out;
    }
    BoxLines dialogs;
    KeepingView view(out, request);
    switch (frm115u::RunLookup(view)) {
        case frm115u::LookupOutcome::Filled:
            break;
        case frm115u::LookupOutcome::EmptyInput:
            out.error = "no pickup code in the input";
            break;
        case frm115u::LookupOutcome::NoReply:
            out.error = view.fetchReason().empty() ? "the reply is not JSON"
                                                   : "no reply: " + view.fetchReason();
            break;
        case frm115u::LookupOutcome::ParseErrors:
            out.error = "the reply is not valid JSON: " + view.message();
            break;
        case frm115u::LookupOutcome::Refused:
            out.error = "the service refused the code: " + view.message();
            break;
    }
    if (!out.found()) {
        out.fileName.clear();
        out.sha1.clear();
        for (auto& link : out.links) link.clear();
    }
    return out;
}

}  // namespace quillon::cli
