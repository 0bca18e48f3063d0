#include "lookup/Lookup.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "json/JSON.h"
#include "json/Value.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/utf8.h"

namespace quillon::lookup {
namespace {

constexpr int kErrInvalidUseOfNull = 94;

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

// A character that can stand before a host name within an address: a form without a
// scheme that follows one is the tail of another address ("http://U.115.com/file/").
bool InAddress(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'.' || c == u'-' || c == u'/' || c == u':' || c == u'@';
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

// The text of what read() gives; the empty text when it or the conversion fails.
template <typename Read>
std::u16string TextOr(Read&& read) {
    try {
        return BoxText(read());
    } catch (const Error&) {
        return {};
    }
}

Failure Failed(FailureKind kind, std::string message) {
    Failure f;
    f.kind = kind;
    f.message = std::move(message);
    return f;
}

}  // namespace

std::u16string_view TrimSpaces(std::u16string_view text) {
    const std::size_t first = text.find_first_not_of(u' ');
    if (first == std::u16string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(u' ') - first + 1);
}

std::u16string NormaliseCode(std::u16string_view input) {
    // The other forms go first, in one pass that leaves the two plain-HTTP ones whole
    // for the passes after it (whose joined occurrences stay, as they always have).
    std::u16string rest;
    rest.reserve(input.size());
    for (std::size_t at = 0; at < input.size();) {
        const std::u16string_view here = input.substr(at);
        std::size_t skip = 0;
        for (std::u16string_view kept : {kMainPrefix, kAltPrefix})
            if (here.starts_with(kept)) skip = kept.size();
        if (skip > 0) {
            rest.append(here.substr(0, skip));
            at += skip;
            continue;
        }
        for (std::u16string_view other : kOtherPrefixes)
            if (here.starts_with(other) &&
                (other.starts_with(u"https://") || at == 0 || !InAddress(input[at - 1]))) {
                skip = other.size();
                break;
            }
        if (skip == 0) rest += input[at++];
        at += skip;
    }
    const std::u16string withoutMain(TrimSpaces(RemoveAll(rest, kMainPrefix)));
    return std::u16string(TrimSpaces(RemoveAll(withoutMain, kAltPrefix)));
}

Reply ReadReply(std::u16string_view replyText) {
    Reply out;
    const Value reply = JSON::ParseJson(replyText);
    if (reply.IsNothing()) return out;
    out.errors = JSON::ParseErrorText();
    if (!out.errors.empty()) {
        out.outcome = Outcome::ParseErrors;
        return out;
    }
    bool refused = true;  // a State that cannot be read counts as a refusal
    try {
        refused = EqualsFalse(Member(reply, u"State"));
    } catch (const Error&) {
    }
    if (refused) {
        out.outcome = Outcome::Refused;
        try {
            out.message = BoxText(Member(reply, u"Message"));
        } catch (const Error&) {
        }
        return out;
    }
    out.outcome = Outcome::Filled;
    out.fileName = TextOr([&] { return Member(reply, u"FileName"); });
    out.sha1 = TextOr([&] { return Member(reply, u"Sha1"); });
    for (int site = 0; site < kSites; ++site)
        out.links[site] = TextOr([&] { return LinkOf(reply, site + 1); });
    return out;
}

quillon::Failure::Kind KindOf(FailureKind kind) {
    switch (kind) {
        case FailureKind::NoCode:
        case FailureKind::BadCode:
            return quillon::Failure::Invalid;
        case FailureKind::Refused:
            return quillon::Failure::Rpc;
        default:
            return quillon::Failure::Transport;
    }
}

Failure FailureOf(const mGetJson::FetchResult& fetched, const Reply& reply) {
    Failure f;
    switch (reply.outcome) {
        case Outcome::NoReply:
            if (fetched.failure == mGetJson::FetchFailure::None) {
                f.kind = FailureKind::NotJson;
                f.message = "the reply is not JSON";
            } else {
                f.kind = FailureKind::NoReply;
                f.fetch = fetched.failure;
                f.message = "no reply: " + fetched.reason;
            }
            break;
        case Outcome::ParseErrors:
            f.kind = FailureKind::ParseErrors;
            f.parseErrors = reply.errors;
            f.message = "the reply is not valid JSON: " + utf8::FromUtf16(reply.errors);
            break;
        case Outcome::Refused:
            f.kind = FailureKind::Refused;
            f.serviceMessage = reply.message;
            f.message =
                "the service refused the code: " + utf8::FromUtf16(reply.message.value_or(u""));
            break;
        case Outcome::Filled:
            break;
    }
    return f;
}

LookedUp LookUp(std::u16string_view input, const mGetJson::Settings& request) {
    const std::u16string code = NormaliseCode(input);
    if (code.empty()) return Failed(FailureKind::NoCode, "no pickup code in the input");
    // The request would carry "?" in place of such a character: refused here.
    if (const auto at = codepage::FirstUnrepresentable(code)) {
        char named[16];
        std::snprintf(named, sizeof named, "U+%04X", static_cast<unsigned>(code[*at]));
        return Failed(FailureKind::BadCode, std::string("the pickup code holds ") + named +
                                                ", which the ANSI code page " +
                                                codepage::AnsiCodePage() + " cannot hold");
    }

    const mGetJson::FetchResult fetched = mGetJson::FetchPickCodeReplyOnOwnSession(code, request);
    Reply reply = ReadReply(fetched.text);
    if (Failure failure = FailureOf(fetched, reply); failure.kind != FailureKind::None)
        return failure;
    Found found{std::u16string(input), code, std::move(reply.fileName), std::move(reply.sha1), {}};
    for (int site = 0; site < kSites; ++site) found.links[site] = std::move(reply.links[site]);
    return found;
}

}  // namespace quillon::lookup
