// A record source over one read-only SQLite query: the rows of a SELECT as a
// forward-only cursor with ADO's State/EOF/BOF meaning. Never writes to the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/RecordSource.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quillon {

class SqliteRecordset : public RecordSource {
public:
    // Opens the database file read-only (a missing file fails, it is never created)
    // and runs the query: one statement that only reads. fileName is the file
    // system's name (UTF-8 on Linux). Throws quillon::Error with SQLite's message.
    SqliteRecordset(const std::string& fileName, std::u16string_view sql);
    ~SqliteRecordset() override;
    SqliteRecordset(const SqliteRecordset&) = delete;
    SqliteRecordset& operator=(const SqliteRecordset&) = delete;

    // 1 while open, 0 after Close().
    std::int32_t State() override;
    // An empty result is at EOF and BOF at once; otherwise BOF is never true.
    bool Eof() override;
    bool Bof() override;
    // NULL -> null, INTEGER -> Integer (LongInteger beyond 32 bits), FLOAT -> Real,
    // TEXT -> Text, BLOB -> Text of upper-case hexadecimal digits.
    std::vector<Field> Fields() override;
    // Fails at EOF.
    void MoveNext() override;

    void Close();

    // Description of the last failure this source raised (UTF-8), empty when none:
    // what a caller reports after an export has swallowed it.
    const std::string& LastError() const { return lastError_; }

private:
    struct DatabaseCloser {
        void operator()(sqlite3* db) const;
    };
    struct StatementFinalizer {
        void operator()(sqlite3_stmt* stmt) const;
    };

    [[noreturn]] void Fail(int number, const std::string& description);
    void RequireCurrentRecord(const char* operation);
    void Step();

    std::unique_ptr<sqlite3, DatabaseCloser> db_;
    std::unique_ptr<sqlite3_stmt, StatementFinalizer> stmt_;
    bool eof_ = true;
    bool bof_ = true;
    std::string lastError_;
    std::string denied_;  // the first action the authorizer refused, for the message
};

}  // namespace quillon
