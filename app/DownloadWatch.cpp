#include "app/DownloadWatch.h"

#include <chrono>
#include <utility>

namespace quillon::frm115u {
namespace {

constexpr int kTickMs = 500;
// Each status request waits this long at most; it runs on a worker.
constexpr long kStatusTimeoutMs = 3000;

template <typename Future>
bool Ready(const Future& f) {
    return f.valid() && f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace

std::string FailureReason(const std::string& errorCode, const std::string& errorMessage) {
    if (errorCode == "32") return "SHA-1 校验不符";
    if (!errorMessage.empty()) return errorMessage;
    return "aria2 错误 " + errorCode;
}

DownloadWatch::DownloadWatch(std::function<void(const DownloadEnd&)> ended,
                             std::chrono::milliseconds wait, QObject* parent)
    : QObject(parent), ended_(std::move(ended)), wait_(wait) {
    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
}

DownloadWatch::~DownloadWatch() = default;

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
    if (Ready(polling_)) TakeStatuses(polling_.get());
    if (!polling_.valid() && !followed_.empty()) {
        std::vector<std::pair<aria2::Endpoint, std::string>> asks;
        for (const Followed& f : followed_) asks.emplace_back(f.endpoint, f.added.gid);
        polling_ = std::async(std::launch::async, [asks = std::move(asks)] {
            std::vector<aria2::Result<aria2::Status>> out;
            for (const auto& [endpoint, gid] : asks)
                out.push_back(aria2::Client(endpoint, kStatusTimeoutMs).TellStatus(gid));
            return out;
        });
    }
    if (!Busy()) timer_.stop();
}

void DownloadWatch::TakeHandOff(const thunder::HandOff& handOff) {
    if (!handOff.toolFound) {
        ended_({DownloadEnd::Kind::NoTool, {}, false, {}, handOff.why});
        return;
    }
    for (const thunder::RefusedTask& r : handOff.refused)
        ended_({DownloadEnd::Kind::Failed, {}, false, thunder::TaskName(r.task), r.reason});
    const auto now = std::chrono::steady_clock::now();
    for (const thunder::AddedTask& a : handOff.added)
        followed_.push_back({handOff.endpoint, handOff.records, a, now});
}

void DownloadWatch::TakeStatuses(const std::vector<aria2::Result<aria2::Status>>& statuses) {
    // Hand-offs taken since the request was sent stand after the polled ones.
    std::vector<Followed> still;
    for (std::size_t i = 0; i < followed_.size(); ++i) {
        Followed& f = followed_[i];
        if (i >= statuses.size()) {
            still.push_back(std::move(f));
            continue;
        }
        const aria2::Result<aria2::Status>& r = statuses[i];
        const aria2::Status& s = r.value;
        const aria2::Claim& claim = f.added.claim;
        const std::string name = claim.name.empty() ? thunder::TaskName(f.added.task) : claim.name;
        if (!r.ok() && r.failure != aria2::Failure::Rpc) {
            // aria2 may be busy or stopped for a while; the download goes on in it.
            if (std::chrono::steady_clock::now() - f.lastAnswer < wait_) {
                still.push_back(std::move(f));
                continue;
            }
            ended_({DownloadEnd::Kind::Failed, {}, false, name, "aria2 无应答"});
        } else if (!r.ok()) {
            ended_({DownloadEnd::Kind::Failed, {}, false, name, "aria2：" + r.message});
        } else if (s.status == "complete") {
            aria2::ReleaseClaim(claim, f.records);
            ended_({DownloadEnd::Kind::Complete, claim.path, f.added.checked, {}, {}});
        } else if (s.status == "error") {
            // A file that failed its check does not stay under its name: the file
            // Quillon made for it goes, and nothing else.
            if (s.errorCode == "32") {
                std::string why;
                aria2::RemoveClaimedFile(claim, f.records, why);
            }
            ended_({DownloadEnd::Kind::Failed,
                    {},
                    false,
                    name,
                    FailureReason(s.errorCode, s.errorMessage)});
        } else if (s.status == "removed") {
            ended_({DownloadEnd::Kind::Failed, {}, false, name, "已从 aria2 中移除"});
        } else {
            f.lastAnswer = std::chrono::steady_clock::now();
            still.push_back(std::move(f));
        }
    }
    followed_ = std::move(still);
}

}  // namespace quillon::frm115u
