/*
 * Implements the automation object registered under kProgID. Each AddTask builds a Task from its
 * arguments plus a snapshot of the Sha1, Code, FileName and Mirrors properties. CommitTasks2 moves
 * the batch to CommitToAria2 on a worker thread, which opens the downloads core, connects to aria2
 * and sorts each task into added or refused. RegisterThunderAgent stores the settings the factory
 * copies into every new agent.
 */
#include "app/ThunderAgent.h"

#include <mutex>
#include <optional>
#include <utility>

#include "download/ModDown.h"
#include "platform/error.h"
#include "platform/utf8.h"

namespace quillon::thunder {
namespace {

using automation::Variant;

// The text of an optional argument; an absent or empty one gives "".
std::string TextArg(const std::vector<Variant>& args, std::size_t i) {
    // An index past the end counts as absent, so callers may pass fewer than eight arguments.
    if (i >= args.size() || args[i].kind() == Variant::Kind::Empty) return {};
    return utf8::FromUtf16(args[i].AsText());
}

void CheckNumberArg(const std::vector<Variant>& args, std::size_t i) {
    // Only the conversion matters; the value read is discarded.
    if (i < args.size() && args[i].kind() != Variant::Kind::Empty) args[i].AsInt16();
}

// aria2 fetches plain addresses: a download tool's own thunder://, qqdl:// or
// Flashget:// link is handed over as the address inside it.
std::string AddressForAria2(const std::u16string& link) {
    // A link with no address inside, or one rejected with an Error, goes on unchanged.
    try {
        if (const std::optional<std::u16string> inside = ModDown::PrivateLinkAddress(link))
            return utf8::FromUtf16(*inside);
    } catch (const Error&) {
        // aria2 refuses the link as it stands and says so
    }
    return utf8::FromUtf16(link);
}

}  // namespace

std::string TaskName(const Task& task) {
    if (!task.fileName.empty()) return task.fileName;
    std::string_view url = task.url;
    url = url.substr(0, url.find_first_of("?#"));
    const std::size_t slash = url.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
    return last.empty() ? task.url : std::string(last);
}

// The lines of a text, without empty ones.
std::vector<std::string> Lines(const std::u16string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    // The <= reads a last line without a newline: for a, newline, newline, b, this gives "a",
    // skips the empty middle, then "b" once find fails.
    while (from <= text.size()) {
        std::size_t end = text.find(u'\n', from);
        if (end == std::u16string::npos) end = text.size();
        if (end > from) out.push_back(utf8::FromUtf16(text.substr(from, end - from)));
        from = end + 1;
    }
    return out;
}

ThunderAgent::ThunderAgent(downloads::CoreSettings settings) : settings_(std::move(settings)) {}

Variant ThunderAgent::Call(std::u16string_view method, std::vector<Variant> args) {
    if (automation::SameName(method, u"AddTask")) {
        if (args.empty() || args.size() > 8) throw Error(kErrInvalidCall);
        Task task;
        task.url = TextArg(args, 0);
        if (!task.url.empty()) task.url = AddressForAria2(utf8::ToUtf16(task.url));
        task.fileName = TextArg(args, 1);
        task.path = TextArg(args, 2);
        task.comments = TextArg(args, 3);
        task.referer = TextArg(args, 4);
        // Start mode, only-from-origin and thread count have no aria2 counterpart.
        for (std::size_t i = 5; i < 8; ++i) CheckNumberArg(args, i);
        if (task.url.empty()) throw Error(kErrInvalidCall);
        // The properties are copied now, so setting them after AddTask affects only later tasks.
        task.sha1 = utf8::FromUtf16(sha1_);
        task.code = utf8::FromUtf16(code_);
        task.replyName = utf8::FromUtf16(fileName_);
        for (const std::string& mirror : Lines(mirrors_))
            task.mirrors.push_back(AddressForAria2(utf8::ToUtf16(mirror)));
        tasks_.push_back(std::move(task));
        return {};
    }
    if (automation::SameName(method, u"CommitTasks2")) {
        if (args.size() > 1) throw Error(kErrInvalidCall);
        CheckNumberArg(args, 0);
        // std::exchange empties tasks_, so the next AddTask starts a new batch; std::async copies
        // settings_ and the batch for the worker.
        lastCommit_ =
            std::async(std::launch::async, CommitToAria2, settings_, std::exchange(tasks_, {}))
                .share();
        return {};
    }
    throw Error(kErrMethodNotSupported);
}

// GetProperty and SetProperty both come here, so an unknown name fails before SetProperty reads
// the value.
std::u16string* ThunderAgent::Property(std::u16string_view name) {
    if (automation::SameName(name, kSha1Property)) return &sha1_;
    if (automation::SameName(name, kCodeProperty)) return &code_;
    if (automation::SameName(name, kFileNameProperty)) return &fileName_;
    if (automation::SameName(name, kMirrorsProperty)) return &mirrors_;
    throw Error(kErrMethodNotSupported);
}

Variant ThunderAgent::GetProperty(std::u16string_view name) {
    return Variant::Text(*Property(name));
}

void ThunderAgent::SetProperty(std::u16string_view name, const Variant& value) {
    std::u16string* property = Property(name);
    *property = value.AsText();
}

Result<HandOff> CommitToAria2(const downloads::CoreSettings& settings,
                              const std::vector<Task>& tasks) {
    Result<std::unique_ptr<downloads::Core>> opened = downloads::Core::Open(settings);
    if (!opened.ok()) {
        Failure failed = std::move(opened).failure();
        failed.message = "the download history cannot be used: " + failed.message;
        return failed;
    }
    downloads::Core& core = *opened.value();
    if (Result<void> connected = core.Connect(); !connected.ok()) {
        Failure failed = std::move(connected).failure();
        // With no aria2c path and no configured RPC, there was no aria2 to use, so this is
        // reported as NotInstalled.
        if (settings.aria2.aria2c.empty() && !settings.aria2.rpcConfigured)
            failed.kind = Failure::NotInstalled;
        return failed;
    }
    HandOff out;
    out.endpoint = core.endpoint();
    for (const Task& task : tasks) {
        downloads::NewDownload file;
        file.code = task.code;
        // AddTask's own file name wins; the reply's name fills in when it had none.
        const std::string& name = task.fileName.empty() ? task.replyName : task.fileName;
        file.name = utf8::ToUtf16(name);
        file.sha1 = task.sha1;
        // The task's own link first, then the lookup's other links as its mirrors.
        file.links.push_back(task.url);
        for (const std::string& mirror : task.mirrors) file.links.push_back(mirror);
        file.dir = task.path;
        file.referer = task.referer;
        const Result<downloads::Added> added = core.Add(file);
        if (!added.ok()) {
            // A refusal keeps the core's message and the loop goes on, so one bad task never stops
            // the rest.
            out.refused.push_back({task, added.failure().message});
            continue;
        }
        AddedTask a;
        a.task = task;
        a.id = added->id;
        a.events = added->events;
        // The latest event's record gives the GID and the SHA-1 text; with no events a.record
        // keeps its default.
        if (!added->events.empty()) a.record = added->events.back().record;
        a.gid = a.record.gid;
        a.checked = aria2::IsSha1Text(a.record.sha1);
        out.added.push_back(std::move(a));
    }
    return out;
}

namespace {
std::mutex gDefaultMutex;
downloads::CoreSettings gDefaultSettings;
}  // namespace

void RegisterThunderAgent(downloads::CoreSettings settings) {
    {
        const std::lock_guard<std::mutex> lock(gDefaultMutex);
        gDefaultSettings = std::move(settings);
    }
    // The factory reads gDefaultSettings under the mutex for each agent, so a later call still
    // changes the settings when the factory already registered is this one.
    automation::RegisterProgIDIfAbsent(kProgID, [] {
        const std::lock_guard<std::mutex> lock(gDefaultMutex);
        return std::make_shared<ThunderAgent>(gDefaultSettings);
    });
}

}  // namespace quillon::thunder
