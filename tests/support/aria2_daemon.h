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

// Whether /usr/bin/aria2c, the one the tests start, is there to run.
bool Aria2cInstalled();

// Whether this run must run the aria2 tests rather than skip them:
// QUILLON_REQUIRE_ARIA2=1 in the environment, as scripts/test.sh sets.
bool Aria2Required();

// Why a test that needs aria2 cannot have it: not installed, or did not start.
std::string Aria2Missing();

}  // namespace quillon::test

// Skips the test when its aria2c is not ready, unless the run demands aria2
// (QUILLON_REQUIRE_ARIA2=1): then it fails, so that a green run never means "not run".
#define QUILLON_REQUIRE_ARIA2(ready)                                               \
    do {                                                                           \
        if (!(ready)) {                                                            \
            if (!::quillon::test::Aria2Required())                                 \
                GTEST_SKIP() << ::quillon::test::Aria2Missing()                    \
                             << " (QUILLON_REQUIRE_ARIA2=1 makes this a failure)"; \
            FAIL() << ::quillon::test::Aria2Missing()                              \
                   << ", and QUILLON_REQUIRE_ARIA2=1 demands the aria2 tests run " \
                      "(scripts/deps.sh installs aria2)";                          \
        }                                                                          \
    } while (false)
