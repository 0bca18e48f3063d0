/*
 * Keeps two opener program names, one for web addresses and one for files and folders, and starts
 * the chosen opener directly with posix_spawnp and a single argument, never through a shell. Each
 * name sits in its own OpenerSetting behind a mutex, so any thread may read or replace it.
 * OpenWithBrowser cuts the address at its first U+0000, converts it to UTF-8 and throws Error on
 * failure. OpenPath instead checks the path, makes it absolute and returns an OpenResult message.
 * A detached thread reaps each started child.
 */
#include "platform/shell.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/error.h"
#include "platform/utf8.h"

extern char** environ;

namespace quillon::shell {

namespace {
constexpr const char* kDefaultOpener = "xdg-open";

// A program name that any thread may read and replace; empty means xdg-open.
class OpenerSetting {
public:
    std::string Get() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return name_;
    }
    std::string Set(std::string name) {
        // Done before locking, so the stored name is never empty and Set still returns the name it
        // replaced.
        if (name.empty()) name = kDefaultOpener;
        const std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(name_, std::move(name));
    }

private:
    mutable std::mutex mutex_;
    std::string name_ = kDefaultOpener;
};

OpenerSetting gBrowserOpener;
OpenerSetting gFileOpener;

// Starts program with one argument; 0, or the errno of the failed start.
int Spawn(std::string program, std::string argument) {
    // argv points into the by-value copies program and argument, which stay alive until
    // posix_spawnp returns.
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp searches PATH for a bare name and returns an error number itself rather than
    // setting errno.
    const int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) return rc;
    // The program may run for long: wait for it off this thread so it leaves no
    // zombie behind.
    std::thread([pid] {
        // The wait is retried only when a signal interrupts it; any other failure ends the thread.
        while (waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
        }
    }).detach();
    return 0;
}
}  // namespace

std::string BrowserOpener() { return gBrowserOpener.Get(); }

std::string SetBrowserOpener(std::string opener) { return gBrowserOpener.Set(std::move(opener)); }

void OpenWithBrowser(std::u16string_view url) {
    const std::size_t end = url.find(u'\0');
    // For example u"a\0b" is opened as "a".
    if (end != std::u16string_view::npos) url = url.substr(0, end);
    const std::string opener = BrowserOpener();
    const int rc = Spawn(opener, utf8::FromUtf16(url));
    if (rc != 0)
        throw Error(kErrFileNotFound, "File not found: " + opener + " (" + std::strerror(rc) + ")");
}

void DoFileDownload(const char16_t* url) {
    if (!url) throw Error(kErrInvalidCall);
    OpenWithBrowser(std::u16string_view(url));
}

std::string FileOpener() { return gFileOpener.Get(); }

std::string SetFileOpener(std::string opener) { return gFileOpener.Set(std::move(opener)); }

OpenResult OpenPath(const std::string& path) {
    if (path.empty()) return {false, "no path to open"};
    // A C string passed to the child would end at the NUL and silently name a different path.
    if (path.find('\0') != std::string::npos) return {false, "the path holds a NUL character"};
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return {false, "cannot make " + path + " absolute (" + ec.message() + ")"};
    const std::string opener = FileOpener();
    // The absolute path begins with '/', so it cannot read as an option; for example
    // "/home/u/./a/../b" becomes "/home/u/b".
    const int rc = Spawn(opener, absolute.lexically_normal().string());
    if (rc != 0)
        return {false, "cannot start " + opener + " (" + std::system_category().message(rc) + ")"};
    return {true, {}};
}

}  // namespace quillon::shell
