/*
 * Opens an SQLite database file read-only and serves the rows of one query as a forward-only
 * cursor for RecordSource. The constructor hardens the connection and installs Authorize, so any
 * action other than reading tables and calling functions is denied while statements are prepared.
 * It then checks that the text holds exactly one read-only statement and steps to the first row.
 * Step keeps eof_ current, while bof_ is set once at construction. Every failure goes through
 * Fail, which stores the message in lastError_ before throwing.
 */
#include "recordset/SqliteRecordset.h"

#include <sqlite3.h>

#include <climits>
#include <cstdint>

#include "platform/error.h"
#include "platform/utf8.h"

namespace quillon {
namespace {

// How long a query waits for another connection's write lock before it fails.
constexpr int kBusyTimeoutMs = 2000;

// Turns an authorizer action code into the words of the refusal message; arg1 is the table for
// INSERT, UPDATE and DELETE, and arg2 the function name for SQLITE_FUNCTION, so a refused call is
// named by itself.
const char* ActionName(int action, const char* arg1, const char* arg2) {
    // CREATE, DROP and ALTER are refused first as writes to SQLite's schema table.
    const bool schemaTable = arg1 && sqlite3_strnicmp(arg1, "sqlite_", 7) == 0;
    switch (action) {
        case SQLITE_ATTACH:
            return "ATTACH";
        case SQLITE_DETACH:
            return "DETACH";
        case SQLITE_INSERT:
            // A row write to a table whose name starts with "sqlite_", in any case, is reported as
            // a schema change.
            return schemaTable ? "a schema change" : "INSERT";
        case SQLITE_UPDATE:
            return schemaTable ? "a schema change" : "UPDATE";
        case SQLITE_DELETE:
            return schemaTable ? "a schema change" : "DELETE";
        case SQLITE_PRAGMA:
            return "PRAGMA";
        case SQLITE_TRANSACTION:
            return "a transaction statement";
        case SQLITE_SAVEPOINT:
            return "SAVEPOINT";
        case SQLITE_ALTER_TABLE:
            return "ALTER TABLE";
        case SQLITE_ANALYZE:
            return "ANALYZE";
        case SQLITE_REINDEX:
            return "REINDEX";
        case SQLITE_FUNCTION:
            return arg2 ? arg2 : "this function";
        case SQLITE_CREATE_INDEX:
        case SQLITE_CREATE_TABLE:
        case SQLITE_CREATE_TEMP_INDEX:
        case SQLITE_CREATE_TEMP_TABLE:
        case SQLITE_CREATE_TEMP_TRIGGER:
        case SQLITE_CREATE_TEMP_VIEW:
        case SQLITE_CREATE_TRIGGER:
        case SQLITE_CREATE_VIEW:
        case SQLITE_CREATE_VTABLE:
            return "CREATE";
        case SQLITE_DROP_INDEX:
        case SQLITE_DROP_TABLE:
        case SQLITE_DROP_TEMP_INDEX:
        case SQLITE_DROP_TEMP_TABLE:
        case SQLITE_DROP_TEMP_TRIGGER:
        case SQLITE_DROP_TEMP_VIEW:
        case SQLITE_DROP_TRIGGER:
        case SQLITE_DROP_VIEW:
        case SQLITE_DROP_VTABLE:
            return "DROP";
        default:
            return "this statement";
    }
}

// Lets a statement read tables and call functions, nothing else: no ATTACH (which
// would reach other files), no PRAGMA, no writes, no extension loading.
int Authorize(void* denied, int action, const char* arg1, const char* arg2, const char* /*db*/,
              const char* /*trigger*/) {
    // SELECT, READ and RECURSIVE are what a query needs to read; every other action,
    // load_extension included, falls through to the refusal below.
    switch (action) {
        case SQLITE_SELECT:
        case SQLITE_READ:
        case SQLITE_RECURSIVE:
            return SQLITE_OK;
        case SQLITE_FUNCTION:
            if (arg2 && sqlite3_stricmp(arg2, "load_extension") == 0) break;
            return SQLITE_OK;
        default:
            break;
    }
    // denied is the address of denied_ given to sqlite3_set_authorizer; only the first refusal is
    // kept, so the message names the first part SQLite asked about.
    auto& first = *static_cast<std::string*>(denied);
    if (first.empty()) first = ActionName(action, arg1, arg2);
    return SQLITE_DENY;
}

// Two upper-case digits per byte, high nibble first: bytes 0x0A, 0xFF give u"0AFF"; a count of
// zero gives empty text.
std::u16string HexText(const unsigned char* bytes, int count) {
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string out;
    out.reserve(static_cast<std::size_t>(count) * 2);
    for (int i = 0; i < count; ++i) {
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0xF]);
    }
    return out;
}

}  // namespace

void SqliteRecordset::DatabaseCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

void SqliteRecordset::StatementFinalizer::operator()(sqlite3_stmt* stmt) const {
    sqlite3_finalize(stmt);
}

SqliteRecordset::SqliteRecordset(const std::string& fileName, std::u16string_view sql) {
    if (fileName.empty()) Fail(kErrInvalidCall, "no database file name given");
    // Always a file on disk: neither SQLite's in-memory name nor a URI.
    std::string path = fileName;
    // ":memory:" becomes "./:memory:", a file of that name, and "file:x.db" becomes "./file:x.db",
    // so no URI parsing applies.
    if (path == ":memory:" || path.rfind("file:", 0) == 0) path = "./" + path;

    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is an error rather than a new database.
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    // Owned before rc is checked, because SQLite can hand back a handle on failure; it must still
    // be closed, and it supplies the message.
    db_.reset(db);
    if (rc != SQLITE_OK) {
        Fail(kErrInvalidCall, "cannot open the database " + fileName + ": " +
                                  (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
    }
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_set_authorizer(db, Authorize, &denied_);

    const std::string text = utf8::FromUtf16(sql);
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        Fail(kErrInvalidCall, "the query is too long");
    const char* const end = text.data() + text.size();
    const char* tail = nullptr;
    sqlite3_stmt* stmt = nullptr;
    // tail receives where the first statement ended; the length is passed as an int, which is why
    // the size was checked against INT_MAX.
    rc = sqlite3_prepare_v3(db, text.data(), static_cast<int>(text.size()), 0, &stmt, &tail);
    stmt_.reset(stmt);
    if (rc != SQLITE_OK) {
        // A denial also makes prepare fail, so a non-empty denied_ tells a refusal apart from a
        // syntax error.
        if (!denied_.empty())
            Fail(kErrInvalidCall, "the query may only read: " + denied_ + " is not allowed");
        Fail(kErrInvalidCall, std::string("cannot prepare the query: ") + sqlite3_errmsg(db));
    }
    // Empty text, blanks or a lone comment prepare with SQLITE_OK and no statement.
    if (!stmt_) Fail(kErrInvalidCall, "the query holds no SQL statement");

    // Whatever follows the first statement may be blanks, comments and ";" only.
    while (tail && tail < end) {
        sqlite3_stmt* extra = nullptr;
        const char* next = nullptr;
        // Each remaining piece is prepared and discarded: a real statement yields a non-null
        // extra, while blanks, comments and ";" yield none and advance next.
        rc = sqlite3_prepare_v3(db, tail, static_cast<int>(end - tail), 0, &extra, &next);
        sqlite3_finalize(extra);
        if (rc != SQLITE_OK || extra)
            Fail(kErrInvalidCall, "the query must be a single SQL statement");
        // A prepare that consumes nothing would loop forever, so it ends the check.
        if (!next || next == tail) break;
        tail = next;
    }
    // Beside the authorizer, sqlite3_stmt_readonly is false for any statement that would write the
    // database directly.
    if (!sqlite3_stmt_readonly(stmt)) {
        Fail(kErrInvalidCall, "the query may only read: this statement writes");
    }

    // The first step runs the query; an empty result leaves eof_ true, and copying it makes BOF
    // true only in that case, since only Close sets bof_ again.
    Step();
    bof_ = eof_;
}

SqliteRecordset::~SqliteRecordset() = default;

// LastError() keeps the text after a caller has caught the exception.
void SqliteRecordset::Fail(int number, const std::string& description) {
    lastError_ = description;
    throw Error(number, description);
}

// SQLITE_ROW stays on a row, SQLITE_DONE moves past the last one, and any other code, such as
// SQLITE_BUSY after the busy timeout, is thrown.
void SqliteRecordset::Step() {
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) {
        eof_ = false;
    } else if (rc == SQLITE_DONE) {
        eof_ = true;
    } else {
        Fail(kErrInvalidCall, std::string("cannot read the rows: ") + sqlite3_errmsg(db_.get()));
    }
}

std::int32_t SqliteRecordset::State() { return db_ ? 1 : 0; }

bool SqliteRecordset::Eof() {
    if (!db_) Fail(kErrInvalidCall, "the recordset is closed");
    return eof_;
}

bool SqliteRecordset::Bof() {
    if (!db_) Fail(kErrInvalidCall, "the recordset is closed");
    return bof_;
}

// bof_ is true only for an empty result, so "no current record" means past the last row or no rows
// at all.
void SqliteRecordset::RequireCurrentRecord(const char* operation) {
    if (!db_) Fail(kErrInvalidCall, std::string(operation) + ": the recordset is closed");
    if (eof_ || bof_)
        Fail(kErrInvalidCall, std::string(operation) + ": there is no current record");
}

// Each Value follows the storage class of this row's value, so one column can give different types
// on different rows.
std::vector<Field> SqliteRecordset::Fields() {
    RequireCurrentRecord("Fields");
    sqlite3_stmt* stmt = stmt_.get();
    const int columns = sqlite3_column_count(stmt);
    std::vector<Field> fields;
    fields.reserve(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i) {
        Field field;
        const char* name = sqlite3_column_name(stmt, i);
        if (!name) Fail(kErrInvalidCall, "cannot read a column name: out of memory");
        field.Name = utf8::ToUtf16(name);
        switch (sqlite3_column_type(stmt, i)) {
            case SQLITE_NULL:
                field.Value = Value::Null();
                break;
            case SQLITE_INTEGER: {
                const sqlite3_int64 n = sqlite3_column_int64(stmt, i);
                // 3000000000 exceeds INT32_MAX (2147483647) and becomes a 64-bit value; -5 stays
                // 32-bit.
                if (n >= INT32_MIN && n <= INT32_MAX)
                    field.Value = Value(static_cast<std::int32_t>(n));
                else
                    field.Value = Value(static_cast<std::int64_t>(n));
                break;
            }
            case SQLITE_FLOAT:
                field.Value = Value(sqlite3_column_double(stmt, i));
                break;
            case SQLITE_TEXT: {
                // The byte count is taken after the text pointer, so it measures the UTF-8 form;
                // using it keeps embedded NUL bytes, and a null pointer gives empty text.
                const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                const int count = sqlite3_column_bytes(stmt, i);
                field.Value =
                    Value(utf8::ToUtf16(std::string_view(bytes ? bytes : "", bytes ? count : 0)));
                break;
            }
            // Only SQLITE_BLOB is left here; a zero-length blob yields a null pointer, so the
            // count passed is zero.
            default: {  // SQLITE_BLOB
                const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
                const int count = sqlite3_column_bytes(stmt, i);
                field.Value = Value(HexText(bytes, bytes ? count : 0));
                break;
            }
        }
        fields.push_back(std::move(field));
    }
    return fields;
}

// Stepping from the last row sets eof_, after which a further call fails.
void SqliteRecordset::MoveNext() {
    RequireCurrentRecord("MoveNext");
    Step();
}

// The statement is finalized before the connection closes; a second call finds both empty and only
// sets the flags again.
void SqliteRecordset::Close() {
    stmt_.reset();
    db_.reset();
    eof_ = bof_ = true;
}

}  // namespace quillon
