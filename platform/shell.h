// Handing addresses to the desktop's browser, and files and folders to the desktop's
// opener: the opener program (xdg-open, or the one set at start) started directly,
// without a shell.
#pragma once

#include <string>
#include <string_view>

namespace quillon::shell {

// The opener program: the one last set, "xdg-open" until then.
std::string BrowserOpener();

// Makes the program the opener for every later start (an empty name: "xdg-open");
// returns the one it replaces.
std::string SetBrowserOpener(std::string opener);

// Starts the opener with the address as its one argument (UTF-8; a text ends at
// its first U+0000, as a zero-terminated address would). Does not wait for the
// browser; the child is reaped in the background. Error 53 when the opener cannot
// be started.
void OpenWithBrowser(std::u16string_view url);

// The browser's download of an address: hands the zero-terminated address to the
// browser, whose own download handling takes over. Error 5 for a null pointer,
// otherwise the failures of OpenWithBrowser.
void DoFileDownload(const char16_t* url);

// The program that opens files and folders: the one last set, "xdg-open" until then.
// Kept apart from the browser opener, which a setting may point elsewhere.
std::string FileOpener();

// Makes the program the file opener for every later start (an empty name:
// "xdg-open"); returns the one it replaces.
std::string SetFileOpener(std::string opener);

// Whether the opener was started, and if not, why in a user's words.
struct OpenResult {
    bool started = false;
    std::string message;  // when not started
    bool ok() const { return started; }
};

// Starts the file opener with the path, made absolute, as its one argument (so that it
// can never read as an option). Does not wait for the opener; the child is reaped in
// the background. Fails for an empty path, one holding U+0000, or an opener that cannot
// be started.
OpenResult OpenPath(const std::string& path);

}  // namespace quillon::shell
