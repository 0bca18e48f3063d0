// Starts Quillon: the one window frm115u; closing it ends the program.
#include <QApplication>
#include <QScreen>
#include <clocale>
#include <cstdio>
#include <string>

#include "app/display_check.h"
#include "app/frm115u.h"
#include "platform/dialogs.h"
#include "platform/pointer.h"
#include "platform/ui.h"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    if (const std::string why = quillon::frm115u::NoDisplayReason(); !why.empty()) {
        std::fprintf(stderr,
                     "quillon: %s.\n"
                     "Start Quillon from a desktop session, or use the command line: "
                     "quillon-cli lookup CODE\n",
                     why.c_str());
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillon"));

    quillon::ui::QtDialogs dialogs;
    quillon::SetCurrentDialogs(&dialogs);
    quillon::ui::QtPointer pointer;
    quillon::SetCurrentPointer(&pointer);

    quillon::frm115u::frm115u window;
    window.show();
    if (QScreen* screen = window.screen()) {
        QRect frame = window.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
    int rc;
    {
        const quillon::ui::GuiLoopScope serving;
        rc = app.exec();
    }
    quillon::SetCurrentPointer(nullptr);
    quillon::SetCurrentDialogs(nullptr);
    return rc;
}
