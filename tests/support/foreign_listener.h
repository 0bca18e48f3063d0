// A listener on 127.0.0.1 held by another local user (uid 65534, "nobody"), for the
// tests of what Quillon sends where: it answers every request as an aria2 would and
// counts the bytes it received. Starting one needs root; available() says whether it
// runs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace quillon::test {

class ForeignListener {
public:
    static constexpr uid_t kUid = 65534;

    ForeignListener();
    ~ForeignListener();
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;

    bool available() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/jsonrpc"; }
    // The bytes received so far over every connection.
    std::size_t BytesReceived();

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    int counts_ = -1;  // the child writes the size of each read here
    std::size_t received_ = 0;
};

// Why a test that needs another user is skipped, or "" when it can run.
std::string NeedsAnotherUser();

}  // namespace quillon::test

// Skips the test when it does not run as root; as root, a listener that did not start
// fails it, so that a green run never means "not run".
#define QUILLON_REQUIRE_FOREIGN_LISTENER(listener)                                          \
    do {                                                                                    \
        if (!(listener).available()) {                                                      \
            if (!::quillon::test::NeedsAnotherUser().empty())                               \
                GTEST_SKIP() << ::quillon::test::NeedsAnotherUser();                        \
            FAIL() << "could not listen on 127.0.0.1 as uid 65534 (setuid or bind failed)"; \
        }                                                                                   \
    } while (false)
