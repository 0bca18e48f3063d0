#include "downloads/History.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <utility>

namespace quillon::downloads {
namespace {

constexpr std::array<std::string_view, 6> kStateTexts = {"waiting",  "active", "paused",
                                                         "complete", "failed", "removed"};
constexpr std::array<std::string_view, 4> kCheckTexts = {"pending", "verified", "mismatch",
                                                         "unchecked"};

// links: each link followed by a newline, with backslash and newline escaped, so that
// any bytes come back as they went in and no links differs from one empty link.
constexpr const char* kCreateSchema = R"(
CREATE TABLE downloads(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  code TEXT NOT NULL,
  name TEXT NOT NULL,
  sha1 TEXT NOT NULL,
  links TEXT NOT NULL,
  endpoint TEXT NOT NULL,
  gid TEXT NOT NULL,
  dir TEXT NOT NULL,
  path TEXT NOT NULL,
  key TEXT NOT NULL,
  size INTEGER NOT NULL,
  bytes INTEGER NOT NULL,
  state TEXT NOT NULL
    CHECK(state IN ('waiting', 'active', 'paused', 'complete', 'failed', 'removed')),
  checked TEXT NOT NULL CHECK(checked IN ('pending', 'verified', 'mismatch', 'unchecked')),
  renewals INTEGER NOT NULL,
  reason TEXT NOT NULL,
  added INTEGER NOT NULL,
  ended INTEGER NOT NULL);
CREATE INDEX downloads_code ON downloads(code);
CREATE INDEX downloads_sha1 ON downloads(sha1 COLLATE NOCASE);
CREATE INDEX downloads_added ON downloads(added, id);
PRAGMA user_version = 1;
)";

// The columns in the order of Record's members; Read and BindRecord follow it.
constexpr std::string_view kColumns =
    "id, code, name, sha1, links, endpoint, gid, dir, path, key, size, bytes, state, checked, "
    "renewals, reason, added, ended";

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

struct DatabaseDeleter {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseDeleter>;

Failure FailSql(sqlite3* db, const std::string& doing) {
    return Fail(kStoreFailure, doing + ": " + sqlite3_errmsg(db), sqlite3_extended_errcode(db));
}

Failure Closed() { return Fail(kStoreFailure, "the downloads history is not open", SQLITE_MISUSE); }

Statement Prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK)
        return nullptr;
    return Statement(s);
}

bool Exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The file's schema version and its number of tables, read together: another process
// may make the table between two reads.
struct Shape {
    std::int64_t version = 0;
    std::int64_t tables = 0;
};
std::optional<Shape> ReadShape(sqlite3* db) {
    Statement s = Prepare(db,
                          "SELECT user_version, (SELECT count(*) FROM sqlite_schema) "
                          "FROM pragma_user_version");
    if (!s || sqlite3_step(s.get()) != SQLITE_ROW) return std::nullopt;
    return Shape{sqlite3_column_int64(s.get(), 0), sqlite3_column_int64(s.get(), 1)};
}

std::string EncodeLinks(const std::vector<std::string>& links) {
    std::string text;
    for (const std::string& link : links) {
        for (char c : link) {
            if (c == '\\')
                text += "\\\\";
            else if (c == '\n')
                text += "\\n";
            else
                text += c;
        }
        text += '\n';
    }
    return text;
}

std::vector<std::string> DecodeLinks(std::string_view text) {
    std::vector<std::string> links;
    std::string link;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            links.push_back(std::move(link));
            link.clear();
        } else if (c == '\\' && i + 1 < text.size() &&
                   (text[i + 1] == 'n' || text[i + 1] == '\\')) {
            link += text[++i] == 'n' ? '\n' : '\\';
        } else {
            link += c;
        }
    }
    if (!link.empty()) links.push_back(std::move(link));  // a last link without its newline
    return links;
}

std::string ColumnText(sqlite3_stmt* s, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, column)))
                : std::string();
}

Record Read(sqlite3_stmt* s) {
    Record r;
    r.id = sqlite3_column_int64(s, 0);
    r.code = ColumnText(s, 1);
    r.name = ColumnText(s, 2);
    r.sha1 = ColumnText(s, 3);
    r.links = DecodeLinks(ColumnText(s, 4));
    r.endpoint = ColumnText(s, 5);
    r.gid = ColumnText(s, 6);
    r.dir = ColumnText(s, 7);
    r.path = ColumnText(s, 8);
    r.key = ColumnText(s, 9);
    // Sizes are kept as the 64-bit pattern of the unsigned number.
    r.size = static_cast<std::uint64_t>(sqlite3_column_int64(s, 10));
    r.bytes = static_cast<std::uint64_t>(sqlite3_column_int64(s, 11));
    // The table's CHECK holds these to the known texts; a stray one reads as a failure.
    r.state = StateFromText(ColumnText(s, 12)).value_or(State::Failed);
    r.check = CheckFromText(ColumnText(s, 13)).value_or(Check::Unchecked);
    r.renewals = sqlite3_column_int(s, 14);
    r.reason = ColumnText(s, 15);
    r.added = sqlite3_column_int64(s, 16);
    r.ended = sqlite3_column_int64(s, 17);
    return r;
}

bool BindText(sqlite3_stmt* s, int index, std::string_view text) {
    // A non-null pointer even for the empty text, so that it binds as '' rather than NULL.
    return sqlite3_bind_text(s, index, text.empty() ? "" : text.data(),
                             static_cast<int>(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

// Binds the record's members after id to parameters 1 to 17.
bool BindRecord(sqlite3_stmt* s, const Record& r) {
    const std::string links = EncodeLinks(r.links);
    return BindText(s, 1, r.code) && BindText(s, 2, r.name) && BindText(s, 3, r.sha1) &&
           BindText(s, 4, links) && BindText(s, 5, r.endpoint) && BindText(s, 6, r.gid) &&
           BindText(s, 7, r.dir) && BindText(s, 8, r.path) && BindText(s, 9, r.key) &&
           sqlite3_bind_int64(s, 10, static_cast<sqlite3_int64>(r.size)) == SQLITE_OK &&
           sqlite3_bind_int64(s, 11, static_cast<sqlite3_int64>(r.bytes)) == SQLITE_OK &&
           BindText(s, 12, StateText(r.state)) && BindText(s, 13, CheckText(r.check)) &&
           sqlite3_bind_int(s, 14, r.renewals) == SQLITE_OK && BindText(s, 15, r.reason) &&
           sqlite3_bind_int64(s, 16, r.added) == SQLITE_OK &&
           sqlite3_bind_int64(s, 17, r.ended) == SQLITE_OK;
}

struct Written {
    int changes = 0;         // rows the statement changed
    std::int64_t rowId = 0;  // the row it inserted
};

// Runs one writing statement in its own transaction, taken for writing at once so that
// waiting for another writer goes through the busy timeout.
template <typename Bind>
Result<Written> Write(sqlite3* db, const std::string& doing, std::string_view sql, Bind&& bind) {
    if (!Exec(db, "BEGIN IMMEDIATE")) return FailSql(db, doing);
    Statement s = Prepare(db, sql);
    bool ok = s && bind(s.get()) && sqlite3_step(s.get()) == SQLITE_DONE;
    Written w;
    if (ok) {
        w = {sqlite3_changes(db), sqlite3_last_insert_rowid(db)};
        s.reset();
        ok = Exec(db, "COMMIT");
    }
    if (!ok) {
        Failure failed = FailSql(db, doing);
        s.reset();
        if (!sqlite3_get_autocommit(db)) Exec(db, "ROLLBACK");
        return failed;
    }
    return w;
}

// The rows of one SELECT over the table; bind fills the parameters. Fails, saying why
// in words that begin with doing, when the query cannot be prepared or run to its end.
template <typename Bind>
Result<std::vector<Record>> Select(sqlite3* db, const std::string& doing, std::string_view rest,
                                   Bind&& bind) {
    if (!db) return Closed();
    const std::string sql =
        "SELECT " + std::string(kColumns) + " FROM downloads " + std::string(rest);
    Statement s = Prepare(db, sql);
    if (!s || !bind(s.get())) return FailSql(db, doing);
    std::vector<Record> records;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) records.push_back(Read(s.get()));
    if (rc != SQLITE_DONE) return FailSql(db, doing);
    return records;
}

std::string Errno(int err) { return std::strerror(err); }

// Makes the folder and its parents (0700) when missing.
bool MakeFolders(const std::string& path) {
    std::size_t slash = 0;
    do {
        slash = path.find('/', slash + 1);
        if (::mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST) return false;
    } while (slash != std::string::npos);
    return true;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the file (0600) when missing. Fails with errno set. An existing file is not
// opened here: closing a descriptor of a file drops the process's locks on it, SQLite's
// own among them.
bool MakeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST;
    const bool ok = ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    // The new name itself made durable, as SQLite does for its journals.
    const int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    errno = err;
    return ok;
}

// Why the file at path is not one to open, or nothing.
std::optional<std::string> Refusal(const std::string& path, const struct stat& st) {
    if (S_ISLNK(st.st_mode))
        return "the downloads history " + path + " is a symbolic link: refused";
    if (!S_ISREG(st.st_mode))
        return "the downloads history " + path + " is not a regular file: refused";
    if (st.st_uid != ::geteuid())
        return "the downloads history " + path + " belongs to another user: refused";
    if (st.st_mode & 022)
        return "the downloads history " + path + " can be written by other users: refused";
    return std::nullopt;
}

}  // namespace

std::string_view StateText(State state) {
    const auto i = static_cast<std::size_t>(state);
    return i < kStateTexts.size() ? kStateTexts[i] : std::string_view();
}

std::optional<State> StateFromText(std::string_view text) {
    for (std::size_t i = 0; i < kStateTexts.size(); ++i)
        if (kStateTexts[i] == text) return static_cast<State>(i);
    return std::nullopt;
}

std::string_view CheckText(Check check) {
    const auto i = static_cast<std::size_t>(check);
    return i < kCheckTexts.size() ? kCheckTexts[i] : std::string_view();
}

std::optional<Check> CheckFromText(std::string_view text) {
    for (std::size_t i = 0; i < kCheckTexts.size(); ++i)
        if (kCheckTexts[i] == text) return static_cast<Check>(i);
    return std::nullopt;
}

History::~History() {
    if (db_) sqlite3_close_v2(db_);
}

History::History(History&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), path_(std::move(other.path_)) {}

History& History::operator=(History&& other) noexcept {
    if (this != &other) {
        if (db_) sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

Result<History> History::Open(const std::string& path, std::chrono::milliseconds busyWait) {
    using R = Result<History>;
    if (path.empty()) return Fail(kStoreFailure, "no downloads history file named", EINVAL);
    const std::string folder = FolderOf(path);
    if (!MakeFolders(folder))
        return Fail(
            kStoreFailure,
            "cannot make the folder " + folder + " of the downloads history: " + Errno(errno),
            errno);
    struct stat dirSt {};
    if (::stat(folder.c_str(), &dirSt) != 0 || !S_ISDIR(dirSt.st_mode))
        return Fail(kStoreFailure, folder + " is not a folder", ENOTDIR);
    // Anyone could put another file in place of ours in such a folder.
    if ((dirSt.st_mode & S_IWOTH) && !(dirSt.st_mode & S_ISVTX))
        return Fail(
            kRefusedFailure,
            "the folder " + folder + " of the downloads history can be written by anyone: refused",
            EPERM);
    if (!MakeFile(path))
        return Fail(kStoreFailure,
                    "cannot make the downloads history " + path + ": " + Errno(errno), errno);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return Fail(kStoreFailure,
                    "cannot open the downloads history " + path + ": " + Errno(errno), errno);
    if (auto why = Refusal(path, st)) return Fail(kRefusedFailure, *why, EPERM);

    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(
        path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_EXRESCODE,
        nullptr);
    Database db(raw);
    if (opened != SQLITE_OK) {
        return raw ? FailSql(raw, "cannot open the downloads history " + path)
                   : Fail(kStoreFailure,
                          "cannot open the downloads history " + path + ": " +
                              sqlite3_errstr(opened),
                          opened);
    }
    // The name still leads to the file that was checked.
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
        return Fail(kRefusedFailure,
                    "the downloads history " + path + " was replaced while it was opened: refused",
                    EPERM);
    sqlite3_extended_result_codes(db.get(), 1);
    sqlite3_busy_timeout(db.get(), static_cast<int>(busyWait.count()));
    // The file is the user's, but what it holds runs no functions with side effects.
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);

    // Read before anything is written, so that a file refused here stays as it was.
    const std::string leftAlone = "; it was left as it is";
    // SQLite would take a short file of any bytes for an empty database and write over
    // it, so the file must be empty or open with SQLite's mark. Read through SQLite's own
    // descriptor: closing another one would drop this process's locks on the file.
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db.get(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        !file || !file->pMethods)
        return Fail(kStoreFailure, "cannot open the downloads history " + path, SQLITE_CANTOPEN);
    // The size from the system: SQLite reports a file of one byte as empty.
    if (now.st_size != 0) {
        static constexpr char kMark[] = "SQLite format 3";  // with its terminating zero
        char head[sizeof kMark] = {};
        if (now.st_size < 100 || file->pMethods->xRead(file, head, sizeof head, 0) != SQLITE_OK ||
            std::memcmp(head, kMark, sizeof kMark) != 0)
            return Fail(kStoreFailure,
                        path + " is not a downloads history (not an SQLite database)" + leftAlone,
                        SQLITE_NOTADB);
    }
    const std::string unreadable = path + " is not a downloads history Quillon can read";
    const auto newer = [&](std::int64_t version) {
        return Fail(kStoreFailure,
                    path + " was written by a newer Quillon (history version " +
                        std::to_string(version) + ", this one reads up to " +
                        std::to_string(kSchemaVersion) + ")" + leftAlone,
                    SQLITE_CANTOPEN);
    };
    const auto foreign = [&] {
        return Fail(kStoreFailure, path + " is an SQLite database of another program" + leftAlone,
                    SQLITE_CANTOPEN);
    };
    const std::string kReadRows = "SELECT " + std::string(kColumns) + " FROM downloads LIMIT 0";
    const auto shape = ReadShape(db.get());
    if (!shape) return FailSql(db.get(), unreadable);
    if (shape->version > kSchemaVersion) return newer(shape->version);
    if (shape->version == 0 && shape->tables != 0) return foreign();
    if (shape->version != 0 && !Prepare(db.get(), kReadRows)) return FailSql(db.get(), unreadable);

    // A journal switch that meets another connection's lock does not always wait for
    // it, so it is retried here up to the busy wait.
    const auto deadline = std::chrono::steady_clock::now() + busyWait;
    for (;;) {
        Statement s = Prepare(db.get(), "PRAGMA journal_mode = WAL");
        const int rc = s ? sqlite3_step(s.get()) : SQLITE_ERROR;
        if (rc == SQLITE_ROW && ColumnText(s.get(), 0) == "wal") break;
        if ((rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED)
            return FailSql(db.get(),
                           "cannot use write-ahead logging for the downloads history " + path);
        if (std::chrono::steady_clock::now() >= deadline)
            return FailSql(db.get(), "cannot open the downloads history " + path);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Each commit reaches the disk before the call returns.
    if (!Exec(db.get(), "PRAGMA synchronous = FULL"))
        return FailSql(db.get(), "cannot open the downloads history " + path);

    if (shape->version == 0) {
        // Another process may have made the table since the shape was read.
        if (!Exec(db.get(), "BEGIN IMMEDIATE"))
            return FailSql(db.get(), "cannot set up the downloads history " + path);
        const auto again = ReadShape(db.get());
        R r = History();
        if (!again)
            r = FailSql(db.get(), unreadable);
        else if (again->version > kSchemaVersion)
            r = newer(again->version);
        else if (again->version == 0 && again->tables != 0)
            r = foreign();
        else if (again->version == 0 &&
                 (!Exec(db.get(), kCreateSchema) || !Exec(db.get(), "COMMIT")))
            r = FailSql(db.get(), "cannot set up the downloads history " + path);
        if (!sqlite3_get_autocommit(db.get())) Exec(db.get(), "ROLLBACK");
        if (!r.ok()) return r;
        if (again->version != 0 && !Prepare(db.get(), kReadRows))
            return FailSql(db.get(), unreadable);
    }
    // What other users could read of an older file of ours is taken back.
    if ((st.st_mode & 077) != 0) ::chmod(path.c_str(), 0600);

    History made;
    made.db_ = db.release();
    made.path_ = path;
    return made;
}

Result<std::int64_t> History::Add(Record r) {
    if (!db_) return Closed();
    if (r.added == 0) r.added = static_cast<std::int64_t>(std::time(nullptr));
    const std::string sql = "INSERT INTO downloads(" + std::string(kColumns.substr(4)) +
                            ") VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
                            "?14, ?15, ?16, ?17)";
    const auto written = Write(db_, "cannot add to the downloads history " + path_, sql,
                               [&](sqlite3_stmt* s) { return BindRecord(s, r); });
    if (!written) return written.failure();
    return written->rowId;
}

Result<bool> History::Update(const Record& r) {
    if (!db_) return Closed();
    const std::string sql =
        "UPDATE downloads SET code = ?1, name = ?2, sha1 = ?3, links = ?4, endpoint = ?5, "
        "gid = ?6, dir = ?7, path = ?8, key = ?9, size = ?10, bytes = ?11, state = ?12, "
        "checked = ?13, renewals = ?14, reason = ?15, added = ?16, ended = ?17 WHERE id = ?18";
    const auto written =
        Write(db_, "cannot update the downloads history " + path_, sql, [&](sqlite3_stmt* s) {
            return BindRecord(s, r) && sqlite3_bind_int64(s, 18, r.id) == SQLITE_OK;
        });
    if (!written) return written.failure();
    return written->changes > 0;
}

Result<bool> History::Forget(std::int64_t id) {
    if (!db_) return Closed();
    const auto written = Write(db_, "cannot forget a download in the downloads history " + path_,
                               "DELETE FROM downloads WHERE id = ?1", [&](sqlite3_stmt* s) {
                                   return sqlite3_bind_int64(s, 1, id) == SQLITE_OK;
                               });
    if (!written) return written.failure();
    return written->changes > 0;
}

std::string History::Reading() const { return "cannot read the downloads history " + path_; }

std::optional<Record> History::Get(std::int64_t id) {
    auto found = Select(db_, Reading(), "WHERE id = ?1",
                        [&](sqlite3_stmt* s) { return sqlite3_bind_int64(s, 1, id) == SQLITE_OK; });
    if (!found || found->empty()) return std::nullopt;
    return std::move(found->front());
}

Result<std::vector<Record>> History::All() {
    return Select(db_, Reading(), "ORDER BY added DESC, id DESC",
                  [](sqlite3_stmt*) { return true; });
}

std::optional<Record> History::FindByIdentity(std::string_view code, std::string_view sha1) {
    if (code.empty() && sha1.empty()) return std::nullopt;
    auto found =
        Select(db_, Reading(),
               "WHERE state <> 'removed' AND ((?1 <> '' AND code = ?1) OR "
               "(?2 <> '' AND sha1 = ?2 COLLATE NOCASE)) "
               "ORDER BY added DESC, id DESC LIMIT 1",
               [&](sqlite3_stmt* s) { return BindText(s, 1, code) && BindText(s, 2, sha1); });
    if (!found || found->empty()) return std::nullopt;
    return std::move(found->front());
}

Result<std::vector<Record>> History::Unended() {
    return Select(db_, Reading(),
                  "WHERE state IN ('waiting', 'active', 'paused') ORDER BY added, id",
                  [](sqlite3_stmt*) { return true; });
}

}  // namespace quillon::downloads
