// Throughput of the pickup-code request on a 50 MB reply beside a plain libcurl
// transfer of the same reply into memory, both from a loopback server running in a
// child process (so its copies of the body do not count in this process's memory).
// The quillon case also reports its peak resident memory over the body's size.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "net/mGetJson.h"
#include "net/msInet.h"
#include "settings/Settings.h"
#include "tests/support/http_server.h"

namespace {

// 50,000,000 bytes, in decimal megabytes.
constexpr std::size_t kBodySize = 50 * 1000 * 1000;

// The loopback server in a child process, stopped when this process ends.
class ChildServer {
public:
    // portPipe carries the bound port from child to parent. The child waits on holdPipe, whose
    // write end only the parent keeps, so the child runs until the parent closes it or exits.
    ChildServer() {
        int portPipe[2], holdPipe[2];
        // A benchmark without its server cannot run, so a failed pipe aborts.
        if (::pipe(portPipe) != 0 || ::pipe(holdPipe) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(portPipe[0]);
            ::close(holdPipe[1]);
            std::string body(kBodySize, 'x');
            // A newline every 61 bytes (indexes 0, 61, 122, …) gives the 50 MB body 819,673 line
            // breaks.
            for (std::size_t i = 0; i < body.size(); i += 61) body[i] = '\n';
            const std::string reply = quillon::test::HttpResponse(200, body);
            // The body is freed once the full reply is built, so the child holds one copy.
            body = {};
            quillon::test::HttpServer server([&](const quillon::test::HttpRequestSeen&, int) {
                // Every request, whatever its path, gets the same complete reply.
                return quillon::test::HttpReply{reply};
            });
            const std::uint16_t port = server.port();
            (void)!::write(portPipe[1], &port, sizeof port);
            char c;
            // read blocks until the parent's end is closed, then returns 0 and the loop ends.
            while (::read(holdPipe[0], &c, 1) > 0) {
            }
            // std::_Exit skips destructors and atexit handlers, leaving the server object unwound.
            std::_Exit(0);  // the server's threads end with the process
        }
        ::close(portPipe[1]);
        ::close(holdPipe[0]);
        hold_ = holdPipe[1];
        // Blocks until the child reports its port; a short read means the child failed, and the
        // run aborts.
        if (::read(portPipe[0], &port_, sizeof port_) != sizeof port_) std::abort();
        ::close(portPipe[0]);
    }
    // Closing hold_ ends the child's read loop; SIGTERM stops it in any case, and waitpid reaps
    // it.
    ~ChildServer() {
        ::close(hold_);
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    std::uint16_t port() const { return port_; }

private:
    pid_t pid_ = -1;
    int hold_ = -1;
    std::uint16_t port_ = 0;
};

// A function-local static: the child starts when the first benchmark asks for it, both benchmarks
// share it, and it is stopped when statics are destroyed at exit.
ChildServer& Server() {
    static ChildServer server;
    return server;
}

// Returns the number after the first line starting with field, in kB. For example, "VmRSS:   12345
// kB" gives 12345, because atol skips the spaces and stops at " kB". A field that is not found
// gives 0.
long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
    return 0;
}

void BM_FetchQuillon(benchmark::State& state) {
    const std::uint16_t port = Server().port();
    quillon::mGetJson::Settings settings =
        quillon::mGetJson::RequestSettings(quillon::settings::Settings{});
    settings.host = "127.0.0.1";
    settings.port = port;
    ::unsetenv("http_proxy");
    quillon::msInet::OpenInternetSession();
    { std::ofstream("/proc/self/clear_refs") << "5"; }  // restarts the peak (VmHWM)
    // Read after the session is open and the peak is reset, so the session's own memory is in the
    // baseline.
    const long baseKb = StatusKb("VmRSS:");
    std::size_t got = 0;
    for (auto _ : state) {
        const std::u16string text = quillon::mGetJson::FetchPickCodeInfo(u"abc", settings);
        got = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    // Peak growth over the whole loop. For example, 100,000 kB over the baseline gives 102,400,000
    // / 50,000,000 = 2.048 in peak_x_body.
    const long peakKb = StatusKb("VmHWM:") - baseKb;
    quillon::msInet::CloseInternetHandles();
    // Checks the last reply only: its length in char16_t units equals the byte count for this
    // all-ASCII body.
    if (got != kBodySize) state.SkipWithError("short body");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
    state.counters["peak_x_body"] = static_cast<double>(peakKb) * 1024.0 / kBodySize;
}

// libcurl write callback. Returning size * count reports every byte taken; any other value makes
// libcurl abort the transfer.
size_t Append(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void BM_FetchLibcurl(benchmark::State& state) {
    const std::string url = "http://127.0.0.1:" + std::to_string(Server().port()) + "/";
    // One easy handle for all iterations, so libcurl may reuse the loopback connection between
    // transfers.
    CURL* curl = curl_easy_init();
    for (auto _ : state) {
        std::string body;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // An empty proxy string turns off proxy use, including proxies named in the environment.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        // A failed or short transfer skips the case with an error instead of reporting a false
        // rate.
        if (curl_easy_perform(curl) != CURLE_OK || body.size() != kBodySize)
            state.SkipWithError("transfer failed");
        benchmark::DoNotOptimize(body.data());
    }
    curl_easy_cleanup(curl);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}

}  // namespace

// Real time is measured, because the transfer mostly waits on the socket, and CPU time would leave
// that out.
BENCHMARK(BM_FetchQuillon)
    ->Name("fetch/quillon/50MB")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FetchLibcurl)
    ->Name("fetch/libcurl/50MB")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
