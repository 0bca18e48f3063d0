// Quillon's private aria2: started on loopback with a random secret when no aria2
// answers at the configured address, detached so that it outlives Quillon, and found
// again by later runs through a file in the user's runtime folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "aria2/Aria2Client.h"

namespace quillon::aria2 {

struct DownloadSettings;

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

// The aria2 the runtime file names when its process is alive and answers with the
// recorded secret; otherwise one started now (replacing the file). A failure says why.
Result<PrivateAria2> FindOrStartPrivateAria2(const DownloadSettings& settings);

}  // namespace quillon::aria2
