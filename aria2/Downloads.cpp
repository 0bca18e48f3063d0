#include "aria2/Downloads.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "aria2/PrivateAria2.h"
#include "aria2/Probe.h"
#include "net/msInet.h"
#include "platform/utf8.h"
#include "settings/Settings.h"

namespace quillon::aria2 {
namespace {

// aria2's error message for a call without its secret, or with another one.
constexpr std::string_view kUnauthorized = "Unauthorized";

std::string ProgramOnPath(const std::string& name, const std::string& path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        // An empty entry is the current folder; a download tool is never taken from there.
        if (end > start) {
            const std::string candidate = path.substr(start, end - start) + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        start = end + 1;
    }
    return {};
}

// aria2_secret without the "token:" that aria2 puts before it in a call.
std::string_view SecretSetting(std::string_view secret) {
    return settings::TokenSecret(secret).value_or(secret);
}

// The setting's name for a message: "KEY in FILE", or its variable.
std::string Named(const settings::Loaded& loaded, std::string_view key, std::string_view variable) {
    const settings::Origin origin = settings::OriginOf(loaded, key);
    if (origin.source == settings::Source::Environment) return std::string(variable);
    return std::string(key) + " in " + loaded.file;
}

// The configured aria2 and no other: whatever goes wrong there is the user's to see.
Result<Client> UseConfigured(const DownloadSettings& settings) {
    const Endpoint& endpoint = settings.endpoint;
    const Result<std::string> version = Client(endpoint).GetVersion();
    if (version) return Client(endpoint);
    const Failure& failed = version.failure();
    const std::string address = settings::MaskAddress(endpoint.url);
    const auto say = [&](std::string message) {
        Failure out = failed;
        out.message = std::move(message);
        out.certificate = CertificateTrouble::None;
        return out;
    };
    switch (failed.kind) {
        case Failure::Rpc: {
            if (failed.message != kUnauthorized) break;
            return say(SecretRefusal(settings));
        }
        case Failure::Untrusted:
            return say(failed.message);
        default:
            if (std::string tls = TlsProblem(endpoint, failed); !tls.empty())
                return say(std::move(tls));
            return say("aria2 at " + address + " does not answer: " + failed.message);
    }
    return say("aria2 at " + address + " refused the call: " + failed.message);
}

}  // namespace

DownloadSettings DownloadSettingsFrom(const settings::Settings& all) {
    DownloadSettings s;
    const std::string_view secret = SecretSetting(all.aria2Secret);
    s.endpoint = ParseEndpoint(all.aria2Rpc, secret);
    s.secretOrigin = !secret.empty()              ? "aria2_secret"
                     : !s.endpoint.secret.empty() ? "aria2_rpc"
                                                  : "";
    s.downloadDir = all.downloadDir;
    s.runtimeDir = all.runtimeDir.empty() ? "/tmp/quillon-" + std::to_string(::getuid())
                                          : all.runtimeDir + "/quillon";
    s.stateDir = (all.stateHome.empty() ? all.home + "/.local/state" : all.stateHome) + "/quillon";
    s.aria2c = ProgramOnPath("aria2c", all.path);
    s.connectionsPerSite = static_cast<int>(all.connectionsPerSite);
    s.minSplitSize = all.minSplitSize;
    s.renewals = static_cast<int>(all.renewals);
    s.historyFile = all.historyFile;
    s.endpoint.caFile = all.aria2CaFile;
    s.remote = all.aria2Remote == "yes"  ? DownloadSettings::Remote::Yes
               : all.aria2Remote == "no" ? DownloadSettings::Remote::No
                                         : DownloadSettings::Remote::Auto;
    s.remoteDir = all.remoteDir;
    s.pathMap = settings::ParsePathMap(all.pathMap).value_or(settings::PathMap{});
    return s;
}

bool IsRemoteAria2(const DownloadSettings& settings, const Endpoint& endpoint) {
    if (endpoint.process.pid != -1) return false;
    switch (settings.remote) {
        case DownloadSettings::Remote::Yes:
            return true;
        case DownloadSettings::Remote::No:
            return false;
        case DownloadSettings::Remote::Auto:
            break;
    }
    return IsRemoteHost(HostOf(endpoint.url));
}

DownloadSettings DownloadSettingsFrom(const settings::Loaded& loaded) {
    DownloadSettings s = DownloadSettingsFrom(loaded.settings);
    s.rpcConfigured = settings::OriginOf(loaded, "aria2_rpc").source != settings::Source::Default;
    if (s.secretOrigin == "aria2_secret")
        s.secretOrigin = Named(loaded, "aria2_secret", "QUILLON_ARIA2_SECRET");
    else if (s.secretOrigin == "aria2_rpc")
        s.secretOrigin = Named(loaded, "aria2_rpc", "QUILLON_ARIA2_RPC");
    s.settingsFile = loaded.file;
    return s;
}

std::string SecretRefusal(const DownloadSettings& settings) {
    const std::string where =
        settings.settingsFile.empty() ? "aria2_secret" : "aria2_secret in " + settings.settingsFile;
    return settings.endpoint.secret.empty()
               ? "aria2 wants a secret (" + where + ")"
               : "aria2 refused the secret (" + settings.secretOrigin + ")";
}

Result<Client> FindOrStartAria2(const DownloadSettings& settings) {
    if (settings.rpcConfigured) return UseConfigured(settings);
    Client configured(settings.endpoint);
    const Result<std::string> version = configured.GetVersion();
    if (version) return Client(settings.endpoint);
    const Failure& failed = version.failure();
    // Something answered, only not to this secret: that is the user's aria2, and the
    // user's to fix.
    if (failed.kind == Failure::Rpc)
        return Fail(Failure::Rpc,
                    "the aria2 at " + settings.endpoint.url + " refused the call: " +
                        failed.message + (failed.code == 1 ? " (check QUILLON_ARIA2_SECRET)" : ""),
                    failed.code);
    // Nothing answers there, or what listens there is not the user's own (then it heard
    // nothing): Quillon's private aria2 takes the downloads.
    const Result<PrivateAria2> own = FindOrStartPrivateAria2(settings);
    if (own) return Client(own->endpoint);
    return Fail(own.failure().kind,
                "no aria2 answers at " + settings.endpoint.url + ": " + failed.message + "; " +
                    own.failure().message,
                own.failure().code);
}

Aria2Trouble TroubleOf(const DownloadSettings& settings, const Result<Client>& found) {
    if (found.ok()) return Aria2Trouble::None;
    // A configured aria2 is the only one tried; otherwise an error object can only come
    // from the user's aria2 at the default address.
    return settings.rpcConfigured || found.failure().kind == Failure::Rpc ? Aria2Trouble::UsersAria2
                                                                          : Aria2Trouble::NoAria2;
}

std::size_t ExtensionStart(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot > 0 && name.size() - dot <= 32 ? dot : name.size();
}

std::string FitFileName(const std::string& name, std::size_t most) {
    if (name.size() <= most) return name;
    const std::size_t ext = ExtensionStart(name);
    std::size_t cut = most - (name.size() - ext);
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut) + name.substr(ext);
}

std::string SafeFileName(std::u16string_view name) {
    const auto isControl = [](char16_t c) {
        return c < 0x20 || (c >= 0x7F && c <= 0x9F) || utf8::IsBidiControl(c);
    };
    std::u16string safe;
    for (char16_t c : name) {
        if (c == u'/' || c == u'\\')
            safe += u'_';
        else if (!isControl(c))
            safe += c;
    }
    safe.erase(0, std::min(safe.find_first_not_of(u". "), safe.size()));
    safe.erase(std::min(safe.find_last_not_of(u' ') + 1, safe.size()));
    // NAME_MAX.
    const std::string out = FitFileName(utf8::FromUtf16(safe), 255);
    return out.empty() ? "download" : out;
}

bool IsSha1Text(std::string_view text) {
    return text.size() == 40 && text.find_first_not_of("0123456789abcdefABCDEF") == text.npos;
}

Options DownloadOptions(const std::string& fileName, const std::string& sha1,
                        const std::string& referer) {
    Options options{{"user-agent", msInet::kAgent}};
    if (!fileName.empty()) options.emplace_back("out", fileName);
    if (IsSha1Text(sha1)) options.emplace_back("checksum", "sha-1=" + sha1);
    if (!referer.empty()) options.emplace_back("referer", referer);
    return options;
}

}  // namespace quillon::aria2
