/*
 * Runs a script written as JSON and returns the text it produces. Eval parses the script, which
 * must be an array; its texts and nulls go straight into the output, and its objects and arrays go
 * through ExecCommand. ExecCommand recurses through nested arrays and hands each key of an object
 * to RunCommand as a command. The named commands call Evaluate on their parts, so a part may
 * itself be a script, and any other key becomes a template mark. Every piece of output passes
 * through Put, which enforces the length limit; "set" and "get" share the object's variable table.
 */
#include "json/cJSONScript.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "json/JSON.h"
#include "json/cStringBuilder.h"
#include "platform/dialogs.h"
#include "platform/error.h"
#include "platform/textcase.h"
#include "platform/utf8.h"

namespace quillon {
namespace {

using textcase::LCase;
using textcase::UCase;

// Every script error leaves through here. The message is the standard description for the number,
// then a colon, then the detail, so each caller's detail reads as the rest of one sentence.
[[noreturn]] void Fail(int number, const std::string& detail) {
    throw Error(number, Error::StandardDescription(number) + ": " + detail);
}

// A key or part name for an error description, cut short when it is long.
std::string Quoted(std::u16string_view name) {
    // A name of up to 60 code units is shown whole. A 70-unit key shows its first 60 units
    // followed by ..." instead of the closing quote.
    constexpr std::size_t kShown = 60;
    std::string out(1, '"');
    out += utf8::FromUtf16(name.substr(0, kShown));
    out += name.size() <= kShown ? "\"" : "...\"";
    return out;
}

// tag followed by text. (Built by appending: GCC 12 warns falsely about
// `literal + string`.)
std::u16string Tagged(char16_t tag, std::u16string_view text) {
    std::u16string out(1, tag);
    out += text;
    return out;
}

// Dictionaries, collections and object references that are nothing read as "nothing", so an error
// tells a missing object apart from a wrong kind.
std::string KindName(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Empty:
            return "the empty value";
        case Value::Kind::Null:
            return "null";
        case Value::Kind::Boolean:
            return "a boolean";
        case Value::Kind::Integer:
        case Value::Kind::LongInteger:
        case Value::Kind::Real:
            return "a number";
        case Value::Kind::Date:
            return "a date";
        case Value::Kind::Text:
            return "a text";
        case Value::Kind::Dictionary:
            return v.IsNothing() ? "nothing" : "an object";
        case Value::Kind::Collection:
            return v.IsNothing() ? "nothing" : "an array";
        case Value::Kind::Array:
            return "a dimensioned array";
        case Value::Kind::Object:
            return v.IsNothing() ? "nothing" : "an object reference";
    }
    return "a value";
}

// Decimal digits for integers; the shortest text that reads back as the same real
// for reals, except that integral reals below 1e15 keep plain digits (100000, not
// 1e+05). to_chars writes "." whatever the locale.
std::u16string NumberText(const Value& v) {
    // Forty characters hold any 64-bit integer and the shortest form of any double, so r.ec is
    // never checked.
    char buf[40];
    std::to_chars_result r{};
    switch (v.kind()) {
        case Value::Kind::Integer:
            r = std::to_chars(buf, buf + sizeof buf, v.AsInteger());
            break;
        case Value::Kind::LongInteger:
            r = std::to_chars(buf, buf + sizeof buf, v.AsLongInteger());
            break;
        default: {
            const double d = v.AsReal();
            // Traced: 1e14 is integral and below the bound, so it prints as "100000000000000".
            // 1e15 fails the bound and takes the shortest form "1e+15". 2.5 is not integral and
            // prints "2.5". NaN and the infinities fail isfinite and go to the double overload.
            // Below 1e15 the truncated value always fits in int64.
            if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15)
                r = std::to_chars(buf, buf + sizeof buf,
                                  static_cast<std::int64_t>(d));  // -0.0 gives 0
            else
                r = std::to_chars(buf, buf + sizeof buf, d);
        }
    }
    // Each character of the buffer is ASCII and becomes one UTF-16 code unit.
    return std::u16string(buf, r.ptr);
}

// The default text of a scalar: texts unchanged, numbers as NumberText, booleans
// "True" and "False", the empty value as the empty text. Null, objects and arrays
// have none.
std::optional<std::u16string> DefaultText(const Value& v) {
    // Dates fall to the default case, so they have no default text either.
    switch (v.kind()) {
        case Value::Kind::Empty:
            return std::u16string();
        case Value::Kind::Boolean:
            return std::u16string(v.AsBoolean() ? u"True" : u"False");
        case Value::Kind::Integer:
        case Value::Kind::LongInteger:
        case Value::Kind::Real:
            return NumberText(v);
        case Value::Kind::Text:
            return v.AsText();
        default:
            return std::nullopt;
    }
}

// Parts are read with Find, so reading a missing part never adds it to the
// caller's object; it reads as the empty value.
Value Part(const Dictionary& args, std::u16string_view part) {
    // The part is returned as a copy, so the caller holds it even if the dictionary changes later.
    const Value* v = args.Find(part);
    return v ? *v : Value();
}

// The variable table's key for a name taken raw: a kind tag, then its text. Objects
// and arrays are keyed by address; no "get" can name them, since it looks names up
// as texts.
std::u16string VariableKey(const Value& name) {
    // An address is written in hexadecimal after an @ tag, so two object names share a key only
    // when they are the same object. Every nothing of these kinds has address 0.
    auto address = [](const void* p) {
        char buf[24];
        const auto r =
            std::to_chars(buf, buf + sizeof buf, reinterpret_cast<std::uintptr_t>(p), 16);
        return Tagged(u'@', std::u16string(buf, r.ptr));
    };
    switch (name.kind()) {
        case Value::Kind::Empty:
            return u"E";
        case Value::Kind::Null:
            return u"N";
        case Value::Kind::Boolean:
            return name.AsBoolean() ? u"?True" : u"?False";
        case Value::Kind::Integer:
        case Value::Kind::LongInteger:
        case Value::Kind::Real:
            // Integer 5 and real 5.0 both give "#5", so they name the same variable.
            return Tagged(u'#', NumberText(name));
        case Value::Kind::Date:
            // A date is keyed by its serial under its own tag. A date with serial 45000 gives
            // "D45000", while the number 45000 gives "#45000".
            return Tagged(u'D', NumberText(Value(name.AsDate().serial)));
        case Value::Kind::Text:
            return Tagged(u'$', name.AsText());
        case Value::Kind::Dictionary:
            return address(name.AsDictionary().get());
        case Value::Kind::Collection:
            return address(name.AsCollection().get());
        case Value::Kind::Array:
            return address(name.AsArray().get());
        case Value::Kind::Object:
            return address(name.AsObject().get());
    }
    return u"?";
}

// This matches VariableKey's key for a text name, so get "x" finds what set stored under the text
// name "x".
std::u16string TextKey(std::u16string_view text) { return Tagged(u'$', text); }

// Keeps the nesting count right on every way out of ExecCommand.
class NestingGuard {
public:
    // The count goes up here and down in the destructor, so a Fail thrown from deep in the script
    // still leaves nesting_ as it was.
    explicit NestingGuard(std::int32_t& count) : count_(count) { ++count_; }
    ~NestingGuard() { --count_; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    std::int32_t& count_;
};

}  // namespace

cJSONScript::cJSONScript() = default;

cJSONScript::cJSONScript(Dialogs& dialogs) : dialogs_(&dialogs) {}

void cJSONScript::MaxTextLength(std::int32_t lLen) {
    // A length below 1 is ignored, and the previous limit stays.
    if (lLen >= 1) maxText_ = lLen;
}

// When no Dialogs was given to the constructor, the boxes go to CurrentDialogs.
Dialogs& cJSONScript::Boxes() const { return dialogs_ ? *dialogs_ : CurrentDialogs(); }

void cJSONScript::Put(cStringBuilder& sb, std::u16string_view sThis) const {
    // The sum is taken in 64 bits, so a long builder plus a long text cannot wrap. The check runs
    // before anything is appended: with a limit of 10 and 8 units already written, a 3-unit text
    // fails and the builder keeps its 8.
    if (static_cast<std::uint64_t>(sb.Length()) + sThis.size() >
        static_cast<std::uint64_t>(maxText_))
        Fail(kErrOutOfMemory, "a text of the script would be longer than " +
                                  std::to_string(maxText_) + " characters");
    sb.Append(sThis);
}

std::u16string cJSONScript::Eval(std::u16string_view sJSON) {
    const Value root = JSON::ParseJson(sJSON);
    const std::u16string errors = JSON::ParseErrorText();
    // Parse errors are shown in a warning box rather than thrown, and Eval returns the empty text.
    // A nothing root counts as a failure even when there is no error text.
    if (!errors.empty() || root.IsNothing()) {
        Boxes().MsgBox(errors, u"Parser Error", MsgBoxIcon::Warning);
        return {};
    }
    // A top-level object has no items by position: it gives the empty text and none
    // of its commands run.
    if (root.kind() != Value::Kind::Collection) return {};

    cStringBuilder sb;
    const std::shared_ptr<Collection> items = root.AsCollection();
    const std::int32_t count = items->Count();
    // Collection positions start at 1.
    for (std::int32_t i = 1; i <= count; ++i) {
        const Value item = items->Item(i);
        switch (item.kind()) {
            case Value::Kind::Text:
                Put(sb, item.AsText());
                break;
            case Value::Kind::Null:
                Put(sb, u"null");
                break;
            case Value::Kind::Dictionary:
            case Value::Kind::Collection:
                // Each object or array item runs as a script of its own, and its whole output is
                // appended after it is built.
                Put(sb, ExecCommand(item));
                break;
            case Value::Kind::Empty:
                break;  // only a faulty parse leaves one, and that is not evaluated
            default:
                Fail(kErrTypeMismatch, "item " + std::to_string(i) + " of the script is " +
                                           KindName(item) +
                                           "; an item must be a text, null, an object or an array");
        }
    }
    return sb.toString();
}

std::u16string cJSONScript::ExecCommand(const Value& value) {
    // The check comes before the guard's increment. The script's top items run with nesting_ at 0.
    // Past the limit, the marker text becomes part of the output in place of an error, and the
    // rest of the script still runs.
    if (nesting_ > kMaxNesting) return std::u16string(kNestingExceeded);
    NestingGuard guard(nesting_);

    cStringBuilder sb;
    switch (value.kind()) {
        case Value::Kind::Empty:
            break;
        case Value::Kind::Null:
            Put(sb, u"null");
            break;
        case Value::Kind::Boolean:
            Put(sb, value.AsBoolean() ? u"true" : u"false");
            break;
        case Value::Kind::Integer:
        case Value::Kind::LongInteger:
        case Value::Kind::Real: {
            std::u16string text = NumberText(value);
            // A decimal comma never reaches the script's text, whatever makes the number text.
            std::replace(text.begin(), text.end(), u',', u'.');
            Put(sb, text);
            break;
        }
        case Value::Kind::Text:
            Put(sb, value.AsText());
            break;
        case Value::Kind::Collection: {
            const std::shared_ptr<Collection> items = value.AsCollection();
            if (!items) Fail(kErrObjectRequired, "a script value is nothing");
            const std::int32_t count = items->Count();
            // Each element runs as its own script, and the outputs are joined in order with
            // nothing between them.
            for (std::int32_t i = 1; i <= count; ++i) Put(sb, ExecCommand(Value(items->Item(i))));
            break;
        }
        case Value::Kind::Dictionary: {
            const std::shared_ptr<Dictionary> object = value.AsDictionary();
            if (!object) Fail(kErrObjectRequired, "a script value is nothing");
            const std::vector<std::u16string> keys = object->keys();
            // Keys run in the order keys() gives them, and each command writes straight into this
            // builder.
            for (const std::u16string& key : keys) RunCommand(sb, key, Part(*object, key));
            break;
        }
        default:
            // Fail never returns, so the nothing case cannot fall through to the type mismatch.
            if (value.IsNothing()) Fail(kErrObjectRequired, "a script value is nothing");
            Fail(kErrTypeMismatch, KindName(value) + " has no text in a script");
    }
    return sb.toString();
}

std::u16string cJSONScript::Evaluate(const Dictionary& args, std::u16string_view part) {
    return ExecCommand(Part(args, part));
}

void cJSONScript::RunCommand(cStringBuilder& sb, const std::u16string& key, const Value& value) {
    // The command's argument: an object, an array or a text. The empty value (only a
    // direct caller can pass one) counts as the empty text.
    std::shared_ptr<Dictionary> args;
    // An array passes this check but leaves args empty. A named command given an array therefore
    // fails just below, while a template mark writes it with empty parentheses.
    switch (value.kind()) {
        case Value::Kind::Dictionary:
            args = value.AsDictionary();
            if (!args) Fail(kErrObjectRequired, "the value of " + Quoted(key) + " is nothing");
            break;
        case Value::Kind::Collection:
            if (value.IsNothing())
                Fail(kErrObjectRequired, "the value of " + Quoted(key) + " is nothing");
            break;
        case Value::Kind::Text:
        case Value::Kind::Empty:
            break;
        default:
            Fail(kErrTypeMismatch, "the value of " + Quoted(key) + " is " + KindName(value) +
                                       "; a command takes an object, an array or a text");
    }

    // Command names are compared in lower case, so "Alert" and "ALERT" both run alert.
    const std::u16string command = LCase(key);
    const bool known = command == u"alert" || command == u"input" || command == u"switch" ||
                       command == u"set" || command == u"get" || command == u"if";
    if (known && !args)
        Fail(kErrObjectRequired, Quoted(key) + " needs an object of parts, not " + KindName(value));

    if (command == u"alert") {
        // alert shows its box and writes nothing to the output.
        const std::u16string message = Evaluate(*args, u"message");
        const std::u16string title = Evaluate(*args, u"title");
        Boxes().MsgBox(message, title, MsgBoxIcon::Information);
    } else if (command == u"input") {
        const std::u16string prompt = Evaluate(*args, u"prompt");
        const std::u16string title = Evaluate(*args, u"title");
        const std::u16string defaultText = Evaluate(*args, u"default");
        // When InputBox gives no value, the output takes the empty text.
        Put(sb, Boxes().InputBox(prompt, title, defaultText).value_or(std::u16string()));
    } else if (command == u"switch") {
        Put(sb, Switch(*args));
    } else if (command == u"set") {
        Set(*args);
    } else if (command == u"get") {
        Put(sb, Get(*args));
    } else if (command == u"if") {
        Put(sb, If(*args));
    } else if (command == u"return") {
        // "return" takes only its own text, unevaluated. The empty value writes nothing.
        if (!value.IsText() && !value.IsEmpty())
            Fail(kErrTypeMismatch, Quoted(key) + " needs a text, not " + KindName(value));
        if (value.IsText()) Put(sb, value.AsText());
    } else {
        // Any key that is not a command becomes a template mark, whatever its case.
        TemplateMark(sb, key, value);
    }
}

std::u16string cJSONScript::Switch(const Dictionary& args) {
    // "default" is evaluated first, whether or not an item matches.
    std::u16string result = Evaluate(args, u"default");
    // The evaluated "case" is lowered here and each item's case is lowered below, so "Yes" matches
    // "yes". Item cases are not evaluated but read as default text: an item case of 5 matches a
    // "case" that evaluates to "5".
    const std::u16string caseText = LCase(Evaluate(args, u"case"));

    const Value items = Part(args, u"items");
    // A missing "items" reads as the empty value and fails here as well.
    if (items.kind() != Value::Kind::Collection || items.IsNothing())
        Fail(kErrObjectRequired,
             "\"items\" of \"switch\" is " + KindName(items) + ", not an array of objects");
    const std::shared_ptr<Collection> list = items.AsCollection();
    const std::int32_t count = list->Count();
    // Every item must be an object, whichever item matches.
    for (std::int32_t i = 1; i <= count; ++i) {
        const Value& item = list->Item(i);
        if (item.kind() != Value::Kind::Dictionary || item.IsNothing())
            Fail(kErrObjectRequired, "item " + std::to_string(i) +
                                         " of \"items\" of \"switch\" is " + KindName(item) +
                                         ", not an object");
    }
    for (std::int32_t i = 1; i <= count; ++i) {
        const std::shared_ptr<Dictionary> item = list->Item(i).AsDictionary();
        // An item whose "case" is null, an object or an array never matches.
        const std::optional<std::u16string> itemCase = DefaultText(Part(*item, u"case"));
        if (itemCase && LCase(*itemCase) == caseText) {
            // The first matching item wins, and only its "return" is evaluated. The later items'
            // returns never run.
            result = Evaluate(*item, u"return");
            break;
        }
    }
    return result;
}

void cJSONScript::Set(const Dictionary& args) {
    // The name is taken raw, not evaluated; the value is evaluated and always stored as a text.
    const Value name = Part(args, u"name");
    const std::u16string text = Evaluate(args, u"value");
    variables_.SetItem(VariableKey(name), Value(text));
}

std::u16string cJSONScript::Get(const Dictionary& args) {
    // Names are looked up as texts; a name without a text (null, an object, an
    // array) names no variable.
    const std::optional<std::u16string> name = DefaultText(Part(args, u"name"));
    const Value* stored = name ? variables_.Find(TextKey(*name)) : nullptr;
    // A stored empty text counts as unset, so "default" is evaluated instead.
    if (stored && !stored->AsText().empty()) return stored->AsText();
    return Evaluate(args, u"default");
}

std::u16string cJSONScript::If(const Dictionary& args) {
    const std::u16string value1 = Evaluate(args, u"value1");
    const std::u16string value2 = Evaluate(args, u"value2");
    const Value type = Part(args, u"type");
    // A type that is not a text, or an unknown one, leaves holds false, so the "false" part runs.
    const std::u16string comparison = type.IsText() ? LCase(type.AsText()) : std::u16string();

    // Ordering compares UTF-16 code units, case significant: "10" < "9".
    bool holds = false;
    // Only "eq" ignores case; the orderings below compare as they are.
    if (comparison == u"eq")
        holds = LCase(value1) == LCase(value2);
    else if (comparison == u"gt")
        holds = value1 > value2;
    else if (comparison == u"lt")
        holds = value1 < value2;
    else if (comparison == u"gte")
        holds = value1 >= value2;
    else if (comparison == u"lte")
        holds = value1 <= value2;
    // Only the chosen branch is evaluated; the other part's commands never run.
    return Evaluate(args, holds ? u"true" : u"false");
}

void cJSONScript::TemplateMark(cStringBuilder& sb, const std::u16string& key, const Value& value) {
    // The mark is built in a builder of its own, so each piece is checked against the limit there.
    // Then the whole mark is checked again as it enters sb. Traced: key "name" with
    // {"a":1,"b":"x"} gives <%NAME(1,x)%>, and the text "abc" gives <%NAME(abc)%>.
    cStringBuilder mark;
    Put(mark, u"<%");
    Put(mark, UCase(key));
    Put(mark, u"(");
    if (value.IsText()) {
        Put(mark, value.AsText());
    } else if (value.kind() == Value::Kind::Dictionary) {
        const Dictionary& args = *value.AsDictionary();
        const std::vector<std::u16string> names = args.keys();
        for (std::size_t i = 0; i < names.size(); ++i) {
            const Value arg = Part(args, names[i]);
            const std::optional<std::u16string> text = DefaultText(arg);
            if (!text)
                Fail(kErrTypeMismatch, "argument " + Quoted(names[i]) + " of " + Quoted(key) +
                                           " is " + KindName(arg) +
                                           "; an argument must be a text, a number or a boolean");
            // Arguments are joined by commas in the order keys() gives them.
            if (i > 0) Put(mark, u",");
            Put(mark, *text);
        }
    }
    Put(mark, u")%>");
    Put(sb, mark.View());
}

}  // namespace quillon
