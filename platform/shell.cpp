#include "platform/shell.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/error.h"
#include "platform/utf8.h"

extern char** environ;

namespace quillon::shell {

namespace {
constexpr const char* kDefaultOpener = "xdg-open";
std::mutex gOpenerMutex;
std::string gOpener = kDefaultOpener;
}  // namespace

std::string BrowserOpener() {
    const std::lock_guard<std::mutex> lock(gOpenerMutex);
    return gOpener;
}

std::string SetBrowserOpener(std::string opener) {
    if (opener.empty()) opener = kDefaultOpener;
    const std::lock_guard<std::mutex> lock(gOpenerMutex);
    return std::exchange(gOpener, std::move(opener));
}

void OpenWithBrowser(std::u16string_view url) {
    const std::size_t end = url.find(u'\0');
    if (end != std::u16string_view::npos) url = url.substr(0, end);
    std::string opener = BrowserOpener();
    std::string address = utf8::FromUtf16(url);
    char* argv[] = {opener.data(), address.data(), nullptr};

    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, opener.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0)
        throw Error(kErrFileNotFound, "File not found: " + opener + " (" + std::strerror(rc) + ")");
    // The browser may run for long: wait for the opener off this thread so it
    // leaves no zombie behind.
    std::thread([pid] {
        while (waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
        }
    }).detach();
}

void DoFileDownload(const char16_t* url) {
    if (!url) throw Error(kErrInvalidCall);
    OpenWithBrowser(std::u16string_view(url));
}

}  // namespace quillon::shell
