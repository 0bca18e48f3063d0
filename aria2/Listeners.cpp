/*
 * Checks that a loopback address:port is served only by this user's listening sockets and, when a
 * process is given, only by that process. CheckLoopbackListener reads /proc/net/tcp and
 * /proc/net/tcp6 through TableOf and hands the text to ListenersFor. Collect keeps the LISTEN rows
 * whose port matches and whose bound address Takes the target, and records each row's uid and
 * inode. Each listener's uid must equal the effective uid. With a ProcessId, StartTimeOfOwnProcess
 * must confirm the same process still runs, and every listener inode must be among the sockets
 * SocketsOf finds in its descriptors.
 */
#include "aria2/Listeners.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "aria2/Files.h"
#include "platform/files.h"
#include "platform/ipaddress.h"

namespace quillon::aria2 {
namespace {

// /proc/net/tcp grows with the machine's connections; this bounds what is read.
constexpr std::size_t kMaxTableBytes = std::size_t{64} << 20;

// Exactly eight hex digits, all consumed, or false; "0100007F" gives 0x0100007F.
bool Hex32(std::string_view text, std::uint32_t& out) {
    return text.size() == 8 &&
           std::from_chars(text.data(), text.data() + 8, out, 16).ptr == text.data() + 8;
}

// "0100007F:1A0B" (tcp) or 32 hex digits and a port (tcp6): the kernel prints each
// 32-bit word of the address as the number it holds in memory.
bool ParseEntryAddress(std::string_view text, bool v6, ip::Address& addr, std::uint16_t& port) {
    // The colon must sit right after the 8 (tcp) or 32 (tcp6) address digits, so any other width
    // is rejected.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon != (v6 ? 32u : 8u)) return false;
    unsigned p = 0;
    const std::string_view portText = text.substr(colon + 1);
    // The port is hex and must use the whole rest of the text; "1A0B" gives 6667.
    if (std::from_chars(portText.data(), portText.data() + portText.size(), p, 16).ptr !=
            portText.data() + portText.size() ||
        p > 0xFFFF)
        return false;
    port = static_cast<std::uint16_t>(p);
    addr = {};
    addr.size = v6 ? 16 : 4;
    for (std::size_t word = 0; word < addr.size / 4; ++word) {
        std::uint32_t w = 0;
        if (!Hex32(text.substr(word * 8, 8), w)) return false;
        // Storing the parsed word back in host byte order restores the kernel's memory layout: on
        // a little-endian machine 0x0100007F lands as 7F 00 00 01, that is 127.0.0.1.
        std::memcpy(addr.bytes.data() + word * 4, &w, 4);
    }
    // An IPv4-mapped listener takes what its IPv4 address would.
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (v6 && std::memcmp(addr.bytes.data(), kMapped, 12) == 0) {
        std::memmove(addr.bytes.data(), addr.bytes.data() + 12, 4);
        std::fill(addr.bytes.begin() + 4, addr.bytes.end(), 0);
        addr.size = 4;
    }
    return true;
}

// Runs of spaces or tabs separate fields; leading, trailing or repeated blanks yield no empty
// fields.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Whether a listener bound to `bound` takes connections to `to`: the same address,
// or a wildcard (0.0.0.0 takes IPv4 only, [::] both).
bool Takes(const ip::Address& bound, const ip::Address& to) {
    // The bytes past size were zeroed by ParseEntryAddress, so checking all of them tells a
    // wildcard of either family.
    const bool wildcard =
        std::all_of(bound.bytes.begin(), bound.bytes.end(), [](unsigned char b) { return b == 0; });
    if (wildcard) return bound.size == 16 || to.size == 4;
    return bound == to;
}

void Collect(std::string_view table, bool v6, const ip::Address& to, std::uint16_t port,
             std::vector<Listener>& out) {
    // `start` always points at the newline before the next line, which skips the heading.
    std::size_t start = table.find('\n');  // the heading line
    while (start != std::string_view::npos && start + 1 < table.size()) {
        const std::size_t end = table.find('\n', start + 1);
        const std::string_view line = table.substr(
            start + 1, (end == std::string_view::npos ? table.size() : end) - start - 1);
        // When the last line has no newline, `end` is npos and the loop stops after it.
        start = end;
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
        const std::vector<std::string_view> f = Fields(line);
        // Ten fields are needed to reach the inode at index 9; state 0A is TCP LISTEN.
        if (f.size() < 10 || f[3] != "0A") continue;
        ip::Address bound;
        std::uint16_t boundPort = 0;
        if (!ParseEntryAddress(f[1], v6, bound, boundPort) || boundPort != port ||
            !Takes(bound, to))
            continue;
        Listener l;
        unsigned long long uid = 0, inode = 0;
        // uid and inode are decimal; a row where either fails to parse is skipped rather than
        // failing the whole check.
        if (std::from_chars(f[7].data(), f[7].data() + f[7].size(), uid).ec != std::errc() ||
            std::from_chars(f[9].data(), f[9].data() + f[9].size(), inode).ec != std::errc())
            continue;
        l.uid = static_cast<uid_t>(uid);
        l.inode = inode;
        out.push_back(l);
    }
}

// An IPv6 literal is bracketed: "::1" and 8080 give "[::1]:8080".
std::string Shown(std::string_view address, std::uint16_t port) {
    const std::string host(address);
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
           std::to_string(port);
}

}  // namespace

bool IsLoopbackAddress(std::string_view text) {
    const std::optional<ip::Address> a = ip::Parse(text);
    return a && ip::IsLoopback(*a);
}

std::vector<Listener> ListenersFor(std::string_view address, std::uint16_t port,
                                   std::string_view tcp, std::string_view tcp6) {
    std::vector<Listener> out;
    const std::optional<ip::Address> to = ip::Parse(address);
    if (!to) return out;
    // Both tables are searched for every target, since an IPv6 [::] listener also takes IPv4
    // connections.
    Collect(tcp, false, *to, port, out);
    Collect(tcp6, true, *to, port, out);
    return out;
}

std::optional<std::uint64_t> StartTimeOfOwnProcess(pid_t pid) {
    // EPERM: the process is another user's, whatever the file says.
    if (pid < 2 || ::kill(pid, 0) != 0) return std::nullopt;
    const std::string dir = "/proc/" + std::to_string(pid);
    struct stat st {};
    // The /proc/PID folder carries the process's owner, and it must be the effective uid.
    if (::stat(dir.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return std::nullopt;
    const std::string stat = quillon::files::ReadSmallFile(dir + "/stat", 65536).value_or("");
    // The name in parentheses may itself hold ')' or spaces, so the last ')' marks its end; the
    // state letter follows one space later, and Z is a zombie.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z')
        return std::nullopt;
    // After the name: state is field 3, start time field 22.
    const std::vector<std::string_view> f = Fields(std::string_view(stat).substr(close + 2));
    // Fields here start at the state (field 3), so field 22 is index 19.
    if (f.size() < 20) return std::nullopt;
    std::uint64_t start = 0;
    if (std::from_chars(f[19].data(), f[19].data() + f[19].size(), start).ec != std::errc())
        return std::nullopt;
    return start;
}

std::set<std::uint64_t> SocketsOf(pid_t pid) {
    std::set<std::uint64_t> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) return out;
    while (const dirent* e = ::readdir(d.get())) {
        char target[64];
        // readlink does not terminate the text; "." and ".." are not links and are skipped by n <=
        // 0.
        const ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string_view t(target, static_cast<std::size_t>(n));
        // "socket:[12345]" yields inode 12345; the size check leaves room for at least one digit.
        if (t.size() < 10 || t.substr(0, 8) != "socket:[" || t.back() != ']') continue;
        std::uint64_t inode = 0;
        if (std::from_chars(t.data() + 8, t.data() + t.size() - 1, inode).ec == std::errc())
            out.insert(inode);
    }
    return out;
}

// A table of sockets; empty when there is none (no IPv6) or it cannot be read.
std::string TableOf(const std::string& path) {
    return quillon::files::ReadSmallFile(path, kMaxTableBytes).value_or("");
}

Result<void> CheckLoopbackListener(std::string_view address, std::uint16_t port,
                                   const ProcessId* process) {
    const std::string where = Shown(address, port);
    const std::vector<Listener> listeners =
        ListenersFor(address, port, TableOf("/proc/net/tcp"), TableOf("/proc/net/tcp6"));
    if (listeners.empty())
        return Fail(Failure::Untrusted,
                    "no listening socket of this user's found at " + where + " (/proc/net/tcp)");
    const uid_t me = ::geteuid();
    // A single listener of another user fails the check, even when one of this user's also
    // listens.
    for (const Listener& l : listeners)
        if (l.uid != me)
            return Fail(Failure::Untrusted, "the listener at " + where +
                                                " belongs to another user (uid " +
                                                std::to_string(l.uid) + ")");
    if (process) {
        const std::optional<std::uint64_t> start = StartTimeOfOwnProcess(process->pid);
        // A differing start time means the pid now names another process.
        if (!start || *start != process->startTime)
            return Fail(Failure::Untrusted, "the aria2c that Quillon started at " + where +
                                                " (pid " + std::to_string(process->pid) +
                                                ") is gone");
        const std::set<std::uint64_t> sockets = SocketsOf(process->pid);
        // Every listener must be that process's own, so a second listener of this user on a
        // wildcard also fails.
        for (const Listener& l : listeners)
            if (!sockets.count(l.inode))
                return Fail(Failure::Untrusted,
                            "the listener at " + where +
                                " is not the aria2c that Quillon started (pid " +
                                std::to_string(process->pid) + ")");
    }
    return Done();
}

}  // namespace quillon::aria2
