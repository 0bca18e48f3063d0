// The records documents of the JSON module's two exports: the rows of a record
// source, and "|"-separated records of "~"-separated name/value pairs.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "json/JSON.h"
#include "json/NumberWrite.h"
#include "json/Output.h"
#include "json/RecordSource.h"
#include "json/TextWrite.h"
#include "platform/error.h"

namespace quillon::JSON {
namespace {

using detail::AppendDateText;
using detail::AppendExportEscaped;
using detail::AppendInteger;
using detail::AppendNameEscaped;
using detail::AppendReal;
using detail::Output;

// A field value as the records document writes it: its text form, escaped by
// EscapeExportText. Only texts can hold characters that need escaping.
void AppendFieldValue(Output& out, const Value& value) {
    // Empty and null write nothing, so the field reads "". A dictionary, collection, array or
    // object has no text form and raises a type mismatch, which ExportRecordsetJson catches,
    // returning an empty string.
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

// The document is wrapped in "( {" and "} )". CloseDocument must end it, after the records.
void OpenDocument(Output& out) { out.Put(u"( {\"Records\": [\r\n"); }

void SeparateRecords(Output& out) { out.Put(u",\r\n"); }

// The count is written as a quoted string, not as a JSON number.
void CloseDocument(Output& out, std::int64_t count) {
    out.Put(u"\r\n], \"RecordCount\":\"");
    AppendInteger(out, count);
    out.Put(u"\" } )");
}

}  // namespace

// A limit of the largest size_t is never passed, so this form never raises the length error.
std::u16string ExportRecordsetJson(RecordSource& recordset) {
    return ExportRecordsetJson(recordset, std::numeric_limits<std::size_t>::max());
}

// A closed source, or one with no current row, gives "null". Any Error from the source or from
// writing a value gives an empty string. Only the length error, raised after the try block,
// reaches the caller.
std::u16string ExportRecordsetJson(RecordSource& recordset, std::size_t maxLength) {
    bool tooLong = false;
    try {
        if (recordset.State() == 0) return u"null";
        if (recordset.Eof() || recordset.Bof()) return u"null";
        Output out(4096);
        OpenDocument(out);
        std::int64_t count = 0;
        while (!recordset.Eof() && !recordset.Bof()) {
            // The separator goes before every record but the first.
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
            // The length is checked only after a whole record, so the text may pass maxLength by
            // up to one record. For example, with maxLength 100 and records of 60 units: the
            // opening's 17 units plus the first record make 77, and the second record brings the
            // text to 140. The loop stops there, with the cursor still on that record.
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

// Every "|" starts a new record, so "a~1|" gives two records, the second of them "{}". Errors
// raised here are not caught and reach the caller.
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
            // Each name runs up to a "~", and its value runs to the next "~" or to the end of the
            // record. For "a~1~b~2", the pairs are a/1 and b/2. For "a~1~b" or "a~1~", the search
            // from position 4 finds no "~", which raises the error.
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
            // The last value ends the record.
            if (next == std::u16string_view::npos) break;
            pos = next + 1;
        }
        out.Put(u'}');
        if (bar == std::u16string_view::npos) break;
        // Scanning resumes just after the bar, which may be the end of the text and give an empty
        // last record.
        start = bar + 1;
    }
    CloseDocument(out, count);
    return out.Take();
}

}  // namespace quillon::JSON
