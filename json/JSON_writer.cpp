// The JSON writer: values to JSON text, and the records document of the two exports.
// Every operation writes into one output text, reserved once and appended depth first.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/JSON.h"
#include "json/RecordSource.h"
#include "platform/error.h"

namespace quillon::JSON {
namespace {

// Containers nested deeper than this (a dictionary that holds itself, say) fail with
// error 28 instead of overflowing the stack. Twice what the reader builds, and still
// within a 1 MiB stack in sanitizer builds.
constexpr int kMaxWriteDepth = 2 * kMaxDepth;

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

// The characters below U+0080 that EscapeJsonText writes as themselves.
constexpr std::array<bool, 128> kJsonPlain = [] {
    std::array<bool, 128> t{};
    for (int c = 0x20; c <= 0x7E; ++c) t[c] = true;
    t['"'] = t['\\'] = t['/'] = false;
    return t;
}();

// Code units EscapeJsonText adds beyond the character itself, below U+0080 (above: 5).
constexpr std::array<std::uint8_t, 128> kJsonExtra = [] {
    std::array<std::uint8_t, 128> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 5;
    t[0x7F] = 5;
    for (int c : {'"', '\\', '/', '\b', '\f', '\n', '\r', '\t'}) t[c] = 1;
    return t;
}();

// The characters below U+0080 that EscapeExportText writes as themselves.
constexpr std::array<bool, 128> kExportPlain = [] {
    std::array<bool, 128> t{};
    for (int c = 0x20; c <= 0x7F; ++c) t[c] = true;
    t['"'] = t['\''] = t['\\'] = t['{'] = t['}'] = false;
    return t;
}();

// The text being written and its length: pieces go straight into room made ahead,
// so that short pieces (a number, an escape) cost no call of their own.
class Output {
public:
    explicit Output(std::size_t reserve) { text_.resize(std::max<std::size_t>(reserve, 16)); }

    // At least n writable code units at the end of the text.
    char16_t* Room(std::size_t n) {
        if (text_.size() - used_ < n) Grow(n);
        return text_.data() + used_;
    }
    void Commit(std::size_t n) { used_ += n; }

    void Put(char16_t c) {
        *Room(1) = c;
        ++used_;
    }
    void Put(const char16_t* s, std::size_t n) {
        std::copy_n(s, n, Room(n));
        used_ += n;
    }
    template <std::size_t N>
    void Put(const char16_t (&literal)[N]) {
        Put(literal, N - 1);
    }
    void Put(std::u16string_view s) { Put(s.data(), s.size()); }

    std::size_t Length() const { return used_; }
    void Truncate(std::size_t length) { used_ = length; }

    std::u16string Take() {
        text_.resize(used_);
        return std::move(text_);
    }

private:
    [[gnu::noinline]] void Grow(std::size_t n) {
        text_.resize(std::max(text_.size() * 2, used_ + n));
    }

    std::u16string text_;  // used_ units of text, then room
    std::size_t used_ = 0;
};

void AppendUnicodeEscape(Output& out, char16_t c) {
    char16_t* p = out.Room(6);
    p[0] = u'\\';
    p[1] = u'u';
    p[2] = kHexDigits[c >> 12];
    p[3] = kHexDigits[(c >> 8) & 0xF];
    p[4] = kHexDigits[(c >> 4) & 0xF];
    p[5] = kHexDigits[c & 0xF];
    out.Commit(6);
}

void AppendAscii(Output& out, const char* first, const char* last) {
    const std::size_t n = static_cast<std::size_t>(last - first);
    char16_t* p = out.Room(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(first[i]);
    out.Commit(n);
}

// The escape of one character that JSON text cannot hold as it is: \" and \\, the
// short forms of five controls, else \u and four upper-case hexadecimal digits.
void AppendEscape(Output& out, char16_t c) {
    switch (c) {
        case u'"':
            out.Put(u"\\\"");
            break;
        case u'\\':
            out.Put(u"\\\\");
            break;
        case 0x08:
            out.Put(u"\\b");
            break;
        case 0x0C:
            out.Put(u"\\f");
            break;
        case 0x0A:
            out.Put(u"\\n");
            break;
        case 0x0D:
            out.Put(u"\\r");
            break;
        case 0x09:
            out.Put(u"\\t");
            break;
        default:
            AppendUnicodeEscape(out, c);
            break;
    }
}

void AppendJsonEscaped(Output& out, std::u16string_view text) {
    const char16_t* p = text.data();
    const char16_t* const end = p + text.size();
    while (p != end) {
        const char16_t* run = p;
        while (p != end && *p < 128 && kJsonPlain[*p]) ++p;
        if (p != run) out.Put(run, static_cast<std::size_t>(p - run));
        if (p == end) break;
        const char16_t c = *p++;
        if (c == u'/')
            out.Put(u"\\/");
        else
            AppendEscape(out, c);
    }
}

std::size_t JsonEscapedLength(std::u16string_view text) {
    std::size_t n = text.size();
    for (char16_t c : text) n += c < 128 ? kJsonExtra[c] : 5;
    return n;
}

// Member names and field names: only what JSON requires is escaped (the quote, the
// backslash and the controls below U+0020); everything else, non-ASCII included,
// stays as it is, so that names of letters and digits in any script read back.
void AppendNameEscaped(Output& out, std::u16string_view name) {
    const char16_t* p = name.data();
    const char16_t* const end = p + name.size();
    while (p != end) {
        const char16_t* run = p;
        while (p != end && *p >= 0x20 && *p != u'"' && *p != u'\\') ++p;
        if (p != run) out.Put(run, static_cast<std::size_t>(p - run));
        if (p == end) break;
        AppendEscape(out, *p++);
    }
}

std::size_t NameEscapedLength(std::u16string_view name) {
    std::size_t n = name.size();
    for (char16_t c : name) n += c < 128 ? kJsonExtra[c] : 0;
    return n;
}

void AppendExportEscaped(Output& out, std::u16string_view text) {
    const char16_t* p = text.data();
    const char16_t* const end = p + text.size();
    while (p != end) {
        const char16_t* run = p;
        while (p != end && *p < 128 && kExportPlain[*p]) ++p;
        if (p != run) out.Put(run, static_cast<std::size_t>(p - run));
        if (p == end) break;
        const char16_t c = *p++;
        switch (c) {
            case 0x08:
                out.Put(u"\\b");
                break;
            case 0x09:
                out.Put(u"\\t");
                break;
            case 0x0A:
                out.Put(u"\\n");
                break;
            case 0x0C:
                out.Put(u"\\f");
                break;
            case 0x0D:
                out.Put(u"\\r");
                break;
            case u'"':
                out.Put(u"\\\"");
                break;
            case u'\'':
                out.Put(u"\\'");
                break;
            case u'\\':
                out.Put(u"\\\\");
                break;
            default:
                AppendUnicodeEscape(out, c);
                break;  // braces, controls, U+0080 and above
        }
    }
}

[[gnu::noinline]] void AppendInteger(Output& out, std::int64_t n) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    AppendAscii(out, buf, r.ptr);
}

// Integral reals inside the 32-bit range are written as integers; every other real
// keeps a "." or an exponent, so that it never reads back as an overflowing integer.
// to_chars writes "." whatever the locale.
[[gnu::noinline]] void AppendReal(Output& out, double r) {
    if (!std::isfinite(r)) {
        out.Put(u"null");
        return;
    }
    char buf[32];
    std::to_chars_result res;
    if (r != std::trunc(r)) {
        res = std::to_chars(buf, buf + sizeof buf, r);  // a fraction always shows "." or "e-"
    } else if (std::fabs(r) < 2147483648.0) {
        AppendInteger(out, static_cast<std::int64_t>(r));  // -0.0 gives "0"
        return;
    } else {
        // The shortest form of a large integral real may be bare digits.
        res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::scientific);
    }
    AppendAscii(out, buf, res.ptr);
}

// Automation dates run from 0100-01-01 to 9999-12-31; the serial counts days from
// 1899-12-30 and its fraction is the time of day, the same on both sides of day 0.
constexpr std::int64_t kFirstDay = -657434;
constexpr std::int64_t kLastDay = 2958465;
constexpr std::int64_t kUnixEpochDay = 25569;  // 1970-01-01

// The date's text form: "YYYY-MM-DD HH:MM:SS" to the nearest second, and only
// "YYYY-MM-DD" at midnight, as a date-only value prints. Error 6 outside the calendar.
[[gnu::noinline]] void AppendDateText(Output& out, Date date) {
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
        out.Put(t, 10);
        return;
    }
    t[10] = u' ';
    two(11, seconds / 3600);
    t[13] = u':';
    two(14, seconds / 60 % 60);
    t[16] = u':';
    two(17, seconds % 60);
    out.Put(t, 19);
}

// The entries of a collection as a plain array. The recursive steps loop with
// pointers and indexes, and get the pointer out of line: iterator objects would
// widen every level's frame in sanitizer builds.
static_assert(std::contiguous_iterator<decltype(std::declval<const Collection&>().begin())>);
[[gnu::noinline]] const Value* Items(const Collection& c) { return std::to_address(c.begin()); }

// An upper bound of the length of a value's JSON text, close enough to reserve the
// output once: growing a large text step by step costs more than writing it.
class Measurer {
public:
    std::size_t Measure(const Value& value) {
        switch (value.kind()) {
            case Value::Kind::Empty:
            case Value::Kind::Object:
                return 0;
            case Value::Kind::Null:
            case Value::Kind::Boolean:
                return 5;
            case Value::Kind::Integer:
                return 11;
            case Value::Kind::LongInteger:
                return 20;
            case Value::Kind::Real:
                return 24;  // "-2.2250738585072014e-308"
            case Value::Kind::Date:
                return 21;
            case Value::Kind::Text:
                return 2 + JsonEscapedLength(value.AsText());
            case Value::Kind::Dictionary: {
                const auto& d = value.AsDictionary();
                if (!d || !Enter()) return 0;
                std::size_t n = 1 + static_cast<std::size_t>(d->Count());
                for (std::int32_t i = 0; i < d->Count(); ++i)
                    n += NameEscapedLength(d->KeyAt(i)) + 3 + MeasureMember(d->ValueAt(i));
                --depth_;
                return n;
            }
            case Value::Kind::Collection: {
                const auto& c = value.AsCollection();
                if (!c || !Enter()) return 0;
                std::size_t n = 1 + static_cast<std::size_t>(c->Count());
                for (const Value *item = Items(*c), *end = item + c->Count(); item != end; ++item)
                    n += MeasureMember(*item);
                --depth_;
                return n;
            }
            case Value::Kind::Array: {
                const auto& a = value.AsArray();
                return a ? MeasureArray(*a) : 0;
            }
        }
        return 0;
    }

private:
    // A member or an element without text of its own is written as null.
    std::size_t MeasureMember(const Value& value) {
        return std::max<std::size_t>(Measure(value), 4);
    }

    // Past the writer's depth limit the writer fails; the bound need not go on.
    bool Enter() {
        if (depth_ == kMaxWriteDepth) return false;
        ++depth_;
        return true;
    }

    // Out of line, keeping the frame of each level small.
    [[gnu::noinline]] std::size_t MeasureArray(const ValueArray& array) {
        if (array.Dimensions() == 0) return 0;  // no element at all
        std::vector<std::int32_t> chosen;
        return MeasureLevel(array, 1, chosen);
    }

    std::size_t MeasureLevel(const ValueArray& array, std::int32_t d,
                             std::vector<std::int32_t>& chosen) {
        if (d > array.Dimensions()) return MeasureMember(array.At(chosen));
        if (!Enter()) return 0;
        const ValueArray::Bounds bounds = array.Dim(d);
        std::size_t n = 2;
        for (std::int64_t k = bounds.lower; k <= bounds.upper; ++k) {
            chosen.push_back(static_cast<std::int32_t>(k));
            n += 1 + MeasureLevel(array, d + 1, chosen);
            chosen.pop_back();
        }
        --depth_;
        return n;
    }

    int depth_ = 0;
};

class Writer {
public:
    explicit Writer(Output& out) : out_(out) {}

    void WriteValue(const Value& value) {
        switch (value.kind()) {
            case Value::Kind::Empty:
                break;
            case Value::Kind::Null:
                out_.Put(u"null");
                break;
            case Value::Kind::Boolean:
                if (value.AsBoolean())
                    out_.Put(u"true");
                else
                    out_.Put(u"false");
                break;
            case Value::Kind::Integer:
                AppendInteger(out_, value.AsInteger());
                break;
            case Value::Kind::LongInteger:
                AppendInteger(out_, value.AsLongInteger());
                break;
            case Value::Kind::Real:
                AppendReal(out_, value.AsReal());
                break;
            case Value::Kind::Date:
                out_.Put(u'"');
                AppendDateText(out_, value.AsDate());
                out_.Put(u'"');
                break;
            case Value::Kind::Text:
                out_.Put(u'"');
                AppendJsonEscaped(out_, value.AsText());
                out_.Put(u'"');
                break;
            case Value::Kind::Dictionary:
                if (const auto& d = value.AsDictionary()) WriteDictionary(*d);
                break;
            case Value::Kind::Collection:
                if (const auto& c = value.AsCollection()) WriteCollection(*c);
                break;
            case Value::Kind::Array:
                if (const auto& a = value.AsArray()) WriteArray(*a);
                break;
            case Value::Kind::Object:
                break;  // any other object, or nothing: the empty text
        }
    }

    // inside: called for an entry of a dimension, not on its own.
    void WriteArrayLevel(const ValueArray& array, std::int32_t d, std::vector<std::int32_t>& chosen,
                         bool inside = false) {
        if (d >= 1 && d <= array.Dimensions()) {
            Enter();
            const ValueArray::Bounds bounds = array.Dim(d);
            out_.Put(u'[');
            for (std::int64_t k = bounds.lower; k <= bounds.upper; ++k) {
                if (k != bounds.lower) out_.Put(u',');
                chosen.push_back(static_cast<std::int32_t>(k));
                WriteArrayLevel(array, d + 1, chosen, true);
                chosen.pop_back();
            }
            out_.Put(u']');
            --depth_;
            return;
        }
        const std::size_t mark = out_.Length();
        const int depth = depth_;
        try {
            WriteValue(array.At(chosen));
        } catch (const Error&) {
            if (exhausted_) throw;  // running out of depth fails the whole text
            out_.Truncate(mark);
            depth_ = depth;
        }
        // Inside the array an element without text (empty, or failed) is null; on its
        // own it stays the empty text.
        if (inside && out_.Length() == mark) out_.Put(u"null");
    }

private:
    // One level down; the level's writer steps back up when it is done. A failure
    // leaves the count high, and the element that swallows it restores the count.
    void Enter() {
        if (depth_ == kMaxWriteDepth) Exhausted();
        ++depth_;
    }

    [[noreturn, gnu::noinline, gnu::cold]] void Exhausted() {
        exhausted_ = true;
        throw Error(kErrOutOfStackSpace);
    }

    // A member's value or an element: one without text of its own (the empty value,
    // another object, nothing) is written as null, so that the text stays JSON.
    void WriteMember(const Value& value) {
        const std::size_t mark = out_.Length();
        WriteValue(value);
        if (out_.Length() == mark) out_.Put(u"null");
    }

    // Containers are written out of line, keeping the frame of each level small.
    [[gnu::noinline]] void WriteArray(const ValueArray& array) {
        std::vector<std::int32_t> chosen;
        chosen.reserve(static_cast<std::size_t>(array.Dimensions()));
        WriteArrayLevel(array, 1, chosen);
    }

    [[gnu::noinline]] void WriteDictionary(const Dictionary& dict) {
        Enter();
        out_.Put(u'{');
        for (std::int32_t i = 0; i < dict.Count(); ++i) {
            if (i) out_.Put(u',');
            const std::u16string& key = dict.KeyAt(i);
            out_.Put(u'"');
            AppendNameEscaped(out_, key);
            out_.Put(u"\":");
            WriteMember(dict.ValueAt(i));
        }
        out_.Put(u'}');
        --depth_;
    }

    [[gnu::noinline]] void WriteCollection(const Collection& items) {
        Enter();
        out_.Put(u'[');
        const Value* const first = Items(items);
        for (const Value *item = first, *end = first + items.Count(); item != end; ++item) {
            if (item != first) out_.Put(u',');
            WriteMember(*item);
        }
        out_.Put(u']');
        --depth_;
    }

    Output& out_;
    int depth_ = 0;
    bool exhausted_ = false;
};

// A field value as the records document writes it: its text form, escaped by
// EscapeExportText. Only texts can hold characters that need escaping.
void AppendFieldValue(Output& out, const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Empty:
        case Value::Kind::Null:
            break;
        case Value::Kind::Boolean:
            if (value.AsBoolean())
                out.Put(u"True");
            else
                out.Put(u"False");
            break;
        case Value::Kind::Integer:
            AppendInteger(out, value.AsInteger());
            break;
        case Value::Kind::LongInteger:
            AppendInteger(out, value.AsLongInteger());
            break;
        case Value::Kind::Real:
            AppendReal(out, value.AsReal());
            break;
        case Value::Kind::Date:
            AppendDateText(out, value.AsDate());
            break;
        case Value::Kind::Text:
            AppendExportEscaped(out, value.AsText());
            break;
        case Value::Kind::Dictionary:
        case Value::Kind::Collection:
        case Value::Kind::Array:
        case Value::Kind::Object:
            throw Error(kErrTypeMismatch);
    }
}

void OpenDocument(Output& out) { out.Put(u"( {\"Records\": [\r\n"); }

void SeparateRecords(Output& out) { out.Put(u",\r\n"); }

void CloseDocument(Output& out, std::int64_t count) {
    out.Put(u"\r\n], \"RecordCount\":\"");
    AppendInteger(out, count);
    out.Put(u"\" } )");
}

// Larger texts are not reserved at once; they grow as they are written.
constexpr std::size_t kMaxReserve = std::size_t{1} << 26;

}  // namespace

std::u16string ToJsonText(const Value& value) {
    Output out(std::min(Measurer().Measure(value), kMaxReserve));
    Writer(out).WriteValue(value);
    return out.Take();
}

std::u16string WriteArrayLevel(const ValueArray& array, std::int32_t d,
                               const std::vector<std::int32_t>& chosen) {
    Output out(256);
    std::vector<std::int32_t> indexes(chosen);
    Writer(out).WriteArrayLevel(array, d, indexes);
    return out.Take();
}

std::u16string EscapeJsonText(std::u16string_view text) {
    Output out(JsonEscapedLength(text));
    AppendJsonEscaped(out, text);
    return out.Take();
}

std::u16string EscapeExportText(std::u16string_view text) {
    Output out(text.size() + text.size() / 8 + 8);
    AppendExportEscaped(out, text);
    return out.Take();
}

std::u16string ExportRecordsetJson(RecordSource& recordset) {
    return ExportRecordsetJson(recordset, std::numeric_limits<std::size_t>::max());
}

std::u16string ExportRecordsetJson(RecordSource& recordset, std::size_t maxLength) {
    bool tooLong = false;
    try {
        if (recordset.State() == 0) return u"null";
        if (recordset.Eof() || recordset.Bof()) return u"null";
        Output out(4096);
        OpenDocument(out);
        std::int64_t count = 0;
        while (!recordset.Eof() && !recordset.Bof()) {
            if (++count > 1) SeparateRecords(out);
            out.Put(u'{');
            bool first = true;
            for (const Field& field : recordset.Fields()) {
                if (!first) out.Put(u',');
                first = false;
                out.Put(u'"');
                AppendNameEscaped(out, field.Name);
                out.Put(u"\":\"");
                AppendFieldValue(out, field.Value);
                out.Put(u'"');
            }
            out.Put(u'}');
            if (out.Length() > maxLength) {
                tooLong = true;
                break;
            }
            recordset.MoveNext();
        }
        if (!tooLong) {
            CloseDocument(out, count);
            return out.Take();
        }
    } catch (const Error&) {
        return {};
    }
    throw Error(kErrOutOfMemory,
                "the records document passes " + std::to_string(maxLength) + " characters");
}

std::u16string ExportDelimitedJson(std::u16string_view text) {
    if (text.empty()) return u"null";
    Output out(text.size() * 2 + 64);
    OpenDocument(out);
    std::int64_t count = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t bar = text.find(u'|', start);
        const std::u16string_view record = text.substr(
            start, bar == std::u16string_view::npos ? std::u16string_view::npos : bar - start);
        if (++count > 1) SeparateRecords(out);
        out.Put(u'{');
        // An empty record has no pieces at all; any other has one more than its "~".
        std::size_t pos = 0;
        bool first = true;
        while (!record.empty()) {
            const std::size_t tilde = record.find(u'~', pos);
            if (tilde == std::u16string_view::npos)
                throw Error(kErrSubscriptOutOfRange);  // a name without a value
            const std::size_t next = record.find(u'~', tilde + 1);
            if (!first) out.Put(u',');
            first = false;
            out.Put(u'"');
            AppendNameEscaped(out, record.substr(pos, tilde - pos));
            out.Put(u"\":\"");
            AppendExportEscaped(out, record.substr(tilde + 1, next == std::u16string_view::npos
                                                                  ? std::u16string_view::npos
                                                                  : next - tilde - 1));
            out.Put(u'"');
            if (next == std::u16string_view::npos) break;
            pos = next + 1;
        }
        out.Put(u'}');
        if (bar == std::u16string_view::npos) break;
        start = bar + 1;
    }
    CloseDocument(out, count);
    return out.Take();
}

}  // namespace quillon::JSON
