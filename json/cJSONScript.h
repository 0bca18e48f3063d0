// cJSONScript: evaluates a script written in JSON and returns the text it produces.
// Texts are copied, objects run as commands (alert, input, switch, set, get, if,
// return), and any other command becomes a "<%NAME(arguments)%>" template mark.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/Value.h"

namespace quillon {

class Dialogs;
class cStringBuilder;

class cJSONScript {
public:
    // Deepest ExecCommand call that still evaluates its value: a call entered with
    // more calls than this in progress gives kNestingExceeded instead.
    static constexpr std::int32_t kMaxNesting = 40;
    static constexpr std::u16string_view kNestingExceeded = u"ERROR: Nesting level exceeded.";
    static constexpr std::int32_t kDefaultMaxTextLength = std::int32_t{1} << 26;

    // Shows its boxes through CurrentDialogs(), as installed when each box opens.
    cJSONScript();
    // Shows its boxes through `dialogs`, which must outlive the evaluator.
    explicit cJSONScript(Dialogs& dialogs);

    // Parses and evaluates a script whose top level is an array. A script that does
    // not parse shows the "Parser Error" box and gives the empty text. A failing
    // evaluation throws quillon::Error and gives no text; boxes already shown and
    // variables already set stay.
    std::u16string Eval(std::u16string_view sJSON);

    // The text of one value of a script (a text, a number, a command object, an
    // array of pieces, ...). Throws quillon::Error as Eval does.
    std::u16string ExecCommand(const Value& value);

    // Calls of ExecCommand in progress: 0 whenever no evaluation is running.
    std::int32_t NestingCount() const { return nesting_; }

    // Longest text, in UTF-16 code units, that one evaluation step may build; a
    // longer one fails with error 7 (out of memory), so that a script that keeps
    // doubling a variable ends instead of exhausting the machine. Values below 1
    // are ignored.
    std::int32_t MaxTextLength() const { return maxText_; }
    void MaxTextLength(std::int32_t lLen);

private:
    Dialogs& Boxes() const;
    void Put(cStringBuilder& sb, std::u16string_view sThis) const;
    std::u16string Evaluate(const Dictionary& args, std::u16string_view part);
    void RunCommand(cStringBuilder& sb, const std::u16string& key, const Value& value);
    std::u16string Switch(const Dictionary& args);
    void Set(const Dictionary& args);
    std::u16string Get(const Dictionary& args);
    std::u16string If(const Dictionary& args);
    void TemplateMark(cStringBuilder& sb, const std::u16string& key, const Value& value);

    Dialogs* dialogs_ = nullptr;  // nullptr: CurrentDialogs()
    // Variable name -> text. A name is keyed by its kind and its text, so that the
    // number 5 and the text "5" are two variables.
    Dictionary variables_;
    std::int32_t nesting_ = 0;
    std::int32_t maxText_ = kDefaultMaxTextLength;
};

}  // namespace quillon
