// Quillon's private aria2: started on loopback with a random secret when no aria2
// answers at the default address, detached so that it outlives Quillon, found again by
// later runs through a file in the user's runtime folder, and stopped by the last
// Quillon process that uses it once it holds no download.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "aria2/Aria2Client.h"
#include "aria2/Downloads.h"

namespace quillon::aria2 {

// What the runtime file records of a private aria2. Its secret is never logged.
struct PrivateAria2 {
    Endpoint endpoint;
    std::uint16_t port = 0;
    pid_t pid = -1;
    bool startedNow = false;  // false when an earlier run's aria2 was reused
};

// <runtimeDir>/aria2.json and <stateDir>/aria2.session.
std::string RuntimeFilePath(const DownloadSettings& settings);
std::string SessionFilePath(const DownloadSettings& settings);

// <runtimeDir>/users: one entry PID-START for each Quillon process that uses the
// private aria2 (START tells the process apart from a later one under the same pid).
std::string UsersFolderPath(const DownloadSettings& settings);

// The aria2 the runtime file names when its process is alive and answers with the
// recorded secret; otherwise one started now (replacing the file). Either way this
// process is registered as its user. A failure says why.
Result<PrivateAria2> FindOrStartPrivateAria2(const DownloadSettings& settings);

// The private aria2 the runtime file names while its process still runs, without a
// call to it, a start or a registration; none otherwise.
std::optional<Endpoint> RunningPrivateAria2(const DownloadSettings& settings);

// Registers this process as a user of the private aria2; a failure when its entry
// cannot be written.
Result<void> RegisterPrivateAria2User(const DownloadSettings& settings);

// What ReleasePrivateAria2 did.
enum class Released {
    NoPrivateAria2,  // none is recorded, or the recorded one has ended
    OtherUsers,      // another running Quillon process is registered: left running
    Downloads,       // it holds an active or waiting download (paused ones too): left running
    NoAnswer,        // it did not say what it holds: left running
    Stopped,         // aria2.shutdown, and its runtime file removed
};

// For a Quillon process that ends: takes this process out of the private aria2's
// users, and stops the private aria2 when no other running Quillon process is
// registered and it holds no active or waiting download. Entries of processes that
// have ended are removed. Only the aria2 of the runtime file is ever stopped, never a
// configured one. Waits a few seconds at most.
Released ReleasePrivateAria2(const DownloadSettings& settings);

// A front's use of the private aria2 from its start to its end: the process is
// registered by Register or by FindOrStartAria2/FindOrStartPrivateAria2, and released
// (ReleasePrivateAria2) by Release or, failing that, when the object ends.
class PrivateAria2User {
public:
    explicit PrivateAria2User(DownloadSettings settings);
    ~PrivateAria2User();
    PrivateAria2User(const PrivateAria2User&) = delete;
    PrivateAria2User& operator=(const PrivateAria2User&) = delete;

    Result<void> Register();
    // Only the first call releases; later ones (NoPrivateAria2) and the end of the object
    // do nothing.
    Released Release();

private:
    DownloadSettings settings_;
    bool released_ = false;
};

}  // namespace quillon::aria2
