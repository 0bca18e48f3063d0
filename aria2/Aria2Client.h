// A client of aria2's JSON-RPC interface (JSON-RPC 2.0 over HTTP POST): the calls
// Quillon needs to hand downloads to aria2 and follow them. Requests are written and
// replies read with the project's own JSON writer and reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "aria2/Listeners.h"
#include "json/Value.h"

namespace quillon::aria2 {

// Where aria2 listens, and the secret it wants ("token:SECRET" as the first
// parameter of every call). The secret is never logged or shown.
// On a loopback address, every call first proves that the listener belongs to this
// user, and with a process given, that it is that process's own socket.
struct Endpoint {
    std::string url = "http://127.0.0.1:6800/jsonrpc";
    std::string secret;
    ProcessId process = {};  // pid -1: any process of this user
};

// The address front ends accept: "http://token:SECRET@host:port/jsonrpc" carries the
// secret in its user part, which is taken out of the address; an explicit secret
// wins over it.
Endpoint ParseEndpoint(std::string_view rpc, std::string_view secret = {});

enum class Failure {
    None,
    Transport,  // nothing answered, or not with HTTP and JSON-RPC
    Rpc,        // aria2 answered with an error object (code, message)
    Untrusted,  // a loopback listener not proven to be ours: it was sent nothing
};

template <typename T>
struct Result {
    T value{};
    Failure failure = Failure::None;
    int code = 0;         // the error object's code, or libcurl's for a transport failure
    std::string message;  // the error object's message, or what went wrong in transport
    bool ok() const { return failure == Failure::None; }
};

// What aria2 tells of one download (aria2.tellStatus).
struct Status {
    std::string gid;
    std::string status;  // active, waiting, paused, error, complete or removed
    std::uint64_t totalLength = 0;
    std::uint64_t completedLength = 0;
    std::uint64_t downloadSpeed = 0;  // bytes per second
    std::string errorCode;            // aria2's exit status of the download, "0" when none
    std::string errorMessage;
    std::vector<std::string> files;  // the paths of its files
};

using Options = std::vector<std::pair<std::string, std::string>>;

class Client {
public:
    // Each call waits at most timeoutMs for its answer.
    explicit Client(Endpoint endpoint, long timeoutMs = 5000);

    const Endpoint& endpoint() const { return endpoint_; }

    // aria2.getVersion: the version text.
    Result<std::string> GetVersion();
    // aria2.addUri: the mirrors of one file and its options; the new download's GID.
    Result<std::string> AddUri(const std::vector<std::string>& uris, const Options& options);
    // aria2.tellStatus.
    Result<Status> TellStatus(const std::string& gid);
    // aria2.pause, aria2.unpause, aria2.remove: the GID back.
    Result<std::string> Pause(const std::string& gid);
    Result<std::string> Unpause(const std::string& gid);
    Result<std::string> Remove(const std::string& gid);

    // Any method: the parameters after the secret; the reply's "result".
    Result<Value> Call(std::string_view method, std::vector<Value> params);

private:
    Endpoint endpoint_;
    long timeoutMs_;
    std::uint64_t nextId_ = 1;
};

}  // namespace quillon::aria2
