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
    if (i >= args.size() || args[i].kind() == Variant::Kind::Empty) return {};
    return utf8::FromUtf16(args[i].AsText());
}

void CheckNumberArg(const std::vector<Variant>& args, std::size_t i) {
    if (i < args.size() && args[i].kind() != Variant::Kind::Empty) args[i].AsInt16();
}

aria2::Options OptionsFor(const Task& task, const aria2::Claim& claim) {
    aria2::Options options = aria2::DownloadOptions(claim.name, task.sha1, task.referer);
    for (auto& option : aria2::ClaimOptions(claim)) options.push_back(std::move(option));
    return options;
}

// aria2 fetches plain addresses: a download tool's own thunder://, qqdl:// or
// Flashget:// link is handed over as the address inside it.
std::string AddressForAria2(const std::u16string& link) {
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

ThunderAgent::ThunderAgent(aria2::DownloadSettings settings) : settings_(std::move(settings)) {}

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
        task.sha1 = utf8::FromUtf16(sha1_);
        tasks_.push_back(std::move(task));
        return {};
    }
    if (automation::SameName(method, u"CommitTasks2")) {
        if (args.size() > 1) throw Error(kErrInvalidCall);
        CheckNumberArg(args, 0);
        lastCommit_ =
            std::async(std::launch::async, CommitToAria2, settings_, std::exchange(tasks_, {}))
                .share();
        return {};
    }
    throw Error(kErrMethodNotSupported);
}

Variant ThunderAgent::GetProperty(std::u16string_view name) {
    if (automation::SameName(name, kSha1Property)) return Variant::Text(sha1_);
    throw Error(kErrMethodNotSupported);
}

void ThunderAgent::SetProperty(std::u16string_view name, const Variant& value) {
    if (!automation::SameName(name, kSha1Property)) throw Error(kErrMethodNotSupported);
    sha1_ = value.AsText();
}

HandOff CommitToAria2(const aria2::DownloadSettings& settings, const std::vector<Task>& tasks) {
    HandOff out;
    aria2::Result<aria2::Client> found = aria2::FindOrStartAria2(settings);
    if (!found.ok()) {
        out.why = found.message;
        return out;
    }
    out.toolFound = true;
    aria2::Client& client = found.value;
    out.endpoint = client.endpoint();
    out.records = aria2::ClaimRecords(settings.stateDir);
    for (const Task& task : tasks) {
        // The name aria2 would pick, unless a file of the user's holds it: then the next
        // free "name (n).ext", made empty here so that aria2 writes that file alone.
        const std::string name = task.fileName.empty()
                                     ? aria2::NameFromAddress(task.url)
                                     : aria2::SafeFileName(utf8::ToUtf16(task.fileName));
        const aria2::Result<aria2::Claim> claim = aria2::ClaimDownloadFile(
            task.path.empty() ? settings.downloadDir : task.path, name,
            aria2::DownloadKey(task.sha1, "url:" + task.url), out.records, false);
        if (!claim.ok()) {
            out.refused.push_back({task, claim.message});
            continue;
        }
        const aria2::Options options = OptionsFor(task, claim.value);
        bool checked = false;
        for (const auto& option : options) checked = checked || option.first == "checksum";
        const aria2::Result<std::string> gid = client.AddUri({task.url}, options);
        if (gid.ok()) {
            out.added.push_back({task, gid.value, checked, claim.value});
        } else {
            std::string why;
            aria2::RemoveClaimedFile(claim.value, out.records, why);
            out.refused.push_back({task, gid.message});
        }
    }
    return out;
}

namespace {
std::mutex gDefaultMutex;
aria2::DownloadSettings gDefaultSettings;
}  // namespace

void RegisterThunderAgent(aria2::DownloadSettings settings) {
    {
        const std::lock_guard<std::mutex> lock(gDefaultMutex);
        gDefaultSettings = std::move(settings);
    }
    automation::RegisterProgIDIfAbsent(kProgID, [] {
        const std::lock_guard<std::mutex> lock(gDefaultMutex);
        return std::make_shared<ThunderAgent>(gDefaultSettings);
    });
}

}  // namespace quillon::thunder
