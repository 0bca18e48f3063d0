// A download site on loopback for tests and benchmarks (HTTP/1.1, byte ranges after
// RFC 9110): one file's bytes at one path, a rate cap per connection, a cap on
// simultaneous transfers, and links that die and come back under another path.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillon::test {

class MirrorSite {
public:
    // Serves body at "/dl/<token>/<name>" (name as it stands in the path, already
    // percent-encoded where it needs to be), on a free port of host, a loopback
    // address: aria2 counts its connections per host, so sites meant to be separate
    // servers to it take 127.0.0.1, 127.0.0.2, ... Throws std::runtime_error when it
    // cannot listen.
    MirrorSite(std::shared_ptr<const std::string> body, std::string token, std::string name,
               std::string host = "127.0.0.1");
    // Ends every connection, a transfer in the middle of its body too, and joins the
    // threads.
    ~MirrorSite();
    MirrorSite(const MirrorSite&) = delete;
    MirrorSite& operator=(const MirrorSite&) = delete;

    const std::string& host() const { return host_; }
    std::uint16_t port() const { return port_; }
    // The current path and full address of the file.
    std::string path() const;
    std::string url() const;

    // Body bytes per second on each connection, paced in 10 ms slices; 0: no cap.
    // Applies to running transfers from their next slice.
    void SetRateLimit(std::uint64_t bytesPerSecond);
    // How many connections may send a body at once; a GET beyond that gets 403 when
    // no transfer ends within 200 ms. 0: no cap.
    void SetMaxTransfers(int transfers);
    // Every request from now on gets this status with a short body; 0 serves again.
    // Running transfers go on.
    void SetStatusAlways(int status);
    // Every request from now on gets status, and running transfers are cut: their
    // connections close before the body's end.
    void Kill(int status);
    // Serves again, at "/dl/<token>/<name>". The former path keeps answering with the
    // status it was killed with (410 when it was not killed).
    void Revive(std::string token);

    // Body bytes handed to the connections, over all requests.
    std::uint64_t BytesServed() const { return bytesServed_.load(); }
    // Requests read, of any method and path.
    int Requests() const { return requests_.load(); }
    // GETs refused with 403 because the transfers cap was reached.
    int Refused() const { return refused_.load(); }
    // Connections open now, and the most open at once so far.
    int Connections() const { return connections_.load(); }
    int PeakConnections() const { return peakConnections_.load(); }
    // Connections sending a body now, and the most at once so far.
    int Transfers() const { return transfers_.load(); }
    int PeakTransfers() const { return peakTransfers_.load(); }
    // The Range header of each GET and HEAD for the file's current or a former path,
    // in order; empty for a request without one.
    std::vector<std::string> RangesSeen() const;

private:
    struct Request;
    struct Plan;
    struct Worker;

    void Accept();
    void Serve(int fd);
    Plan PlanFor(const Request& request);
    // Sends the body part of a plan; false when the connection must close.
    bool SendBody(int fd, std::uint64_t first, std::uint64_t length, std::uint64_t generation);
    bool SendAll(int fd, const std::string& bytes);
    void EndTransfer();

    const std::shared_ptr<const std::string> body_;
    const std::string name_;
    const std::string host_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};  // readable once the site stops
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable transferEnded_;
    std::string token_;
    int statusAlways_ = 0;
    int maxTransfers_ = 0;
    std::map<std::string, int> retired_;  // former paths and their statuses
    std::vector<std::string> ranges_;
    std::vector<Worker> workers_;

    std::atomic<std::uint64_t> rateLimit_{0};
    // Counts Kill calls (changed under mutex_): a transfer begun under another is cut.
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<std::uint64_t> bytesServed_{0};
    std::atomic<int> requests_{0};
    std::atomic<int> refused_{0};
    std::atomic<int> connections_{0};
    std::atomic<int> peakConnections_{0};
    std::atomic<int> transfers_{0};
    std::atomic<int> peakTransfers_{0};

    std::thread acceptor_;
};

// A body for the sites: size / 32 lines of 32 bytes, each the line's number in 31
// digits and a line feed (whose SHA-1 the tests know from elsewhere).
std::shared_ptr<const std::string> NumberedLines(std::uint64_t size);

}  // namespace quillon::test
