/*
 * Checks the records command, which turns the rows of a read-only SQLite query, or a delimited
 * text, into a bracketed JSON-like record list. MakeDatabase writes a fresh two-row database into
 * a temporary directory for each test. The tests compare the database file's bytes before and
 * after the runs, so the command must leave the file unchanged. Every failure, including usage
 * errors, must exit 2 with nothing on standard output.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/strict_json.h"
#include "tests/support/test_support.h"

namespace quillon {
namespace {

using test::RunProgram;

// The two rows cover a non-ASCII name, a NULL, an apostrophe with braces, a REAL holding a whole
// number and a blob. A failure to open or fill the file throws std::runtime_error. The handle is
// closed before rc is checked, so it is released even when the insert fails.
std::string MakeDatabase(const test::TempDir& dir) {
    const std::string path = dir.File("people.db");
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot create " + path);
    const char* sql =
        "CREATE TABLE people(id INTEGER, name TEXT, score REAL, note);"
        "INSERT INTO people VALUES(1, '张三', 9.5, NULL);"
        "INSERT INTO people VALUES(2, 'O''Brien {x}', 70, x'C0DE');";
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error("cannot fill " + path);
    return path;
}

TEST(CliRecords, ExportsTheRowsOfAQuery) {
    test::TempDir dir;
    const std::string db = MakeDatabase(dir);
    const std::string before = test::ReadFile(db);
    auto r = RunProgram({QUILLON_CLI, "records", db,
                         "SELECT id, name AS \"名字\", score, note FROM people ORDER BY id"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "( {\"Records\": [\r\n"
              "{\"id\":\"1\",\"名字\":\"\\u5F20\\u4E09\",\"score\":\"9.5\",\"note\":\"\"},\r\n"
              "{\"id\":\"2\",\"名字\":\"O\\'Brien "
              "\\u007Bx\\u007D\",\"score\":\"70\",\"note\":\"C0DE\"}\r\n"
              "], \"RecordCount\":\"2\" } )\n");
    // The final newline is cut off before the output goes to test::StrictRecords. The result must
    // equal a plain JSON parse, so the escapes above must decode back to the original names.
    EXPECT_EQ(test::StrictRecords(std::string_view(r.out).substr(0, r.out.size() - 1)),
              test::Strict::parse(R"({"Records":[{"id":"1","名字":"张三","score":"9.5","note":""},)"
                                  R"({"id":"2","名字":"O'Brien {x}","score":"70","note":"C0DE"}],)"
                                  R"("RecordCount":"2"})"));

    // A query that returns no rows prints null instead of an empty Records list, and still exits
    // 0.
    auto empty = RunProgram({QUILLON_CLI, "records", db, "SELECT * FROM people WHERE id < 0"});
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.out, "null\n");
    EXPECT_EQ(test::ReadFile(db), before);
}

TEST(CliRecords, Delimited) {
    // '|' separates records and '~' alternates keys and values, so "a~1~b~2" becomes the record
    // {"a":"1","b":"2"}.
    auto r = RunProgram({QUILLON_CLI, "records", "--delimited", "a~1~b~2|a~3~b~4"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out,
              "( {\"Records\": [\r\n{\"a\":\"1\",\"b\":\"2\"},\r\n{\"a\":\"3\",\"b\":\"4\"}\r\n], "
              "\"RecordCount\":\"2\" } )\n");
    EXPECT_EQ(test::StrictRecords(std::string_view(r.out).substr(0, r.out.size() - 1)),
              test::Strict::parse(R"({"Records":[{"a":"1","b":"2"},{"a":"3","b":"4"}],)"
                                  R"("RecordCount":"2"})"));
    auto empty = RunProgram({QUILLON_CLI, "records", "--delimited", ""});
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.out, "null\n");
}

// Each case must exit 2 and leave standard output empty. The message is matched as a part of
// standard error, not in full.
TEST(CliRecords, FailuresGoToStandardErrorWithExitTwo) {
    test::TempDir dir;
    const std::string db = MakeDatabase(dir);
    const std::string before = test::ReadFile(db);
    const std::string missing = dir.File("missing.db");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;  // part of standard error
    } cases[] = {
        {"odd_delimited", {"--delimited", "a~1~b"}, "Subscript out of range"},
        {"missing_database", {missing, "SELECT 1"}, "cannot open the database"},
        {"bad_sql", {db, "SELEC * FROM people"}, "cannot prepare the query"},
        {"no_such_table", {db, "SELECT * FROM nobody"}, "no such table"},
        {"write", {db, "DELETE FROM people"}, "DELETE is not allowed"},
        {"two_statements", {db, "SELECT 1; DROP TABLE people"}, "single SQL statement"},
        {"row_failure",
         {db, "SELECT abs(column1) FROM (VALUES (1), (-9223372036854775808))"},
         "integer overflow"},
        {"no_arguments", {}, "usage:"},
        {"one_argument", {db}, "usage:"},
        {"three_arguments", {db, "SELECT 1", "x"}, "usage:"},
        {"unknown_option", {"--tab", "x"}, "usage:"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {QUILLON_CLI, "records"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = RunProgram(argv);
        EXPECT_EQ(r.exitCode, 2) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        // Only usage texts may lack the "quillon-cli: " prefix; every other failure must start
        // standard error with it.
        if (std::string(c.message) != "usage:") {
            EXPECT_EQ(r.err.rfind("quillon-cli: ", 0), 0u) << c.name;
        }
    }
    // Opening a missing database must not create it, and none of the refused queries may change
    // the existing file.
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_EQ(test::ReadFile(db), before);
}

}  // namespace
}  // namespace quillon
