// The downloads core: hands a file to aria2 with all its mirrors and the options that
// let it use them, follows every download with one batched status call, renews links
// that die by asking the service again, and keeps a history in SQLite that survives
// restarts of Quillon and of aria2. The window and quillon-cli are thin fronts on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "aria2/Aria2Client.h"
#include "aria2/Downloads.h"
#include "downloads/History.h"
#include "net/mGetJson.h"

namespace quillon::settings {
struct Loaded;
}

namespace quillon::downloads {

struct CoreSettings {
    aria2::DownloadSettings aria2;
    mGetJson::Settings request;  // for the lookups that renew links
    int connectionsPerSite = 2;
    std::uint64_t minSplitSize = std::uint64_t{1} << 20;
    int renewals = 5;  // at most this many renewals of one download
    std::string historyFile;
    // How long aria2 may stay silent before the downloads it holds count as lost.
    std::chrono::milliseconds aria2Wait{120000};
    // The pause before the first renewal; it doubles with each one (at most a minute).
    std::chrono::milliseconds renewPause{1000};
};

CoreSettings CoreSettingsFrom(const settings::Loaded& loaded);

// The host of the aria2 on another machine that holds the record's file; empty when
// the file is on this machine.
std::string RemoteHost(const Record& record);
// The record's path as messages show it: "HOST:PATH" for a file on another machine.
std::string ShownPath(const Record& record);
// The same of a path and the host that holds it (empty: this machine).
std::string ShownPath(std::string_view host, std::string_view path);

// What a lookup found for a pickup code: the file and its links.
struct Looked {
    std::string name;  // UTF-8, as the service gives it
    std::string sha1;
    std::vector<std::string> links;
};
// Asks the service about a pickup code (UTF-8): the file, or why not in words a user
// can act on. The core renews links through it; tests give their own.
using LookUpFn = std::function<Result<Looked>(const std::string& code)>;
LookUpFn ServiceLookUp(const mGetJson::Settings& request);

// One file to download.
struct NewDownload {
    std::string code;     // the pickup code (UTF-8); empty for a plain address
    std::u16string name;  // as the reply gives it; made safe by the core
    std::string sha1;
    std::vector<std::string> links;  // the preferred one first
    std::string dir;                 // empty: download_dir
    // Sent with the first hand-off only: a renewed link is the service's, not the page's.
    std::string referer;
};

// What happened to a download, for the fronts to show.
struct Event {
    enum class Kind {
        Added,     // handed to aria2 as a new download
        Resumed,   // the same file's earlier download goes on
        Already,   // the same file is already complete, or already being downloaded here
        Renamed,   // a file of the user's holds the name: saved under record.name
        Renewed,   // its links died and the service gave fresh ones
        Retrying,  // a transient failure: added again after a pause
        Complete,  // saved; record.check tells whether the SHA-1 was checked
        Failed,    // record.reason says why; a file that failed its check is removed
        Removed,   // removed in aria2 by someone else
        Lost,      // aria2 has not answered for aria2_wait_ms; it keeps the download
        Found,     // aria2 answers again after it was lost
    };
    Kind kind;
    Record record;
    int error = 0;       // aria2's error code for Failed, when aria2 gave one
    std::string detail;  // aria2's own words for Failed, the old name for Renamed
};

// A file handed over: its history id, and what the core said of it.
struct Added {
    std::int64_t id = 0;
    std::vector<Event> events;
};

class Core {
public:
    // Opens the history; aria2 is not asked yet.
    static Result<std::unique_ptr<Core>> Open(CoreSettings settings, LookUpFn lookUp = {});
    ~Core();

    // Finds the aria2 to use (the configured one, or Quillon's private one when none is
    // configured) and reconciles the history with it. A failure says why; nothing else
    // works until it succeeds.
    Result<void> Connect();
    bool connected() const;
    const aria2::Endpoint& endpoint() const;
    // Connected to an aria2 on another machine (aria2_remote): its host, and the folder
    // there that takes the downloads (remote_dir, else aria2's own dir).
    bool remote() const;
    const std::string& remoteHost() const;
    const std::string& remoteDir() const;

    // Hands a file over: the same pickup code or SHA-1 goes on with its own download;
    // another file under the same name gets a free name. A failure says why not.
    Result<Added> Add(const NewDownload& file);

    // Asks aria2 about every download once and acts on what changed: records the
    // progress, finishes completed ones, removes a file that failed its check, renews
    // dead links of the followed downloads. The events in the order they happened.
    std::vector<Event> Tick();

    // The downloads this process follows to their end (renewals included); Add
    // follows what it hands over.
    void Follow(std::int64_t id);
    bool Following(std::int64_t id) const;
    // The latest aria2 status of a download seen by Tick (speed, connections).
    std::optional<aria2::Status> LastStatus(std::int64_t id) const;
    // When aria2 last answered the status call of Connect or Tick.
    std::chrono::steady_clock::time_point LastAnswer() const;

    // The actions on a download of the history. A failure says why.
    Result<void> Pause(std::int64_t id);
    Result<void> Resume(std::int64_t id);
    Result<void> Retry(std::int64_t id);
    Result<void> Remove(std::int64_t id, bool deleteFile);
    // Forgets the ended downloads; their files stay. The number forgotten, or why the
    // history could not be read.
    Result<std::size_t> Clear();

    History& history();
    // The JSON-RPC requests sent to aria2 since Connect.
    std::uint64_t RpcCalls() const;

    // The options of one download (for tests and the benchmark to read back).
    aria2::Options OptionsFor(const Record& record) const;

private:
    struct Impl;
    explicit Core(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillon::downloads
