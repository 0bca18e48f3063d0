// What the downloads window shows of each download, and the actions it asks for. The
// rows are made on a worker from the downloads core (its history and its one batched
// status call); the window only copies them into its model.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "downloads/History.h"

namespace quillon::frm115u {

struct DownloadRow {
    downloads::Record record;
    // aria2's word on it in this refresh; all zero when aria2 holds no live download.
    std::uint64_t speed = 0;  // bytes per second
    int connections = 0;      // connections open
    int sites = 0;            // distinct hosts among the links in use
};

// Every download of the history, ordered by id.
using DownloadRows = std::vector<DownloadRow>;
using SharedRows = std::shared_ptr<const DownloadRows>;

enum class DownloadAction {
    Pause,           // the ids given
    Resume,          // the ids given
    Retry,           // the ids given (failed or removed ones start again)
    Remove,          // the ids given; their files stay
    RemoveWithFile,  // the ids given, and the files Quillon made for them
    PauseAll,        // every unended download; ids ignored
    ResumeAll,       // every paused download; ids ignored
    ClearEnded,      // forgets the ended downloads; their files stay; ids ignored
};

// One id the action could not be carried out on, and why (a user's words).
struct ActionFailure {
    std::int64_t id = 0;
    std::string why;
};

// Runs the actions of the downloads window off the GUI thread.
class DownloadActions {
public:
    virtual ~DownloadActions() = default;
    // Carries the action out on a worker; done runs afterwards on the caller's thread,
    // with the failures (none: all done). The next refresh shows the result.
    virtual void Act(DownloadAction action, std::vector<std::int64_t> ids,
                     std::function<void(std::vector<ActionFailure>)> done) = 0;
};

}  // namespace quillon::frm115u
