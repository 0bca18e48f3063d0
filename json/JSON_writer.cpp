// The JSON writer: values to JSON text, and the records document of the two exports.
// Every operation writes into one output text, appended depth first.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/JSON.h"
#include "json/RecordSource.h"
#include "platform/error.h"

namespace quillon::JSON {
namespace {

// Containers nested deeper than this (a dictionary that holds itself, say) fail with
// error 28 instead of overflowing the stack; the reader builds at most kMaxDepth.
constexpr int kMaxWriteDepth = 4096;

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

// Characters each escaper writes as themselves (all others are below 128 or escaped).
constexpr std::array<bool, 128> kJsonPlain = [] {
    std::array<bool, 128> t{};
    for (int c = 0x20; c <= 0x7E; ++c) t[c] = true;
    t['"'] = t['\\'] = t['/'] = false;
    return t;
}();

constexpr std::array<bool, 128> kExportPlain = [] {
    std::array<bool, 128> t{};
    for (int c = 0x20; c <= 0x7F; ++c) t[c] = true;
    t['"'] = t['\''] = t['\\'] = t['{'] = t['}'] = false;
    return t;
}();

void AppendUnicodeEscape(std::u16string& out, char16_t c) {
    const char16_t e[6] = {u'\\', u'u', kHexDigits[c >> 12], kHexDigits[(c >> 8) & 0xF],
                           kHexDigits[(c >> 4) & 0xF], kHexDigits[c & 0xF]};
    out.append(e, 6);
}

void AppendAscii(std::u16string& out, const char* first, const char* last) {
    char16_t wide[48];
    std::size_t n = 0;
    for (const char* p = first; p != last; ++p) wide[n++] = static_cast<unsigned char>(*p);
    out.append(wide, n);
}

void AppendJsonEscaped(std::u16string& out, std::u16string_view text) {
    const char16_t* p = text.data();
    const char16_t* const end = p + text.size();
    while (p != end) {
        const char16_t* run = p;
        while (p != end && *p < 128 && kJsonPlain[*p]) ++p;
        if (p != run) out.append(run, static_cast<std::size_t>(p - run));
        if (p == end) break;
        const char16_t c = *p++;
        switch (c) {
            case u'"': out.append(u"\\\"", 2); break;
            case u'\\': out.append(u"\\\\", 2); break;
            case u'/': out.append(u"\\/", 2); break;
            case 0x08: out.append(u"\\b", 2); break;
            case 0x0C: out.append(u"\\f", 2); break;
            case 0x0A: out.append(u"\\n", 2); break;
            case 0x0D: out.append(u"\\r", 2); break;
            case 0x09: out.append(u"\\t", 2); break;
            default: AppendUnicodeEscape(out, c); break;
        }
    }
}

void AppendExportEscaped(std::u16string& out, std::u16string_view text) {
    const char16_t* p = text.data();
    const char16_t* const end = p + text.size();
    while (p != end) {
        const char16_t* run = p;
        while (p != end && *p < 128 && kExportPlain[*p]) ++p;
        if (p != run) out.append(run, static_cast<std::size_t>(p - run));
        if (p == end) break;
        const char16_t c = *p++;
        switch (c) {
            case 0x08: out.append(u"\\b", 2); break;
            case 0x09: out.append(u"\\t", 2); break;
            case 0x0A: out.append(u"\\n", 2); break;
            case 0x0C: out.append(u"\\f", 2); break;
            case 0x0D: out.append(u"\\r", 2); break;
            case u'"': out.append(u"\\\"", 2); break;
            case u'\'': out.append(u"\\'", 2); break;
            case u'\\': out.append(u"\\\\", 2); break;
            default: AppendUnicodeEscape(out, c); break;  // braces, controls, U+0080 and above
        }
    }
}

void AppendInteger(std::u16string& out, std::int64_t n) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    AppendAscii(out, buf, r.ptr);
}

// Integral reals inside the 32-bit range are written as integers; every other real
// keeps a "." or an exponent, so that it never reads back as an overflowing integer.
// to_chars writes "." whatever the locale.
void AppendReal(std::u16string& out, double r) {
    if (!std::isfinite(r)) {
        out.append(u"null", 4);
        return;
    }
    if (std::fabs(r) < 2147483648.0 && r == std::trunc(r)) {
        AppendInteger(out, static_cast<std::int64_t>(r));  // -0.0 gives "0"
        return;
    }
    char buf[40];
    auto res = std::to_chars(buf, buf + sizeof buf, r);
    bool marked = false;
    for (const char* p = buf; p != res.ptr; ++p) marked = marked || *p == '.' || *p == 'e' || *p == 'E';
    if (!marked) res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::scientific);
    AppendAscii(out, buf, res.ptr);
}

// Automation dates run from 0100-01-01 to 9999-12-31; the serial counts days from
// 1899-12-30 and its fraction is the time of day, the same on both sides of day 0.
constexpr std::int64_t kFirstDay = -657434;
constexpr std::int64_t kLastDay = 2958465;
constexpr std::int64_t kUnixEpochDay = 25569;  // 1970-01-01

// The date's text form: "YYYY-MM-DD HH:MM:SS" to the nearest second, and only
// "YYYY-MM-DD" at midnight, as a date-only value prints. Error 6 outside the calendar.
void AppendDateText(std::u16string& out, Date date) {
    const double s = date.serial;
    if (!(s > static_cast<double>(kFirstDay - 1) && s < static_cast<double>(kLastDay + 1)))
        throw Error(kErrOverflow);
    const double whole = std::trunc(s);
    std::int64_t day = static_cast<std::int64_t>(whole);
    std::int64_t seconds = std::llround(std::fabs(s - whole) * 86400.0);
    if (seconds >= 86400) {
        seconds -= 86400;
        ++day;
    }
    if (day > kLastDay) throw Error(kErrOverflow);

    // Civil date from a count of days since 1970-01-01 (proleptic Gregorian).
    const std::int64_t z = day - kUnixEpochDay + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t dd = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t mm = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t yyyy = yoe + era * 400 + (mm <= 2 ? 1 : 0);

    char16_t t[19];
    auto two = [&t](int at, std::int64_t v) {
        t[at] = static_cast<char16_t>(u'0' + v / 10);
        t[at + 1] = static_cast<char16_t>(u'0' + v % 10);
    };
    two(0, yyyy / 100);
    two(2, yyyy % 100);
    t[4] = u'-';
    two(5, mm);
    t[7] = u'-';
    two(8, dd);
    if (seconds == 0) {
        out.append(t, 10);
        return;
    }
    t[10] = u' ';
    two(11, seconds / 3600);
    t[13] = u':';
    two(14, seconds / 60 % 60);
    t[16] = u':';
    two(17, seconds % 60);
    out.append(t, 19);
}

class Writer {
public:
    explicit Writer(std::u16string& out) : out_(out) {}

    void WriteValue(const Value& value) {
        switch (value.kind()) {
            case Value::Kind::Empty: break;
            case Value::Kind::Null: out_.append(u"null", 4); break;
            case Value::Kind::Boolean:
                if (value.AsBoolean())
                    out_.append(u"true", 4);
                else
                    out_.append(u"false", 5);
                break;
            case Value::Kind::Integer: AppendInteger(out_, value.AsInteger()); break;
            case Value::Kind::LongInteger: AppendInteger(out_, value.AsLongInteger()); break;
            case Value::Kind::Real: AppendReal(out_, value.AsReal()); break;
            case Value::Kind::Date:
                out_.push_back(u'"');
                AppendDateText(out_, value.AsDate());
                out_.push_back(u'"');
                break;
            case Value::Kind::Text:
                out_.push_back(u'"');
                AppendJsonEscaped(out_, value.AsText());
                out_.push_back(u'"');
                break;
            case Value::Kind::Dictionary:
                if (const auto& d = value.AsDictionary()) WriteDictionary(*d);
                break;
            case Value::Kind::Collection:
                if (const auto& c = value.AsCollection()) WriteCollection(*c);
                break;
            case Value::Kind::Array:
                if (const auto& a = value.AsArray()) {
                    std::vector<std::int32_t> chosen;
                    chosen.reserve(static_cast<std::size_t>(a->Dimensions()));
                    WriteArrayLevel(*a, 1, chosen);
                }
                break;
            case Value::Kind::Object: break;  // any other object, or nothing: the empty text
        }
    }

    void WriteArrayLevel(const ValueArray& array, std::int32_t d, std::vector<std::int32_t>& chosen) {
        if (d >= 1 && d <= array.Dimensions()) {
            Nesting nesting(*this);
            const ValueArray::Bounds bounds = array.Dim(d);
            out_.push_back(u'[');
            for (std::int64_t k = bounds.lower; k <= bounds.upper; ++k) {
                if (k != bounds.lower) out_.push_back(u',');
                chosen.push_back(static_cast<std::int32_t>(k));
                WriteArrayLevel(array, d + 1, chosen);
                chosen.pop_back();
            }
            out_.push_back(u']');
            return;
        }
        const std::size_t mark = out_.size();
        try {
            WriteValue(array.At(chosen));
        } catch (const Error&) {
            if (exhausted_) throw;  // running out of depth fails the whole text
            out_.resize(mark);
        }
    }

private:
    class Nesting {
    public:
        explicit Nesting(Writer& w) : w_(w) {
            if (++w_.depth_ > kMaxWriteDepth) {
                --w_.depth_;
                w_.exhausted_ = true;
                throw Error(kErrOutOfStackSpace);
            }
        }
        ~Nesting() { --w_.depth_; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

    private:
        Writer& w_;
    };

    void WriteDictionary(const Dictionary& dict) {
        Nesting nesting(*this);
        out_.push_back(u'{');
        bool first = true;
        for (const auto& [key, item] : dict) {
            if (!first) out_.push_back(u',');
            first = false;
            out_.push_back(u'"');
            out_.append(key);  // keys are written as they are
            out_.append(u"\":", 2);
            WriteValue(item);
        }
        out_.push_back(u'}');
    }

    void WriteCollection(const Collection& items) {
        Nesting nesting(*this);
        out_.push_back(u'[');
        bool first = true;
        for (const Value& item : items) {
            if (!first) out_.push_back(u',');
            first = false;
            WriteValue(item);
        }
        out_.push_back(u']');
    }

    std::u16string& out_;
    int depth_ = 0;
    bool exhausted_ = false;
};

// A field value as the records document writes it: its text form, escaped by
// EscapeExportText. Only texts can hold characters that need escaping.
void AppendFieldValue(std::u16string& out, const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Empty:
        case Value::Kind::Null: break;
        case Value::Kind::Boolean:
            if (value.AsBoolean())
                out.append(u"True", 4);
            else
                out.append(u"False", 5);
            break;
        case Value::Kind::Integer: AppendInteger(out, value.AsInteger()); break;
        case Value::Kind::LongInteger: AppendInteger(out, value.AsLongInteger()); break;
        case Value::Kind::Real: AppendReal(out, value.AsReal()); break;
        case Value::Kind::Date: AppendDateText(out, value.AsDate()); break;
        case Value::Kind::Text: AppendExportEscaped(out, value.AsText()); break;
        case Value::Kind::Dictionary:
        case Value::Kind::Collection:
        case Value::Kind::Array:
        case Value::Kind::Object: throw Error(kErrTypeMismatch);
    }
}

void OpenDocument(std::u16string& out) { out.append(u"( {\"Records\": [\r\n"); }

void SeparateRecords(std::u16string& out) { out.append(u",\r\n", 3); }

void CloseDocument(std::u16string& out, std::int64_t count) {
    out.append(u"\r\n], \"RecordCount\":\"");
    AppendInteger(out, count);
    out.append(u"\" } )", 5);
}

}  // namespace

std::u16string ToJsonText(const Value& value) {
    std::u16string out;
    out.reserve(value.kind() == Value::Kind::Dictionary || value.kind() == Value::Kind::Collection
                    ? 1024
                    : 32);
    Writer(out).WriteValue(value);
    return out;
}

std::u16string WriteArrayLevel(const ValueArray& array, std::int32_t d,
                               const std::vector<std::int32_t>& chosen) {
    std::u16string out;
    std::vector<std::int32_t> indexes(chosen);
    Writer(out).WriteArrayLevel(array, d, indexes);
    return out;
}

std::u16string EscapeJsonText(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size() + text.size() / 8 + 8);
    AppendJsonEscaped(out, text);
    return out;
}

std::u16string EscapeExportText(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size() + text.size() / 8 + 8);
    AppendExportEscaped(out, text);
    return out;
}

std::u16string ExportRecordsetJson(RecordSource& recordset) {
    try {
        if (recordset.State() == 0) return u"null";
        if (recordset.Eof() || recordset.Bof()) return u"null";
        std::u16string out;
        out.reserve(4096);
        OpenDocument(out);
        std::int64_t count = 0;
        while (!recordset.Eof() && !recordset.Bof()) {
            if (++count > 1) SeparateRecords(out);
            out.push_back(u'{');
            bool first = true;
            for (const Field& field : recordset.Fields()) {
                if (!first) out.push_back(u',');
                first = false;
                out.push_back(u'"');
                out.append(field.Name);  // names are written as they are
                out.append(u"\":\"", 3);
                AppendFieldValue(out, field.Value);
                out.push_back(u'"');
            }
            out.push_back(u'}');
            recordset.MoveNext();
        }
        CloseDocument(out, count);
        return out;
    } catch (const Error&) {
        return {};
    }
}

std::u16string ExportDelimitedJson(std::u16string_view text) {
    if (text.empty()) return u"null";
    std::u16string out;
    out.reserve(text.size() * 2 + 64);
    OpenDocument(out);
    std::int64_t count = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t bar = text.find(u'|', start);
        const std::u16string_view record =
            text.substr(start, bar == std::u16string_view::npos ? std::u16string_view::npos : bar - start);
        if (++count > 1) SeparateRecords(out);
        out.push_back(u'{');
        // An empty record has no pieces at all; any other has one more than its "~".
        std::size_t pos = 0;
        bool first = true;
        while (!record.empty()) {
            const std::size_t tilde = record.find(u'~', pos);
            if (tilde == std::u16string_view::npos) throw Error(kErrSubscriptOutOfRange);  // a name without a value
            const std::size_t next = record.find(u'~', tilde + 1);
            if (!first) out.push_back(u',');
            first = false;
            out.push_back(u'"');
            out.append(record.substr(pos, tilde - pos));  // names are written as they are
            out.append(u"\":\"", 3);
            AppendExportEscaped(out, record.substr(tilde + 1, next == std::u16string_view::npos
                                                                  ? std::u16string_view::npos
                                                                  : next - tilde - 1));
            out.push_back(u'"');
            if (next == std::u16string_view::npos) break;
            pos = next + 1;
        }
        out.push_back(u'}');
        if (bar == std::u16string_view::npos) break;
        start = bar + 1;
    }
    CloseDocument(out, count);
    return out;
}

}  // namespace quillon::JSON
