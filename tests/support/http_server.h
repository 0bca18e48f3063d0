// A loopback HTTP/1.1 server for tests: listens on 127.0.0.1 on a port of its own,
// answers each request with the bytes a test scripts, and records what it saw.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::test {

struct HttpRequestSeen {
    std::string requestLine;                                   // without CR LF
    std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
    std::string head;                                          // raw bytes up to the blank line
    // The first header of that name (case-insensitive); empty when absent.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
};

struct HttpReply {
    std::string bytes;   // status line, headers and body, sent as they are
    bool hang = false;   // after the bytes, send nothing more until the server stops
    bool close = false;  // close the connection after the bytes
    // After the bytes, sent again and again (an endless body) until the client goes
    // or the server stops, with the pause before each piece (a drip).
    std::string repeat = {};
    std::chrono::milliseconds pause{0};
};

// A whole reply with Content-Length.
std::string HttpResponse(int status, std::string_view body, std::string_view extraHeaders = {});

class HttpServer {
public:
    // handler gets each request and how many came before it.
    using Handler = std::function<HttpReply(const HttpRequestSeen&, int index)>;
    explicit HttpServer(Handler handler);
    // On the given port (0: one the system picks); throws when it cannot listen there.
    HttpServer(Handler handler, std::uint16_t port);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const;
    std::vector<HttpRequestSeen> Requests() const;
    // Every byte received on any connection so far, a partial head included.
    std::size_t BytesReceived() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillon::test
