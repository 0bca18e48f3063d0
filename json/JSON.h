// The JSON module: a lenient reader (comments, parentheses, either quote, bare
// member names, missing commas) that collects its faults in an error text of the
// parsing thread's own, and the writer with its two records-document exports.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json/Value.h"

namespace quillon {

class RecordSource;

namespace JSON {

// Deepest nesting of objects and arrays the reader descends into; deeper text is
// reported as one error line and the reader returns what it has built.
inline constexpr int kMaxDepth = 1000;

// Parses a JSON text whose top level is an object or an array. Returns a
// Dictionary, a Collection, or the reference to nothing (only when the text does
// not open with "{" or "[": the error text is then "Invalid JSON"). Never throws
// for any input; faults are lines of ParseErrorText().
Value ParseJson(std::u16string_view sJSON);
// The same, telling passed(n) every so often that the first n units of the text are
// not read again, so that a caller holding a large text may give their memory back
// while the rest is read. passed must not throw.
Value ParseJson(std::u16string_view sJSON, const std::function<void(std::size_t)>& passed);

// The error text of the calling thread's last parse (each thread has its own; a
// parse or a clear on one thread never changes another's).
std::u16string ParseErrorText();
void ClearParseErrorText();
std::u16string ClearParseErrorTextEx();

// JSON text of a value: no blanks, texts escaped by EscapeJsonText, member names with
// only the quote, the backslash and the controls below U+0020 escaped. A member or an
// element without text of its own (the empty value, another object) is null; the
// empty value on its own is the empty text.
std::u16string ToJsonText(const Value& value);

// The same text handed to sink in consecutive pieces as it is written, so that a
// large text need not be held whole; the pieces joined are what ToJsonText returns
// (a piece may end between the two halves of a surrogate pair). A failure stops the
// pieces where they are.
void WriteJsonText(const Value& value, const std::function<void(std::u16string_view)>& sink);

// Text of an array of values from dimension d (counted from 1) down, with the
// indexes already chosen for dimensions 1 to d - 1.
std::u16string WriteArrayLevel(const ValueArray& array, std::int32_t d,
                               const std::vector<std::int32_t>& chosen);

std::u16string EscapeJsonText(std::u16string_view text);
std::u16string EscapeExportText(std::u16string_view text);

// Records document of a record source: "null" for a closed or empty source, the
// empty text when any operation on it fails.
std::u16string ExportRecordsetJson(RecordSource& recordset);
// The same, except that it stops once the document passes maxLength characters and
// fails with error 7 (out of memory), instead of growing until memory runs out.
std::u16string ExportRecordsetJson(RecordSource& recordset, std::size_t maxLength);

// Records document of "|"-separated records of "~"-separated name/value pairs;
// "null" for the empty text. Fails with error 9 when a record has an odd number of
// pieces.
std::u16string ExportDelimitedJson(std::u16string_view text);

}  // namespace JSON
}  // namespace quillon
