/*
 * Examines an aria2 without starting one, and turns each way a call to it can fail into one
 * sentence a user can act on. LookAtAria2 picks the endpoint in the order FindOrStartAria2 uses.
 * Examine fills the report from aria2.getVersion, then from the global options and
 * aria2.getGlobalStat on the same client. Problem sorts a failed getVersion first by failure kind,
 * then by TroubleOfTransport's reading of the libcurl code, and hands certificate and TLS cases to
 * TlsProblem. HostOf and IsRemoteHost tell whether the endpoint is another machine.
 */
#include "aria2/Probe.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <system_error>

#include "aria2/Downloads.h"
#include "aria2/Listeners.h"
#include "aria2/PrivateAria2.h"
#include "platform/textcase.h"
#include "platform/utf8.h"
#include "settings/Settings.h"

namespace quillon::aria2 {
namespace {

// aria2's error message for a call without its secret, or with another one.
constexpr std::string_view kUnauthorized = "Unauthorized";

std::string Lower(std::string_view text) {
    std::string out(text);
    // Each byte goes through unsigned char, since std::tolower needs a value representable as one;
    // names are compared after this lowering.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The path of an address ("/jsonrpc"), without its query; "/" when it has none.
std::string PathOf(std::string_view url) {
    const std::size_t scheme = url.find("://");
    const std::size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::size_t slash = url.find('/', from);
    if (slash == std::string_view::npos) return "/";
    // With no '?' or '#', find_first_of gives npos, and the length handed to substr then runs to
    // the end of the address.
    return std::string(url.substr(slash, url.find_first_of("?#", slash) - slash));
}

std::optional<std::uint64_t> NumberIn(const Dictionary& d, std::u16string_view key) {
    const Value* v = d.Find(key);
    // Only a text value is read. A non-text value, an empty text, trailing characters ("12a") or a
    // number beyond uint64_t (from_chars reports it out of range) give none.
    if (!v || !v->IsText()) return std::nullopt;
    const std::string text = utf8::FromUtf16(v->AsText());
    std::uint64_t n = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, n);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return n;
}

std::string Problem(const Aria2Report& report, const DownloadSettings& settings,
                    const Result<std::string>& version, long timeoutMs) {
    const std::string address = settings::MaskAddress(report.endpoint.url);
    // An empty problem is what makes the report usable, so a working getVersion must give exactly
    // that.
    if (version) return {};
    const Failure& failed = version.failure();
    switch (failed.kind) {
        case Failure::Untrusted:
            return failed.message;
        case Failure::Rpc:
            // Any RPC error other than the refused secret means aria2 answered but rejected the
            // call, and its own message is passed on.
            if (failed.message != kUnauthorized)
                return "aria2 at " + address + " refused the call: " + failed.message;
            // The private aria2's secret comes from the runtime file, so this message names that
            // file instead of giving the text SecretRefusal builds.
            if (report.which == Aria2Report::Which::Private)
                return "Quillon's private aria2 refused the secret recorded in " +
                       RuntimeFilePath(settings);
            return SecretRefusal(settings);
        default:
            break;
    }
    // Every other failure kind reaches here, and its code is read as a libcurl code; a case that
    // finds nothing more specific breaks out to the general sentence at the end.
    switch (TroubleOfTransport(failed.code)) {
        case TransportTrouble::Refused:
            return "aria2 at " + address + " does not answer: connection refused";
        case TransportTrouble::TimedOut:
            return "aria2 at " + address + " does not answer within " + std::to_string(timeoutMs) +
                   " ms";
        case TransportTrouble::Certificate:
        case TransportTrouble::Tls:
        case TransportTrouble::NotHttp:
            if (std::string tls = TlsProblem(report.endpoint, failed); !tls.empty()) return tls;
            break;
        case TransportTrouble::NotJsonRpc: {
            const std::string path = PathOf(report.endpoint.url);
            if (path != "/jsonrpc")
                return "no aria2 at " + path + ": the address usually ends in /jsonrpc";
            return "no aria2 at " + address + ": " + failed.message;
        }
        case TransportTrouble::Other:
            break;
    }
    return "aria2 at " + address + " does not answer: " + failed.message;
}

void Examine(Aria2Report& report, const DownloadSettings& settings, long timeoutMs) {
    // Remoteness is set before any call, so the report carries it even when aria2 does not answer.
    report.remote = IsRemoteAria2(settings, report.endpoint);
    Client client(report.endpoint, timeoutMs);
    const Result<std::string> version = client.GetVersion();
    // An RPC error still counts as an answer, because an aria2 that refuses the secret is there;
    // this is what stops LookAtAria2 from moving on to the private aria2.
    report.answers = version.ok() || version.failure().kind == Failure::Rpc;
    report.problem = Problem(report, settings, version, timeoutMs);
    // After a failed getVersion nothing more is asked: version, dir and the counts stay empty, and
    // secretAccepted stays false.
    if (!version.ok()) return;
    report.version = version.value();
    report.secretAccepted = true;
    // The options and the global stat are extras. A failure of either leaves dir empty or the
    // counts none, and the problem, which getVersion alone decides, is left as it is.
    if (const Result<Options> options = client.GetGlobalOption(); options.ok())
        for (const auto& [name, value] : options.value())
            if (name == "dir") report.dir = value;
    const Result<Value> stat = client.Call("aria2.getGlobalStat", {});
    if (stat.ok() && stat->kind() == Value::Kind::Dictionary) {
        const Dictionary& d = *stat->AsDictionary();
        report.active = NumberIn(d, u"numActive");
        report.waiting = NumberIn(d, u"numWaiting");
        report.stopped = NumberIn(d, u"numStopped");
    }
}

}  // namespace

std::string HostOf(std::string_view url) {
    const std::size_t scheme = url.find("://");
    std::size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
    const settings::UserPart user = settings::FindUserPart(url);
    if (user.found()) from = user.end + 1;
    // std::min keeps substr in range when that start lies past the end of the address.
    std::string_view rest = url.substr(std::min(from, url.size()));
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // A bracketed IPv6 literal keeps its colons, so "[::1]:6800" gives "::1"; a bracket that never
    // closes gives empty.
    if (!rest.empty() && rest[0] == '[') {
        const std::size_t close = rest.find(']');
        return close == std::string_view::npos ? std::string()
                                               : std::string(rest.substr(1, close - 1));
    }
    // Otherwise the port is cut at the first colon: "example.org:6800" gives "example.org".
    return std::string(rest.substr(0, rest.find(':')));
}

bool IsRemoteHost(std::string_view host) {
    std::string name = Lower(host);
    // One trailing dot of a fully qualified name is dropped first, so "LOCALHOST." reads as
    // "localhost". An empty name counts as not remote.
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty()) return false;
    constexpr std::string_view kLocal = "localhost";
    // A name under .localhost needs at least one character before the dot, as in "a.localhost".
    if (name == kLocal ||
        (name.size() > kLocal.size() + 1 &&
         name.compare(name.size() - kLocal.size() - 1, std::string::npos, ".localhost") == 0))
        return false;
    if (IsLoopbackAddress(name)) return false;
    // The buffer is zeroed and gethostname gets one byte less than its size, so the name stays
    // terminated even when cut; a failure or an empty name skips this test.
    char self[HOST_NAME_MAX + 1] = {};
    if (::gethostname(self, sizeof self - 1) == 0 && self[0] && name == Lower(self)) return false;
    return true;
}

TransportTrouble TroubleOfTransport(int curlCode) {
    switch (curlCode) {
        case CURLE_COULDNT_CONNECT:
            return TransportTrouble::Refused;
        case CURLE_OPERATION_TIMEDOUT:
            return TransportTrouble::TimedOut;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return TransportTrouble::Certificate;
        case CURLE_SSL_CONNECT_ERROR:
            return TransportTrouble::Tls;
        // Bytes that are no HTTP answer: an HTTP/0.9 one is refused as unsupported.
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_WEIRD_SERVER_REPLY:
            return TransportTrouble::NotHttp;
        // The client's own code for an answer that is no JSON-RPC reply.
        case 0:
            return TransportTrouble::NotJsonRpc;
        default:
            return TransportTrouble::Other;
    }
}

std::string TlsProblem(const Endpoint& endpoint, const Failure& failed) {
    // Only transport failures carry a libcurl code to read; any other kind gives empty.
    if (failed.kind != Failure::Transport) return {};
    const int curlCode = failed.code;
    const std::string at = "aria2 at " + settings::MaskAddress(endpoint.url);
    const std::string said = " (" + failed.message + ")";
    const std::string& ca = endpoint.caFile;
    switch (TroubleOfTransport(curlCode)) {
        case TransportTrouble::Certificate:
            break;
        case TransportTrouble::Tls:
            return at + ": no TLS connection" + said +
                   "; an aria2 without --rpc-secure wants an http:// address";
        case TransportTrouble::NotHttp:
            if (!textcase::StartsWithIgnoringCase(endpoint.url, "http://")) return {};
            return at + ": the answer is no HTTP" + said +
                   "; an aria2 with --rpc-secure wants an https:// address";
        default:
            return {};
    }
    // A CA file libcurl could not use is opened and one byte read. A failure to open or read
    // reports the errno text; the close comes after, so its errno does not replace that one. A
    // readable file, even an empty one, is said to hold no PEM certificate.
    if (curlCode == CURLE_SSL_CACERT_BADFILE) {
        if (ca.empty())
            return at + " cannot be checked: the system's certificate authorities are unreadable" +
                   said + "; set aria2_ca_file";
        std::string why = "holds no certificate in PEM form" + said;
        const int fd = ::open(ca.c_str(), O_RDONLY | O_CLOEXEC);
        char byte = 0;
        if (fd < 0 || ::read(fd, &byte, 1) < 0)
            why = "cannot be read: " + std::generic_category().message(errno);
        if (fd >= 0) ::close(fd);
        return at + " cannot be checked: aria2_ca_file (" + ca + ") " + why;
    }
    // Other certificate failures are told apart by the trouble the client recorded, and None and
    // Unknown fall to the general sentence below.
    switch (failed.certificate) {
        case CertificateTrouble::Untrusted:
            return at + ": its certificate is not trusted" + said +
                   (ca.empty()
                        ? "; for a NAS's own certificate authority set aria2_ca_file"
                        : "; no certificate authority in aria2_ca_file (" + ca + ") signed it");
        case CertificateTrouble::Expired:
            return at + ": its certificate has expired" + said +
                   "; aria2 needs a renewed one (--rpc-certificate)";
        case CertificateTrouble::NotYetValid:
            return at + ": its certificate is not valid yet" + said +
                   "; check the clocks of this machine and aria2's";
        case CertificateTrouble::OtherHost:
            return at + ": its certificate is not made out for " + HostOf(endpoint.url) + said +
                   "; use in aria2_rpc the host name it is made out for";
        case CertificateTrouble::None:
        case CertificateTrouble::Unknown:
            break;
    }
    return at + ": its certificate is not accepted" + said +
           (ca.empty() ? "; for a NAS's own certificate authority set aria2_ca_file"
                       : "; check aria2_ca_file (" + ca + ")");
}

Aria2Report LookAtAria2(const DownloadSettings& settings, long timeoutMs) {
    Aria2Report report;
    report.endpoint = settings.endpoint;
    // A configured aria2 is the only one looked at, with no fallback to the default address or the
    // private one.
    if (settings.rpcConfigured) {
        report.which = Aria2Report::Which::Configured;
        Examine(report, settings, timeoutMs);
        return report;
    }
    // As FindOrStartAria2 chooses: the user's aria2 when one answers at the default
    // address (even to refuse the secret), else the private one when it runs.
    report.which = Aria2Report::Which::UsersOwn;
    Examine(report, settings, timeoutMs);
    // Any answer, even a refused secret, keeps the user's aria2 as the one reported.
    if (report.answers) return report;
    // The reset keeps the failed look at the default address from carrying any field into the
    // private one's report.
    report = {};
    if (const std::optional<Endpoint> own = RunningPrivateAria2(settings)) {
        report.which = Aria2Report::Which::Private;
        report.endpoint = *own;
        Examine(report, settings, timeoutMs);
        return report;
    }
    report.which = Aria2Report::Which::None;
    report.endpoint = settings.endpoint;
    // With aria2c known, the problem stays empty because one would be started; usable() is still
    // false for None.
    if (settings.aria2c.empty())
        report.problem = "no aria2 is running, and aria2c is not installed";
    return report;
}

}  // namespace quillon::aria2
