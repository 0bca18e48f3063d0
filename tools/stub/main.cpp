// quillon-api-stub [--port N] [--slow-pause-ms N]: the stand-in for the service's information API
// on 127.0.0.1, until Ctrl-C or SIGTERM. Point the program at it with QUILLON_API_HOST=127.0.0.1
// QUILLON_API_PORT=<its port>.
#include <signal.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tools/stub/api_stub.h"

namespace {

// Prints the full usage to stderr and returns 2, which main passes on as the exit status for any
// bad argument.
int Usage() {
    std::fprintf(stderr,
                 "usage: quillon-api-stub [--port N] [--slow-pause-ms N]\n"
                 "  --port N           N from 1 to 65535; a free port without it\n"
                 "  --slow-pause-ms N  the pause before each 16 KiB piece of the slow sample,\n"
                 "                     0 to 60000 ms (default 20)\n");
    return 2;
}

// Takes the whole string as a decimal number from 1 to 65535. An empty string, a sign, trailing
// text or 0 is refused, and port is left unchanged.
bool ParsePort(const char* text, std::uint16_t& port) {
    const char* end = text + std::strlen(text);
    unsigned value = 0;
    const auto [p, ec] = std::from_chars(text, end, value);
    if (ec != std::errc{} || p != end || value < 1 || value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

bool ParsePause(const char* text, unsigned& ms) {
    const char* end = text + std::strlen(text);
    const auto [p, ec] = std::from_chars(text, end, ms);
    // A pause of 0 is allowed; empty or non-numeric text, trailing characters or a value over
    // 60000 is refused.
    return ec == std::errc{} && p == end && p != text && ms <= 60000;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint16_t port = 0;
    unsigned slowPauseMs = 20;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Help prints only the one-line usage, to stdout, and exits with 0.
        if (arg == "-h" || arg == "--help") {
            std::printf("usage: quillon-api-stub [--port N] [--slow-pause-ms N]\n");
            return 0;
        }
        // Accepts "--port N" and "--port=N" but only "--slow-pause-ms N". A flag missing its
        // value, or any other argument, ends with the usage message.
        if (arg == "--port" && i + 1 < argc) {
            if (!ParsePort(argv[++i], port)) return Usage();
        } else if (arg.rfind("--port=", 0) == 0) {
            if (!ParsePort(argv[i] + 7, port)) return Usage();
        } else if (arg == "--slow-pause-ms" && i + 1 < argc) {
            if (!ParsePause(argv[++i], slowPauseMs)) return Usage();
        } else {
            return Usage();
        }
    }

    // Blocked before the server's threads start, so that only sigwait takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        // If it cannot listen, the std::runtime_error it throws is caught below and becomes exit
        // status 1.
        quillon::stub::ApiStub stub(port);
        stub.SetSlowPause(std::chrono::milliseconds(slowPauseMs));
        std::printf("Quillon API stub listening on 127.0.0.1:%u\n", unsigned{stub.port()});
        std::printf("%s\n", quillon::stub::SampleCodesLine().c_str());
        // Flushed so that a script reading stdout through a pipe sees the port before the stub
        // blocks.
        std::fflush(stdout);
        int signal = 0;
        // Returns on SIGINT or SIGTERM; leaving the scope destroys stub, which closes the port
        // before the exit with 0.
        sigwait(&stopSignals, &signal);
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "quillon-api-stub: %s\n", e.what());
        return 1;
    }
    return 0;
}
