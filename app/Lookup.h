// The pickup-code lookup behind the fetch button: normalises the input, asks the
// service, parses the reply and fills the result boxes, reporting each step in the
// log. It reaches the window only through LookupView, so the window and
// `quillon-cli lookup` run the same code.
#pragma once

#include <string>
#include <string_view>

namespace quillon::frm115u {

// The share-page prefixes removed from the input (plain-HTTP share pages up to and
// including "/file/"), matched case-sensitively anywhere in the text.
inline constexpr std::u16string_view kMainPrefix = u"http://115.com/file/";
inline constexpr std::u16string_view kAltPrefix = u"http://u.115.com/file/";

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
    // FetchPickCodeInfo for the code; the window runs it so that it keeps repainting
    // and takes no input while it waits.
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

// The text without leading and trailing U+0020 (tabs and other blanks stay): the
// window's "space characters" wherever it trims.
std::u16string_view TrimSpaces(std::u16string_view text);

// Removes the two prefixes and surrounding spaces, as the lookup does.
std::u16string NormaliseCode(std::u16string_view input);

// The cmdGetURL click handler's body.
LookupOutcome RunLookup(LookupView& view);

// The time of day as the log shows it (the locale's time format, LC_TIME), and a
// whole log line: time, two spaces, text.
std::u16string TimeOfDayText();
std::u16string LogLine(std::u16string_view strD);

}  // namespace quillon::frm115u
