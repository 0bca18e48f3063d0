// The pickup-code lookup behind the fetch button: normalises the input, asks the
// service, has lookup::ReadReply read the reply and fills the result boxes, reporting
// each step in the log. It reaches the window only through LookupView.
#pragma once

#include <string>
#include <string_view>

#include "lookup/LogText.h"
#include "lookup/Lookup.h"

namespace quillon::frm115u {

// The window's names for what the lookup core owns.
using lookup::kAltPrefix;
using lookup::kMainPrefix;
using lookup::LogLine;
using lookup::NormaliseCode;
using lookup::TimeOfDayText;
using lookup::TrimSpaces;

// What the lookup reads from and writes to the window.
class LookupView {
public:
    virtual ~LookupView() = default;

    // txtCode
    virtual std::u16string CodeText() = 0;
    virtual void SetCodeText(std::u16string_view text) = 0;
    // Text3(index), index 0..4: file name, SHA-1, telecom, netcom, backup link
    virtual std::u16string ResultText(int index) = 0;
    virtual void SetResultText(int index, std::u16string_view text) = 0;
    // Text1, the hidden box that holds the raw reply
    virtual std::u16string ReplyText() = 0;
    virtual void SetReplyText(std::u16string_view text) = 0;
    // cmdGetURL.Enabled
    virtual void SetFetchEnabled(bool enabled) = 0;
    // The window's log
    virtual void dispLST(std::u16string_view strD) = 0;
    virtual void UpdateListExtent() = 0;
    // FetchPickCodeInfo for the code; the window runs it off its thread and stays
    // usable meanwhile (its fetch button disabled).
    virtual std::u16string Fetch(std::u16string_view code) = 0;
    // Message boxes with the information icon and an OK button only.
    virtual void MsgBox(std::u16string_view text, std::u16string_view title) = 0;
};

enum class LookupOutcome {
    EmptyInput,   // nothing left after normalising
    NoReply,      // nothing parsed (no network, not JSON)
    ParseErrors,  // the reader reported faults
    Refused,      // State false, or the reply is a list
    Filled,       // State true, the boxes were filled
};

// The cmdGetURL click handler's body. When read is given, it receives what the lookup
// read of the reply (left as it was when no request was made).
LookupOutcome RunLookup(LookupView& view, lookup::Reply* read = nullptr);

}  // namespace quillon::frm115u
