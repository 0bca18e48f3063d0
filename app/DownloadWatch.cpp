#include "app/DownloadWatch.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace quillon::frm115u {
namespace {

constexpr int kTickMs = 1000;

template <typename Future>
bool Ready(const Future& f) {
    return f.valid() && f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

DownloadEnd Failed(const downloads::Record& r, std::string reason) {
    return {DownloadEnd::Kind::Failed, {}, false, r.name, std::move(reason)};
}

}  // namespace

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

void DownloadWatch::Follow(std::shared_future<thunder::HandOff> handOff) {
    if (!handOff.valid()) return;
    handOffs_.push_back(std::move(handOff));
    if (!timer_.isActive()) timer_.start();
}

bool DownloadWatch::Busy() const {
    return !handOffs_.empty() || !followed_.empty() || polling_.valid();
}

void DownloadWatch::Tick() {
    for (std::size_t i = 0; i < handOffs_.size();) {
        if (Ready(handOffs_[i])) {
            const std::shared_future<thunder::HandOff> done = std::move(handOffs_[i]);
            handOffs_.erase(handOffs_.begin() + static_cast<std::ptrdiff_t>(i));
            TakeHandOff(done.get());
        } else {
            ++i;
        }
    }
    if (Ready(polling_)) TakePolled(polling_.get());
    if (!polling_.valid() && !followed_.empty()) {
        // The worker alone touches the core until its result is taken.
        polling_ = std::async(std::launch::async, [this, ids = followed_] {
            Polled out;
            if (!core_) {
                auto opened = downloads::Core::Open(settings_);
                // Followed before Connect reconciles: a download whose links died before
                // now is renewed there, not settled as failed.
                if (opened.ok())
                    for (const std::int64_t id : ids) opened.value->Follow(id);
                out.unreachable = !opened.ok() || !opened.value->Connect().ok();
                if (out.unreachable) return out;
                core_ = std::move(opened.value);
            }
            for (const std::int64_t id : ids) core_->Follow(id);
            for (const downloads::Event& e : core_->Tick()) {
                using Kind = downloads::Event::Kind;
                const downloads::Record& r = e.record;
                if (std::find(ids.begin(), ids.end(), r.id) == ids.end()) continue;
                switch (e.kind) {
                    case Kind::Complete:
                        out.ends.push_back({DownloadEnd::Kind::Complete,
                                            r.path,
                                            r.check == downloads::Check::Verified,
                                            r.name,
                                            {}});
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
            return out;
        });
    }
    if (!Busy()) timer_.stop();
}

void DownloadWatch::TakeHandOff(const thunder::HandOff& handOff) {
    if (!handOff.toolFound) {
        if (handOff.noneInstalled)
            ended_({DownloadEnd::Kind::NoTool, {}, false, {}, handOff.why});
        else
            ended_({DownloadEnd::Kind::Failed, {}, false, {}, handOff.why});
        return;
    }
    for (const thunder::RefusedTask& r : handOff.refused)
        ended_({DownloadEnd::Kind::Failed, {}, false, thunder::TaskName(r.task), r.reason});
    for (const thunder::AddedTask& a : handOff.added) {
        bool complete = false;
        for (const downloads::Event& e : a.events)
            complete = complete || (e.kind == downloads::Event::Kind::Already &&
                                    e.record.state == downloads::State::Complete);
        if (complete) {
            ended_({DownloadEnd::Kind::Complete,
                    a.record.path,
                    a.record.check == downloads::Check::Verified,
                    a.record.name,
                    {}});
        } else if (std::find(followed_.begin(), followed_.end(), a.id) == followed_.end()) {
            followed_.push_back(a.id);
            names_[a.id] = a.record.name;
        }
    }
}

void DownloadWatch::TakePolled(const Polled& polled) {
    if (polled.unreachable) {
        // aria2 may be busy or restarting; the downloads go on in it. Only a silence
        // longer than the wait setting ends the following.
        const auto now = std::chrono::steady_clock::now();
        if (!unreachableSince_) unreachableSince_ = now;
        if (now - *unreachableSince_ < settings_.aria2Wait) return;
        for (const std::int64_t id : followed_)
            ended_({DownloadEnd::Kind::Failed, {}, false, names_[id], "aria2 无应答"});
        followed_.clear();
        unreachableSince_.reset();
        return;
    }
    unreachableSince_.reset();
    for (const DownloadEnd& end : polled.ends) ended_(end);
    for (const std::int64_t id : polled.ended)
        followed_.erase(std::remove(followed_.begin(), followed_.end(), id), followed_.end());
}

}  // namespace quillon::frm115u
