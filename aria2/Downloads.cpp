#include "aria2/Downloads.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "aria2/PrivateAria2.h"
#include "net/msInet.h"
#include "platform/utf8.h"

namespace quillon::aria2 {
namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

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

std::string XdgDownloadDir(std::string_view userDirs, const std::string& home) {
    std::string found;
    while (!userDirs.empty()) {
        const std::size_t eol = userDirs.find('\n');
        std::string_view line = userDirs.substr(0, eol);
        userDirs = eol == std::string_view::npos ? std::string_view() : userDirs.substr(eol + 1);
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
        if (line.substr(0, kKey.size()) != kKey) continue;
        line.remove_prefix(kKey.size());
        // The value is quoted: "$HOME/..." or an absolute path; the last line wins.
        if (line.size() < 2 || line[0] != '"') continue;
        const std::size_t close = line.find('"', 1);
        if (close == std::string_view::npos) continue;
        std::string value(line.substr(1, close - 1));
        if (value == "$HOME" || value.rfind("$HOME/", 0) == 0)
            value = home + value.substr(5);
        else if (value.empty() || value[0] != '/')
            continue;
        found = value;
    }
    return found;
}

DownloadSettings CurrentDownloadSettings() {
    DownloadSettings s;
    s.endpoint = ParseEndpoint(Env("QUILLON_ARIA2_RPC"), Env("QUILLON_ARIA2_SECRET"));
    const std::string home = Env("HOME");
    s.downloadDir = Env("QUILLON_DOWNLOAD_DIR");
    if (s.downloadDir.empty()) {
        const std::string config = Env("XDG_CONFIG_HOME");
        s.downloadDir = XdgDownloadDir(
            FileText((config.empty() ? home + "/.config" : config) + "/user-dirs.dirs"), home);
    }
    if (s.downloadDir.empty()) s.downloadDir = home + "/Downloads";
    const std::string runtime = Env("XDG_RUNTIME_DIR");
    s.runtimeDir =
        runtime.empty() ? "/tmp/quillon-" + std::to_string(::getuid()) : runtime + "/quillon";
    const std::string state = Env("XDG_STATE_HOME");
    s.stateDir = (state.empty() ? home + "/.local/state" : state) + "/quillon";
    s.aria2c = ProgramOnPath("aria2c", Env("PATH"));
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
    std::u16string safe;
    for (char16_t c : name) {
        if (c == u'/' || c == u'\\')
            safe += u'_';
        else if (c >= 0x20 && !(c >= 0x7F && c <= 0x9F))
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
