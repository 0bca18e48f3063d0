// quillon-cli lookup INPUT: the fetch button's lookup with the result boxes kept in
// memory. Log lines go to standard output as the window's log shows them, message
// boxes to standard error as "TITLE: TEXT"; exit 0 when the boxes were filled.
// lookup --json INPUT...: one JSON object a line per input instead, exit 0 when all
// were found.
#include <clocale>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/Lookup.h"
#include "cli/commands.h"
#include "json/JSON.h"
#include "json/Value.h"
#include "net/mGetJson.h"
#include "net/msInet.h"
#include "platform/dialogs.h"
#include "platform/error.h"
#include "platform/utf8.h"
#include "settings/Settings.h"

namespace quillon::cli {
namespace {

class ConsoleView final : public frm115u::LookupView {
public:
    ConsoleView(std::u16string code, mGetJson::Settings request)
        : code_(std::move(code)), request_(std::move(request)) {}

    std::u16string CodeText() override { return code_; }
    void SetCodeText(std::u16string_view text) override { code_ = text; }
    std::u16string ResultText(int index) override { return results_[Slot(index)]; }
    void SetResultText(int index, std::u16string_view text) override {
        results_[Slot(index)] = text;
    }
    std::u16string ReplyText() override { return reply_; }
    void SetReplyText(std::u16string_view text) override { reply_ = text; }
    void SetFetchEnabled(bool) override {}
    void dispLST(std::u16string_view strD) override {
        // Log lines carry the reply's texts: no forged lines, no terminal controls.
        WriteOut(TerminalSafe(frm115u::LogLine(strD)) + "\n");
        // Interleaves with the boxes on standard error as they happened.
        std::fflush(stdout);
    }
    void UpdateListExtent() override {}
    std::u16string Fetch(std::u16string_view code) override {
        const mGetJson::FetchResult reply = mGetJson::FetchPickCodeReply(code, request_);
        if (reply.failure != mGetJson::FetchFailure::None)
            WriteErr("quillon-cli: no reply: " + TerminalSafe(utf8::ToUtf16(reply.reason)) + "\n");
        return reply.text;
    }
    void MsgBox(std::u16string_view text, std::u16string_view title) override {
        WriteBox(text, title);
    }

private:
    static std::size_t Slot(int index) {
        if (index < 0 || index >= 5) throw Error(kErrSubscriptOutOfRange);
        return static_cast<std::size_t>(index);
    }

    std::u16string code_;
    const mGetJson::Settings request_;
    std::u16string results_[5];
    std::u16string reply_;
};

// lookup --json INPUT...: one JSON object a line for each input.
int LookupJson(const Args& inputs, const mGetJson::Settings& request) {
    bool all = true;
    msInet::OpenInternetSession();
    for (const std::string& input : inputs) {
        const FileLookup f = LookUpFile(utf8::ToUtf16(input), request);
        auto d = std::make_shared<Dictionary>();
        d->Add(u"input", Value(f.input));
        d->Add(u"code", Value(f.code));
        if (f.found()) {
            d->Add(u"fileName", Value(f.fileName));
            d->Add(u"sha1", Value(f.sha1));
            auto links = std::make_shared<Dictionary>();
            const char16_t* sites[] = {u"telecom", u"netcom", u"backup"};
            for (int i = 0; i < 3; ++i)
                links->Add(sites[i], f.links[i].empty() ? Value::Null() : Value(f.links[i]));
            d->Add(u"links", Value(links));
        } else {
            d->Add(u"error", Value(utf8::ToUtf16(f.error)));
            all = false;
        }
        WriteOut(utf8::FromUtf16(JSON::ToJsonText(Value(d))) + "\n");
    }
    msInet::CloseInternetHandles();
    return all ? 0 : 1;
}

}  // namespace

int LookupCommand(const Args& args, const settings::Settings& settings) {
    const mGetJson::Settings request = mGetJson::RequestSettings(settings);
    if (!args.empty() && args[0] == "--json") {
        if (args.size() < 2) {
            WriteErr("usage: quillon-cli lookup --json INPUT...\n");
            return kExitUsage;
        }
        return LookupJson(Args(args.begin() + 1, args.end()), request);
    }
    if (args.size() != 1) {
        WriteErr("usage: quillon-cli lookup INPUT\n");
        return kExitUsage;
    }
    std::setlocale(LC_TIME, "");
    const std::u16string input = utf8::ToUtf16(args[0]);
    // The window would send "?" in place of such a character; here it is refused.
    if (RefuseUnrepresentable(frm115u::NormaliseCode(input), "the pickup code")) return 1;
    BoxLines dialogs;
    ConsoleView view(input, request);
    msInet::OpenInternetSession();
    const frm115u::LookupOutcome outcome = frm115u::RunLookup(view);
    msInet::CloseInternetHandles();
    return outcome == frm115u::LookupOutcome::Filled ? 0 : 1;
}

}  // namespace quillon::cli
