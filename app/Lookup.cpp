#include "app/Lookup.h"

#include <langinfo.h>
#include <locale.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <string>
#include <utility>

#include "json/JSON.h"
#include "json/Value.h"
#include "platform/error.h"
#include "platform/utf8.h"

namespace quillon::frm115u {
namespace {

constexpr int kErrInvalidUseOfNull = 94;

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

// Every non-overlapping occurrence, left to right, in one pass: text that the removal
// joins into a new occurrence stays.
std::u16string RemoveAll(std::u16string_view text, std::u16string_view what) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(what, from)) != std::u16string_view::npos;
         from = at + what.size())
        out.append(text.substr(from, at - from));
    out.append(text.substr(from));
    return out;
}

std::u16string Ascii(std::string_view bytes) { return std::u16string(bytes.begin(), bytes.end()); }

// Up to 15 significant digits, trailing zeros dropped, "." as the decimal point;
// the exponent form ("1.5E+20", "2E-05") outside 1E-5 <= |x| < 1E15.
std::u16string RealText(double x) {
    if (x == 0) return u"0";
    if (std::isnan(x)) return u"NaN";
    if (std::isinf(x)) return x < 0 ? u"-Inf" : u"Inf";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14e", x);  // d.dddddddddddddde±XX
    std::string s = buf;
    const std::size_t e = s.find('e');
    const int exponent = std::atoi(s.c_str() + e + 1);
    std::string digits;
    for (char c : s.substr(0, e))
        if (c >= '0' && c <= '9') digits += c;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string out = x < 0 ? "-" : "";
    if (exponent >= 15 || exponent < -5) {
        out += digits[0];
        if (digits.size() > 1) out += "." + digits.substr(1);
        std::snprintf(buf, sizeof buf, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += buf;
    } else if (exponent < 0) {
        out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else {
        const auto whole = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= whole) {
            out += digits + std::string(whole - digits.size(), '0');
        } else {
            out += digits.substr(0, whole) + "." + digits.substr(whole);
        }
    }
    return Ascii(out);
}

// A reply value as the text a box or a message takes, by the default text conversion:
// empty gives "", a boolean "True" or "False", a number its decimal text, a text
// itself. Null ("invalid use of Null") and objects, lists and dates (no text of
// their own) fail.
std::u16string BoxText(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Empty:
            return {};
        case Value::Kind::Null:
            throw Error(kErrInvalidUseOfNull, "Invalid use of Null");
        case Value::Kind::Boolean:
            return v.AsBoolean() ? u"True" : u"False";
        case Value::Kind::Integer:
            return Ascii(std::to_string(v.AsInteger()));
        case Value::Kind::LongInteger:
            return Ascii(std::to_string(v.AsLongInteger()));
        case Value::Kind::Real:
            return RealText(v.AsReal());
        case Value::Kind::Text:
            return v.AsText();
        default:
            throw Error(kErrTypeMismatch);
    }
}

// Whether State compares equal to false: empty, false and zero do; null compares
// as unknown, which is not equal; "true"/"false" (any case) and numbers in a text
// are read as such; other texts and objects cannot be compared and fail.
bool EqualsFalse(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Empty:
            return true;
        case Value::Kind::Null:
            return false;
        case Value::Kind::Boolean:
            return !v.AsBoolean();
        case Value::Kind::Integer:
            return v.AsInteger() == 0;
        case Value::Kind::LongInteger:
            return v.AsLongInteger() == 0;
        case Value::Kind::Real:
            return v.AsReal() == 0;
        case Value::Kind::Text: {
            std::string ascii;
            for (char16_t c : TrimSpaces(v.AsText())) {
                if (c > 0x7F) throw Error(kErrTypeMismatch);
                ascii += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            }
            if (ascii == "true") return false;
            if (ascii == "false") return true;
            char* end = nullptr;
            const double n = std::strtod(ascii.c_str(), &end);
            if (ascii.empty() || end != ascii.c_str() + ascii.size()) throw Error(kErrTypeMismatch);
            return n == 0;
        }
        default:
            throw Error(kErrTypeMismatch);
    }
}

// A member of an object; a key the object lacks gives the empty value. A list, a
// scalar or the empty value has no members.
Value Member(const Value& v, std::u16string_view key) {
    if (v.kind() == Value::Kind::Dictionary && v.AsDictionary()) {
        const Value* found = v.AsDictionary()->Find(key);
        return found ? *found : Value();
    }
    if (v.kind() == Value::Kind::Collection) throw Error(kErrInvalidCall);
    throw Error(kErrObjectRequired);
}

// Element n (from 1) of a list; anything else, or an n past the end, fails.
Value Element(const Value& v, std::int32_t n) {
    if (v.kind() != Value::Kind::Collection || !v.AsCollection()) throw Error(kErrObjectRequired);
    return v.AsCollection()->Item(n);
}

Value LinkOf(const Value& reply, std::int32_t element) {
    return Member(Element(Member(reply, u"DownloadUrl"), element), u"Url");
}

// Frees a locale object on the way out.
struct LocaleOwner {
    locale_t loc;
    explicit LocaleOwner(locale_t l) : loc(l) {}
    ~LocaleOwner() {
        if (loc) freelocale(loc);
    }
    LocaleOwner(const LocaleOwner&) = delete;
    LocaleOwner& operator=(const LocaleOwner&) = delete;
};

// Bytes that strftime wrote for LC_TIME, read in that locale's character set.
std::u16string TimeBytesToText(std::string_view bytes) {
    bool ascii = true;
    for (char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return Ascii(bytes);

    const char* name = setlocale(LC_TIME, nullptr);
    LocaleOwner time(name ? newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0)) : nullptr);
    if (!time.loc) return utf8::ToUtf16(bytes);
    const std::string codeset = nl_langinfo_l(CODESET, time.loc);
    if (codeset == "UTF-8") return utf8::ToUtf16(bytes);

    const std::string z(bytes);
    const locale_t previous = uselocale(time.loc);
    std::mbstate_t state{};
    const char* src = z.c_str();
    std::wstring wide(z.size() + 1, L'\0');
    const std::size_t n = std::mbsrtowcs(wide.data(), &src, wide.size(), &state);
    uselocale(previous);
    if (n == static_cast<std::size_t>(-1)) return utf8::ToUtf16(bytes);
    wide.resize(n);

    std::u16string out;
    for (wchar_t wc : wide) {
        auto c = static_cast<std::uint32_t>(wc);
        if (c >= 0x10000 && c <= 0x10FFFF) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c <= 0xFFFF ? c : 0xFFFD);
        }
    }
    return out;
}

}  // namespace

std::u16string_view TrimSpaces(std::u16string_view text) {
    const std::size_t first = text.find_first_not_of(u' ');
    if (first == std::u16string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(u' ') - first + 1);
}

std::u16string NormaliseCode(std::u16string_view input) {
    const std::u16string withoutMain(TrimSpaces(RemoveAll(input, kMainPrefix)));
    return std::u16string(TrimSpaces(RemoveAll(withoutMain, kAltPrefix)));
}

LookupOutcome RunLookup(LookupView& view) {
    std::u16string code;
    Try([&] { code = NormaliseCode(view.CodeText()); });
    if (code.empty()) {
        Try([&] { view.SetCodeText(u""); });
        Try([&] { view.dispLST(u"请输入有效提取码或者115网盘链接..."); });
        return LookupOutcome::EmptyInput;
    }

    Try([&] { view.dispLST(u"尝试提取码：" + code); });
    Try([&] { view.SetFetchEnabled(false); });
    Try([&] { view.dispLST(u"开始解析..."); });
    Try([&] { view.SetReplyText(view.Fetch(code)); });
    Try([&] { view.SetFetchEnabled(true); });

    std::u16string replyText;
    Try([&] { replyText = view.ReplyText(); });
    // The error text is shared by every parse in the program: start from nothing.
    JSON::ClearParseErrorText();
    const Value reply = JSON::ParseJson(replyText);
    const std::u16string errors = JSON::ParseErrorText();

    LookupOutcome outcome;
    if (reply.IsNothing()) {
        outcome = LookupOutcome::NoReply;
    } else if (!errors.empty()) {
        Try([&] { view.MsgBox(errors, u"解析出错"); });
        Try([&] { view.dispLST(u"解析JSON数据出错..."); });
        outcome = LookupOutcome::ParseErrors;
    } else {
        bool refused = true;  // a State that cannot be read counts as a refusal
        Try([&] { refused = EqualsFalse(Member(reply, u"State")); });
        if (refused) {
            Try([&] { view.MsgBox(u"出错信息：" + BoxText(Member(reply, u"Message")), u"错误"); });
            Try([&] { view.dispLST(u"解析地址失败，可能是由于提取码错误或者未接入互联网..."); });
            return LookupOutcome::Refused;
        }

        // Every box is written: a value that is missing, null, or cannot be read
        // empties its box, so that no box shows an earlier file's value as this one's.
        const auto fill = [&](int box, auto read) {
            std::u16string text;
            Try([&] { text = BoxText(read()); });
            Try([&] { view.SetResultText(box, text); });
        };
        const auto logBox = [&](std::u16string_view label, int box, bool noneWhenEmpty) {
            Try([&] {
                std::u16string text = view.ResultText(box);
                if (noneWhenEmpty && text.empty()) text = u"无";
                view.dispLST(std::u16string(label) + text);
            });
        };
        fill(0, [&] { return Member(reply, u"FileName"); });
        logBox(u"取得文件名：", 0, false);
        fill(1, [&] { return Member(reply, u"Sha1"); });
        logBox(u"取得SHA-1值：", 1, false);
        fill(2, [&] { return LinkOf(reply, 1); });
        logBox(u"取得电信链接：", 2, true);
        fill(3, [&] { return LinkOf(reply, 2); });
        logBox(u"取得网通链接：", 3, true);
        fill(4, [&] { return LinkOf(reply, 3); });
        logBox(u"取得备份链接：", 4, true);
        outcome = LookupOutcome::Filled;
    }

    Try([&] { view.SetFetchEnabled(true); });
    Try([&] { view.UpdateListExtent(); });
    return outcome;
}

std::u16string TimeOfDayText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) return {};
    char buf[256];
    const std::size_t n = std::strftime(buf, sizeof buf, "%X", &local);
    return TimeBytesToText(std::string_view(buf, n));
}

std::u16string LogLine(std::u16string_view strD) {
    return TimeOfDayText() + u"  " + std::u16string(strD);
}

}  // namespace quillon::frm115u
