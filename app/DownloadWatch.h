// Follows downloads handed to aria2 until each ends, and makes the downloads window's
// rows and carries out its actions, through the downloads core: the hand-offs and every
// use of the core run on worker threads, and a timer on the owner's thread picks up
// what they found.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/DownloadRows.h"
#include "app/ThunderAgent.h"

namespace quillon::frm115u {

// What the log tells of a followed download, or of a hand-off.
struct DownloadEnd {
    enum class Kind { Complete, Failed, NoTool, Renewed };
    Kind kind = Kind::Complete;
    std::string path;      // Complete: the file's path
    bool checked = false;  // Complete: aria2 checked the SHA-1
    std::string name;      // Failed, Renewed: the file's name
    std::string reason;    // Failed: why, in the log's words; NoTool: why none was found
    bool already = false;  // Complete: the file was complete before this hand-off
    std::string host;      // Complete: the remote aria2's host when path is a path there
};

// The reason the log gives for a download aria2 ended with an error: Chinese words for
// the common codes, then aria2's own text.
std::string FailureReason(int error, const std::string& errorMessage);

// The number of distinct hosts among the links aria2 is using for a download.
int SitesInUse(const aria2::Status& status);

class DownloadWatch : public QObject, public DownloadActions {
public:
    // ended runs on this object's thread, once for each end (and each renewal).
    DownloadWatch(std::function<void(const DownloadEnd&)> ended, downloads::CoreSettings settings,
                  QObject* parent = nullptr);
    // Waits for the worker still running (bounded by the RPC timeouts).
    ~DownloadWatch() override;

    // Follows the tasks of a hand-off once it is done.
    void Follow(std::shared_future<Result<thunder::HandOff>> handOff);
    // True while a hand-off or a download is followed.
    bool Busy() const;
    // handedOver runs on this object's thread for each file a hand-off gave to the core,
    // with its history id; again is true when the history already held it (its own
    // download goes on, or it is complete) and nothing new was started.
    void OnHandedOver(std::function<void(std::int64_t id, bool again)> handedOver);

    // While listener is set (an empty one stops), every download of the history is sent
    // to it about once a second on this object's thread, the first rows at once. aria2 is
    // reached for them only when the history holds a waiting or active download; without
    // it the rows come from the history alone.
    void WatchRows(std::function<void(SharedRows)> listener);

    // Queues the action for the worker's next step (at once when none runs), which carries
    // it out before its status call; done runs on this object's thread, then the rows that
    // show its result. A download resumed or retried is followed like a hand-off's.
    void Act(DownloadAction action, std::vector<std::int64_t> ids,
             std::function<void(std::vector<ActionFailure>)> done) override;

    // The waiting and active downloads of the history: from the latest rows while they
    // are watched, else read from the history file; never waits for aria2.
    std::size_t ActiveDownloads() const;

private:
    struct Request {
        DownloadAction action;
        std::vector<std::int64_t> ids;
    };
    struct Polled {
        std::vector<DownloadEnd> ends;
        std::vector<std::int64_t> ended;     // ids no longer followed
        std::vector<std::int64_t> followed;  // ids resumed or retried: followed from now on
        std::map<std::int64_t, std::string> names;
        bool unreachable = false;  // no aria2 could be reached for the followed downloads
        std::vector<std::vector<ActionFailure>> failures;  // one for each request, in order
        SharedRows rows;                                   // null when none were asked for
    };

    void Tick();
    // Takes a finished step and, when asked or when actions or rows wait, starts the next.
    void Collect(bool startNext);
    // The worker's word that the step numbered serial is done.
    void StepDone(std::uint64_t serial);
    void StartStep();
    // The worker's step: the queued requests, then the core's status call, then the rows.
    Polled Step(const std::vector<std::int64_t>& ids, const std::vector<Request>& requests,
                bool rows);
    std::vector<ActionFailure> Carry(const Request& request, const std::string& unreachable,
                                     Polled& out);
    // Opens the core when it is not open, or says why the history cannot be opened.
    Result<void> OpenCore(const std::vector<std::int64_t>& ids);
    void TakeHandOff(const Result<thunder::HandOff>& handOff);
    void TakePolled(Polled polled);
    void KeepTimer();

    std::function<void(const DownloadEnd&)> ended_;
    std::function<void(std::int64_t, bool)> handedOver_;
    const downloads::CoreSettings settings_;
    QTimer timer_;
    std::vector<std::shared_future<Result<thunder::HandOff>>> handOffs_;
    std::vector<std::int64_t> followed_;  // ids of the history
    std::map<std::int64_t, std::string> names_;
    // Since when no aria2 could be reached, while that lasts.
    std::optional<std::chrono::steady_clock::time_point> unreachableSince_;
    std::function<void(SharedRows)> listener_;
    SharedRows rows_;                // the latest rows sent to the listener
    std::vector<Request> requests_;  // queued for the next step
    std::vector<std::function<void(std::vector<ActionFailure>)>> waiting_;  // their dones
    std::vector<std::function<void(std::vector<ActionFailure>)>> running_;  // the step's
    bool rowsSoon_ = false;     // rows were asked for while a step ran
    std::uint64_t serial_ = 0;  // of the latest step started

    // Used by one worker at a time; opened by the first one.
    std::unique_ptr<downloads::Core> core_;
    // Worker's: no connection for the rows alone is tried before then.
    std::chrono::steady_clock::time_point rowsConnectAfter_{};
    std::future<Polled> polling_;
};

}  // namespace quillon::frm115u
