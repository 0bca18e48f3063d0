// An https server on 127.0.0.1 whose certificate nobody trusts: openssl s_server
// with a fresh self-signed certificate, stopped with the object.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "tests/support/test_support.h"

namespace quillon::test {

class UntrustedTlsServer {
public:
    // Keeps its key and certificate in dir. running() tells whether it came up (it
    // needs /usr/bin/openssl).
    explicit UntrustedTlsServer(const TempDir& dir);
    ~UntrustedTlsServer();
    UntrustedTlsServer(const UntrustedTlsServer&) = delete;
    UntrustedTlsServer& operator=(const UntrustedTlsServer&) = delete;

    bool running() const;
    std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_;
    pid_t pid_ = -1;
};

}  // namespace quillon::test
