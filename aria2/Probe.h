// A look at the aria2 that downloads would use, without starting one: which it is,
// whether it answers and takes the secret, where it saves and what it holds. The
// fronts render the report; a problem is said once, here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "aria2/Aria2Client.h"

namespace quillon::aria2 {

struct DownloadSettings;

// The host of an http:// or https:// address without its user part: "[::1]" as
// "::1", the port left out; empty when there is none.
std::string HostOf(std::string_view url);

// Whether the host is another machine: false for a loopback address, "localhost" (and
// names under .localhost) and this machine's own name (any case), true otherwise.
bool IsRemoteHost(std::string_view host);

// What a transport failure of the client was, from libcurl's code.
enum class TransportTrouble {
    Refused,      // nothing listens there
    TimedOut,     // no answer in time
    Certificate,  // https: the certificate (or aria2_ca_file) is not accepted
    Tls,          // https: no TLS connection came about
    NotHttp,      // an answer that is no HTTP (from a TLS port, say)
    NotJsonRpc,   // an answer, but not aria2's (a 404 page, another server)
    Other,
};
TransportTrouble TroubleOfTransport(int curlCode);

// A transport failure of a call to the aria2 at endpoint that is the connection's
// security (its certificate, aria2_ca_file, no TLS where https was asked for, TLS where
// http was): what is wrong in words a user can act on, beginning "aria2 at ADDRESS";
// empty for any other failure.
std::string TlsProblem(const Endpoint& endpoint, const Failure& failed);

struct Aria2Report {
    enum class Which {
        Configured,  // aria2_rpc in the settings file or the environment
        Private,     // Quillon's private aria2, running
        UsersOwn,    // the user's aria2 at the default address
        None,        // none running; the private one would be started for a download
    };
    Which which = Which::None;
    Endpoint endpoint;  // its secret is never shown
    bool answers = false;
    std::string version;
    bool secretAccepted = false;  // a call went through (with the secret, when there is one)
    bool remote = false;
    std::string dir;  // aria2's global "dir"; empty when it did not say
    std::optional<std::uint64_t> active, waiting, stopped;
    // Why the aria2 cannot be used, in words a user can act on; empty when it can.
    std::string problem;
    bool usable() const { return problem.empty() && which != Which::None; }
};

// Looks at the aria2 FindOrStartAria2 would use, each call waiting at most timeoutMs.
// Without one running, the problem is only that aria2c is not installed.
// It never starts Quillon's private aria2 and never registers as its user.
Aria2Report LookAtAria2(const DownloadSettings& settings, long timeoutMs);

}  // namespace quillon::aria2
