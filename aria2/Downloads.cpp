#include "aria2/Downloads.h"

#include <cstdlib>
#include <utility>

#include "net/msInet.h"

namespace quillon::aria2 {
namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

DownloadSettings CurrentDownloadSettings() {
    DownloadSettings s;
    s.endpoint = ParseEndpoint(Env("QUILLON_ARIA2_RPC"), Env("QUILLON_ARIA2_SECRET"));
    s.downloadDir = Env("QUILLON_DOWNLOAD_DIR");
    if (s.downloadDir.empty()) s.downloadDir = Env("HOME") + "/Downloads";
    return s;
}

Result<Client> FindOrStartAria2(const DownloadSettings& settings) {
    Client configured(settings.endpoint);
    const Result<std::string> version = configured.GetVersion();
    Result<Client> out{Client(settings.endpoint)};
    if (!version.ok()) {
        out.failure = version.failure;
        out.code = version.code;
        out.message = "no aria2 answers at " + settings.endpoint.url + ": " + version.message;
    }
    return out;
}

Options DownloadOptions(const std::string& fileName, const std::string& sha1,
                        const std::string& referer) {
    Options options{{"user-agent", msInet::kAgent}};
    if (!fileName.empty()) options.emplace_back("out", fileName);
    const bool hex =
        sha1.size() == 40 && sha1.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    if (hex) options.emplace_back("checksum", "sha-1=" + sha1);
    if (!referer.empty()) options.emplace_back("referer", referer);
    return options;
}

}  // namespace quillon::aria2
