#include "aria2/Listeners.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "aria2/Files.h"

namespace quillon::aria2 {
namespace {

// /proc/net/tcp grows with the machine's connections; this bounds what is read.
constexpr std::size_t kMaxTableBytes = std::size_t{64} << 20;

struct Address {
    bool v6 = false;
    in_addr v4{};
    in6_addr v6addr{};
};

std::optional<Address> ParseIp(std::string_view ip) {
    const std::string text(ip);
    Address a;
    if (::inet_pton(AF_INET, text.c_str(), &a.v4) == 1) return a;
    if (::inet_pton(AF_INET6, text.c_str(), &a.v6addr) == 1) {
        if (IN6_IS_ADDR_V4MAPPED(&a.v6addr)) {
            std::memcpy(&a.v4, a.v6addr.s6_addr + 12, 4);
            return a;
        }
        a.v6 = true;
        return a;
    }
    return std::nullopt;
}

bool Hex32(std::string_view text, std::uint32_t& out) {
    return text.size() == 8 &&
           std::from_chars(text.data(), text.data() + 8, out, 16).ptr == text.data() + 8;
}

// "0100007F:1A0B" (tcp) or 32 hex digits and a port (tcp6): the kernel prints each
// 32-bit word of the address as the number it holds in memory.
bool ParseEntryAddress(std::string_view text, bool v6, Address& addr, std::uint16_t& port) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon != (v6 ? 32u : 8u)) return false;
    unsigned p = 0;
    const std::string_view portText = text.substr(colon + 1);
    if (std::from_chars(portText.data(), portText.data() + portText.size(), p, 16).ptr !=
            portText.data() + portText.size() ||
        p > 0xFFFF)
        return false;
    port = static_cast<std::uint16_t>(p);
    addr.v6 = v6;
    for (int word = 0; word < (v6 ? 4 : 1); ++word) {
        std::uint32_t w = 0;
        if (!Hex32(text.substr(static_cast<std::size_t>(word) * 8, 8), w)) return false;
        std::memcpy(
            v6 ? addr.v6addr.s6_addr + word * 4 : reinterpret_cast<unsigned char*>(&addr.v4), &w,
            4);
    }
    return true;
}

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

// Whether a listener bound to `bound` takes connections to `to`.
bool Takes(const Address& bound, const Address& to) {
    static const in6_addr any6 = IN6ADDR_ANY_INIT;
    if (!bound.v6) return !to.v6 && (bound.v4.s_addr == to.v4.s_addr || bound.v4.s_addr == 0);
    if (std::memcmp(&bound.v6addr, &any6, sizeof any6) == 0) return true;
    if (to.v6) return std::memcmp(&bound.v6addr, &to.v6addr, sizeof to.v6addr) == 0;
    return IN6_IS_ADDR_V4MAPPED(&bound.v6addr) &&
           std::memcmp(bound.v6addr.s6_addr + 12, &to.v4, 4) == 0;
}

void Collect(std::string_view table, bool v6, const Address& to, std::uint16_t port,
             std::vector<Listener>& out) {
    std::size_t start = table.find('\n');  // the heading line
    while (start != std::string_view::npos && start + 1 < table.size()) {
        const std::size_t end = table.find('\n', start + 1);
        const std::string_view line = table.substr(
            start + 1, (end == std::string_view::npos ? table.size() : end) - start - 1);
        start = end;
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
        const std::vector<std::string_view> f = Fields(line);
        if (f.size() < 10 || f[3] != "0A") continue;
        Address bound;
        std::uint16_t boundPort = 0;
        if (!ParseEntryAddress(f[1], v6, bound, boundPort) || boundPort != port ||
            !Takes(bound, to))
            continue;
        Listener l;
        unsigned long long uid = 0, inode = 0;
        if (std::from_chars(f[7].data(), f[7].data() + f[7].size(), uid).ec != std::errc() ||
            std::from_chars(f[9].data(), f[9].data() + f[9].size(), inode).ec != std::errc())
            continue;
        l.uid = static_cast<uid_t>(uid);
        l.inode = inode;
        out.push_back(l);
    }
}

std::string Shown(std::string_view ip, std::uint16_t port) {
    const std::string host(ip);
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
           std::to_string(port);
}

}  // namespace

bool IsLoopbackAddress(std::string_view ip) {
    const std::optional<Address> a = ParseIp(ip);
    if (!a) return false;
    if (a->v6) return IN6_IS_ADDR_LOOPBACK(&a->v6addr);
    return (ntohl(a->v4.s_addr) >> 24) == 127;
}

std::vector<Listener> ListenersFor(std::string_view ip, std::uint16_t port, std::string_view tcp,
                                   std::string_view tcp6) {
    std::vector<Listener> out;
    const std::optional<Address> to = ParseIp(ip);
    if (!to) return out;
    Collect(tcp, false, *to, port, out);
    Collect(tcp6, true, *to, port, out);
    return out;
}

std::optional<std::uint64_t> StartTimeOfOwnProcess(pid_t pid) {
    // EPERM: the process is another user's, whatever the file says.
    if (pid < 2 || ::kill(pid, 0) != 0) return std::nullopt;
    const std::string dir = "/proc/" + std::to_string(pid);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return std::nullopt;
    const std::string stat = files::ReadSmallFile(dir + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z')
        return std::nullopt;
    // After the name: state is field 3, start time field 22.
    const std::vector<std::string_view> f = Fields(std::string_view(stat).substr(close + 2));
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
        const ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string_view t(target, static_cast<std::size_t>(n));
        if (t.size() < 10 || t.substr(0, 8) != "socket:[" || t.back() != ']') continue;
        std::uint64_t inode = 0;
        if (std::from_chars(t.data() + 8, t.data() + t.size() - 1, inode).ec == std::errc())
            out.insert(inode);
    }
    return out;
}

std::string CheckLoopbackListener(std::string_view ip, std::uint16_t port,
                                  const ProcessId* process) {
    const std::string where = Shown(ip, port);
    const std::vector<Listener> listeners =
        ListenersFor(ip, port, files::ReadSmallFile("/proc/net/tcp", kMaxTableBytes),
                     files::ReadSmallFile("/proc/net/tcp6", kMaxTableBytes));
    if (listeners.empty())
        return "no listening socket of this user's found at " + where + " (/proc/net/tcp)";
    const uid_t me = ::geteuid();
    for (const Listener& l : listeners)
        if (l.uid != me)
            return "the listener at " + where + " belongs to another user (uid " +
                   std::to_string(l.uid) + ")";
    if (process) {
        const std::optional<std::uint64_t> start = StartTimeOfOwnProcess(process->pid);
        if (!start || *start != process->startTime)
            return "the aria2c that Quillon started at " + where + " (pid " +
                   std::to_string(process->pid) + ") is gone";
        const std::set<std::uint64_t> sockets = SocketsOf(process->pid);
        for (const Listener& l : listeners)
            if (!sockets.count(l.inode))
                return "the listener at " + where +
                       " is not the aria2c that Quillon started (pid " +
                       std::to_string(process->pid) + ")";
    }
    return {};
}

}  // namespace quillon::aria2
