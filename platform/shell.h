// Handing addresses to the desktop's browser: the opener program (xdg-open, or the
// one set at start) started directly, without a shell.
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

}  // namespace quillon::shell
