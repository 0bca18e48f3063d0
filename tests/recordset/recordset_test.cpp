#include "recordset/SqliteRecordset.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "json/JSON.h"
#include "platform/error.h"
#include "tests/support/strict_json.h"
#include "tests/support/test_support.h"

namespace quillon {
namespace {

using test::U;
using test::U8;

void Exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "?";
        sqlite3_free(message);
        throw std::runtime_error(text);
    }
}

// A database file with one table "t" holding every storage class, two rows.
std::string MakeDatabase(const test::TempDir& dir) {
    const std::string path = dir.File("data.db");
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot create " + path);
    Exec(db,
         "CREATE TABLE t(i INTEGER, big INTEGER, r REAL, s TEXT, n, b BLOB);"
         "INSERT INTO t VALUES(1, 9007199254740993, 2.5, '中文 \"q\" {b}', NULL, x'00FF1A');"
         "INSERT INTO t VALUES(-2147483648, -2147483649, -0.5, 'it''s', NULL, x'');");
    sqlite3_close(db);
    return path;
}

const std::string kDocument =
    "( {\"Records\": [\r\n"
    "{\"i\":\"1\",\"big\":\"9007199254740993\",\"r\":\"2.5\",\"s\":\"\\u4E2D\\u6587 \\\"q\\\" "
    "\\u007Bb\\u007D\","
    "\"n\":\"\",\"b\":\"00FF1A\"},\r\n"
    "{\"i\":\"-2147483648\",\"big\":\"-2147483649\",\"r\":\"-0.5\",\"s\":\"it\\'s\",\"n\":\"\","
    "\"b\":\"\"}\r\n"
    "], \"RecordCount\":\"2\" } )";

TEST(SqliteRecordset, ExportsEveryStorageClass) {
    test::TempDir dir;
    const std::string db = MakeDatabase(dir);
    SqliteRecordset rs(db, u"SELECT * FROM t ORDER BY rowid");
    const std::u16string document = JSON::ExportRecordsetJson(rs);
    EXPECT_EQ(U8(document), kDocument);
    EXPECT_EQ(rs.LastError(), "");
    EXPECT_EQ(test::StrictRecords(document),
              test::Strict::parse(
                  R"({"Records":[{"i":"1","big":"9007199254740993","r":"2.5",)"
                  R"("s":"中文 \"q\" {b}","n":"","b":"00FF1A"},)"
                  R"({"i":"-2147483648","big":"-2147483649","r":"-0.5","s":"it's","n":"","b":""}],)"
                  R"("RecordCount":"2"})"));
}

// Column names are the query's to choose; they cannot forge members of the document.
TEST(SqliteRecordset, ColumnNamesCannotForgeMembers) {
    test::TempDir dir;
    const std::string db = MakeDatabase(dir);
    SqliteRecordset rs(db,
                       u"SELECT 'user' AS \"role\"\":\"\"admin\"\",\"\"x\", 1 AS \"a\\b\", "
                       u"2 AS \"\u540D\u5B57\" FROM t WHERE i = 1");
    const std::u16string document = JSON::ExportRecordsetJson(rs);
    EXPECT_EQ(U8(document),
              "( {\"Records\": [\r\n"
              "{\"role\\\":\\\"admin\\\",\\\"x\":\"user\",\"a\\\\b\":\"1\",\"名字\":\"2\"}\r\n"
              "], \"RecordCount\":\"1\" } )");
    EXPECT_EQ(test::StrictRecords(document),
              test::Strict::parse(R"({"Records":[{"role\":\"admin\",\"x":"user","a\\b":"1",)"
                                  R"("名字":"2"}],"RecordCount":"1"})"));
}

TEST(SqliteRecordset, CursorAndValueKinds) {
    test::TempDir dir;
    const std::string db = MakeDatabase(dir);
    SqliteRecordset rs(
        db, u"SELECT i, big, r, s, n, b AS \"名\" FROM t ORDER BY rowid;  -- two rows\n;");
    EXPECT_EQ(rs.State(), 1);
    EXPECT_FALSE(rs.Bof());
    EXPECT_FALSE(rs.Eof());
    auto f = rs.Fields();
    ASSERT_EQ(f.size(), 6u);
    EXPECT_EQ(f[0].Name, u"i");
    EXPECT_EQ(f[5].Name, u"\u540D");
    EXPECT_TRUE(f[0].Value == Value(std::int32_t{1}));
    EXPECT_TRUE(f[1].Value == Value(std::int64_t{9007199254740993}));
    EXPECT_TRUE(f[2].Value == Value(2.5));
    EXPECT_TRUE(f[3].Value == Value(U("中文 \"q\" {b}")));
    EXPECT_TRUE(f[4].Value.IsNull());
    EXPECT_TRUE(f[5].Value == Value(u"00FF1A"));
    rs.MoveNext();
    EXPECT_FALSE(rs.Bof());
    EXPECT_FALSE(rs.Eof());
    f = rs.Fields();
    EXPECT_TRUE(f[0].Value == Value(std::int32_t{INT32_MIN}));
    EXPECT_TRUE(f[1].Value == Value(std::int64_t{-2147483649}));
    rs.MoveNext();
    EXPECT_TRUE(rs.Eof());
    EXPECT_FALSE(rs.Bof());
    EXPECT_THROW(rs.MoveNext(), Error);
    EXPECT_THROW(rs.Fields(), Error);
    rs.Close();
    EXPECT_EQ(rs.State(), 0);
    EXPECT_EQ(U8(JSON::ExportRecordsetJson(rs)), "null");
}

TEST(SqliteRecordset, EmptyResultIsNull) {
    test::TempDir dir;
    const std::string db = MakeDatabase(dir);
    SqliteRecordset rs(db, u"SELECT * FROM t WHERE i > 100");
    EXPECT_TRUE(rs.Eof());
    EXPECT_TRUE(rs.Bof());
    EXPECT_EQ(U8(JSON::ExportRecordsetJson(rs)), "null");
}

TEST(SqliteRecordset, FailureWhileReadingRowsGivesTheEmptyText) {
    test::TempDir dir;
    const std::string db = MakeDatabase(dir);
    // The second row overflows abs(): the step to it fails.
    SqliteRecordset rs(db, u"SELECT abs(column1) AS a FROM (VALUES (1), (-9223372036854775808))");
    EXPECT_EQ(U8(JSON::ExportRecordsetJson(rs)), "");
    EXPECT_NE(rs.LastError().find("integer overflow"), std::string::npos) << rs.LastError();
}

TEST(SqliteRecordset, MissingFileFailsAndIsNotCreated) {
    test::TempDir dir;
    for (const std::string& name :
         {dir.File("missing.db"), std::string("file:") + dir.File("uri.db"),
          dir.File("no/such/dir.db")}) {
        try {
            SqliteRecordset rs(name, u"SELECT 1");
            ADD_FAILURE() << name;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("cannot open the database"), std::string::npos)
                << e.what();
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_THROW(SqliteRecordset("", u"SELECT 1"), Error);
}

TEST(SqliteRecordset, RefusesAnythingButOneReadingStatement) {
    test::TempDir dir;
    const std::string db = MakeDatabase(dir);
    const std::string before = test::ReadFile(db);
    const std::string other = dir.File("other.db");
    struct Case {
        std::string sql;
        const char* message;
    } cases[] = {
        {"INSERT INTO t(i) VALUES (5)", "INSERT is not allowed"},
        {"DELETE FROM t", "DELETE is not allowed"},
        {"UPDATE t SET i = 0", "UPDATE is not allowed"},
        {"DROP TABLE t", "a schema change is not allowed"},
        {"CREATE TABLE u(x)", "a schema change is not allowed"},
        {"CREATE TEMP TABLE u(x)", "a schema change is not allowed"},
        {"CREATE VIEW v AS SELECT 1", "a schema change is not allowed"},
        {"ATTACH '" + other + "' AS o", "ATTACH is not allowed"},
        {"PRAGMA journal_mode=WAL", "PRAGMA is not allowed"},
        {"BEGIN IMMEDIATE", "not allowed"},
        {"SELECT load_extension('x')", "load_extension is not allowed"},
        {"VACUUM INTO '" + other + "'", "this statement writes"},
        {"SELECT 1; SELECT 2", "single SQL statement"},
        {"SELECT * FROM t; DELETE FROM t", "single SQL statement"},
        {"SELECT 1; garbage", "single SQL statement"},
        {"", "no SQL statement"},
        {" -- only a comment", "no SQL statement"},
        {"SELEC 1", "cannot prepare the query"},
        {"SELECT * FROM nowhere", "no such table"},
    };
    for (const auto& c : cases) {
        try {
            SqliteRecordset rs(db, U(c.sql));
            ADD_FAILURE() << c.sql;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.sql << ": " << e.what();
        }
    }
    EXPECT_EQ(test::ReadFile(db), before);
    EXPECT_FALSE(std::filesystem::exists(other));
    EXPECT_FALSE(std::filesystem::exists(db + "-journal"));
    EXPECT_FALSE(std::filesystem::exists(db + "-wal"));
}

TEST(SqliteRecordset, NotADatabase) {
    test::TempDir dir;
    const std::string path = dir.File("text.db");
    test::WriteFile(path,
                    "this is not a database file, just text that is long enough to have a header");
    const std::string before = test::ReadFile(path);
    EXPECT_THROW(SqliteRecordset(path, u"SELECT 1 FROM sqlite_master"), Error);
    EXPECT_EQ(test::ReadFile(path), before);
}

}  // namespace
}  // namespace quillon
