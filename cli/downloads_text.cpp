/*
 * Turns download state into terminal text and JSON lines: byte counts and durations in short human
 * forms, a speed smoothed by an exponential moving average, the closing results table, and one
 * JSON object per history record. JsonText escapes byte by byte, so UTF-8 sequences beyond ASCII
 * pass through unchanged. Text that came from a file or server goes through Shown, and so through
 * TerminalSafe, before it reaches a terminal. OpenDownloads wraps downloads::Core::Open and
 * reports its failure on standard error, so callers only need to test the pointer for null.
 */
#include "cli/downloads_text.h"

#include <cstdio>
#include <utility>

#include "cli/commands.h"
#include "downloads/Downloads.h"
#include "downloads/History.h"
#include "platform/utf8.h"

namespace quillon::cli {
namespace {

// How much each new sample counts in the smoothed speed.
constexpr double kSmoothing = 0.3;

// A JSON text of UTF-8 bytes: quotes, backslashes and control characters escaped,
// everything else as it is.
std::string JsonText(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

}  // namespace

std::string Shown(const std::string& utf8Text) { return TerminalSafe(utf8::ToUtf16(utf8Text)); }

std::string Bytes(double n) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    // Divides by 1024 until the value is below 1024 or the unit is TiB. For example, 1572864 takes
    // two steps to 1.5 and prints as "1.5 MiB". Plain bytes print with no decimal, as "512 B".
    int u = 0;
    while (n >= 1024 && u < 4) n /= 1024, ++u;
    char buf[32];
    std::snprintf(buf, sizeof buf, u ? "%.1f %s" : "%.0f %s", n, units[u]);
    return buf;
}

std::string Duration(std::uint64_t seconds) {
    char buf[48];
    // From an hour up, the minutes wrap at 60 and are padded: 3725 seconds gives "1:02:05". Below
    // an hour, the minutes are not padded: 125 gives "2:05".
    if (seconds >= 3600)
        std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu",
                      static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60),
                      static_cast<unsigned long long>(seconds % 60));
    else
        std::snprintf(buf, sizeof buf, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60));
    return buf;
}

void Speed::Add(double bytesPerSecond) {
    // The first sample is taken as it is. Each later sample pulls the average 30% of the way
    // toward itself: 100 then 200 gives 0.3*200 + 0.7*100 = 130.
    smoothed_ =
        samples_ == 0 ? bytesPerSecond : kSmoothing * bytesPerSecond + (1 - kSmoothing) * smoothed_;
    ++samples_;
}

std::optional<double> Speed::rate() const {
    // With a single sample, smoothed_ is just that first reading, so nothing is reported until a
    // second one arrives.
    if (samples_ < 2) return std::nullopt;
    return smoothed_;
}

std::string ResultsTable(const std::vector<ResultRow>& rows) {
    std::string out =
        "\nDownload Results:\n"
        "id    |stat|avg speed  |path\n"
        "======+====+===========+=======================================================\n";
    for (const ResultRow& r : rows) {
        char head[64];
        // A row with no positive average speed shows "n/a" rather than "0 B/s".
        const std::string speed = r.averageSpeed > 0 ? Bytes(r.averageSpeed) + "/s" : "n/a";
        // The widths follow the header: id left-aligned in 6, status left-aligned in 4, speed
        // right-aligned in 11.
        std::snprintf(head, sizeof head, "%-6lld|%-4s|%11s|", static_cast<long long>(r.id),
                      r.status.c_str(), speed.c_str());
        // The path is the only field that goes through Shown.
        out += head + Shown(r.path) + "\n";
    }
    out += "\nStatus Legend:\n(OK):download completed.(ERR):error occurred.\n";
    return out;
}

std::unique_ptr<downloads::Core> OpenDownloads(const downloads::CoreSettings& settings) {
    Result<std::unique_ptr<downloads::Core>> opened = downloads::Core::Open(settings);
    if (!opened.ok()) {
        WriteErr("quillon-cli: the download history cannot be used: " +
                 Shown(opened.failure().message) + "\n");
        return nullptr;
    }
    return std::move(opened.value());
}

std::string RecordJsonLine(const downloads::Record& r) {
    using downloads::CheckText;
    using downloads::StateText;
    std::string out = "{\"id\":" + std::to_string(r.id);
    out += ",\"code\":" + JsonText(r.code);
    out += ",\"name\":" + JsonText(r.name);
    out += ",\"path\":" + JsonText(r.path);
    // The machine that holds the file, when it is not this one.
    if (const std::string host = downloads::RemoteHost(r); !host.empty())
        out += ",\"host\":" + JsonText(host);
    // The state and the check are written as the texts StateText and CheckText give, not as
    // numbers.
    out += ",\"status\":" + JsonText(std::string(StateText(r.state)));
    out += ",\"sha1\":" + JsonText(std::string(CheckText(r.check)));
    out += ",\"size\":" + std::to_string(r.size);
    out += ",\"bytes\":" + std::to_string(r.bytes);
    out += ",\"renewals\":" + std::to_string(r.renewals);
    out += ",\"reason\":" + JsonText(r.reason);
    out += ",\"added\":" + std::to_string(r.added);
    out += ",\"ended\":" + std::to_string(r.ended);
    return out + "}\n";
}

}  // namespace quillon::cli
