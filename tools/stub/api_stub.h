// A stand-in for the service's pickup-code information API on 127.0.0.1 (HTTP/1.1):
// answers the lookup's GET for a few sample codes and for files a test sets, and the
// sample download links with a small body, so that the lookup can be tried and tested
// without the service.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::test {
class HttpServer;
}

namespace quillon::stub {

// The sample codes. Every other code is refused with State false and a message.
inline constexpr std::string_view kThreeLinksCode = "c123456789";   // Quillon-sample.zip
inline constexpr std::string_view kOneLinkCode = "f987654321";      // short-list.txt
inline constexpr std::string_view kChineseNameCode = "z555000111";  // 测试文件.rar, two links
inline constexpr std::string_view kHtmlPageCode = "h000000000";     // an HTML error page (500)
// Samples for downloads:
inline constexpr std::string_view kMismatchCode = "m000000001";     // mismatch.bin, a wrong SHA-1
inline constexpr std::string_view kDeadTelecomCode = "t000000404";  // mirrors.bin, telecom 404
inline constexpr std::string_view kSlowCode = "s000000001";        // slow-sample.bin, 4 MiB, slowly
inline constexpr std::string_view kDotDotNameCode = "p000000001";  // "../../outside/evil.txt"
inline constexpr std::string_view kAbsoluteNameCode = "p000000002";  // "/tmp/quillon-evil.txt"

// The slow sample: kSlowLine again and again, kSlowSize bytes, served in 16 KiB pieces
// every 20 ms (or the pause set); a Range request is answered with 206 and the rest from there.
inline constexpr std::string_view kSlowLine =
    "Quillon slow sample: 64 bytes a line, again and again, resumes.\n";
inline constexpr std::uint64_t kSlowSize = std::uint64_t{4} << 20;

// One line naming the sample codes and what each gives, for people.
std::string SampleCodesLine();

class ApiStub {
public:
    // Listens on 127.0.0.1 at port, or at a free port for 0; throws
    // std::runtime_error when it cannot.
    explicit ApiStub(std::uint16_t port = 0);
    ~ApiStub();
    ApiStub(const ApiStub&) = delete;
    ApiStub& operator=(const ApiStub&) = delete;

    std::uint16_t port() const { return port_; }
    // The Range header of each request for a download link ending in /urlName, in
    // order; empty for a request without one.
    std::vector<std::string> RangesSeen(std::string_view urlName) const;
    // From now on a lookup of code answers with this file and these links (full
    // addresses in ASCII, in order), in the samples' shape; a later call for the same
    // code replaces the answer (fresh links, another SHA-1). A sample code set here
    // answers with what was set.
    void SetFile(std::string code, std::u16string fileName, std::string sha1,
                 std::vector<std::string> links);
    // The pause before each 16 KiB piece of the slow sample (20 ms until set): a longer
    // one keeps its download running long enough to be seen.
    void SetSlowPause(std::chrono::milliseconds pause);
    // How many lookups have asked for code so far (set, sample or unknown).
    int LookupsOf(std::string_view code) const;
    // Closes the port and ends every connection; the destructor does the same.
    void Stop();

private:
    // The answer to a lookup of code from the files set, counting the lookup.
    std::optional<std::string> Lookup(const std::string& code);

    std::atomic<std::uint16_t> port_;
    std::atomic<std::int64_t> slowPauseMs_{20};
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> filesSet_;  // code: the reply
    std::map<std::string, int, std::less<>> lookups_;
    // Last: its threads end before the members above go.
    std::unique_ptr<test::HttpServer> server_;
};

}  // namespace quillon::stub
