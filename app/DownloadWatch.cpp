#include "app/DownloadWatch.h"

#include <sys/stat.h>

#include <QMetaObject>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>
#include <string>
#include <utility>

#include "aria2/Probe.h"

namespace quillon::frm115u {
namespace {

constexpr int kTickMs = 1000;
// After aria2 could not be reached for the rows alone, they come from the history for
// this long before it is tried again.
constexpr auto kRowsReconnectPause = std::chrono::seconds(10);
// How long counting the downloads waits for another connection's write to the history.
constexpr auto kCountWait = std::chrono::milliseconds(200);

using downloads::Record;
using downloads::State;

template <typename Future>
bool Ready(const Future& f) {
    return f.valid() && f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

DownloadEnd Failed(const downloads::Record& r, std::string reason) {
    return {DownloadEnd::Kind::Failed, {}, false, r.name, std::move(reason)};
}

bool Running(State state) { return state == State::Waiting || state == State::Active; }
bool Unended(State state) { return Running(state) || state == State::Paused; }

const Record* Find(const std::vector<Record>& records, std::int64_t id) {
    for (const Record& r : records)
        if (r.id == id) return &r;
    return nullptr;
}

// The ids an action is carried out on: the ones given, or those of the history in the
// state it applies to (ascending).
std::vector<std::int64_t> Targets(DownloadAction action, const std::vector<std::int64_t>& ids,
                                  const std::vector<Record>& records) {
    if (action != DownloadAction::PauseAll && action != DownloadAction::ResumeAll) return ids;
    std::vector<std::int64_t> out;
    for (const Record& r : records)
        if (action == DownloadAction::PauseAll ? Running(r.state) : r.state == State::Paused)
            out.push_back(r.id);
    std::sort(out.begin(), out.end());
    return out;
}

// Whether carrying the action out on these downloads needs aria2: only removing an ended
// download or clearing the ended ones does without.
bool NeedsAria2(DownloadAction action, const std::vector<std::int64_t>& targets,
                const std::vector<Record>& records) {
    switch (action) {
        case DownloadAction::ClearEnded:
            return false;
        case DownloadAction::Remove:
        case DownloadAction::RemoveWithFile:
            for (const std::int64_t id : targets)
                if (const Record* r = Find(records, id); r && Unended(r->state)) return true;
            return false;
        default:
            return !targets.empty();
    }
}

}  // namespace

int SitesInUse(const aria2::Status& status) {
    std::set<std::string> hosts;
    for (const aria2::FileStatus& file : status.fileList)
        for (const aria2::UriStatus& uri : file.uris) {
            // A link without a scheme names no site.
            if (uri.state != aria2::UriState::Used || uri.uri.find("://") == std::string::npos)
                continue;
            // A host name is one site in any letter case.
            std::string host = aria2::HostOf(uri.uri);
            for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (!host.empty()) hosts.insert(std::move(host));
        }
    return static_cast<int>(hosts.size());
}

std::string FailureReason(int error, const std::string& errorMessage) {
    using namespace aria2::ErrorCode;
    std::string words;
    switch (error) {
        case kChecksumError:
            return "SHA-1 校验不符";
        case kResourceNotFound:
        case kMaxFileNotFound:
            words = "文件未找到";
            break;
        case kHttpAuthFailed:
        case kHttpProtocolError:
            words = "服务器拒绝了下载";
            break;
        case kTimeout:
        case kTooSlow:
            words = "连接超时";
            break;
        case kNetworkProblem:
        case kNameResolveError:
            words = "网络故障";
            break;
        case kHttpServiceUnavailable:
            words = "服务器暂时不可用";
            break;
        case kNotEnoughDiskSpace:
            words = "磁盘空间不足";
            break;
        case kFileOpenError:
        case kFileCreateError:
        case kFileIoError:
        case kDirCreateError:
            words = "无法写入文件";
            break;
        default:
            if (errorMessage.empty()) return "aria2 错误 " + std::to_string(error);
            return errorMessage;
    }
    return errorMessage.empty() ? words : words + "（" + errorMessage + "）";
}

DownloadWatch::DownloadWatch(std::function<void(const DownloadEnd&)> ended,
                             downloads::CoreSettings settings, QObject* parent)
    : QObject(parent), ended_(std::move(ended)), settings_(std::move(settings)) {
    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
}

DownloadWatch::~DownloadWatch() {
    if (polling_.valid()) polling_.wait();
}

void DownloadWatch::Follow(std::shared_future<Result<thunder::HandOff>> handOff) {
    if (!handOff.valid()) return;
    handOffs_.push_back(std::move(handOff));
    KeepTimer();
}

bool DownloadWatch::Busy() const {
    return !handOffs_.empty() || !followed_.empty() || polling_.valid();
}

void DownloadWatch::WatchRows(std::function<void(SharedRows)> listener) {
    listener_ = std::move(listener);
    rows_.reset();
    rowsSoon_ = false;
    if (listener_) {
        // The first rows at once; after a running step when there is one.
        if (polling_.valid())
            rowsSoon_ = true;
        else
            StartStep();
    }
    KeepTimer();
}

void DownloadWatch::Act(DownloadAction action, std::vector<std::int64_t> ids,
                        std::function<void(std::vector<ActionFailure>)> done) {
    requests_.push_back({action, std::move(ids)});
    waiting_.push_back(std::move(done));
    // A running step starts the next one as it ends.
    if (!polling_.valid()) StartStep();
    KeepTimer();
}

std::size_t DownloadWatch::ActiveDownloads() const {
    const auto running = [](const std::vector<Record>& records) {
        return static_cast<std::size_t>(std::count_if(
            records.begin(), records.end(), [](const Record& r) { return Running(r.state); }));
    };
    if (listener_ && rows_)
        return static_cast<std::size_t>(
            std::count_if(rows_->begin(), rows_->end(),
                          [](const DownloadRow& r) { return Running(r.record.state); }));
    const std::string path = settings_.historyFile.empty()
                                 ? settings_.aria2.stateDir + "/downloads.sqlite"
                                 : settings_.historyFile;
    struct stat st {};
    // Opening would make a missing file: none means no download.
    if (::stat(path.c_str(), &st) != 0) return 0;
    Result<downloads::History> history = downloads::History::Open(path, kCountWait);
    // Unreadable for now: at least the downloads followed here.
    if (!history.ok()) return followed_.size();
    const Result<std::vector<Record>> unended = history.value().Unended();
    if (!unended.ok()) return followed_.size();
    return running(*unended);
}

void DownloadWatch::Tick() {
    for (std::size_t i = 0; i < handOffs_.size();) {
        if (Ready(handOffs_[i])) {
            const std::shared_future<Result<thunder::HandOff>> done = std::move(handOffs_[i]);
            handOffs_.erase(handOffs_.begin() + static_cast<std::ptrdiff_t>(i));
            TakeHandOff(done.get());
        } else {
            ++i;
        }
    }
    Collect(true);
}

void DownloadWatch::Collect(bool startNext) {
    if (Ready(polling_)) TakePolled(polling_.get());
    if (!polling_.valid() && (startNext || !requests_.empty() || rowsSoon_)) StartStep();
    KeepTimer();
}

void DownloadWatch::StepDone(std::uint64_t serial) {
    // A step the timer already took is no concern of this call.
    if (serial != serial_ || !polling_.valid()) return;
    // Posted as the step returns: its result is all but set.
    polling_.wait();
    Collect(false);
}

void DownloadWatch::KeepTimer() {
    if (Busy() || listener_ || !requests_.empty()) {
        if (!timer_.isActive()) timer_.start();
    } else {
        timer_.stop();
    }
}

void DownloadWatch::StartStep() {
    if (polling_.valid()) return;
    const bool rows = static_cast<bool>(listener_);
    if (followed_.empty() && requests_.empty() && !rows) return;
    running_ = std::exchange(waiting_, {});
    rowsSoon_ = false;
    const std::uint64_t serial = ++serial_;
    // Actions and rows are taken as soon as they are made; the following alone waits
    // for the next tick, as it always has.
    const bool prompt = rows || !requests_.empty();
    // The worker alone touches the core until its result is taken.
    polling_ = std::async(
        std::launch::async,
        [this, ids = followed_, requests = std::exchange(requests_, {}), rows, prompt, serial] {
            Polled out = Step(ids, requests, rows);
            if (prompt)
                QMetaObject::invokeMethod(
                    this, [this, serial] { StepDone(serial); }, Qt::QueuedConnection);
            return out;
        });
}

Result<void> DownloadWatch::OpenCore(const std::vector<std::int64_t>& ids) {
    if (core_) return Done();
    auto opened = downloads::Core::Open(settings_);
    if (!opened.ok()) return std::move(opened).failure();
    core_ = std::move(opened.value());
    // Followed before Connect reconciles: a download whose links died before now is
    // renewed there, not settled as failed.
    for (const std::int64_t id : ids) core_->Follow(id);
    return Done();
}

DownloadWatch::Polled DownloadWatch::Step(const std::vector<std::int64_t>& ids,
                                          const std::vector<Request>& requests, bool rows) {
    Polled out;
    out.failures.resize(requests.size());
    if (const Result<void> opened = OpenCore(ids); !opened.ok()) {
        out.unreachable = !ids.empty();
        for (std::size_t i = 0; i < requests.size(); ++i)
            out.failures[i] =
                Carry(requests[i], "无法打开下载记录：" + opened.failure().message, out);
        if (rows) out.rows = std::make_shared<const DownloadRows>();
        return out;
    }
    for (const std::int64_t id : ids) core_->Follow(id);

    // aria2 is reached for the followed downloads, for actions that need it, and for
    // rows of downloads that should be running; downloads that are all paused or ended
    // show from the history without starting Quillon's private aria2.
    // Unreadable for now: the actions go on as for an empty history.
    const std::vector<Record> before = core_->history().All().value_or(std::vector<Record>{});
    bool needed = !ids.empty();
    for (const Request& r : requests)
        needed = needed || NeedsAria2(r.action, Targets(r.action, r.ids, before), before);
    const auto now = std::chrono::steady_clock::now();
    const bool forRows =
        rows && !needed && now >= rowsConnectAfter_ &&
        std::any_of(before.begin(), before.end(), [](const Record& r) { return Running(r.state); });
    std::string unreachable;
    if ((needed || forRows) && !core_->connected()) {
        const Result<void> connected = core_->Connect();
        if (!connected.ok()) {
            unreachable =
                connected.failure().message.empty() ? "aria2 无应答" : connected.failure().message;
            if (!needed) rowsConnectAfter_ = now + kRowsReconnectPause;
            // A fresh core for the next try: a failed Connect may leave a half-made one.
            core_.reset();
            if (const Result<void> reopened = OpenCore(ids); !reopened.ok())
                unreachable = "无法打开下载记录：" + reopened.failure().message;
        }
    }
    out.unreachable = !ids.empty() && (!core_ || !core_->connected());

    for (std::size_t i = 0; i < requests.size(); ++i)
        out.failures[i] = Carry(requests[i], unreachable, out);

    bool live = false;
    if (core_ && core_->connected()) {
        std::vector<std::int64_t> watched = ids;
        watched.insert(watched.end(), out.followed.begin(), out.followed.end());
        const auto asked = std::chrono::steady_clock::now();
        for (const downloads::Event& e : core_->Tick()) {
            using Kind = downloads::Event::Kind;
            const downloads::Record& r = e.record;
            if (std::find(watched.begin(), watched.end(), r.id) == watched.end()) continue;
            switch (e.kind) {
                case Kind::Complete:
                    out.ends.push_back({DownloadEnd::Kind::Complete,
                                        r.path,
                                        r.check == downloads::Check::Verified,
                                        r.name,
                                        {},
                                        false,
                                        downloads::RemoteHost(r)});
                    out.ended.push_back(r.id);
                    break;
                case Kind::Failed:
                    out.ends.push_back(
                        Failed(r, e.error ? FailureReason(e.error, e.detail) : r.reason));
                    out.ended.push_back(r.id);
                    break;
                case Kind::Removed:
                    out.ends.push_back(Failed(r, "已从 aria2 中移除"));
                    out.ended.push_back(r.id);
                    break;
                case Kind::Lost:
                    out.ends.push_back(Failed(r, "aria2 无应答"));
                    out.ended.push_back(r.id);
                    break;
                case Kind::Renewed:
                    out.ends.push_back({DownloadEnd::Kind::Renewed, {}, false, r.name, {}});
                    break;
                default:
                    break;
            }
        }
        live = core_->LastAnswer() >= asked;
    }

    if (rows) {
        auto made = std::make_shared<DownloadRows>();
        Result<std::vector<Record>> all =
            core_ ? core_->history().All() : Result<std::vector<Record>>(std::vector<Record>{});
        // A history that cannot be read now sends no rows: the window keeps what it shows.
        if (!all.ok()) return out;
        if (core_) {
            std::vector<Record>& records = *all;
            std::sort(records.begin(), records.end(),
                      [](const Record& a, const Record& b) { return a.id < b.id; });
            made->reserve(records.size());
            for (Record& r : records) {
                DownloadRow row;
                row.record = std::move(r);
                const std::optional<aria2::Status> s = live && Unended(row.record.state)
                                                           ? core_->LastStatus(row.record.id)
                                                           : std::nullopt;
                // A paused download keeps telling its last speed.
                if (s && s->gid == row.record.gid && s->state == aria2::State::Active) {
                    row.speed = s->downloadSpeed;
                    row.connections = s->connections;
                    row.sites = SitesInUse(*s);
                }
                made->push_back(std::move(row));
            }
        }
        out.rows = std::move(made);
    }
    return out;
}

std::vector<ActionFailure> DownloadWatch::Carry(const Request& request,
                                                const std::string& unreachable, Polled& out) {
    std::vector<ActionFailure> failures;
    if (!core_) {
        for (const std::int64_t id : request.ids) failures.push_back({id, unreachable});
        if (request.ids.empty()) failures.push_back({0, unreachable});
        return failures;
    }
    if (request.action == DownloadAction::ClearEnded) {
        core_->Clear();
        return failures;
    }
    // Read again for each request: the one before may have changed the history.
    const std::vector<Record> records = core_->history().All().value_or(std::vector<Record>{});
    const std::vector<std::int64_t> targets = Targets(request.action, request.ids, records);
    if (!core_->connected() && NeedsAria2(request.action, targets, records)) {
        for (const std::int64_t id : targets)
            failures.push_back({id, "无法连接 aria2：" + unreachable});
        return failures;
    }
    for (const std::int64_t id : targets) {
        Result<void> done = Done();
        switch (request.action) {
            case DownloadAction::Pause:
            case DownloadAction::PauseAll:
                done = core_->Pause(id);
                break;
            case DownloadAction::Resume:
            case DownloadAction::ResumeAll:
                done = core_->Resume(id);
                break;
            case DownloadAction::Retry:
                done = core_->Retry(id);
                break;
            case DownloadAction::Remove:
            case DownloadAction::RemoveWithFile:
                done = core_->Remove(id, request.action == DownloadAction::RemoveWithFile);
                // No longer followed, and not told as an end: the user asked for it.
                out.ended.push_back(id);
                break;
            case DownloadAction::ClearEnded:
                break;
        }
        if (!done.ok()) {
            failures.push_back({id, done.failure().message});
            continue;
        }
        const bool goesOn = request.action == DownloadAction::Resume ||
                            request.action == DownloadAction::ResumeAll ||
                            request.action == DownloadAction::Retry;
        if (goesOn) {
            core_->Follow(id);
            out.followed.push_back(id);
            if (const Record* r = Find(records, id)) out.names[id] = r->name;
        }
    }
    return failures;
}

void DownloadWatch::OnHandedOver(std::function<void(std::int64_t, bool)> handedOver) {
    handedOver_ = std::move(handedOver);
}

void DownloadWatch::TakeHandOff(const Result<thunder::HandOff>& result) {
    if (!result) {
        const Failure& failed = result.failure();
        ended_({failed.kind == Failure::NotInstalled ? DownloadEnd::Kind::NoTool
                                                     : DownloadEnd::Kind::Failed,
                {},
                false,
                {},
                failed.message});
        return;
    }
    const thunder::HandOff& handOff = *result;
    for (const thunder::RefusedTask& r : handOff.refused)
        ended_({DownloadEnd::Kind::Failed, {}, false, thunder::TaskName(r.task), r.reason});
    for (const thunder::AddedTask& a : handOff.added) {
        bool complete = false, again = false;
        for (const downloads::Event& e : a.events) {
            using Kind = downloads::Event::Kind;
            complete = complete ||
                       (e.kind == Kind::Already && e.record.state == downloads::State::Complete);
            again = again || e.kind == Kind::Already || e.kind == Kind::Resumed;
        }
        if (complete) {
            DownloadEnd end{DownloadEnd::Kind::Complete,
                            a.record.path,
                            a.record.check == downloads::Check::Verified,
                            a.record.name,
                            {}};
            end.already = true;
            end.host = downloads::RemoteHost(a.record);
            ended_(end);
        } else if (std::find(followed_.begin(), followed_.end(), a.id) == followed_.end()) {
            followed_.push_back(a.id);
            names_[a.id] = a.record.name;
        }
        // Told once the download is followed: a step the listener starts follows it too.
        if (handedOver_) handedOver_(a.id, again);
    }
}

void DownloadWatch::TakePolled(Polled polled) {
    for (const std::int64_t id : polled.followed) {
        if (std::find(followed_.begin(), followed_.end(), id) == followed_.end())
            followed_.push_back(id);
        names_[id] = polled.names[id];
    }
    for (const std::int64_t id : polled.ended)
        followed_.erase(std::remove(followed_.begin(), followed_.end(), id), followed_.end());
    if (polled.unreachable) {
        // aria2 may be busy or restarting; the downloads go on in it. Only a silence
        // longer than the wait setting ends the following.
        const auto now = std::chrono::steady_clock::now();
        if (!unreachableSince_) unreachableSince_ = now;
        if (now - *unreachableSince_ >= settings_.aria2Wait) {
            for (const std::int64_t id : followed_)
                ended_({DownloadEnd::Kind::Failed, {}, false, names_[id], "aria2 无应答"});
            followed_.clear();
            unreachableSince_.reset();
        }
    } else {
        unreachableSince_.reset();
        for (const DownloadEnd& end : polled.ends) ended_(end);
    }
    // Taken before they run: a done may ask for the next action at once.
    std::vector<std::function<void(std::vector<ActionFailure>)>> dones =
        std::exchange(running_, {});
    for (std::size_t i = 0; i < dones.size() && i < polled.failures.size(); ++i)
        if (dones[i]) dones[i](std::move(polled.failures[i]));
    if (polled.rows && listener_) {
        rows_ = polled.rows;
        // A copy: the listener may stop the watching.
        const std::function<void(SharedRows)> listener = listener_;
        listener(polled.rows);
    }
}

}  // namespace quillon::frm115u
