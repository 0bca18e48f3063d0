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
