/*
 * Starts openssl s_server on a loopback port chosen at construction, serving with a one-day
 * self-signed key and certificate that openssl req writes into the given directory. Any failed
 * step leaves pid_ at -1, so running() reports false and the destructor has nothing to stop.
 */
#include "tests/support/tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quillon::test {

UntrustedTlsServer::UntrustedTlsServer(const TempDir& dir) : port_(FreeLoopbackPort()) {
    // Without the openssl binary the object stays inert, with pid_ still -1.
    if (::access("/usr/bin/openssl", X_OK) != 0) return;
    const RunResult made = RunProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048",
                                       "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-keyout",
                                       dir.File("key.pem"), "-out", dir.File("cert.pem")});
    if (made.exitCode != 0) return;
    std::vector<std::string> argv = {"/usr/bin/openssl",
                                     "s_server",
                                     "-quiet",
                                     "-www",
                                     "-accept",
                                     "127.0.0.1:" + std::to_string(port_),
                                     "-cert",
                                     dir.File("cert.pem"),
                                     "-key",
                                     dir.File("key.pem")};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // args points into argv's strings, so argv must stay alive through the spawn; a failed spawn
    // is recorded as -1.
    if (::posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
    // Polls up to 100 times at 50 ms, about 5 s, for the port to accept, and gives up at once if
    // the spawn failed.
    for (int i = 0; i < 100 && pid_ > 0 && !LoopbackAccepting(port_); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

UntrustedTlsServer::~UntrustedTlsServer() {
    // SIGTERM first, then waitpid, so the child is reaped before the object goes.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool UntrustedTlsServer::running() const { return pid_ > 0 && LoopbackAccepting(port_); }

}  // namespace quillon::test
