// The downloads history: every download Quillon hands to aria2, kept in an SQLite
// file of the user's own so that it outlives restarts of Quillon and of aria2.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aria2/Aria2Client.h"
#include "platform/result.h"

struct sqlite3;

namespace quillon::downloads {

enum class State { Waiting, Active, Paused, Complete, Failed, Removed };
enum class Check { Pending, Verified, Mismatch, Unchecked };

// The texts stored in the file and printed by quillon-cli: waiting active paused
// complete failed removed; pending verified mismatch unchecked.
std::string_view StateText(State state);
std::optional<State> StateFromText(std::string_view text);
std::string_view CheckText(Check check);
std::optional<Check> CheckFromText(std::string_view text);

struct Record {
    std::int64_t id = 0;             // row id, from 1
    std::string code;                // pickup code (UTF-8), may be empty (a plain address)
    std::string name;                // the file name as saved
    std::string sha1;                // upper case, or empty
    std::vector<std::string> links;  // the links handed over, in order
    std::string endpoint;            // aria2 address, never with its secret
    std::string gid;                 // aria2's GID, empty when aria2 holds none
    std::string dir, path;           // folder and full path of the file
    std::string key;                 // claim key (aria2::DownloadKey)
    std::uint64_t size = 0, bytes = 0;
    State state = State::Waiting;
    Check check = Check::Pending;
    int renewals = 0;
    std::string reason;                 // why it failed / was removed, in English words
    std::int64_t added = 0, ended = 0;  // Unix seconds; ended 0 while not ended

    friend bool operator==(const Record&, const Record&) = default;
};

// The failure kind of every failed call here (the file could not be opened, read or
// written); the message names the file and carries SQLite's or the system's words.
inline constexpr Failure::Kind kStoreFailure = Failure::Transport;
// A path refused before anything was read from it: a symbolic link, not a regular
// file, another user's file, or one that other users may write.
inline constexpr Failure::Kind kRefusedFailure = Failure::Untrusted;

// One connection to the history file. Each call is one transaction; several objects,
// in one process or in several, may use one file at once. One thread at a time per
// object. A default-constructed (or moved-from) History is closed: its calls fail.
class History {
public:
    static constexpr int kSchemaVersion = 1;  // PRAGMA user_version of the files it writes
    // How long a call waits for another connection's write before it fails.
    static constexpr std::chrono::milliseconds kBusyWait{5000};

    History() = default;
    ~History();
    History(History&& other) noexcept;
    History& operator=(History&& other) noexcept;
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // Opens the file, making it (0600) and its folder (0700) when missing. Fails, with
    // the file left as it was, for a file that is not an SQLite database, one written by
    // a newer Quillon, or an SQLite database of another program.
    static Result<History> Open(const std::string& path,
                                std::chrono::milliseconds busyWait = kBusyWait);

    bool IsOpen() const { return db_ != nullptr; }
    const std::string& path() const { return path_; }

    // Stores a new record (r.id is ignored; added 0 becomes the current time): its id.
    Result<std::int64_t> Add(Record r);
    // Replaces the whole row of r.id: false when there is none.
    Result<bool> Update(const Record& r);
    std::optional<Record> Get(std::int64_t id);
    // Newest first (added, then id, descending). Fails (kStoreFailure) when the file
    // cannot be read, so that an empty list always means an empty history.
    Result<std::vector<Record>> All();
    // The newest record, not removed, with the same non-empty code or the same
    // non-empty SHA-1 (either letter case).
    std::optional<Record> FindByIdentity(std::string_view code, std::string_view sha1);
    // Deletes the row: false when there was none.
    Result<bool> Forget(std::int64_t id);
    // The waiting, active and paused ones, in the order they were added; fails as All.
    Result<std::vector<Record>> Unended();

private:
    // The start of the words of a failed read.
    std::string Reading() const;

    sqlite3* db_ = nullptr;
    std::string path_;
};

}  // namespace quillon::downloads
