// "ThunderAgent.Agent" on Linux: the download manager's automation object, backed by
// aria2 (JSON-RPC). AddTask collects downloads, CommitTasks2 hands them to aria2.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "downloads/Downloads.h"
#include "platform/automation.h"

namespace quillon::thunder {

inline constexpr std::u16string_view kProgID = u"ThunderAgent.Agent";
// The property that carries the SHA-1 of the next tasks; aria2 checks the file
// when it is 40 hexadecimal digits.
inline constexpr std::u16string_view kSha1Property = u"Sha1";
// The lookup behind the next tasks: its pickup code (so that dead links can be renewed),
// the file name the reply gives, and its other links, one a line (mirrors of the task's
// own link).
inline constexpr std::u16string_view kCodeProperty = u"Code";
inline constexpr std::u16string_view kFileNameProperty = u"FileName";
inline constexpr std::u16string_view kMirrorsProperty = u"Mirrors";

// One download given to AddTask (texts in UTF-8).
struct Task {
    std::string url, fileName, path, comments, referer, sha1;
    std::string code, replyName;       // the lookup's pickup code and file name
    std::vector<std::string> mirrors;  // the lookup's other links
};

// A task the downloads core handed to aria2: its history id and GID, whether aria2
// checks the SHA-1 of its file, and what the core said of it (added, resumed, renamed,
// already there).
struct AddedTask {
    Task task;
    std::int64_t id = 0;
    std::string gid;
    bool checked = false;
    downloads::Record record;
    std::vector<downloads::Event> events;
};

// A task aria2 refused, with aria2's words.
struct RefusedTask {
    Task task;
    std::string reason;
};

// What one CommitTasks2 did. When no aria2 could be used, it fails instead: with
// NotInstalled when no aria2 is configured and aria2c is not installed, else with why
// the configured or the private aria2 could not be used.
struct HandOff {
    aria2::Endpoint endpoint;
    std::vector<AddedTask> added;
    std::vector<RefusedTask> refused;
};

// The name to show for a task: its file name, else the last part of its address.
std::string TaskName(const Task& task);

class ThunderAgent final : public automation::AutomationObject {
public:
    explicit ThunderAgent(downloads::CoreSettings settings);

    // AddTask(url, [file name], [path], [comments], [referer], [start mode],
    //         [only from origin], [origin thread count]): collects one download.
    // CommitTasks2([n]): hands the collected downloads to aria2 on a worker thread
    // and returns at once; they are added at commit, already started.
    automation::Variant Call(std::u16string_view method,
                             std::vector<automation::Variant> args) override;
    automation::Variant GetProperty(std::u16string_view name) override;
    void SetProperty(std::u16string_view name, const automation::Variant& value) override;

    // The hand-off of the last CommitTasks2; not valid before one. Dropping the last
    // holder of a running one waits for it (bounded by the RPC timeouts).
    std::shared_future<Result<HandOff>> LastCommit() const { return lastCommit_; }

private:
    // The text property of that name; an unknown name fails.
    std::u16string* Property(std::u16string_view name);

    downloads::CoreSettings settings_;
    std::u16string sha1_, code_, fileName_, mirrors_;
    std::vector<Task> tasks_;
    std::shared_future<Result<HandOff>> lastCommit_;
};

// Hands tasks to the downloads core now, on the calling thread: the aria2 of the
// settings (or one started for them), each task with its mirrors and options.
Result<HandOff> CommitToAria2(const downloads::CoreSettings& settings,
                              const std::vector<Task>& tasks);

// Makes the settings those of every ThunderAgent the default factory makes from now
// on, and registers that factory under kProgID unless something is registered there
// already.
void RegisterThunderAgent(downloads::CoreSettings settings);

}  // namespace quillon::thunder
