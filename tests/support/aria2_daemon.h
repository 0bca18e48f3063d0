// A real aria2c for tests: JSON-RPC on 127.0.0.1 at a free port with a secret,
// downloading into a folder of the test's; stopped with the object.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "tests/support/test_support.h"

namespace quillon::test {

class Aria2Daemon {
public:
    // Starts /usr/bin/aria2c with the given secret, downloading into dir; running()
    // tells whether its RPC answers. With a certificate and its key (PEM files), the
    // RPC is https (--rpc-secure).
    Aria2Daemon(const std::string& dir, const std::string& secret,
                const std::string& certificate = {}, const std::string& key = {});
    ~Aria2Daemon();
    Aria2Daemon(const Aria2Daemon&) = delete;
    Aria2Daemon& operator=(const Aria2Daemon&) = delete;

    bool running() const { return running_; }
    std::uint16_t port() const { return port_; }
    std::string url() const {
        return (secure_ ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port_) +
               "/jsonrpc";
    }
    pid_t pid() const { return pid_; }

private:
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    bool running_ = false;
    bool secure_ = false;
};

}  // namespace quillon::test
