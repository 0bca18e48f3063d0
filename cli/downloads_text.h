// How quillon-cli shows downloads: sizes, durations, a smoothed speed, aria2c's
// closing "Download Results" table and the history's JSON lines.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillon::downloads {
class Core;
struct CoreSettings;
struct Record;
}  // namespace quillon::downloads

namespace quillon::cli {

// Text from a server or a file (UTF-8), safe to show on a terminal.
std::string Shown(const std::string& utf8Text);

// "512 B", "1.5 MiB".
std::string Bytes(double n);
// "m:ss" or "h:mm:ss".
std::string Duration(std::uint64_t seconds);

// A download's speed smoothed over the last few samples; nothing from the first one
// alone, which aria2 gives before its connections have settled.
class Speed {
public:
    void Add(double bytesPerSecond);
    std::optional<double> rate() const;

private:
    double smoothed_ = 0;
    int samples_ = 0;
};

struct ResultRow {
    std::int64_t id = 0;
    std::string status;  // OK, ERR
    double averageSpeed = 0;
    std::string path;
};
// "Download Results:" and one row a download: id|stat|avg speed|path.
std::string ResultsTable(const std::vector<ResultRow>& rows);

// The downloads core on the history of the settings; null, with the reason on standard
// error, when the history cannot be used.
std::unique_ptr<downloads::Core> OpenDownloads(const downloads::CoreSettings& settings);

// One history record as a JSON object on one line, UTF-8 as it is (no \u escapes for
// text beyond ASCII, no "\/").
std::string RecordJsonLine(const downloads::Record& r);

}  // namespace quillon::cli
