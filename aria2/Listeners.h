// Who holds a TCP listening socket on this machine, from the LISTEN entries of
// /proc/net/tcp and /proc/net/tcp6 (owner uid, socket inode), and which process holds a
// socket (/proc/PID/fd). A loopback aria2 hears a secret only once these prove it is the
// user's own: any local user can listen on a free loopback port.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace quillon::aria2 {

// One process, told apart from a later one under the same pid by its start time (clock
// ticks after boot, field 22 of /proc/PID/stat).
struct ProcessId {
    pid_t pid = -1;
    std::uint64_t startTime = 0;
};

// 127.0.0.0/8, ::1 and ::ffff:127.0.0.0/104, as libcurl reports a connected address.
bool IsLoopbackAddress(std::string_view address);

struct Listener {
    uid_t uid = 0;
    std::uint64_t inode = 0;
};

// The listening sockets that could take a connection to address:port (that address, or
// a wildcard of either family), from the text of /proc/net/tcp and /proc/net/tcp6.
std::vector<Listener> ListenersFor(std::string_view address, std::uint16_t port,
                                   std::string_view tcp, std::string_view tcp6);

// The start time of a process of this user that this process may signal; none when it
// is gone, a zombie, or another user's.
std::optional<std::uint64_t> StartTimeOfOwnProcess(pid_t pid);

// The inodes of the sockets among a process's descriptors.
std::set<std::uint64_t> SocketsOf(pid_t pid);

// Done when every listener that could take a connection to address:port belongs to
// this user and, when a process is given, is among that process's sockets; otherwise
// an Untrusted failure that says why not, naming the address and the owner.
Result<void> CheckLoopbackListener(std::string_view address, std::uint16_t port,
                                   const ProcessId* process);

}  // namespace quillon::aria2
