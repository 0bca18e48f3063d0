// Helpers shared by the test executables.
#pragma once

#include <sys/types.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <locale>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::test {

// Short spelling for UTF-16 literals built from UTF-8 ones.
std::u16string U(std::string_view utf8);
std::string U8(std::u16string_view text);

// The shared data folder (bench-data/, jsontestsuite/).
std::string SharedDir();

// A temporary folder removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

struct RunResult {
    int exitCode = -1;  // -1 when killed by a signal
    std::string out;
    std::string err;
};

// Runs a program (no shell) with the given standard input; waits for it. extraEnv
// entries ("NAME=value") replace the test's own. Unless the test says otherwise
// (XDG_CONFIG_HOME in its environment or in extraEnv), the program reads its settings
// file from an empty folder.
RunResult RunProgram(const std::vector<std::string>& argv, std::string_view input = {},
                     const std::vector<std::string>& extraEnv = {});

// Starts a program in the background: standard input from /dev/null, standard output
// and error into the files named (created or emptied). Its pid, or -1.
pid_t SpawnProgram(const std::vector<std::string>& argv, const std::string& out,
                   const std::string& err);

std::string ReadFile(const std::string& path);

// The names in a folder, sorted.
std::vector<std::string> Listing(const std::string& dir);

// A port on 127.0.0.1 that nothing listens on right now (bound, then closed:
// connecting to it is refused).
std::uint16_t FreeLoopbackPort();

// Whether something accepts connections on 127.0.0.1 at the port.
bool LoopbackAccepting(std::uint16_t port);

// The number of the quillon::Error that f fails with, or 0 when it does not fail.
int ErrorNumberOf(const std::function<void()>& f);

// Restores the global C and C++ locales on the way out.
class LocaleGuard {
public:
    LocaleGuard() : cpp_(std::locale()), c_(std::setlocale(LC_ALL, nullptr)) {}
    ~LocaleGuard() {
        std::locale::global(cpp_);
        std::setlocale(LC_ALL, c_.c_str());
    }
    // Sets the C and C++ global locales to name; false when it is not installed.
    bool Use(const char* name) {
        try {
            std::locale::global(std::locale(name));
        } catch (const std::runtime_error&) {
            return false;
        }
        return std::setlocale(LC_ALL, name) != nullptr;
    }
    LocaleGuard(const LocaleGuard&) = delete;
    LocaleGuard& operator=(const LocaleGuard&) = delete;

private:
    std::locale cpp_;
    std::string c_;
};
void WriteFile(const std::string& path, std::string_view data);

// Overwrites every page of a closed SQLite file after its first (the one holding the
// schema) with bytes no page begins with: the file still opens and names its tables,
// but reading their rows fails as a damaged file would. False when the file is not an
// SQLite file of more than one page.
bool DamageRowsOfSqliteFile(const std::string& path);

// How the Range headers a site saw split: requests from the start (none, or
// "bytes=0-") and requests from further on.
struct RangeStarts {
    int fromStart = 0;
    int fromLater = 0;
};
RangeStarts CountRangeStarts(const std::vector<std::string>& ranges);

// Environment settings restored on the way out.
class EnvGuard {
public:
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    void Set(const std::string& name, const std::string& value) {
        Save(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void Unset(const std::string& name) {
        Save(name);
        ::unsetenv(name.c_str());
    }

private:
    void Save(const std::string& name) {
        if (saved_.count(name)) return;
        const char* v = std::getenv(name.c_str());
        saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// Clears the proxy settings libcurl would read, so that loopback requests go direct.
inline void ClearProxies(EnvGuard& env) {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
        env.Unset(name);
}

}  // namespace quillon::test
