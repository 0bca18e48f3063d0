// Follows downloads handed to aria2 until each ends, through the downloads core: the
// hand-offs and the core's batched status call run on worker threads, and a timer on
// the owner's thread picks up what they found.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
};

// The reason the log gives for a download aria2 ended with an error: Chinese words for
// the common codes, then aria2's own text.
std::string FailureReason(int error, const std::string& errorMessage);

class DownloadWatch : public QObject {
public:
    // ended runs on this object's thread, once for each end (and each renewal).
    DownloadWatch(std::function<void(const DownloadEnd&)> ended, downloads::CoreSettings settings,
                  QObject* parent = nullptr);
    // Waits for the workers still running (bounded by the RPC timeouts).
    ~DownloadWatch() override;

    // Follows the tasks of a hand-off once it is done.
    void Follow(std::shared_future<thunder::HandOff> handOff);
    // True while a hand-off or a download is followed.
    bool Busy() const;

private:
    struct Polled {
        std::vector<DownloadEnd> ends;
        std::vector<std::int64_t> ended;  // ids no longer followed
        bool unreachable = false;         // no aria2 could be reached
    };

    void Tick();
    void TakeHandOff(const thunder::HandOff& handOff);
    void TakePolled(const Polled& polled);

    std::function<void(const DownloadEnd&)> ended_;
    downloads::CoreSettings settings_;
    QTimer timer_;
    std::vector<std::shared_future<thunder::HandOff>> handOffs_;
    std::vector<std::int64_t> followed_;  // ids of the history
    std::map<std::int64_t, std::string> names_;
    // Since when no aria2 could be reached, while that lasts.
    std::optional<std::chrono::steady_clock::time_point> unreachableSince_;
    // Used by one worker at a time; opened by the first one.
    std::unique_ptr<downloads::Core> core_;
    std::future<Polled> polling_;
};

}  // namespace quillon::frm115u
