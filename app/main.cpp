// Starts Quillon: the window frm115u, and with --downloads its downloads list in front;
// closing the main window ends the program.
#include <QApplication>
#include <QScreen>
#include <clocale>
#include <cstdio>
#include <string>

#include "app/display_check.h"
#include "app/frm115u.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/pointer.h"
#include "platform/shell.h"
#include "platform/ui.h"
#include "settings/Settings.h"

extern char** environ;

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    // Answered before any display is needed.
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--version") {
        std::printf("quillon %s\n", QUILLON_VERSION);
        return 0;
    }
    if (first == "--help" || first == "-h") {
        std::printf(
            "usage: quillon [--downloads | --help | --version]\n\n"
            "Opens Quillon's window: paste a 115 pickup code (提取码) or share link, press 读取,\n"
            "and copy the file's links or download them with aria2 (迅雷下载) or the browser.\n"
            "Settings come from ~/.config/quillon/quillon.conf ($XDG_CONFIG_HOME/quillon/\n"
            "quillon.conf), then from QUILLON_* environment variables, which win; settings\n"
            "that cannot be used are listed in a message at start. `quillon-cli config`\n"
            "shows every setting and where it came from; the README describes them.\n"
            "--downloads also opens the downloads list (下载列表; Ctrl+J in the window).\n"
            "Without a display, use quillon-cli lookup CODE.\n");
        return 0;
    }
    bool showDownloads = false;
    for (int i = 1; i < argc; ++i)
        showDownloads = showDownloads || std::string(argv[i]) == "--downloads";
    if (const std::string why = quillon::frm115u::NoDisplayReason(); !why.empty()) {
        std::fprintf(stderr,
                     "quillon: %s.\n"
                     "Start Quillon from a desktop session, or use the command line: "
                     "quillon-cli lookup CODE\n",
                     why.c_str());
        return 1;
    }
    // Read once; the window shows what could not be used.
    const quillon::settings::Loaded loaded =
        quillon::settings::Load(quillon::settings::EnvironmentFrom(environ));
    quillon::codepage::SetAnsiCodePage(loaded.settings.codepage);
    quillon::shell::SetBrowserOpener(loaded.settings.browser);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    // Wayland matches the window to its desktop entry (and icon) by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.Quillon"));

    quillon::ui::QtDialogs dialogs;
    quillon::SetCurrentDialogs(&dialogs);
    quillon::ui::QtPointer pointer;
    quillon::SetCurrentPointer(&pointer);

    quillon::frm115u::frm115u window(loaded);
    window.show();
    if (QScreen* screen = window.screen()) {
        QRect frame = window.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
    if (showDownloads) window.ShowDownloads();
    int rc;
    {
        const quillon::ui::GuiLoopScope serving;
        rc = app.exec();
    }
    quillon::SetCurrentPointer(nullptr);
    quillon::SetCurrentDialogs(nullptr);
    return rc;
}
