// The address helpers of the look at aria2 (the host of an address, whether it is
// another machine) and how a transport failure is sorted.
#include "aria2/Probe.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <string>

namespace quillon::test {
namespace {

// Each URL goes through HostOf: userinfo is dropped up to the last '@', even one after a '/',
// brackets around an IPv6 host and the port are dropped, and a '?' ends the host. An unclosed
// bracket or an empty URL gives an empty host.
TEST(Aria2AddressTest, HostOfAnAddress) {
    const struct {
        const char* url;
        const char* host;
    } cases[] = {
        {"http://127.0.0.1:6800/jsonrpc", "127.0.0.1"},
        {"https://Aria2.Example.com/jsonrpc", "Aria2.Example.com"},
        {"http://token:a@b/c@[::1]:6800/jsonrpc", "::1"},
        {"http://user@box:6800", "box"},
        {"http://box?x=1", "box"},
        {"http://[::1", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(aria2::HostOf(c.url), c.host) << c.url;
}

TEST(Aria2AddressTest, RemoteHosts) {
    const struct {
        const char* host;
        bool remote;
    } cases[] = {
        {"127.0.0.1", false},
        {"127.8.9.10", false},
        {"::1", false},
        {"::ffff:127.0.0.1", false},
        {"localhost", false},
        {"LocalHost.", false},
        {"aria2.localhost", false},
        {"", false},
        {"10.0.0.2", true},
        {"192.168.1.20", true},
        {"example.com", true},
        {"localhost.example.com", true},
        {"::2", true},
        {"128.0.0.1", true},
    };
    for (const auto& c : cases) EXPECT_EQ(aria2::IsRemoteHost(c.host), c.remote) << c.host;
    // This machine under its own name, in any case.
    char self[256] = {};
    // Passing one byte less than the buffer keeps the last byte zero, so self stays terminated
    // even if gethostname cuts a long name.
    ASSERT_EQ(::gethostname(self, sizeof self - 1), 0);
    std::string upper(self);
    // The cast to unsigned char keeps std::toupper defined for bytes above 127.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_FALSE(aria2::IsRemoteHost(self));
    EXPECT_FALSE(aria2::IsRemoteHost(upper));
}

// Code 0, a transfer with no libcurl error, sorts as NotJsonRpc. Codes not in the table, such as a
// failed name lookup or an empty reply, fall to Other.
TEST(Aria2TransportTest, EachCodeOfLibcurlHasItsSort) {
    using aria2::TransportTrouble;
    const struct {
        int code;
        TransportTrouble trouble;
    } cases[] = {
        {CURLE_COULDNT_CONNECT, TransportTrouble::Refused},
        {CURLE_OPERATION_TIMEDOUT, TransportTrouble::TimedOut},
        {CURLE_PEER_FAILED_VERIFICATION, TransportTrouble::Certificate},
        {CURLE_SSL_CACERT_BADFILE, TransportTrouble::Certificate},
        {CURLE_SSL_CONNECT_ERROR, TransportTrouble::Tls},
        {CURLE_UNSUPPORTED_PROTOCOL, TransportTrouble::NotHttp},
        {CURLE_WEIRD_SERVER_REPLY, TransportTrouble::NotHttp},
        {0, TransportTrouble::NotJsonRpc},
        {CURLE_COULDNT_RESOLVE_HOST, TransportTrouble::Other},
        {CURLE_GOT_NOTHING, TransportTrouble::Other},
    };
    for (const auto& c : cases) EXPECT_EQ(aria2::TroubleOfTransport(c.code), c.trouble) << c.code;
}

}  // namespace
}  // namespace quillon::test
