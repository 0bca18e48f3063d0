/*
 * Starts /usr/bin/aria2c as a child process with JSON-RPC on a loopback port, and stops it when
 * the object is destroyed. The constructor builds the argument list, adding the TLS options only
 * when a certificate is given. It spawns the process with all three standard streams on /dev/null,
 * then polls the RPC port. running_ becomes true only if that port accepted a connection in time.
 * The free functions let a test tell an absent binary from one that did not start.
 */
#include "tests/support/aria2_daemon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace quillon::test {

Aria2Daemon::Aria2Daemon(const std::string& dir, const std::string& secret,
                         const std::string& certificate, const std::string& key)
    : port_(FreeLoopbackPort()), secure_(!certificate.empty()) {
    // Without the binary, pid_ stays -1 and running_ false, so the destructor does nothing and
    // Aria2Missing reports "not installed".
    if (!Aria2cInstalled()) return;
    std::vector<std::string> argv = {"/usr/bin/aria2c",
                                     "--no-conf=true",
                                     "--enable-rpc=true",
                                     "--rpc-listen-all=false",
                                     "--rpc-listen-port=" + std::to_string(port_),
                                     "--rpc-secret=" + secret,
                                     "--dir=" + dir,
                                     "--quiet=true",
                                     "--check-certificate=true",
                                     "--max-tries=2",
                                     "--retry-wait=1",
                                     "--connect-timeout=5",
                                     "--timeout=10"};
    if (secure_)
        argv.insert(argv.end(), {"--rpc-secure=true", "--rpc-certificate=" + certificate,
                                 "--rpc-private-key=" + key});
    std::vector<char*> args;
    // The char pointers point into argv's strings, so argv must stay alive and unchanged until
    // posix_spawn has been called.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // Its output goes nowhere: a daemon that held the test's pipes would keep CTest
    // waiting.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawn returns an error number instead of setting errno; on failure pid_ is reset so
    // the destructor sends no signal.
    const int rc = ::posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        pid_ = -1;
        return;
    }
    // Up to 200 checks 25 ms apart, about 5 seconds, for aria2c to open its port. If it never
    // does, pid_ is kept, so the destructor still stops the process.
    for (int i = 0; i < 200 && !running_; ++i) {
        running_ = LoopbackAccepting(port_);
        if (!running_) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

Aria2Daemon::~Aria2Daemon() {
    // The blocking waitpid reaps the child after SIGTERM, so no zombie remains once the object is
    // gone.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool Aria2cInstalled() { return ::access("/usr/bin/aria2c", X_OK) == 0; }

bool Aria2Required() {
    const char* require = std::getenv("QUILLON_REQUIRE_ARIA2");
    return require && std::string_view(require) == "1";
}

std::string Aria2Missing() {
    return Aria2cInstalled() ? "aria2c did not start" : "aria2c is not installed (/usr/bin/aria2c)";
}

}  // namespace quillon::test
