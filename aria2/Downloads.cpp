#include "aria2/Downloads.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "aria2/PrivateAria2.h"
#include "net/msInet.h"
#include "platform/utf8.h"
#include "settings/Settings.h"

namespace quillon::aria2 {
namespace {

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

}  // namespace

DownloadSettings DownloadSettingsFrom(const settings::Settings& all) {
    DownloadSettings s;
    s.endpoint = ParseEndpoint(all.aria2Rpc, all.aria2Secret);
    s.downloadDir = all.downloadDir;
    s.runtimeDir = all.runtimeDir.empty() ? "/tmp/quillon-" + std::to_string(::getuid())
                                          : all.runtimeDir + "/quillon";
    s.stateDir = (all.stateHome.empty() ? all.home + "/.local/state" : all.stateHome) + "/quillon";
    s.aria2c = ProgramOnPath("aria2c", all.path);
    return s;
}

Result<Client> FindOrStartAria2(const DownloadSettings& settings) {
    Client configured(settings.endpoint);
    const Result<std::string> version = configured.GetVersion();
    Result<Client> out{Client(settings.endpoint), Failure::None, 0, {}};
    if (version.ok()) return out;
    // Something answered, only not to this secret: that is the user's aria2, and the
    // user's to fix.
    if (version.failure == Failure::Rpc) {
        out.failure = version.failure;
        out.code = version.code;
        out.message = "the aria2 at " + settings.endpoint.url +
                      " refused the call: " + version.message +
                      (version.code == 1 ? " (check QUILLON_ARIA2_SECRET)" : "");
        return out;
    }
    // Nothing answers there, or what listens there is not the user's own (then it heard
    // nothing): Quillon's private aria2 takes the downloads.
    const Result<PrivateAria2> own = FindOrStartPrivateAria2(settings);
    if (own.ok()) {
        out.value = Client(own.value.endpoint);
        return out;
    }
    out.failure = own.failure;
    out.code = own.code;
    out.message = "no aria2 answers at " + settings.endpoint.url + ": " + version.message + "; " +
                  own.message;
    return out;
}

std::string SafeFileName(std::u16string_view name) {
    // The bidirectional-text controls go with the other controls: "x\u202Egpj.exe"
    // would show as "xexe.jpg".
    const auto isControl = [](char16_t c) {
        return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
               (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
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
    std::string out = utf8::FromUtf16(safe);
    // NAME_MAX: the stem is cut at a character boundary, a short extension kept.
    constexpr std::size_t kMax = 255;
    if (out.size() > kMax) {
        const std::size_t dot = out.rfind('.');
        const std::string ext =
            dot != std::string::npos && out.size() - dot <= 32 ? out.substr(dot) : "";
        std::size_t cut = kMax - ext.size();
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out = out.substr(0, cut) + ext;
    }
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
