#include "downloads/Downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <utility>

#include "aria2/Claims.h"
#include "aria2/Listeners.h"
#include "aria2/Probe.h"
#include "download/ModDown.h"
#include "lookup/Lookup.h"
#include "platform/utf8.h"
#include "settings/Settings.h"

namespace quillon::downloads {
namespace {

using Clock = std::chrono::steady_clock;

// What the batched status call asks of each download.
const std::vector<std::string> kStatusKeys = {
    "gid",           "status",    "totalLength",  "completedLength",
    "downloadSpeed", "errorCode", "errorMessage", "connections",
    "dir",           "files"};

constexpr auto kProgressWriteEvery = std::chrono::seconds(5);
constexpr auto kLongestRenewPause = std::chrono::seconds(60);

// Records of Quillon's private aria2 name it so, whatever port it listens on today.
constexpr std::string_view kPrivatePrefix = "private:";
// Records of an aria2 on another machine: their paths are that machine's.
constexpr std::string_view kRemotePrefix = "remote:";
// The reason of a download whose links died, while a core waits to renew them: followed
// by that core's "PID-START-CORE".
constexpr std::string_view kRenewingMark = "; renewing in Quillon process ";

// A core as "PID-START-CORE": the process (its start time tells it from a later one of
// the same PID) and the core in it.
std::string CoreMark(const void* core) {
    const pid_t pid = ::getpid();
    const std::optional<std::uint64_t> start = aria2::StartTimeOfOwnProcess(pid);
    return std::to_string(pid) + "-" + std::to_string(start.value_or(0)) + "-" +
           std::to_string(reinterpret_cast<std::uintptr_t>(core));
}

// Whether another core, in a process that still runs, is about to renew the download's
// links: then nobody else ends it or hands it over again.
bool RenewedElsewhere(const Record& r, const std::string& own) {
    const std::size_t at = r.reason.rfind(kRenewingMark);
    if (at == std::string::npos) return false;
    const std::string mark = r.reason.substr(at + kRenewingMark.size());
    if (mark == own) return false;
    const std::size_t dash = mark.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 >= mark.size() ||
        mark.find_first_not_of("0123456789-") != std::string::npos || mark.size() > 64)
        return false;
    const long long pid = std::strtoll(mark.c_str(), nullptr, 10);
    const unsigned long long start = std::strtoull(mark.c_str() + dash + 1, nullptr, 10);
    if (pid <= 0 || pid > 4194304) return false;
    const std::optional<std::uint64_t> now = aria2::StartTimeOfOwnProcess(static_cast<pid_t>(pid));
    return now && *now == start;
}

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The distinct http, https and ftp addresses, in order.
std::vector<std::string> PlainLinks(const std::vector<std::string>& links) {
    std::vector<std::string> out;
    for (const std::string& link : links) {
        if (link.empty() || !ModDown::IsPlainDownloadAddress(utf8::ToUtf16(link))) continue;
        if (std::find(out.begin(), out.end(), link) == out.end()) out.push_back(link);
    }
    return out;
}

aria2::Claim ClaimOf(const Record& r) { return {r.dir, r.name, r.path, r.key, true}; }

// aria2's errors that a fresh set of links, or another try, may cure: the links died
// (refused, gone, not found after the download started), or the network failed for a
// while. A checksum that does not match, a full disk or a file problem are final.
bool Renewable(int error) {
    using namespace aria2::ErrorCode;
    switch (error) {
        case kUnknown:
        case kTimeout:
        case kResourceNotFound:
        case kNetworkProblem:
        case kNameResolveError:
        case kHttpProtocolError:
        case kHttpTooManyRedirects:
        case kHttpAuthFailed:
        case kHttpServiceUnavailable:
        case kMaxFileNotFound:
        case kTooSlow:
            return true;
        default:
            return false;
    }
}

// Removes a complete file that the history says Quillon saved: only a regular file (not
// a link) of the recorded size at the recorded path.
// A file that is not there fails with the code ENOENT: there is nothing left to remove.
Result<void> RemoveSavedFile(const Record& r) {
    struct stat st {};
    if (::lstat(r.path.c_str(), &st) != 0) {
        const int err = errno;
        return Fail(Failure::Transport, std::string("the file is not there: ") + std::strerror(err),
                    err);
    }
    if (!S_ISREG(st.st_mode) || (r.size && static_cast<std::uint64_t>(st.st_size) != r.size))
        return Fail(Failure::Untrusted,
                    "the file at " + r.path + " is no longer the one Quillon saved; it stays");
    if (::unlink(r.path.c_str()) != 0) {
        const int err = errno;
        return Fail(Failure::Transport, std::string("cannot remove it: ") + std::strerror(err),
                    err);
    }
    return Done();
}

}  // namespace

std::string RemoteHost(const Record& record) {
    if (record.endpoint.rfind(kRemotePrefix, 0) != 0) return {};
    return aria2::HostOf(std::string_view(record.endpoint).substr(kRemotePrefix.size()));
}

std::string ShownPath(std::string_view host, std::string_view path) {
    if (host.empty() || path.empty()) return std::string(path);
    // As scp and rsync write a path on another machine; an IPv6 host in brackets.
    return (host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]"
                                                     : std::string(host)) +
           ":" + std::string(path);
}

std::string ShownPath(const Record& record) { return ShownPath(RemoteHost(record), record.path); }

CoreSettings CoreSettingsFrom(const settings::Loaded& loaded) {
    const settings::Settings& all = loaded.settings;
    CoreSettings s;
    s.aria2 = aria2::DownloadSettingsFrom(loaded);
    s.request = mGetJson::RequestSettings(all);
    s.connectionsPerSite = static_cast<int>(all.connectionsPerSite);
    s.minSplitSize = all.minSplitSize;
    s.renewals = static_cast<int>(all.renewals);
    s.historyFile = all.historyFile;
    s.aria2Wait = std::chrono::milliseconds(all.aria2WaitMs);
    return s;
}

LookUpFn ServiceLookUp(const mGetJson::Settings& request) {
    return [request](const std::string& code) -> Result<Looked> {
        const auto r = lookup::LookUp(utf8::ToUtf16(code), request);
        if (!r.ok()) return Fail(lookup::KindOf(r.failure().kind), r.failure().message);
        Looked out;
        out.name = utf8::FromUtf16(r->fileName);
        out.sha1 = utf8::FromUtf16(r->sha1);
        for (const std::u16string& link : r->links)
            if (!link.empty()) out.links.push_back(utf8::FromUtf16(link));
        return out;
    };
}

struct Core::Impl {
    CoreSettings settings;
    LookUpFn lookUp;
    History history;
    std::string records;  // the claims' record folder
    std::optional<aria2::Client> client;
    std::string endpointText;
    bool isPrivate = false;
    // An aria2 on another machine: no file of this machine is made, checked or removed
    // for its downloads, which go to remoteDir there.
    bool remote = false;
    std::string remoteHost;
    std::string remoteDir;
    bool lost = false;
    Clock::time_point lastAnswer = Clock::now();
    std::set<std::int64_t> followed;
    std::map<std::int64_t, aria2::Status> last;
    std::map<std::int64_t, Clock::time_point> lastWrite;
    std::map<std::int64_t, Clock::time_point> renewDue;  // followed downloads waiting to renew
    std::vector<Event> pending;                          // found by Connect, told by the next Tick
    const std::string own = CoreMark(this);

    bool BelongsHere(const Record& r) const {
        if (r.endpoint == endpointText) return true;
        return isPrivate && r.endpoint.rfind(kPrivatePrefix, 0) == 0;
    }

    aria2::Options Options(const Record& r, const std::string& referer = {},
                           bool again = false) const {
        aria2::Options options = aria2::DownloadOptions(r.name, r.sha1, referer);
        if (remote) {
            // No file there can be claimed from here: aria2 never overwrites, picks a free
            // name for a new download, and goes on with its own partial file when the
            // download is handed over again.
            options.emplace_back("dir", r.dir);
            options.emplace_back("allow-overwrite", "false");
            options.emplace_back("auto-file-renaming", again ? "false" : "true");
            options.emplace_back("continue", again ? "true" : "false");
        } else {
            for (auto& option : aria2::ClaimOptions(ClaimOf(r)))
                options.push_back(std::move(option));
        }
        const std::size_t sites = std::max<std::size_t>(r.links.size(), 1);
        const int perSite = std::clamp(settings.connectionsPerSite, 1, 16);
        options.emplace_back("max-connection-per-server", std::to_string(perSite));
        options.emplace_back("split", std::to_string(static_cast<std::size_t>(perSite) * sites));
        options.emplace_back("min-split-size", std::to_string(settings.minSplitSize));
        options.emplace_back("uri-selector", "feedback");
        return options;
    }

    // Writes the record unless another Quillon process moved it on to another GID since
    // it was read.
    void Save(const Record& r, const std::string& readGid) {
        const std::optional<Record> now = history.Get(r.id);
        if (!now || now->gid != readGid) return;
        history.Update(r);
        lastWrite[r.id] = Clock::now();
    }

    // Hands the record's file to aria2 again, onto its own partial file when Quillon's
    // record of it still holds; the record gets the new GID.
    Result<void> AddAgain(Record& r) {
        if (IsRemote(r)) return AddAgainThere(r);
        const std::string readGid = r.gid;
        if (!r.gid.empty()) client->RemoveDownloadResult(r.gid);
        Result<aria2::Claim> claim = aria2::ClaimDownloadFile(r.dir, r.name, r.key, records, true);
        if (!claim) return claim.failure();
        r.name = claim->name;
        r.path = claim->path;
        aria2::Options options = Options(r);
        // A file of full length without its control file may have finished while no
        // Quillon watched (and its aria2 forgot it): aria2 checks it against the SHA-1
        // before anything is fetched, and fetches it again only when it does not match.
        struct stat st {};
        if (claim->resumed && aria2::IsSha1Text(r.sha1) && r.size > 0 &&
            ::lstat(r.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::uint64_t>(st.st_size) == r.size &&
            ::access((r.path + ".aria2").c_str(), F_OK) != 0) {
            for (auto& option : options)
                if (option.first == "allow-overwrite") option.second = "false";
            options.emplace_back("check-integrity", "true");
        }
        const Result<std::string> gid = client->AddUri(r.links, options);
        if (!gid) {
            if (!claim->resumed) (void)aria2::RemoveClaimedFile(*claim, records);
            return gid.failure();
        }
        return HandedAgain(r, *gid, readGid);
    }

    // The record of a download handed to aria2 again under a new GID.
    Result<void> HandedAgain(Record& r, const std::string& gid, const std::string& readGid) {
        r.gid = gid;
        r.state = State::Waiting;
        r.check = Check::Pending;
        // A download this core follows stays marked as its own until aria2 has taken it
        // up: another Quillon that connects meanwhile, and finds it still failed in aria2,
        // leaves it to this one instead of ending it.
        r.reason = followed.count(r.id) ? "handed to aria2 again" + std::string(kRenewingMark) + own
                                        : std::string();
        r.ended = 0;
        r.endpoint = endpointText;
        Save(r, readGid);
        return Done();
    }

    bool IsRemote(const Record& r) const { return r.endpoint.rfind(kRemotePrefix, 0) == 0; }

    // AddAgain for a remote aria2: onto the same name in the same folder there, which
    // aria2 continues from its control file.
    Result<void> AddAgainThere(Record& r) {
        const std::string readGid = r.gid;
        if (!r.gid.empty()) client->RemoveDownloadResult(r.gid);
        const Result<std::string> gid = client->AddUri(r.links, Options(r, {}, true));
        if (!gid) return gid.failure();
        return HandedAgain(r, *gid, readGid);
    }

    // The path aria2 reports for a remote download, when aria2 picked another name: taken
    // only when it is a file directly in the download's folder.
    void TakeRemotePath(Record& r, const aria2::Status& s) {
        if (!IsRemote(r) || s.fileList.empty()) return;
        const std::string& path = s.fileList[0].path;
        const std::string prefix = r.dir == "/" ? r.dir : r.dir + "/";
        if (path == r.path || path.size() <= prefix.size() ||
            path.compare(0, prefix.size(), prefix))
            return;
        const std::string name = path.substr(prefix.size());
        if (name.find_first_of("/\\") != std::string::npos || name == "." || name == ".." ||
            std::any_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
            return;
        r.path = path;
        r.name = name;
        Save(r, r.gid);
    }

    void Finish(Record& r, const aria2::Status& s, std::vector<Event>& events) {
        const std::string readGid = r.gid;
        renewDue.erase(r.id);
        switch (s.state) {
            case aria2::State::Complete:
                if (!IsRemote(r)) aria2::ReleaseClaim(ClaimOf(r), records);
                r.state = State::Complete;
                r.check = aria2::IsSha1Text(r.sha1) ? Check::Verified : Check::Unchecked;
                r.reason.clear();
                r.bytes = r.size = s.totalLength ? s.totalLength : r.size;
                r.ended = Now();
                client->RemoveDownloadResult(r.gid);
                Save(r, readGid);
                events.push_back({Event::Kind::Complete, r, 0, {}});
                return;
            case aria2::State::Removed:
                r.state = State::Removed;
                r.reason = "removed in aria2";
                r.ended = Now();
                client->RemoveDownloadResult(r.gid);
                Save(r, readGid);
                events.push_back({Event::Kind::Removed, r, 0, {}});
                return;
            default:
                break;
        }
        // An error.
        if (s.error == aria2::ErrorCode::kChecksumError) {
            // The file that failed its check does not stay under its name: the file Quillon
            // made for it goes, and nothing else; nor may aria2's session bring it back.
            std::string why = "it is on " + RemoteHost(r) + ", out of Quillon's reach";
            bool removed = false;
            if (!IsRemote(r)) {
                const Result<void> gone = aria2::RemoveClaimedFile(ClaimOf(r), records);
                removed = gone.ok();
                if (!gone) why = gone.failure().message;
            }
            client->RemoveDownloadResult(r.gid);
            r.state = State::Failed;
            r.check = Check::Mismatch;
            r.reason = "checksum mismatch: the file's SHA-1 is not " + r.sha1 +
                       (removed ? "; the file was removed" : "; the file was not removed: " + why);
        } else if (s.error == aria2::ErrorCode::kPieceLengthChanged) {
            r.state = State::Failed;
            r.reason = "the file's size changed on the service";
        } else {
            r.state = State::Failed;
            r.reason =
                s.errorMessage.empty() ? "aria2 error " + std::to_string(s.error) : s.errorMessage;
        }
        r.ended = Now();
        Save(r, readGid);
        events.push_back({Event::Kind::Failed, r, s.error, s.errorMessage});
    }

    // A followed download whose links died: asks the service for fresh ones after a pause
    // that grows with each renewal.
    bool ScheduleRenewal(Record& r, const aria2::Status& s) {
        if (!followed.count(r.id) || !Renewable(s.error) || r.renewals >= settings.renewals)
            return false;
        if (!renewDue.count(r.id)) {
            auto pause = settings.renewPause * (1LL << std::min(r.renewals, 6));
            pause = std::min<decltype(pause)>(pause, kLongestRenewPause);
            renewDue[r.id] = Clock::now() + pause;
        }
        return true;
    }

    void Renew(Record& r, std::vector<Event>& events) {
        renewDue.erase(r.id);
        const std::string readGid = r.gid;
        Event::Kind kind = Event::Kind::Retrying;
        std::vector<std::string> old;  // the links the fresh ones replace
        if (!r.code.empty()) {
            const Result<Looked> looked = lookUp(r.code);
            if (!looked.ok()) {
                ++r.renewals;
                r.reason = "the service did not give fresh links: " + looked.failure().message;
                if (r.renewals >= settings.renewals) {
                    r.state = State::Failed;
                    r.ended = Now();
                    Save(r, readGid);
                    events.push_back({Event::Kind::Failed, r, 0, {}});
                } else {
                    Save(r, readGid);
                    renewDue[r.id] =
                        Clock::now() + settings.renewPause * (1LL << std::min(r.renewals, 6));
                }
                return;
            }
            const Looked& fresh = *looked;
            if (!r.sha1.empty() && !fresh.sha1.empty() && Upper(fresh.sha1) != Upper(r.sha1)) {
                r.state = State::Failed;
                r.reason = "the service now gives another file for this code (SHA-1 " +
                           Upper(fresh.sha1) + ", was " + r.sha1 + ")";
                r.ended = Now();
                client->ForceRemove(r.gid);
                client->RemoveDownloadResult(r.gid);
                Save(r, readGid);
                events.push_back({Event::Kind::Failed, r, 0, {}});
                return;
            }
            const std::vector<std::string> links = PlainLinks(fresh.links);
            if (!links.empty()) {
                old = r.links;
                r.links = links;
                kind = Event::Kind::Renewed;
            }
        }
        ++r.renewals;
        // While aria2 still holds the download, its links are swapped in place.
        const auto held = last.find(r.id);
        if (held != last.end() && !aria2::IsStopped(held->second.state) &&
            kind == Event::Kind::Renewed) {
            const Result<aria2::UriChange> changed = client->ChangeUri(r.gid, old, r.links);
            if (changed.ok()) {
                r.reason.clear();
                Save(r, readGid);
                events.push_back({kind, r, 0, {}});
                return;
            }
        }
        const Result<void> again = AddAgain(r);
        if (!again.ok()) {
            r.state = State::Failed;
            r.reason = "could not hand it to aria2 again: " + again.failure().message;
            r.ended = Now();
            Save(r, readGid);
            events.push_back({Event::Kind::Failed, r, 0, {}});
            return;
        }
        events.push_back({kind, r, 0, {}});
    }

    // Brings one record in line with what aria2 says of it.
    void Apply(Record& r, const aria2::Status& s, std::vector<Event>& events) {
        last[r.id] = s;
        TakeRemotePath(r, s);
        const State before = r.state;
        if (s.totalLength) r.size = s.totalLength;
        r.bytes = s.completedLength;
        switch (s.state) {
            case aria2::State::Active:
                r.state = State::Active;
                // aria2 has dropped every link (each refused or gone) but has not given up
                // yet: fresh links go to the download as it stands.
                if (followed.count(r.id) && !s.fileList.empty() && s.fileList[0].uris.empty() &&
                    r.renewals < settings.renewals && !renewDue.count(r.id))
                    renewDue[r.id] = Clock::now();
                break;
            case aria2::State::Waiting:
                r.state = State::Waiting;
                break;
            case aria2::State::Paused:
                r.state = State::Paused;
                break;
            case aria2::State::Error:
                if (ScheduleRenewal(r, s)) {
                    // Told in the history, so that another Quillon leaves it to this one.
                    const std::string reason = s.errorMessage + std::string(kRenewingMark) + own;
                    if (r.reason != reason) {
                        r.reason = reason;
                        Save(r, r.gid);
                    }
                    break;
                }
                Finish(r, s, events);
                return;
            case aria2::State::Complete:
            case aria2::State::Removed:
                Finish(r, s, events);
                return;
            default:
                return;
        }
        const auto written = lastWrite.find(r.id);
        if (r.state != before || written == lastWrite.end() ||
            Clock::now() - written->second >= kProgressWriteEvery)
            Save(r, r.gid);
    }

    // Every download aria2 holds, by GID.
    Result<std::map<std::string, aria2::Status>> AllStatuses() {
        const Result<std::vector<aria2::Status>> all = client->TellAll(kStatusKeys);
        if (!all) return all.failure();
        std::map<std::string, aria2::Status> byGid;
        for (const aria2::Status& s : *all) byGid.emplace(s.gid, s);
        return byGid;
    }

    // The history against what aria2 holds: unfinished downloads it no longer knows are
    // added again onto their partial files; ended ones it still holds are taken out of it
    // (and so out of its session), so that nothing Quillon removed or found corrupt
    // comes back.
    // A history that cannot be read now is reconciled at a later connection.
    void Reconcile(const std::map<std::string, aria2::Status>& byGid, std::vector<Event>& events) {
        Result<std::vector<Record>> all = history.All();
        if (!all) return;
        for (Record& r : *all) {
            if (!BelongsHere(r) || r.gid.empty()) continue;
            const auto s = byGid.find(r.gid);
            const bool ended =
                r.state == State::Complete || r.state == State::Failed || r.state == State::Removed;
            if (ended) {
                if (s == byGid.end()) continue;
                const aria2::State held = s->second.state;
                if (held == aria2::State::Active || held == aria2::State::Waiting ||
                    held == aria2::State::Paused)
                    client->ForceRemove(r.gid);
                client->RemoveDownloadResult(r.gid);
                continue;
            }
            // Another Quillon is about to renew its links: it is that one's to hand over.
            if (RenewedElsewhere(r, own)) continue;
            if (s != byGid.end()) {
                Apply(r, s->second, events);
                continue;
            }
            const bool paused = r.state == State::Paused;
            if (AddAgain(r).ok()) {
                if (paused) {
                    client->Pause(r.gid);
                    r.state = State::Paused;
                    Save(r, r.gid);
                }
                events.push_back({Event::Kind::Resumed, r, 0, {}});
            }
        }
    }
};

Core::Core(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Core::~Core() = default;

Result<std::unique_ptr<Core>> Core::Open(CoreSettings settings, LookUpFn lookUp) {
    auto impl = std::make_unique<Impl>();
    // Without a file of its own the history lives beside the claims' records.
    if (settings.historyFile.empty())
        settings.historyFile = settings.aria2.stateDir + "/downloads.sqlite";
    Result<History> history = History::Open(settings.historyFile);
    if (!history) return history.failure();
    impl->history = std::move(history).value();
    impl->lookUp = lookUp ? std::move(lookUp) : ServiceLookUp(settings.request);
    impl->records = aria2::ClaimRecords(settings.aria2.stateDir);
    impl->settings = std::move(settings);
    return std::unique_ptr<Core>(new Core(std::move(impl)));
}

Result<void> Core::Connect() {
    Impl& d = *impl_;
    Result<aria2::Client> found = aria2::FindOrStartAria2(d.settings.aria2);
    if (!found) return found.failure();
    d.client.emplace(std::move(found).value());
    d.isPrivate = d.client->endpoint().process.pid != -1;
    d.remote = aria2::IsRemoteAria2(d.settings.aria2, d.client->endpoint());
    d.remoteHost = d.remote ? aria2::HostOf(d.client->endpoint().url) : std::string();
    d.endpointText = (d.isPrivate ? std::string(kPrivatePrefix)
                      : d.remote  ? std::string(kRemotePrefix)
                                  : std::string()) +
                     d.client->endpoint().url;
    if (d.remote) {
        // Nothing of this machine's folders means anything there: remote_dir, else
        // aria2's own folder.
        d.remoteDir = d.settings.aria2.remoteDir;
        if (d.remoteDir.empty()) {
            const Result<aria2::Options> global = d.client->GetGlobalOption();
            if (!global) {
                d.client.reset();
                return Fail(global.failure().kind,
                            "aria2 at " + d.remoteHost +
                                " did not say where it saves: " + global.failure().message);
            }
            for (const auto& [key, value] : *global)
                if (key == "dir") d.remoteDir = value;
            if (d.remoteDir.empty() || !settings::IsRemoteAbsolute(d.remoteDir)) {
                d.client.reset();
                return Fail(Failure::Rpc, "aria2 at " + d.remoteHost +
                                              " did not say where it saves; set remote_dir to a "
                                              "folder there");
            }
        }
        while (d.remoteDir.size() > 1 && d.remoteDir.back() == '/') d.remoteDir.pop_back();
    }
    const auto byGid = d.AllStatuses();
    if (!byGid)
        return Fail(Failure::Transport,
                    "aria2 at " + d.client->endpoint().url +
                        " did not list its downloads: " + byGid.failure().message);
    d.lastAnswer = Clock::now();
    // What the reconciliation found is told by the next Tick.
    d.Reconcile(*byGid, d.pending);
    return Done();
}

bool Core::connected() const { return impl_->client.has_value(); }
bool Core::remote() const { return impl_->client && impl_->remote; }
const std::string& Core::remoteHost() const { return impl_->remoteHost; }
const std::string& Core::remoteDir() const { return impl_->remoteDir; }

const aria2::Endpoint& Core::endpoint() const {
    static const aria2::Endpoint none{};
    return impl_->client ? impl_->client->endpoint() : none;
}

Result<Added> Core::Add(const NewDownload& file) {
    Impl& d = *impl_;
    Added out;
    if (!d.client) {
        return Fail(Failure::Invalid, "not connected to aria2");
    }
    const std::vector<std::string> links = PlainLinks(file.links);
    if (links.empty()) {
        return Fail(Failure::Invalid, "no download address among the links");
    }
    const std::string sha1 = aria2::IsSha1Text(file.sha1) ? Upper(file.sha1) : std::string();

    std::optional<Record> same = d.history.FindByIdentity(file.code, sha1);
    // The same code with another SHA-1 is another file.
    if (same && !sha1.empty() && !same->sha1.empty() && same->sha1 != sha1) same.reset();
    if (same) {
        Record& r = *same;
        struct stat st {};
        // A remote aria2's file cannot be looked at from here: the history's word counts.
        const bool fileThere =
            d.IsRemote(r) || (::lstat(r.path.c_str(), &st) == 0 && S_ISREG(st.st_mode));
        if (r.state == State::Complete && fileThere) {
            out.id = r.id;
            out.events.push_back({Event::Kind::Already, r, 0, {}});
            return out;
        }
        const bool unended =
            r.state == State::Waiting || r.state == State::Active || r.state == State::Paused;
        const bool resumable = unended || (r.state == State::Failed && r.check != Check::Mismatch);
        if (resumable && d.BelongsHere(r)) {
            if (d.followed.count(r.id) && unended) {
                out.id = r.id;
                out.events.push_back({Event::Kind::Already, r, 0, {}});
                return out;
            }
            r.links = links;
            // The code just looked up is the one to ask again when these links die.
            if (!file.code.empty()) r.code = file.code;
            const Result<aria2::Status> held =
                r.gid.empty() ? Fail(Failure::Invalid, "none") : d.client->TellStatus(r.gid);
            bool going = false;
            if (held.ok() &&
                (held->state == aria2::State::Active || held->state == aria2::State::Waiting ||
                 held->state == aria2::State::Paused)) {
                if (held->state == aria2::State::Paused) d.client->Unpause(r.gid);
                r.state = State::Waiting;
                r.reason.clear();
                d.Save(r, r.gid);
                going = true;
            } else {
                r.renewals = 0;
                going = d.AddAgain(r).ok();
            }
            if (going) {
                d.followed.insert(r.id);
                out.id = r.id;
                out.events.push_back({Event::Kind::Resumed, r, 0, {}});
                return out;
            }
        }
    }

    const std::string name = !file.name.empty()   ? aria2::SafeFileName(file.name)
                             : !file.code.empty() ? aria2::SafeFileName(utf8::ToUtf16(file.code))
                                                  : aria2::NameFromAddress(links.front());
    const std::string key =
        aria2::DownloadKey(sha1, file.code.empty() ? "url:" + links.front() : "code:" + file.code);
    Result<aria2::Claim> claim = Fail(Failure::Invalid, "no folder");
    if (d.remote) {
        // A folder given for a remote aria2 is a folder there.
        std::string dir = file.dir.empty() ? d.remoteDir : file.dir;
        if (!settings::IsRemoteAbsolute(dir)) {
            return Fail(Failure::Invalid, dir + " is not an absolute folder on " + d.remoteHost);
        }
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        claim = aria2::Claim{dir, name, dir == "/" ? "/" + name : dir + "/" + name, key, false};
    } else {
        const std::string dir = file.dir.empty() ? d.settings.aria2.downloadDir : file.dir;
        claim = aria2::ClaimDownloadFile(dir, name, key, d.records, true);
        if (!claim) return claim.failure();
    }
    Record r;
    r.code = file.code;
    r.name = claim->name;
    r.sha1 = sha1;
    r.links = links;
    r.endpoint = d.endpointText;
    r.dir = claim->dir;
    r.path = claim->path;
    r.key = key;
    r.state = State::Waiting;
    r.check = Check::Pending;
    r.added = Now();
    const Result<std::int64_t> id = d.history.Add(r);
    if (!id) {
        if (!d.remote && !claim->resumed) (void)aria2::RemoveClaimedFile(*claim, d.records);
        return Fail(id.failure().kind, "the history cannot be written: " + id.failure().message,
                    id.failure().code);
    }
    r.id = *id;
    const Result<std::string> gid = d.client->AddUri(r.links, d.Options(r, file.referer));
    if (!gid) {
        if (!d.remote && !claim->resumed) (void)aria2::RemoveClaimedFile(*claim, d.records);
        (void)d.history.Forget(r.id);
        const Failure& f = gid.failure();
        return Fail(f.kind,
                    f.kind == Failure::Rpc ? "aria2 refused it: " + f.message + " (error " +
                                                 std::to_string(f.code) + ")"
                    : f.kind == Failure::Untrusted ? "not handed over: " + f.message
                                                   : "aria2 did not answer: " + f.message,
                    f.code);
    }
    r.gid = *gid;
    d.Save(r, {});
    d.followed.insert(r.id);
    out.id = r.id;
    if (r.name != name) out.events.push_back({Event::Kind::Renamed, r, 0, name});
    out.events.push_back({Event::Kind::Added, r, 0, {}});
    return out;
}

std::vector<Event> Core::Tick() {
    Impl& d = *impl_;
    std::vector<Event> events = std::exchange(d.pending, {});
    if (!d.client) return events;
    const auto byGid = d.AllStatuses();
    if (!byGid) {
        if (!d.lost && Clock::now() - d.lastAnswer >= d.settings.aria2Wait) {
            d.lost = true;
            for (const std::int64_t id : d.followed)
                if (const std::optional<Record> r = d.history.Get(id))
                    events.push_back({Event::Kind::Lost, *r, 0, {}});
        }
        return events;
    }
    d.lastAnswer = Clock::now();
    if (d.lost) {
        d.lost = false;
        for (const std::int64_t id : d.followed)
            if (const std::optional<Record> r = d.history.Get(id))
                events.push_back({Event::Kind::Found, *r, 0, {}});
        d.Reconcile(*byGid, events);
        return events;
    }
    // A round that cannot read the history changes nothing; the next one tries again.
    Result<std::vector<Record>> unended = d.history.Unended();
    if (!unended) return events;
    for (Record& r : *unended) {
        if (!d.BelongsHere(r)) continue;
        if (const auto due = d.renewDue.find(r.id); due != d.renewDue.end()) {
            if (Clock::now() >= due->second) d.Renew(r, events);
            continue;
        }
        const auto s = byGid->find(r.gid);
        if (s != byGid->end()) {
            // A download that another Quillon follows is ended (or renewed) by that one;
            // whatever nobody follows is settled when a Quillon next connects.
            if (!d.followed.count(r.id) && aria2::IsStopped(s->second.state)) {
                d.last[r.id] = s->second;
                continue;
            }
            d.Apply(r, s->second, events);
        } else if (d.followed.count(r.id) && !r.gid.empty()) {
            // aria2 no longer knows it (restarted without its session): again, onto the
            // partial file.
            if (d.AddAgain(r).ok()) events.push_back({Event::Kind::Resumed, r, 0, {}});
        }
    }
    // A followed download that ended here or in another Quillon (removed from the
    // command line, say) is told once and no longer followed.
    for (auto id = d.followed.begin(); id != d.followed.end();) {
        const std::optional<Record> r = d.history.Get(*id);
        const bool ended = !r || r->state == State::Complete || r->state == State::Failed ||
                           r->state == State::Removed;
        if (!ended) {
            ++id;
            continue;
        }
        bool told = false;
        for (const Event& e : events)
            told = told || (e.record.id == *id &&
                            (e.kind == Event::Kind::Complete || e.kind == Event::Kind::Failed ||
                             e.kind == Event::Kind::Removed));
        if (!told && r)
            events.push_back({r->state == State::Complete  ? Event::Kind::Complete
                              : r->state == State::Removed ? Event::Kind::Removed
                                                           : Event::Kind::Failed,
                              *r,
                              0,
                              {}});
        d.renewDue.erase(*id);
        id = d.followed.erase(id);
    }
    return events;
}

void Core::Follow(std::int64_t id) { impl_->followed.insert(id); }
bool Core::Following(std::int64_t id) const { return impl_->followed.count(id) > 0; }

std::optional<aria2::Status> Core::LastStatus(std::int64_t id) const {
    const auto found = impl_->last.find(id);
    if (found == impl_->last.end()) return std::nullopt;
    return found->second;
}

std::chrono::steady_clock::time_point Core::LastAnswer() const { return impl_->lastAnswer; }

Result<void> Core::Pause(std::int64_t id) {
    Impl& d = *impl_;
    std::optional<Record> r = d.history.Get(id);
    if (!r) return Fail(Failure::Invalid, "no download " + std::to_string(id) + " in the history");
    if (r->state != State::Waiting && r->state != State::Active)
        return Fail(Failure::Invalid, "download " + std::to_string(id) + " is not running");
    if (!d.client) return Fail(Failure::Invalid, "not connected to aria2");
    d.renewDue.erase(id);
    const Result<std::string> paused = d.client->Pause(r->gid);
    if (!paused.ok())
        return Fail(paused.failure().kind, "aria2 did not pause it: " + paused.failure().message);
    r->state = State::Paused;
    d.Save(*r, r->gid);
    return Done();
}

Result<void> Core::Resume(std::int64_t id) {
    Impl& d = *impl_;
    std::optional<Record> r = d.history.Get(id);
    if (!r) return Fail(Failure::Invalid, "no download " + std::to_string(id) + " in the history");
    if (r->state != State::Paused)
        return Fail(Failure::Invalid, "download " + std::to_string(id) + " is not paused");
    if (!d.client) return Fail(Failure::Invalid, "not connected to aria2");
    const Result<std::string> going = d.client->Unpause(r->gid);
    if (!going.ok()) {
        if (Result<void> again = d.AddAgain(*r); !again) return again;
    } else {
        r->state = State::Waiting;
        d.Save(*r, r->gid);
    }
    return Done();
}

Result<void> Core::Retry(std::int64_t id) {
    Impl& d = *impl_;
    std::optional<Record> r = d.history.Get(id);
    if (!r) return Fail(Failure::Invalid, "no download " + std::to_string(id) + " in the history");
    if (r->state != State::Failed && r->state != State::Removed)
        return Fail(Failure::Invalid, "download " + std::to_string(id) + " has not failed");
    if (!d.client) return Fail(Failure::Invalid, "not connected to aria2");
    if (!r->code.empty()) {
        const Result<Looked> looked = d.lookUp(r->code);
        if (!looked.ok())
            return Fail(Failure::Invalid,
                        "the service did not give fresh links: " + looked.failure().message);
        const Looked& fresh = *looked;
        if (!r->sha1.empty() && !fresh.sha1.empty() && Upper(fresh.sha1) != r->sha1)
            return Fail(Failure::Invalid, "the service now gives another file for this code");
        if (const auto links = PlainLinks(fresh.links); !links.empty()) r->links = links;
    }
    r->renewals = 0;
    Result<void> again = d.AddAgain(*r);
    if (again) d.followed.insert(id);
    return again;
}

Result<void> Core::Remove(std::int64_t id, bool deleteFile) {
    Impl& d = *impl_;
    std::optional<Record> r = d.history.Get(id);
    if (!r) return Fail(Failure::Invalid, "no download " + std::to_string(id) + " in the history");
    const std::string readGid = r->gid;
    const bool unfinished = r->state != State::Complete;
    if (d.client && !r->gid.empty() && d.BelongsHere(*r)) {
        d.client->ForceRemove(r->gid);
        d.client->RemoveDownloadResult(r->gid);
    }
    d.renewDue.erase(id);
    d.followed.erase(id);
    std::string why;
    if (deleteFile && d.IsRemote(*r)) {
        why = "it is on " + RemoteHost(*r) + ", and Quillon removes files only on this machine";
        r->reason = "removed; the file stays: " + why;
    } else if (deleteFile) {
        const Result<void> gone =
            unfinished ? aria2::RemoveClaimedFile(ClaimOf(*r), d.records) : RemoveSavedFile(*r);
        if (!gone) why = gone.failure().message;
        // A complete file that is no longer there counts as removed, and is still said.
        const bool removed = gone || (!unfinished && gone.failure().code == ENOENT);
        if (!removed) r->reason = "removed; the file stays: " + why;
    } else if (unfinished && !d.IsRemote(*r)) {
        // The part file stays the user's to keep: Quillon no longer goes on with it.
        aria2::ReleaseClaim(ClaimOf(*r), d.records);
    }
    r->state = State::Removed;
    if (r->reason.empty()) r->reason = "removed by the user";
    if (!r->ended) r->ended = Now();
    d.Save(*r, readGid);
    if (deleteFile && !why.empty()) return Fail(Failure::Invalid, why);
    return Done();
}

Result<std::size_t> Core::Clear() {
    const Result<std::vector<Record>> all = impl_->history.All();
    if (!all) return all.failure();
    std::size_t n = 0;
    for (const Record& r : *all)
        if (r.state == State::Complete || r.state == State::Failed || r.state == State::Removed)
            n += impl_->history.Forget(r.id).ok() ? 1 : 0;
    return n;
}

History& Core::history() { return impl_->history; }

std::uint64_t Core::RpcCalls() const { return impl_->client ? impl_->client->requestsSent() : 0; }

aria2::Options Core::OptionsFor(const Record& record) const { return impl_->Options(record); }

}  // namespace quillon::downloads
