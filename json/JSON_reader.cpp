// The lenient JSON reader. One pass over the text with one shared position; every
// fault becomes a line of the module-wide error text and the reader returns what
// it has built so far.
#include <locale.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "json/JSON.h"
#include "platform/error.h"
#include "platform/utf8.h"

namespace quillon::JSON {
namespace {

// The leaf readers stay out of line so that the frames of the recursive
// ReadValue -> ReadObject/ReadArray chain stay small (sanitizer builds most of all).
#define QUILLON_NOINLINE __attribute__((noinline))

std::u16string g_errorText;
bool g_errorTextCut = false;

// Error lines quote the rest of the text, so a text full of faults could make the
// error text grow with the square of its length; past this many characters
// further lines are dropped.
constexpr std::size_t kErrorTextLimit = std::size_t{1} << 20;
constexpr std::size_t kQuoteLimit = std::size_t{1} << 20;
constexpr std::u16string_view kCutLine = u"(further faults not listed)\r\n";

void ResetErrorText() {
    g_errorText.clear();
    g_errorTextCut = false;
}

// True when another line may be written; writes the cut notice once otherwise.
bool RoomForLine() {
    if (g_errorText.size() < kErrorTextLimit) return true;
    if (!g_errorTextCut) {
        g_errorTextCut = true;
        g_errorText += kCutLine;
    }
    return false;
}

void AppendDecimal(std::u16string& out, std::size_t n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

bool IsNumberChar(char16_t c) {
    return (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.' || c == u'e' ||
           c == u'E';
}

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

locale_t CLocale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

// Integer: an optional sign and digits. Real: an optional sign, digits with at most
// one ".", at least one digit, and an optional exponent of "e"/"E", an optional
// sign and digits. Anything else is a type mismatch; a value out of range is an
// overflow.
Value ConvertNumber(const char16_t* p, std::size_t n) {
    bool real = false;
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] == u'.' || p[i] == u'e' || p[i] == u'E') {
            real = true;
            break;
        }
    std::size_t i = 0;
    bool negative = false;
    if (i < n && (p[i] == u'+' || p[i] == u'-')) negative = p[i++] == u'-';

    if (!real) {
        // 32 bits when the value fits, else 64 bits; only beyond that an overflow.
        if (i == n) throw Error(kErrTypeMismatch);
        constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // |INT64_MIN|
        std::uint64_t v = 0;
        bool overflow = false;
        for (std::size_t k = i; k < n; ++k) {
            if (p[k] < u'0' || p[k] > u'9') throw Error(kErrTypeMismatch);
            if (!overflow) {
                const auto digit = static_cast<std::uint64_t>(p[k] - u'0');
                if (v > (kLimit - digit) / 10)
                    overflow = true;
                else
                    v = v * 10 + digit;
            }
        }
        if (overflow || (!negative && v == kLimit)) throw Error(kErrOverflow);
        const std::int64_t value =
            negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
        if (value >= INT32_MIN && value <= INT32_MAX)
            return Value(static_cast<std::int32_t>(value));
        return Value(value);
    }

    // Check the shape, copying the characters (all ASCII) for the conversion.
    std::string text;
    text.reserve(n - i);
    std::size_t mantissaDigits = 0;
    bool dot = false;
    std::size_t k = i;
    for (; k < n && p[k] != u'e' && p[k] != u'E'; ++k) {
        if (p[k] == u'.') {
            if (dot) throw Error(kErrTypeMismatch);
            dot = true;
        } else if (p[k] >= u'0' && p[k] <= u'9') {
            ++mantissaDigits;
        } else {
            throw Error(kErrTypeMismatch);
        }
        text.push_back(static_cast<char>(p[k]));
    }
    if (mantissaDigits == 0) throw Error(kErrTypeMismatch);
    if (k < n) {
        text.push_back('e');
        ++k;
        if (k < n && (p[k] == u'+' || p[k] == u'-')) text.push_back(static_cast<char>(p[k++]));
        if (k == n) throw Error(kErrTypeMismatch);
        for (; k < n; ++k) {
            if (p[k] < u'0' || p[k] > u'9') throw Error(kErrTypeMismatch);
            text.push_back(static_cast<char>(p[k]));
        }
    }
    double d = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    if (r.ec == std::errc::result_out_of_range || r.ptr != text.data() + text.size()) {
        // Overflow, or an underflow that rounds towards zero: strtod tells which.
        char* end = nullptr;
        d = strtod_l(text.c_str(), &end, CLocale());
        if (d == HUGE_VAL) throw Error(kErrOverflow);
    } else if (r.ec != std::errc()) {
        throw Error(kErrTypeMismatch);
    }
    return Value(negative ? -d : d);
}

class Reader {
public:
    explicit Reader(std::u16string_view text) : s_(text.data()), n_(text.size()) {}

    Value ParseTop() {
        SkipIgnorable();
        if (pos_ < n_ && s_[pos_] == u'{') return Value(ReadObject());
        if (pos_ < n_ && s_[pos_] == u'[') return Value(ReadArray());
        g_errorText = u"Invalid JSON";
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
        if (!RoomForLine()) return;
        g_errorText += what;
        g_errorText += u" at position ";
        AppendDecimal(g_errorText, pos_ + 1);
        g_errorText += u" : ";
        g_errorText += tail;
        g_errorText += u"\r\n";
    }

    // "<description>: <tail>" and CR LF.
    QUILLON_NOINLINE void FailureLine(const Error& e, std::u16string_view tail) {
        if (!RoomForLine()) return;
        g_errorText += utf8::ToUtf16(e.description());
        g_errorText += u": ";
        g_errorText += tail;
        g_errorText += u"\r\n";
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
        return c == u' ' || c == u'\r' || c == u'\n' || c == u'\t' || c == u'(' || c == u')' ||
               c == u'/' || c == u'*';
    }

    void SkipIgnorable() {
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
        auto dict = std::make_shared<Dictionary>();
        SkipIgnorable();
        if (!At(u'{')) {
            PositionLine(u"Invalid Object", Rest());
            return dict;
        }
        ++pos_;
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
            std::u16string name = ReadMemberName();
            try {
                Value value = ReadValue();
                if (abort_) {
                    // Keep the containers built below; the refused level itself is empty.
                    if (!value.IsEmpty()) dict->Add(std::move(name), std::move(value));
                    break;
                }
                dict->Add(std::move(name), std::move(value));
            } catch (const Error& e) {
                FailureLine(e, name);
                break;
            }
        }
        --depth_;
        return dict;
    }

    std::shared_ptr<Collection> ReadArray() {
        auto list = std::make_shared<Collection>();
        SkipIgnorable();
        if (!At(u'[')) {
            PositionLine(u"Invalid Array", Next20());
            return list;
        }
        ++pos_;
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
                    if (!value.IsEmpty()) list->Add(std::move(value));
                    break;
                }
                if (pos_ == before) {
                    // An element that consumed nothing would be read again forever: the
                    // text ended inside the array, or a literal failed (its line is
                    // already written, and its value is kept like any other element).
                    if (pos_ >= n_)
                        PositionLine(u"Unclosed Array", Next20());
                    else
                        list->Add(std::move(value));
                    break;
                }
                list->Add(std::move(value));
            } catch (const Error& e) {
                FailureLine(e, Next20());
                break;
            }
        }
        --depth_;
        return list;
    }

    static bool IsPlainNameChar(char16_t c) {
        return c != u'"' && c != u'\'' && c != u':' && c != u'\r' && c != u'\n' && c != u'\t' &&
               c != u' ';
    }

    QUILLON_NOINLINE std::u16string ReadMemberName() {
        SkipIgnorable();
        // Fast path for the usual "name" followed by ":"; anything else takes the
        // general loop from the same place.
        if (At(u'"')) {
            std::size_t j = pos_ + 1;
            while (j < n_ && IsPlainNameChar(s_[j])) ++j;
            if (j < n_ && s_[j] == u'"') {
                std::u16string name(s_ + pos_ + 1, j - pos_ - 1);
                pos_ = j + 1;
                SkipIgnorable();
                if (!At(u':')) {
                    PositionLine(u"Invalid Key", name);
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
                            return name;
                        }
                    }
                    break;
                }
                case u':':
                    ++pos_;
                    if (!inDouble && !inSingle) return name;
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
        return name;
    }

    QUILLON_NOINLINE std::u16string ReadQuotedText() {
        SkipIgnorable();
        const char16_t quote = s_[pos_++];
        std::size_t j = pos_;
        while (j < n_ && s_[j] != quote && s_[j] != u'\\') ++j;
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
                j = pos_ + 1;
                while (j < n_ && s_[j] != quote && s_[j] != u'\\') ++j;
                out.append(s_ + pos_, j - pos_);
                pos_ = j;
                continue;
            }
            ++pos_;
            if (pos_ >= n_) break;
            char16_t e = s_[pos_];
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
                    // hexadecimal digits among them give the code.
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
                    // Not an escape: the backslash is dropped and the character is
                    // read as an ordinary one.
                    break;
            }
        }
        return out;
    }

    QUILLON_NOINLINE Value ReadNumber() {
        SkipIgnorable();
        const std::size_t start = pos_;
        while (pos_ < n_ && IsNumberChar(s_[pos_])) ++pos_;
        if (pos_ >= n_) return Value();  // the text ended: no conversion, the empty value
        return ConvertNumber(s_ + start, pos_ - start);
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
    std::size_t pos_ = 0;  // 0-based; lines show it counted from 1
    int depth_ = 0;
    bool abort_ = false;
};

}  // namespace

Value ParseJson(std::u16string_view sJSON) {
    ResetErrorText();
    try {
        return Reader(sJSON).ParseTop();
    } catch (const Error&) {
        return Value::Nothing();
    }
}

std::u16string ParseErrorText() { return g_errorText; }

void ClearParseErrorText() { ResetErrorText(); }

std::u16string ClearParseErrorTextEx() {
    ResetErrorText();
    return std::u16string();
}

}  // namespace quillon::JSON
