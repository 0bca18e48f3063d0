/*
 * Tests for the SQLite-backed downloads history: records round-trip through Add, Get and Update,
 * lists come back in fixed orders, lookups go by code or SHA-1, and rows persist across reopening.
 * Further tests cover closed and moved-from handles, damaged files, several connections and
 * processes writing at once, a held write lock, a full disk, and files or paths that Open must
 * refuse untouched. The small helpers below either succeed or throw, so setup steps need no checks
 * of their own. Forking helpers run work in a separate process, and the parent reads the results
 * from the wait status or from files the child leaves.
 */
#include "downloads/History.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/results.h"
#include "tests/support/test_support.h"

namespace quillon::downloads {

// gtest finds this overload through the namespace of Record and uses it to print values in failed
// comparisons. Links are shown only as a count, so a failure stays one line long.
void PrintTo(const Record& r, std::ostream* os) {
    *os << "{id " << r.id << ", code \"" << r.code << "\", name \"" << r.name << "\", sha1 "
        << r.sha1 << ", " << r.links.size() << " links, state " << StateText(r.state) << ", check "
        << CheckText(r.check) << ", added " << r.added << "}";
}

namespace {

using test::TempDir;

// Two 40-digit upper-case hex SHA-1 strings used as identities; tests also look them up lowered
// with Lower to show that the letter case does not matter.
constexpr const char* kShaA = "A94A8FE5CCB19BA61C4C0873D391E987982FBBD3";
constexpr const char* kShaB = "0BEEC7B5EA3F0FDBC95D0DD47F3C5BC275DA8A33";

// Each char is cast to unsigned char first, because passing a negative char value to std::tolower
// is undefined.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Throws instead of returning the failure, so a setup step that cannot open the file stops the
// test with the store's message. The History is moved out of the result.
History OpenOrFail(const std::string& path) {
    auto opened = History::Open(path);
    if (!opened.ok())
        throw std::runtime_error("cannot open " + path + ": " + opened.failure().message);
    return std::move(opened.value());
}

// Returns the row id the store assigned, which tests compare against expected numbers.
std::int64_t AddOrFail(History& h, const Record& r) {
    const auto added = h.Add(r);
    if (!added.ok()) throw std::runtime_error("cannot add: " + added.failure().message);
    return added.value();
}

// The name is derived from added, so added 300 gives "file-300.bin". Links, check and the other
// fields keep the defaults of Record.
Record Simple(std::string code, std::string sha1, State state, std::int64_t added) {
    Record r;
    r.code = std::move(code);
    r.sha1 = std::move(sha1);
    r.name = "file-" + std::to_string(added) + ".bin";
    r.state = state;
    r.added = added;
    return r;
}

// The records of a read that has to succeed.
std::vector<Record> Listed(const Result<std::vector<Record>>& read) {
    // EXPECT rather than ASSERT, so a failed read is reported and the caller goes on with whatever
    // ValueOrDefault yields.
    EXPECT_TRUE(read.ok()) << WordsOf(read);
    return ValueOrDefault(read);
}

// Keeps the order of the read, so comparing with a vector checks the list order as well as its
// members.
std::vector<std::int64_t> Ids(const Result<std::vector<Record>>& read) {
    std::vector<std::int64_t> ids;
    for (const Record& r : Listed(read)) ids.push_back(r.id);
    return ids;
}

// sqlite3_exec allocates the error text with SQLite's allocator, so it is copied and then freed
// with sqlite3_free before throwing. "?" stands in when no text was given.
void Exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "?";
        sqlite3_free(message);
        throw std::runtime_error(text);
    }
}

// Runs SQL on the file through a connection of its own.
void ExecOn(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open(path.c_str(), &db);
    // sqlite3_open can hand back a handle even when it fails, and sqlite3_close accepts null, so
    // this guard closes in every case, including before the throw below.
    struct Closer {
        sqlite3* db;
        ~Closer() { sqlite3_close(db); }
    } closer{db};
    if (rc != SQLITE_OK) throw std::runtime_error("cannot open " + path);
    Exec(db, sql);
}

// lstat reports a symbolic link's own mode rather than its target's. The mask keeps the permission
// and special bits and drops the file type. A missing path gives 0, which matches no expected
// mode.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Runs body in a child process; its wait status.
int InChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int code = 99;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    // The raw wait status is returned; callers decode it with WIFEXITED, WEXITSTATUS or WTERMSIG.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// Both enums map to their texts and back. Parsing is exact: a different letter case, a trailing
// space or newline, or an unknown word all give nullopt.
TEST(HistoryTexts, EachValueHasItsTextAndBack) {
    const struct {
        State state;
        const char* text;
    } states[] = {{State::Waiting, "waiting"}, {State::Active, "active"},
                  {State::Paused, "paused"},   {State::Complete, "complete"},
                  {State::Failed, "failed"},   {State::Removed, "removed"}};
    for (const auto& c : states) {
        EXPECT_EQ(StateText(c.state), c.text);
        EXPECT_EQ(StateFromText(c.text), c.state) << c.text;
    }
    const struct {
        Check check;
        const char* text;
    } checks[] = {{Check::Pending, "pending"},
                  {Check::Verified, "verified"},
                  {Check::Mismatch, "mismatch"},
                  {Check::Unchecked, "unchecked"}};
    for (const auto& c : checks) {
        EXPECT_EQ(CheckText(c.check), c.text);
        EXPECT_EQ(CheckFromText(c.text), c.check) << c.text;
    }
    for (const char* text : {"", "Complete", "complete ", "done", "error", "verified\n"})
        EXPECT_EQ(StateFromText(text), std::nullopt) << text;
    // "complete" is a state's text, so it must not parse as a check: the two parsers do not accept
    // each other's words.
    for (const char* text : {"", "Verified", "ok", "complete", "pending "})
        EXPECT_EQ(CheckFromText(text), std::nullopt) << text;
}

// The name, links and reason mix quotes, backslashes, tabs, newlines, non-ASCII text and empty
// strings. A link made of a real newline must stay distinct from one holding a backslash and an n.
TEST(History, RecordsComeBackAsTheyWentIn) {
    TempDir dir;
    History h = OpenOrFail(dir.File("history.db"));
    Record full;
    full.code = "sw3a9k2";
    full.name = "中文 \"引号\" 'single' \\back\\slash\nsecond line\ttab.mkv";
    full.sha1 = kShaA;
    full.links = {"http://cdn.example.com/a?x=1&y=\"2\"",
                  "http://例子.测试/文件 名.bin",
                  "line\nbreak",
                  "back\\nslash",
                  "trailing\\",
                  "\\",
                  "",
                  "last"};
    full.endpoint = "http://127.0.0.1:6800/jsonrpc";
    full.gid = "2089b05ecca3d829";
    full.dir = "/home/用户/Downloads";
    full.path = "/home/用户/Downloads/中文 \"引号\".mkv";
    full.key = "claim-7f3e";
    // These values lie beyond the signed 64-bit range of SQLite integers, so the round trip only
    // passes if the store keeps all 64 bits of each.
    full.size = std::numeric_limits<std::uint64_t>::max();
    full.bytes = (std::uint64_t{1} << 63) + 5;
    full.state = State::Failed;
    full.check = Check::Mismatch;
    full.renewals = 7;
    full.reason = "the server said \"410 Gone\"\nafter 3 tries; it's 'gone'";
    full.added = 1700000000;
    full.ended = 1700000123;

    // Every state and every check, and the link lists an encoding could confuse.
    const struct {
        State state;
        Check check;
        std::vector<std::string> links;
    } cases[] = {
        {State::Waiting, Check::Pending, {}},
        {State::Active, Check::Verified, {""}},
        {State::Paused, Check::Mismatch, {"", ""}},
        {State::Complete, Check::Unchecked, {"\n"}},
        {State::Failed, Check::Pending, {"\\n", "\\\\n\n\\"}},
        {State::Removed, Check::Verified, {"only one"}},
    };
    std::vector<Record> expected;
    Record first = full;
    first.id = 999;  // ignored: the store numbers its rows
    // In a fresh file the first row gets id 1, whatever id the record carried.
    const auto id = h.Add(first);
    ASSERT_TRUE(id.ok()) << WordsOf(id);
    EXPECT_EQ(id.value(), 1);
    full.id = 1;
    expected.push_back(full);
    for (const auto& c : cases) {
        Record r = full;
        r.state = c.state;
        r.check = c.check;
        r.links = c.links;
        r.code = "code-" + std::string(StateText(c.state));
        r.added = 0;  // filled in with the time of the call
        // Taken before Add, so the stamped time must fall between this and the time read after
        // Get, in whole seconds.
        const std::int64_t before = static_cast<std::int64_t>(::time(nullptr));
        r.id = AddOrFail(h, r);
        const auto got = h.Get(r.id);
        ASSERT_TRUE(got);
        EXPECT_GE(got->added, before);
        EXPECT_LE(got->added, static_cast<std::int64_t>(::time(nullptr)));
        r.added = got->added;
        // Compares the whole record, including link order and empty links.
        EXPECT_EQ(*got, r);
        expected.push_back(r);
    }
    // Row 1 is unchanged by the later adds. Ids 0 and 99 match no row and give nullopt.
    EXPECT_EQ(h.Get(1), full);
    EXPECT_EQ(h.Get(0), std::nullopt);
    EXPECT_EQ(h.Get(99), std::nullopt);

    // Update replaces the whole row: the first one becomes the last one's contents.
    Record changed = expected.back();
    // Only row 1 is rewritten; row 2 must still equal what was added, which is expected[1].
    changed.id = 1;
    const auto updated = h.Update(changed);
    ASSERT_TRUE(updated.ok()) << WordsOf(updated);
    EXPECT_TRUE(updated.value());
    EXPECT_EQ(h.Get(1), changed);
    EXPECT_EQ(h.Get(2), expected[1]);

    // Updating an id with no row succeeds but returns false, and it does not insert a row.
    Record missing = full;
    missing.id = 42;
    const auto none = h.Update(missing);
    ASSERT_TRUE(none.ok()) << WordsOf(none);
    EXPECT_FALSE(none.value());
    EXPECT_EQ(h.Get(42), std::nullopt);
}

// All sorts by added, newest first, with ties by id descending: ids 2, 4 and 7 share added 300 and
// come out as 7, 4, 2. Unended keeps only Waiting, Active and Paused, sorted by added ascending
// with ties by id ascending: e(50)=5, c(200)=3, then b and g at 300 as 2, 7.
TEST(History, ListsNewestFirstAndUnendedInOrderAdded) {
    TempDir dir;
    History h = OpenOrFail(dir.File("history.db"));
    // id: 1..7
    const Record records[] = {
        Simple("a", "", State::Complete, 100), Simple("b", "", State::Waiting, 300),
        Simple("c", "", State::Active, 200),   Simple("d", "", State::Removed, 300),
        Simple("e", "", State::Paused, 50),    Simple("f", "", State::Failed, 400),
        Simple("g", "", State::Waiting, 300),
    };
    for (const Record& r : records) AddOrFail(h, r);
    EXPECT_EQ(Ids(h.All()), (std::vector<std::int64_t>{6, 7, 4, 2, 3, 1, 5}));
    EXPECT_EQ(Ids(h.Unended()), (std::vector<std::int64_t>{5, 3, 2, 7}));

    // Forget returns true only when it deleted a row, so the second call returns false.
    const auto forgot = h.Forget(7);
    ASSERT_TRUE(forgot.ok()) << WordsOf(forgot);
    EXPECT_TRUE(forgot.value());
    const auto again = h.Forget(7);
    ASSERT_TRUE(again.ok()) << WordsOf(again);
    EXPECT_FALSE(again.value());
    EXPECT_EQ(h.Get(7), std::nullopt);
    EXPECT_EQ(Ids(h.All()), (std::vector<std::int64_t>{6, 4, 2, 3, 1, 5}));
    EXPECT_EQ(Ids(h.Unended()), (std::vector<std::int64_t>{5, 3, 2}));
}

// A record matches when its code equals the code given or its SHA-1 equals the one given, ignoring
// letter case. Removed records never match, and the match with the latest added wins. For "abc"
// with kShaB, rows 1 (added 100), 2 (200) and 4 (150) all match, and 2 wins. Empty values and
// prefixes match nothing.
TEST(History, FindsByIdentity) {
    TempDir dir;
    History h = OpenOrFail(dir.File("history.db"));
    const Record records[] = {
        Simple("abc", kShaA, State::Complete, 100),  // 1
        Simple("abc", "", State::Failed, 200),       // 2
        Simple("xyz", kShaB, State::Removed, 300),   // 3
        Simple("", kShaB, State::Complete, 150),     // 4
        Simple("", "", State::Waiting, 400),         // 5: a plain address
        Simple("gone", "", State::Removed, 500),     // 6
    };
    for (const Record& r : records) AddOrFail(h, r);
    const struct {
        std::string code, sha1;
        std::int64_t id;  // 0: none
    } cases[] = {
        {"abc", "", 2},            // the newer of two with the code
        {"", kShaA, 1},            //
        {"", Lower(kShaA), 1},     // SHA-1 in the other letter case
        {"", kShaB, 4},            // 3 has it too, but was removed
        {"xyz", "", 0},            // only a removed one has the code
        {"gone", "", 0},           //
        {"abc", Lower(kShaB), 2},  // either matches: the newest of 2 and 4
        {"zzz", kShaB, 4},         //
        {"ABC", "", 0},            // codes are compared as they are
        {"", "", 0},               // empty never matches the records without them
        {"ab", "", 0},             //
        {"", std::string(kShaA).substr(0, 39), 0},
    };
    // An expected id of 0 means no record; otherwise only the id of the match is compared.
    for (const auto& c : cases) {
        const auto found = h.FindByIdentity(c.code, c.sha1);
        if (c.id == 0)
            EXPECT_EQ(found, std::nullopt) << c.code << " / " << c.sha1;
        else
            EXPECT_EQ(found ? found->id : 0, c.id) << c.code << " / " << c.sha1;
    }
}

// A closed and reopened file keeps its rows and updates. The id of a forgotten row is not handed
// out again: after row 3 is forgotten, the next add gets 4.
TEST(History, ReopenedKeepsEverythingAndNeverReusesIds) {
    TempDir dir;
    const std::string path = dir.File("history.db");
    // Built outside the block so it can be compared after the reopen. Its id is set to 2 inside,
    // where it replaces row 2.
    Record changed = Simple("keep", kShaA, State::Complete, 20);
    {
        History h = OpenOrFail(path);
        AddOrFail(h, Simple("one", "", State::Waiting, 10));
        AddOrFail(h, Simple("two", "", State::Active, 20));
        AddOrFail(h, Simple("three", "", State::Paused, 30));
        changed.id = 2;
        changed.links = {"http://a/1", "http://b/2"};
        ASSERT_TRUE(h.Update(changed).ok());
        ASSERT_TRUE(h.Forget(3).ok());
    }
    History h = OpenOrFail(path);
    // Row 2 now carries added 20 and row 1 carries added 10, hence this order.
    EXPECT_EQ(Ids(h.All()), (std::vector<std::int64_t>{2, 1}));
    EXPECT_EQ(h.Get(2), changed);
    EXPECT_EQ(h.Get(1)->code, "one");
    EXPECT_EQ(AddOrFail(h, Simple("four", "", State::Waiting, 40)), 4);
}

// A default History is closed. Every write fails with a message containing "not open", Get and
// FindByIdentity give nullopt, and the lists fail as store failures. Moving leaves the source
// closed, and the target carries on with the file.
TEST(History, ClosedOneFailsAndMovedOneWorks) {
    History closed;
    EXPECT_FALSE(closed.IsOpen());
    const auto added = closed.Add(Simple("a", "", State::Waiting, 1));
    EXPECT_FALSE(added.ok());
    EXPECT_NE(added.failure().message.find("not open"), std::string::npos) << WordsOf(added);
    EXPECT_FALSE(closed.Update(Simple("a", "", State::Waiting, 1)).ok());
    EXPECT_FALSE(closed.Forget(1).ok());
    EXPECT_EQ(closed.Get(1), std::nullopt);
    for (const auto& read : {closed.All(), closed.Unended()}) {
        EXPECT_EQ(OutcomeOf(read), kStoreFailure);
        EXPECT_NE(WordsOf(read).find("not open"), std::string::npos) << WordsOf(read);
    }
    EXPECT_EQ(closed.FindByIdentity("a", ""), std::nullopt);

    TempDir dir;
    History first = OpenOrFail(dir.File("history.db"));
    AddOrFail(first, Simple("a", "", State::Waiting, 1));
    History second = std::move(first);
    EXPECT_FALSE(first.IsOpen());  // NOLINT(bugprone-use-after-move): moved-from is closed
    EXPECT_FALSE(first.Add(Simple("b", "", State::Waiting, 2)).ok());
    // Move assignment into the closed default handle gives it the open file.
    closed = std::move(second);
    // Id 2 because the file already holds row 1, added through first.
    EXPECT_EQ(AddOrFail(closed, Simple("b", "", State::Waiting, 2)), 2);
    EXPECT_EQ(Ids(closed.All()), (std::vector<std::int64_t>{2, 1}));
}

// A file whose rows cannot be read any more is not an empty history: the lists fail,
// naming the file with SQLite's words, and nothing is written over what is left.
TEST(History, ListsOfADamagedFileFailRatherThanComeBackEmpty) {
    TempDir dir;
    const std::string path = dir.File("history.db");
    {
        History h = OpenOrFail(path);
        // Twenty rows give the damaging helper and the later reads rows to work on.
        for (int i = 1; i <= 20; ++i)
            AddOrFail(h, Simple("code" + std::to_string(i), "", State::Active, i));
        EXPECT_EQ(Listed(h.Unended()).size(), 20u);
    }
    ASSERT_TRUE(test::DamageRowsOfSqliteFile(path));
    // A byte snapshot of the damaged file, used at the end to show that opening and listing wrote
    // nothing.
    const std::string damaged = test::ReadFile(path);

    // Opening succeeds on the damaged file; the failure only shows when rows are read.
    History h = OpenOrFail(path);
    for (const auto& read : {h.All(), h.Unended()}) {
        EXPECT_EQ(OutcomeOf(read), kStoreFailure);
        // rfind at position 0 returns 0 only when the message starts with this prefix.
        EXPECT_EQ(WordsOf(read).rfind("cannot read the downloads history " + path + ": ", 0), 0u)
            << WordsOf(read);
        // Masking with 0xff keeps the primary SQLite result code, because extended codes add bits
        // above the low byte.
        EXPECT_EQ(CodeOf(read) & 0xff, SQLITE_CORRUPT) << WordsOf(read);
    }
    EXPECT_EQ(test::ReadFile(path), damaged);
}

// Two handles on one file stand for two programs. Each sees the other's add, update and forget
// without reopening.
TEST(History, TwoConnectionsSeeEachOthersWrites) {
    TempDir dir;
    const std::string path = dir.File("history.db");
    History window = OpenOrFail(path);
    History cli = OpenOrFail(path);
    const std::int64_t id = AddOrFail(window, Simple("abc", kShaA, State::Waiting, 10));
    ASSERT_TRUE(cli.Get(id));
    Record r = *cli.Get(id);
    r.state = State::Complete;
    r.check = Check::Verified;
    ASSERT_TRUE(cli.Update(r).ok());
    EXPECT_EQ(window.Get(id), r);
    EXPECT_EQ(window.FindByIdentity("", Lower(kShaA)), r);
    ASSERT_TRUE(window.Forget(id).ok());
    EXPECT_EQ(cli.Get(id), std::nullopt);
    EXPECT_TRUE(Listed(cli.All()).empty());
}

// The child is forked before the file exists, so both processes create it at the same moment. The
// child exits with 1 if it could not open the file and 2 if an add failed. All 120 rows must
// arrive, 60 of them from the child.
TEST(History, TwoProcessesWritingAtOnceLoseNothing) {
    TempDir dir;
    const std::string path = dir.File("history.db");
    constexpr int kEach = 60;
    // Both make the file at once, too.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 0;
        auto opened = History::Open(path);
        // The loop stops at the first failed add, leaving code at 2.
        for (int i = 0; opened.ok() && code == 0 && i < kEach; ++i)
            if (!opened.value().Add(Simple("child", "", State::Active, 1000 + i)).ok()) code = 2;
        ::_exit(opened.ok() ? code : 1);
    }
    auto opened = History::Open(path);
    ASSERT_TRUE(opened.ok()) << WordsOf(opened);
    History& parent = opened.value();
    int failures = 0;
    for (int i = 0; i < kEach; ++i)
        if (!parent.Add(Simple("parent", "", State::Waiting, 1000 + i)).ok()) ++failures;
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(failures, 0);
    const std::vector<Record> all = Listed(parent.All());
    EXPECT_EQ(all.size(), 2u * kEach);
    int fromChild = 0;
    for (const Record& r : all) fromChild += r.code == "child";
    EXPECT_EQ(fromChild, kEach);
}

// Each round, three children and the parent open a file in a folder that does not exist yet,
// racing to make the folder, the file and its tables. A child that fails writes its message to
// said<i>, so the parent can show it. Only the children add rows, so each round ends with 3.
TEST(History, ProcessesMakingOneFileAtOnceAllGetIt) {
    constexpr int kRounds = 20, kChildren = 3;
    for (int round = 0; round < kRounds; ++round) {
        TempDir dir;
        const std::string path = dir.File("new/history.db");
        std::vector<pid_t> children;
        for (int i = 0; i < kChildren; ++i) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                auto opened = History::Open(path);
                if (!opened.ok())
                    test::WriteFile(dir.File("said" + std::to_string(i)), opened.failure().message);
                ::_exit(opened.ok() && opened.value().Add(Simple("c", "", State::Waiting, i)).ok()
                            ? 0
                            : 1);
            }
            children.push_back(pid);
        }
        auto opened = History::Open(path);
        EXPECT_TRUE(opened.ok()) << "round " << round << ": " << WordsOf(opened);
        for (std::size_t i = 0; i < children.size(); ++i) {
            int status = 0;
            ::waitpid(children[i], &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "round " << round << ": "
                << test::ReadFile(dir.File("said" + std::to_string(i)));
        }
        // Stops at the first failing round, so one fault is not reported twenty times.
        if (!opened.ok() || HasFailure()) return;
        EXPECT_EQ(Listed(opened.value().All()).size(), static_cast<std::size_t>(kChildren));
    }
}

// An add is kept as soon as it returns. The child kills itself at once, so no destructor or close
// runs, yet the reopened file holds the row. Exit code 3 is reached only if raise returned.
TEST(History, RowAddedSurvivesTheWriterKilledAtOnce) {
    TempDir dir;
    const std::string path = dir.File("history.db");
    Record r = Simple("killed", kShaB, State::Active, 77);
    r.links = {"http://a/", "http://b/"};
    const int status = InChild([&] {
        auto opened = History::Open(path);
        if (!opened.ok()) return 1;
        if (!opened.value().Add(r).ok()) return 2;
        ::raise(SIGKILL);
        return 3;
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    History h = OpenOrFail(path);
    // The file was fresh, so the row is 1. Being Active, it is also listed as unended.
    r.id = 1;
    EXPECT_EQ(h.Get(1), r);
    EXPECT_EQ(Ids(h.Unended()), (std::vector<std::int64_t>{1}));
}

// Open takes a 200 ms wait for locks. While another connection holds an immediate transaction, Add
// and Forget fail after that wait with SQLite's "database is locked" and the path, but reads still
// succeed. After COMMIT the next add gets id 2, so the failed add used up no id.
TEST(History, WriteLockedTooLongFailsWithSqlitesWords) {
    TempDir dir;
    const std::string path = dir.File("history.db");
    { OpenOrFail(path); }
    auto opened = History::Open(path, std::chrono::milliseconds(200));
    ASSERT_TRUE(opened.ok()) << WordsOf(opened);
    History& h = opened.value();
    AddOrFail(h, Simple("before", "", State::Waiting, 1));

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    Exec(other, "BEGIN IMMEDIATE");
    const auto added = h.Add(Simple("during", "", State::Waiting, 2));
    EXPECT_FALSE(added.ok());
    EXPECT_EQ(added.failure().kind, kStoreFailure);
    EXPECT_NE(added.failure().message.find("database is locked"), std::string::npos)
        << WordsOf(added);
    EXPECT_NE(added.failure().message.find(path), std::string::npos) << WordsOf(added);
    EXPECT_FALSE(h.Forget(1).ok());
    // Readers are not held up by a writer.
    EXPECT_EQ(Ids(h.All()), (std::vector<std::int64_t>{1}));
    Exec(other, "COMMIT");
    sqlite3_close(other);

    EXPECT_EQ(AddOrFail(h, Simple("after", "", State::Waiting, 3)), 2);
    EXPECT_EQ(Ids(h.All()), (std::vector<std::int64_t>{2, 1}));
}

TEST(History, FullDiskFailsTheCallAndKeepsWhatWasWritten) {
    TempDir dir;
    const std::string path = dir.File("history.db");
    const std::string said = dir.File("said.txt");
    { OpenOrFail(path); }
    // The child may write files of at most 1 MiB: the history fills up.
    const int status = InChild([&] {
        auto opened = History::Open(path);
        if (!opened.ok()) return 1;
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1 << 20, 1 << 20};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        Record big = Simple("big", "", State::Waiting, 1);
        big.reason.assign(100000, 'x');
        for (int i = 0; i < 100; ++i) {
            const auto added = opened.value().Add(big);
            if (!added.ok()) {
                // The limit is lifted before writing the message file, which would otherwise fail
                // as well.
                const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
                ::setrlimit(RLIMIT_FSIZE, &unlimited);
                test::WriteFile(said, added.failure().message);
                return 10 + i;
            }
        }
        return 3;
    });
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_GE(WEXITSTATUS(status), 10) << "child exit " << WEXITSTATUS(status);
    const int written = WEXITSTATUS(status) - 10;
    EXPECT_GT(written, 0);
    const std::string message = test::ReadFile(said);
    EXPECT_NE(message.find("cannot add to the downloads history " + path), std::string::npos)
        << message;

    History h = OpenOrFail(path);
    const std::vector<Record> all = Listed(h.All());
    // Exactly the committed rows are left, each with its full reason; none is partly written. The
    // next add continues at written+1.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(written));
    for (const Record& r : all) EXPECT_EQ(r.reason.size(), 100000u);
    EXPECT_EQ(AddOrFail(h, Simple("small", "", State::Waiting, 2)), written + 1);
}

// Each file not made by History is refused. Its bytes, its mode and the folder listing stay as
// they were, so Open creates no side files. user_version tells the cases apart: 2 and 7 are newer,
// 1 with a foreign table fails on a missing column, and a database with no version set counts as
// another program's.
TEST(History, FilesNotOursAreRefusedAndLeftAsTheyAre) {
    const struct {
        const char* what;
        std::function<void(const std::string&)> make;
        const char* said;
    } cases[] = {
        {"a text file", [](const std::string& p) { test::WriteFile(p, "hello\nworld\n"); },
         "not a downloads history"},
        {"one byte", [](const std::string& p) { test::WriteFile(p, "x"); },
         "not a downloads history"},
        {"binary",
         [](const std::string& p) {
             std::string bytes;
             // Deterministic bytes that do not form a text file.
             for (int i = 0; i < 8192; ++i) bytes += static_cast<char>(i * 37 % 251);
             test::WriteFile(p, bytes);
         },
         "not a downloads history"},
        {"SQLite's mark and then nonsense",
         [](const std::string& p) {
             // The explicit length 16 keeps the trailing NUL of the header, which building from a
             // C string would drop; 0xff bytes fill the rest.
             test::WriteFile(p, std::string("SQLite format 3\0", 16) + std::string(4080, '\xff'));
         },
         "not a downloads history"},
        {"a history of a newer Quillon",
         [](const std::string& p) {
             ExecOn(p,
                    "CREATE TABLE future(x); INSERT INTO future VALUES('later');"
                    "PRAGMA user_version = 2;");
         },
         "newer Quillon (history version 2"},
        {"a history of ours carried on by a newer Quillon",
         [](const std::string& p) {
             { OpenOrFail(p).Add(Simple("abc", kShaA, State::Complete, 5)); }
             // A real history with a row, whose version is then raised above what this code reads.
             ExecOn(p, "PRAGMA user_version = 7;");
         },
         "newer Quillon (history version 7"},
        {"a table of another name under our version",
         [](const std::string& p) {
             ExecOn(p, "CREATE TABLE downloads(url, done); PRAGMA user_version = 1;");
         },
         "not a downloads history Quillon can read: no such column"},
        {"another program's database",
         [](const std::string& p) {
             ExecOn(p, "CREATE TABLE notes(text); INSERT INTO notes VALUES('mine');");
         },
         "database of another program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.File("history.db");
        c.make(path);
        ::chmod(path.c_str(), 0600);
        const std::string before = test::ReadFile(path);
        // The listing taken before Open shows whether Open created any file beside the history.
        const auto listed = test::Listing(dir.path());
        const auto opened = History::Open(path);
        EXPECT_FALSE(opened.ok());
        // Nothing is handed out for a file refused.
        EXPECT_THROW((void)opened.value(), std::bad_variant_access);
        EXPECT_NE(opened.failure().message.find(c.said), std::string::npos) << WordsOf(opened);
        EXPECT_NE(opened.failure().message.find(path), std::string::npos) << WordsOf(opened);
        EXPECT_EQ(test::ReadFile(path), before);
        EXPECT_EQ(test::Listing(dir.path()), listed);
        EXPECT_EQ(ModeOf(path), 0600u);
    }
}

// Paths that are symbolic links (to a real history or to nothing), folders, files others may
// write, and files of another user are refused with kRefusedFailure, naming the path. The folder
// listing stays unchanged, so a dangling link's target is not created.
TEST(History, RefusesPathsThatAreNotItsOwnFile) {
    const bool root = ::geteuid() == 0;
    const struct {
        const char* what;
        std::function<void(const TempDir&, const std::string&)> make;
        const char* said;
        bool needsRoot;
    } cases[] = {
        {"a link to a history",
         [](const TempDir& d, const std::string& p) {
             { OpenOrFail(d.File("real.db")); }
             std::filesystem::create_symlink(d.File("real.db"), p);
         },
         "symbolic link", false},
        {"a link to nothing",
         [](const TempDir& d, const std::string& p) {
             std::filesystem::create_symlink(d.File("target.db"), p);
         },
         "symbolic link", false},
        {"a folder",
         [](const TempDir&, const std::string& p) { std::filesystem::create_directory(p); },
         "not a regular file", false},
        {"a history others may write",
         [](const TempDir&, const std::string& p) {
             { OpenOrFail(p); }
             ::chmod(p.c_str(), 0666);
         },
         "written by other users", false},
        {"another user's history",
         [](const TempDir&, const std::string& p) {
             { OpenOrFail(p); }
             // Gives the file to a uid other than the test's. Only root may do this, hence
             // needsRoot.
             if (::chown(p.c_str(), 65534, 65534) != 0) throw std::runtime_error("chown");
         },
         "another user", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) continue;  // only root can give a file away
        TempDir dir;
        const std::string path = dir.File("history.db");
        c.make(dir, path);
        const auto listed = test::Listing(dir.path());
        const auto opened = History::Open(path);
        EXPECT_FALSE(opened.ok());
        EXPECT_EQ(opened.failure().kind, kRefusedFailure);
        EXPECT_NE(opened.failure().message.find(c.said), std::string::npos) << WordsOf(opened);
        EXPECT_NE(opened.failure().message.find(path), std::string::npos) << WordsOf(opened);
        EXPECT_EQ(test::Listing(dir.path()), listed);
    }
}

// Open makes every missing folder with mode 0700, and the file and its WAL file with 0600. It sets
// WAL journal mode, which is checked through a separate connection. Reopening a file of ours that
// others could read narrows it back to 0600.
TEST(History, MakesItsFolderAndFileForTheUserAlone) {
    TempDir dir;
    const std::string folder = dir.File("state/quillon");
    const std::string path = folder + "/history.db";
    const mode_t old = ::umask(0);  // the modes do not depend on the umask
    auto opened = History::Open(path);
    ::umask(old);
    ASSERT_TRUE(opened.ok()) << WordsOf(opened);
    AddOrFail(opened.value(), Simple("abc", "", State::Waiting, 1));
    EXPECT_EQ(ModeOf(dir.File("state")), 0700u);
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(path), 0600u);
    // The -wal file exists after the add because the history runs in WAL mode.
    EXPECT_EQ(ModeOf(path + "-wal"), 0600u);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(other, "PRAGMA journal_mode", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "wal");
    sqlite3_finalize(s);
    sqlite3_close(other);

    // An older file of ours that others could read is taken back.
    opened.value() = History();
    ::chmod(path.c_str(), 0644);
    // The file was closed by assigning a default History; reopening narrows the 0644 mode.
    ASSERT_TRUE(History::Open(path).ok());
    EXPECT_EQ(ModeOf(path), 0600u);
}

}  // namespace
}  // namespace quillon::downloads
