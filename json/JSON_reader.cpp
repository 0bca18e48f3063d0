// The lenient JSON reader. One pass over the text with one shared position; every
// fault becomes a line of the parsing thread's error text and the reader returns
// what it has built so far.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "json/JSON.h"
#include "json/MemberNames.h"
#include "json/NumberRead.h"
#include "json/Scan.h"
#include "platform/error.h"
#include "platform/utf8.h"

namespace quillon::JSON {
namespace {

// The leaf readers stay out of line so that the frames of the recursive
// ReadValue -> ReadObject/ReadArray chain stay small (sanitizer builds most of all).
#define QUILLON_NOINLINE __attribute__((noinline))

// The error text of the calling thread's last parse: threads parse at once (the
// lookup on the GUI thread, replies on workers), and each reads its own faults.
struct ErrorText {
    std::u16string text;
    bool cut = false;  // lines were dropped past kErrorTextLimit
};
thread_local ErrorText t_errors;

// Error lines quote the rest of the text, so a text full of faults could make the
// error text grow with the square of its length; past this many characters
// further lines are dropped.
constexpr std::size_t kErrorTextLimit = std::size_t{1} << 20;
constexpr std::size_t kQuoteLimit = std::size_t{1} << 20;
constexpr std::u16string_view kCutLine = u"(further faults not listed)\r\n";

// The most room an array or an object is given ahead for the size of the one before it.
constexpr std::size_t kMaxHint = std::size_t{1} << 16;

void ResetErrorText() {
    t_errors.text.clear();
    t_errors.cut = false;
}

// True when another line may be written; writes the cut notice once otherwise.
bool RoomForLine(ErrorText& errors) {
    if (errors.text.size() < kErrorTextLimit) return true;
    if (!errors.cut) {
        errors.cut = true;
        errors.text += kCutLine;
    }
    return false;
}

void AppendDecimal(std::u16string& out, std::size_t n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

class Reader {
public:
    Reader(std::u16string_view text, ErrorText& errors,
           const std::function<void(std::size_t)>& passed)
        : s_(text.data()),
          n_(text.size()),
          errors_(errors),
          passed_(passed),
          passedReportAt_(passed ? kPassedStep : SIZE_MAX) {}

    Value ParseTop() {
        SkipIgnorable();
        if (pos_ < n_ && s_[pos_] == u'{') return Value(ReadObject());
        if (pos_ < n_ && s_[pos_] == u'[') return Value(ReadArray());
        errors_.text = u"Invalid JSON";
        return Value::Nothing();
    }

private:
    bool At(char16_t c) const { return pos_ < n_ && s_[pos_] == c; }

    // The rest of the text as an error line quotes it: at most kQuoteLimit characters,
    // so that one fault in a huge text does not copy all of it.
    std::u16string_view Rest() const {
        return pos_ < n_ ? std::u16string_view(s_ + pos_, std::min(n_ - pos_, kQuoteLimit))
                         : std::u16string_view();
    }
    std::u16string_view Next20() const { return Rest().substr(0, 20); }

    // "<what> at position P : <tail>" and CR LF.
    QUILLON_NOINLINE void PositionLine(std::u16string_view what, std::u16string_view tail) {
        if (!RoomForLine(errors_)) return;
        std::u16string& out = errors_.text;
        out += what;
        out += u" at position ";
        AppendDecimal(out, pos_ + 1);
        out += u" : ";
        out += tail;
        out += u"\r\n";
    }

    // "<description>: <tail>" and CR LF.
    QUILLON_NOINLINE void FailureLine(const Error& e, std::u16string_view tail) {
        if (!RoomForLine(errors_)) return;
        std::u16string& out = errors_.text;
        out += utf8::ToUtf16(e.description());
        out += u": ";
        out += tail;
        out += u"\r\n";
    }

    // Refuses to open one more level past kMaxDepth: one line, then every open
    // reader returns what it has built.
    QUILLON_NOINLINE bool TooDeep() {
        if (depth_ < kMaxDepth) return false;
        PositionLine(u"Nesting deeper than 1000 levels", Next20());
        abort_ = true;
        return true;
    }

    static bool MayBeIgnorable(char16_t c) {
        constexpr std::uint64_t kIgnorable = 1ull << ' ' | 1ull << '\r' | 1ull << '\n' |
                                             1ull << '\t' | 1ull << '(' | 1ull << ')' |
                                             1ull << '/' | 1ull << '*';
        return c < 64 && (kIgnorable >> c & 1);
    }

    // Inline, since most calls find nothing to skip.
    [[gnu::always_inline]] void SkipIgnorable() {
        if (pos_ < n_ && MayBeIgnorable(s_[pos_])) {
            // The single blank after a colon or a comma, without the call.
            if (s_[pos_] == u' ' && pos_ + 1 < n_ && !MayBeIgnorable(s_[pos_ + 1])) {
                ++pos_;
                return;
            }
            SkipIgnorableRun();
        }
    }

    QUILLON_NOINLINE void SkipIgnorableRun() {
        // Blanks and line ends outside comments change no state: skip their runs at
        // once, and take the general loop only at a "/", "*" or parenthesis.
        pos_ = static_cast<std::size_t>(scan::SkipBlanks(s_ + pos_, s_ + n_) - s_);
        if (pos_ >= n_ || !MayBeIgnorable(s_[pos_])) return;
        bool opener = false, comment = false, block = false;
        for (; pos_ < n_; ++pos_) {
            switch (s_[pos_]) {
                case u'\r':
                case u'\n':
                    if (!block) opener = comment = false;
                    break;
                case u'\t':
                case u' ':
                case u'(':
                case u')':
                    break;
                case u'/':
                    if (!block) {
                        if (opener) {
                            opener = false;
                            comment = true;  // "//": a line comment
                        } else {
                            opener = true;
                            comment = block = false;
                        }
                    } else if (opener) {
                        opener = comment = block = false;  // "*/" ends the block comment
                    }
                    break;
                case u'*':
                    if (opener) {
                        opener = false;
                        comment = block = true;
                    } else {
                        opener = true;
                    }
                    break;
                default:
                    if (!comment) return;
                    break;
            }
        }
    }

    Value ReadValue() {
        if (pos_ >= passedReportAt_) [[unlikely]]
            ReportPassed();
        SkipIgnorable();
        if (pos_ >= n_) return ReadNumber();
        switch (s_[pos_]) {
            case u'{':
                return TooDeep() ? Value() : Value(ReadObject());
            case u'[':
                return TooDeep() ? Value() : Value(ReadArray());
            case u'"':
            case u'\'':
                return Value(ReadQuotedText());
            case u't':
            case u'f':
                return Value(ReadBooleanLiteral());
            case u'n':
                return ReadNullLiteral();
            default:
                return ReadNumber();
        }
    }

    std::shared_ptr<Dictionary> ReadObject() {
        SkipIgnorable();
        if (!At(u'{')) {
            PositionLine(u"Invalid Object", Rest());
            return std::make_shared<Dictionary>();
        }
        ++pos_;
        // Once the first member's name is known, room for as many members as the last
        // object that began with that name held (objects of one shape tend to repeat);
        // the dictionary is fitted to its members once it is closed.
        auto dict = std::allocate_shared<Dictionary>(detail::PoolAllocator<Dictionary>());
        dict->ShareNames(names_.Table());
        std::uint32_t* shape = nullptr;
        Dictionary::Name local;  // a name that is not shared
        // Each name is expected to be the one that followed it last time, the first
        // the one that began the last object under the same member name.
        MemberNames::Entry* const owner = owner_;
        MemberNames::Entry* before = nullptr;
        MemberNames::Entry* expected = owner->expectedNext;
        ++depth_;
        while (true) {
            SkipIgnorable();
            if (At(u'}')) {
                ++pos_;
                break;
            }
            if (At(u',')) {
                ++pos_;
                SkipIgnorable();
            }
            MemberNames::Entry* const member = ReadMemberName(local, expected);
            const Dictionary::Name& name = *member->name;
            // Only the table's names are expected: the others' texts end with their object.
            (before ? before : owner)->expectedNext = member->inTable ? member : nullptr;
            before = member;
            expected = member->expectedNext;
            owner_ = member;
            if (!shape) {
                shape = &member->lastObjectSize;
                dict->Reserve(static_cast<std::int32_t>(*shape));
            }
            try {
                Value value = ReadValue();
                if (abort_) {
                    // Keep the containers built below; the refused level itself is empty.
                    if (!value.IsEmpty()) dict->Add(name, std::move(value));
                    break;
                }
                dict->Add(name, std::move(value));
            } catch (const Error& e) {
                FailureLine(e, name.text());
                break;
            }
        }
        --depth_;
        owner_ = owner;
        if (shape)
            *shape = static_cast<std::uint32_t>(
                std::min(static_cast<std::size_t>(dict->Count()), kMaxHint));
        dict->Fit();
        return dict;
    }

    std::shared_ptr<Collection> ReadArray() {
        SkipIgnorable();
        if (!At(u'[')) {
            PositionLine(u"Invalid Array", Next20());
            return std::make_shared<Collection>();
        }
        ++pos_;
        // The elements go straight into the collection's list, with room for as many as
        // the last array closed at this level held: lists side by side (the points of
        // a line, the rows of a table) tend to be alike.
        Collection::List items;
        const int level = depth_;
        items.reserve(ArrayHint(level));
        Collection::List* const list = &items;
        ++depth_;
        while (true) {
            SkipIgnorable();
            if (At(u']')) {
                ++pos_;
                break;
            }
            if (At(u',')) {
                ++pos_;
                SkipIgnorable();
            }
            const std::size_t before = pos_;
            try {
                Value value = ReadValue();
                if (abort_) {
                    if (!value.IsEmpty()) list->push_back(std::move(value));
                    break;
                }
                if (pos_ == before) {
                    // An element that consumed nothing would be read again forever: the
                    // text ended inside the array, or a literal failed (its line is
                    // already written, and its value is kept like any other element).
                    if (pos_ >= n_)
                        PositionLine(u"Unclosed Array", Next20());
                    else
                        list->push_back(std::move(value));
                    break;
                }
                list->push_back(std::move(value));
            } catch (const Error& e) {
                FailureLine(e, Next20());
                break;
            }
        }
        --depth_;
        ArrayHint(level) = static_cast<std::uint32_t>(std::min(items.size(), kMaxHint));
        if (items.capacity() != items.size()) items.shrink_to_fit();  // a list of exactly its size
        return std::allocate_shared<Collection>(detail::PoolAllocator<Collection>(),
                                                std::move(items));
    }

    // The size of the last array closed at a level (0 = the top). Kept by value:
    // deeper levels may add entries while a level is open.
    std::uint32_t& ArrayHint(int level) {
        const auto at = static_cast<std::size_t>(level);
        if (at >= arrayHints_.size()) arrayHints_.resize(at + 1);
        return arrayHints_[at];
    }

    QUILLON_NOINLINE MemberNames::Entry* ReadMemberName(Dictionary::Name& local,
                                                        MemberNames::Entry* expected) {
        SkipIgnorable();
        // Fast path for the usual "name" followed by ":"; anything else takes the
        // general loop from the same place.
        if (At(u'"')) {
            const std::size_t j =
                static_cast<std::size_t>(scan::FindNameStop(s_ + pos_ + 1, s_ + n_) - s_);
            if (j < n_ && s_[j] == u'"') {
                const std::u16string_view text(s_ + pos_ + 1, j - pos_ - 1);
                MemberNames::Entry* const name = names_.Lookup(text, expected, local);
                pos_ = j + 1;
                SkipIgnorable();
                if (!At(u':')) {
                    PositionLine(u"Invalid Key", name->text);
                    return name;
                }
                ++pos_;
                return name;
            }
        }
        std::u16string name;
        bool inDouble = false, inSingle = false;
        while (pos_ < n_) {
            char16_t c = s_[pos_];
            switch (c) {
                case u'"':
                case u'\'': {
                    ++pos_;
                    bool& flag = c == u'"' ? inDouble : inSingle;
                    flag = !flag;
                    if (!flag) {
                        SkipIgnorable();
                        if (!At(u':')) {
                            PositionLine(u"Invalid Key", name);
                            return names_.EntryOf(name, local);
                        }
                    }
                    break;
                }
                case u':':
                    ++pos_;
                    if (!inDouble && !inSingle) return names_.EntryOf(name, local);
                    name.push_back(c);
                    break;
                case u'\\':
                    // Quoted pieces decode escapes as texts do; elsewhere the
                    // backslash is an ordinary character.
                    ++pos_;
                    if (inDouble || inSingle)
                        ReadEscape(name);
                    else
                        name.push_back(c);
                    break;
                case u'\r':
                case u'\n':
                case u'\t':
                case u' ':
                    ++pos_;
                    break;
                default:
                    name.push_back(c);
                    ++pos_;
                    break;
            }
        }
        return names_.EntryOf(name, local);
    }

    // The position of the first quote of the given kind or backslash from `from` on.
    std::size_t FindQuoteOrBackslash(char16_t quote, std::size_t from) const {
        const char16_t* p = quote == u'"' ? scan::FindAny<u'"', u'\\'>(s_ + from, s_ + n_)
                                          : scan::FindAny<u'\'', u'\\'>(s_ + from, s_ + n_);
        return static_cast<std::size_t>(p - s_);
    }

    // The escape whose backslash is just behind the position, appended to out, in
    // texts and in the quoted pieces of member names alike. A character that starts
    // no escape (or the end of the text) appends nothing and is not consumed: the
    // backslash is dropped and the character is read as an ordinary one.
    void ReadEscape(std::u16string& out) {
        if (pos_ >= n_) return;
        const char16_t e = s_[pos_];
        switch (e) {
            case u'"':
            case u'\\':
            case u'/':
            case u'\'':
                out.push_back(e);
                ++pos_;
                break;
            case u'b':
                out.push_back(u'\b');
                ++pos_;
                break;
            case u'f':
                out.push_back(u'\f');
                ++pos_;
                break;
            case u'n':
                out.push_back(u'\n');
                ++pos_;
                break;
            case u'r':
                out.push_back(u'\r');
                ++pos_;
                break;
            case u't':
                out.push_back(u'\t');
                ++pos_;
                break;
            case u'u': {
                ++pos_;
                // The four characters are consumed whatever they hold; the leading
                // hexadecimal digits among them give the code. A surrogate is kept as
                // the code unit it names, so a pair of escapes makes one character.
                unsigned code = 0;
                for (std::size_t k = 0; k < 4 && pos_ + k < n_; ++k) {
                    int h = HexDigit(s_[pos_ + k]);
                    if (h < 0) break;
                    code = code * 16 + static_cast<unsigned>(h);
                }
                out.push_back(static_cast<char16_t>(code));
                pos_ += 4;
                break;
            }
            default:
                break;
        }
    }

    QUILLON_NOINLINE std::u16string ReadQuotedText() {
        SkipIgnorable();
        const char16_t quote = s_[pos_++];
        std::size_t j = FindQuoteOrBackslash(quote, pos_);
        std::u16string out(s_ + pos_, j - pos_);
        pos_ = j;
        while (pos_ < n_) {
            char16_t c = s_[pos_];
            if (c == quote) {
                ++pos_;
                return out;
            }
            if (c != u'\\') {
                // Copy the run up to the next quote or backslash in one piece.
                j = FindQuoteOrBackslash(quote, pos_ + 1);
                out.append(s_ + pos_, j - pos_);
                pos_ = j;
                continue;
            }
            ++pos_;
            ReadEscape(out);
        }
        return out;
    }

    QUILLON_NOINLINE Value ReadNumber() {
        SkipIgnorable();
        PlainNumber quick;
        if (ReadPlainNumber(s_, n_, pos_, quick)) {
            if (quick.real) return Value(quick.realValue);
            if (quick.integer >= INT32_MIN && quick.integer <= INT32_MAX)
                return Value(static_cast<std::int32_t>(quick.integer));
            return Value(quick.integer);
        }
        const std::size_t start = pos_;
        while (pos_ < n_ && IsNumberChar(s_[pos_])) ++pos_;
        if (pos_ >= n_) return Value();  // the text ended: no conversion, the empty value
        return ConvertOtherNumber(s_ + start, pos_ - start);
    }

    // The general conversion, called through a function marked cold so that the
    // quick path above keeps its registers (the conversion itself is not optimised
    // for size, as a cold function would be).
    [[gnu::cold]] QUILLON_NOINLINE static Value ConvertOtherNumber(const char16_t* p,
                                                                   std::size_t n) {
        return ConvertNumber(p, n);
    }

    bool Matches(std::u16string_view word) const {
        return pos_ < n_ && n_ - pos_ >= word.size() &&
               std::u16string_view(s_ + pos_, word.size()) == word;
    }

    QUILLON_NOINLINE bool ReadBooleanLiteral() {
        SkipIgnorable();
        if (Matches(u"true")) {
            pos_ += 4;
            return true;
        }
        if (Matches(u"false")) {
            pos_ += 5;
            return false;
        }
        PositionLine(u"Invalid Boolean", Rest());
        return false;
    }

    QUILLON_NOINLINE Value ReadNullLiteral() {
        SkipIgnorable();
        if (Matches(u"null")) {
            pos_ += 4;
            return Value::Null();
        }
        PositionLine(u"Invalid null value", Rest());
        return Value();
    }

    const char16_t* s_;
    std::size_t n_;
    ErrorText& errors_;    // the parsing thread's
    std::size_t pos_ = 0;  // 0-based; lines show it counted from 1
    int depth_ = 0;
    bool abort_ = false;
    MemberNames names_;                              // the document's names
    MemberNames::Entry* owner_ = names_.TopLevel();  // the entry of the member being read
    std::vector<std::uint32_t> arrayHints_;          // by level: the size of the last array closed

    // Nothing before the position is read again once a value begins there: the
    // caller is told so every kPassedStep units, and may give that text's memory back.
    static constexpr std::size_t kPassedStep = std::size_t{1} << 20;
    QUILLON_NOINLINE void ReportPassed() {
        passed_(std::min(pos_, n_));  // a cut-off \u escape may leave the position past the end
        passedReportAt_ = pos_ + kPassedStep;
    }
    const std::function<void(std::size_t)>& passed_;
    std::size_t passedReportAt_;
};

}  // namespace

Value ParseJson(std::u16string_view sJSON) { return ParseJson(sJSON, nullptr); }

Value ParseJson(std::u16string_view sJSON, const std::function<void(std::size_t)>& passed) {
    ResetErrorText();
    try {
        return Reader(sJSON, t_errors, passed).ParseTop();
    } catch (const Error&) {
        return Value::Nothing();
    }
}

std::u16string ParseErrorText() { return t_errors.text; }

void ClearParseErrorText() { ResetErrorText(); }

std::u16string ClearParseErrorTextEx() {
    ResetErrorText();
    return std::u16string();
}

}  // namespace quillon::JSON
