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
#include "aria2/States.h"
#include "json/Value.h"
#include "platform/result.h"

namespace quillon::aria2 {

// Where aria2 listens, and the secret it wants ("token:SECRET" as the first
// parameter of every call). The secret is never logged or shown.
// On a loopback address, every call first proves that the listener belongs to this
// user, and with a process given, that it is that process's own socket.
struct Endpoint {
    std::string url = "http://127.0.0.1:6800/jsonrpc";
    std::string secret;
    ProcessId process = {};  // pid -1: any process of this user
    // For https: the certificate authorities to check aria2's certificate against (a
    // PEM file); empty: the system's.
    std::string caFile;
};

// The address front ends accept: "http://token:SECRET@host:port/jsonrpc" carries the
// secret in its user part, which is taken out of the address; an explicit secret
// wins over it.
Endpoint ParseEndpoint(std::string_view rpc, std::string_view secret = {});

// A call's failure: Transport (nothing answered, or not with HTTP and JSON-RPC), Rpc
// (aria2 answered with an error object: its code and message) or Untrusted (a loopback
// listener not proven to be ours: it was sent nothing). A transport failure keeps
// libcurl's code, and over https what was wrong with the certificate
// (CURLE_PEER_FAILED_VERIFICATION).
// One link of a file, and whether aria2 is using it or holds it in reserve.
struct UriStatus {
    std::string uri;
    UriState state = UriState::Unknown;
};

// One file of a download (an element of tellStatus's "files").
struct FileStatus {
    int index = 0;  // from 1
    std::string path;
    std::uint64_t length = 0;
    std::uint64_t completedLength = 0;
    bool selected = true;
    std::vector<UriStatus> uris;
};

// What aria2 tells of one download (aria2.tellStatus). A field aria2 left out, or gave
// in a form that cannot be read (another JSON type, a number out of range), keeps its
// default.
struct Status {
    std::string gid;
    State state = State::Unknown;
    int error = 0;  // the errorCode (see ErrorCode); 0 when none or unreadable
    std::uint64_t totalLength = 0;
    std::uint64_t completedLength = 0;
    std::uint64_t downloadSpeed = 0;  // bytes per second
    int connections = 0;              // servers aria2 is connected to for it
    std::string dir;
    std::string errorMessage;
    std::vector<FileStatus> fileList;
    // For callers not yet on state, error and fileList: status and errorCode as aria2
    // wrote them (empty when it gave none), and the paths of fileList.
    std::string status;
    std::string errorCode;
    std::vector<std::string> files;
};

// What aria2.changeUri did.
struct UriChange {
    int deleted = 0;
    int added = 0;
};

using Options = std::vector<std::pair<std::string, std::string>>;

class Client {
public:
    // Each call waits at most timeoutMs for its answer.
    explicit Client(Endpoint endpoint, long timeoutMs = 5000);

    const Endpoint& endpoint() const { return endpoint_; }
    // The JSON-RPC requests this client has sent (a multicall counts once).
    std::uint64_t requestsSent() const { return nextId_ - 1; }

    // aria2.getVersion: the version text.
    Result<std::string> GetVersion();
    // aria2.addUri: the mirrors of one file and its options; the new download's GID.
    Result<std::string> AddUri(const std::vector<std::string>& uris, const Options& options);
    // aria2.tellStatus.
    Result<Status> TellStatus(const std::string& gid);
    // Every download aria2 holds, in one request (system.multicall of aria2.tellActive,
    // aria2.tellWaiting and aria2.tellStopped): the active ones, then the waiting and
    // paused ones in queue order, then the stopped ones, at most kTellAllLimit of each
    // of the last two; when one of the three fails, the whole fails. keys: only those
    // fields of each (all of them when empty).
    static constexpr int kTellAllLimit = 1000;
    Result<std::vector<Status>> TellAll(const std::vector<std::string>& keys = {});
    // aria2.pause, aria2.unpause, aria2.remove, aria2.forceRemove: the GID back.
    Result<std::string> Pause(const std::string& gid);
    Result<std::string> Unpause(const std::string& gid);
    Result<std::string> Remove(const std::string& gid);
    Result<std::string> ForceRemove(const std::string& gid);
    // aria2.changeUri: takes delUris out of the file's links (one each), then appends
    // addUris; fileIndex counts from 1.
    Result<UriChange> ChangeUri(const std::string& gid, const std::vector<std::string>& delUris,
                                const std::vector<std::string>& addUris, int fileIndex = 1);
    // aria2.getOption, aria2.getGlobalOption: the options as aria2 holds them, in its
    // order (a value that is not a text is left out).
    Result<Options> GetOption(const std::string& gid);
    Result<Options> GetGlobalOption();
    // aria2.removeDownloadResult: aria2 forgets a stopped download; "OK".
    Result<std::string> RemoveDownloadResult(const std::string& gid);
    // aria2.shutdown: aria2 stops after its answer; "OK".
    Result<std::string> Shutdown();

    // Any method: the parameters after the secret; the reply's "result".
    Result<Value> Call(std::string_view method, std::vector<Value> params);

private:
    // Sends one JSON-RPC request with exactly these parameters.
    Result<Value> Post(std::string_view method, Value params);

    Endpoint endpoint_;
    long timeoutMs_;
    std::uint64_t nextId_ = 1;
};

}  // namespace quillon::aria2
