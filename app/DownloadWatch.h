// Follows downloads handed to aria2 until each ends: hand-offs and status requests
// run on worker threads, and a timer on the owner's thread picks up their results.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "app/ThunderAgent.h"

namespace quillon::frm115u {

// How one followed download, or one hand-off, ended.
struct DownloadEnd {
    enum class Kind { Complete, Failed, NoTool };
    Kind kind = Kind::Complete;
    std::string path;      // Complete: the file's path
    bool checked = false;  // Complete: aria2 checked the SHA-1
    std::string name;      // Failed: the file's name
    std::string reason;    // Failed: why, in the log's words; NoTool: why none was found
};

// The reason shown for a download aria2 ended with an error: errorCode 32 is the
// checksum check.
std::string FailureReason(const std::string& errorCode, const std::string& errorMessage);

class DownloadWatch : public QObject {
public:
    // ended runs on this object's thread, once for each end. A download whose aria2
    // has not answered for `wait` is no longer followed.
    explicit DownloadWatch(std::function<void(const DownloadEnd&)> ended,
                           std::chrono::milliseconds wait, QObject* parent = nullptr);
    // Waits for the workers still running (bounded by the RPC timeouts).
    ~DownloadWatch() override;

    // Follows the tasks of a hand-off once it is done.
    void Follow(std::shared_future<thunder::HandOff> handOff);
    // True while a hand-off or a download is followed.
    bool Busy() const;

private:
    struct Followed {
        aria2::Endpoint endpoint;
        std::string records;
        thunder::AddedTask added;
        std::chrono::steady_clock::time_point lastAnswer;
    };

    void Tick();
    void TakeHandOff(const thunder::HandOff& handOff);
    void TakeStatuses(const std::vector<aria2::Result<aria2::Status>>& statuses);

    std::function<void(const DownloadEnd&)> ended_;
    std::chrono::milliseconds wait_;
    QTimer timer_;
    std::vector<std::shared_future<thunder::HandOff>> handOffs_;
    std::vector<Followed> followed_;
    std::future<std::vector<aria2::Result<aria2::Status>>> polling_;
};

}  // namespace quillon::frm115u
