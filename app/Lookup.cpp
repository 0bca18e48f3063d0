#include "app/Lookup.h"

#include <string>

#include "platform/error.h"

namespace quillon::frm115u {
namespace {

// Runs one step of the handler; a step that fails is skipped and the next one runs.
template <typename Step>
bool Try(Step&& step) {
    try {
        step();
        return true;
    } catch (const Error&) {
        return false;
    }
}

}  // namespace

LookupOutcome RunLookup(LookupView& view, lookup::Reply* read) {
    std::u16string code;
    Try([&] { code = NormaliseCode(view.CodeText()); });
    if (code.empty()) {
        Try([&] { view.SetCodeText(u""); });
        Try([&] { view.dispLST(lookup::kEnterCodeLog); });
        return LookupOutcome::EmptyInput;
    }

    Try([&] { view.dispLST(std::u16string(lookup::kTryingLog) + code); });
    Try([&] { view.SetFetchEnabled(false); });
    Try([&] { view.dispLST(lookup::kStartingLog); });
    Try([&] { view.SetReplyText(view.Fetch(code)); });
    Try([&] { view.SetFetchEnabled(true); });

    // The reply is read back from the hidden box: a failed request leaves the last one.
    std::u16string replyText;
    Try([&] { replyText = view.ReplyText(); });
    const lookup::Reply reply = lookup::ReadReply(replyText);
    if (read) *read = reply;

    LookupOutcome outcome = LookupOutcome::NoReply;
    switch (reply.outcome) {
        case lookup::Outcome::NoReply:
            break;
        case lookup::Outcome::ParseErrors:
            Try([&] { view.MsgBox(reply.errors, lookup::kParseErrorsTitle); });
            Try([&] { view.dispLST(lookup::kParseErrorsLog); });
            outcome = LookupOutcome::ParseErrors;
            break;
        case lookup::Outcome::Refused:
            // A message without text of its own shows no box.
            if (reply.message)
                Try([&] {
                    view.MsgBox(std::u16string(lookup::kRefusedLabel) + *reply.message,
                                lookup::kRefusedTitle);
                });
            Try([&] { view.dispLST(lookup::kRefusedLog); });
            return LookupOutcome::Refused;
        case lookup::Outcome::Filled: {
            // Every box is written, the empty text where the reply has nothing readable,
            // so that no box shows an earlier file's value as this one's. Each line
            // reports its box as the window then holds it.
            const std::u16string* texts[5] = {&reply.fileName, &reply.sha1, &reply.links[0],
                                              &reply.links[1], &reply.links[2]};
            for (int box = 0; box < 5; ++box) {
                Try([&] { view.SetResultText(box, *texts[box]); });
                Try([&] {
                    const std::u16string text = view.ResultText(box);
                    std::u16string line(lookup::kBoxLogs[box]);
                    line +=
                        box >= 2 && text.empty() ? lookup::kNoLinkLog : std::u16string_view(text);
                    view.dispLST(line);
                });
            }
            outcome = LookupOutcome::Filled;
            break;
        }
    }

    Try([&] { view.SetFetchEnabled(true); });
    Try([&] { view.UpdateListExtent(); });
    return outcome;
}

}  // namespace quillon::frm115u
