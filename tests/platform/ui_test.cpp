/*
 * Tests quillon::ui in a real QApplication on the offscreen platform: clipboard text, modal
 * message and input boxes, list box messages, monitor power commands and the busy mouse pointer.
 * WhenModal answers dialogs by polling for the active modal widget while the box's exec() runs,
 * then inspecting and closing it. Some tests ask from a worker thread, to check that boxes and
 * cursor changes reach the GUI thread and that the asker waits. Others check that asking fails at
 * once when no GuiLoopScope-served loop runs.
 */
#include "platform/ui.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QEventLoop>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace quillon::ui {
namespace {

// Copies the UTF-16 units as they are, so comparisons with QStrings are exact.
QString Q(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Runs answer on the modal box once it is up (polling, since exec() opens it later).
class WhenModal {
public:
    // Made before the dialog call, since the box only appears inside exec(). Its 10 ms ticks run
    // in the dialog's own event loop, and it stops at the first modal widget, so answer runs once.
    explicit WhenModal(std::function<void(QWidget*)> answer) : answer_(std::move(answer)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                timer_.stop();
                answer_(modal);
            }
        });
        timer_.start(10);
    }

private:
    QTimer timer_;
    std::function<void(QWidget*)> answer_;
};

TEST(UiClipboard, TextRoundTripsUnchanged) {
    const std::u16string texts[] = {
        u"abc1234567",
        u"  提取码 abc  ",
        u"http://115.com/?lang=zh\t文件名.rar",
        u"x",
    };
    // Spaces, tabs and non-Latin text must read back identically through Qt and through
    // ClipboardText.
    for (const std::u16string& text : texts) {
        ASSERT_TRUE(SetClipboardText(text));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), Q(text));
        EXPECT_EQ(ClipboardText(), text);
    }
}

TEST(UiClipboard, NoTextGivesNothing) {
    ASSERT_TRUE(SetClipboardText(u"before"));
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QGuiApplication::clipboard()->setImage(picture);
    // A clipboard holding only an image has no text: nullopt, not an empty string.
    EXPECT_EQ(ClipboardText(), std::nullopt);

    ASSERT_TRUE(SetClipboardText(u"before"));
    QGuiApplication::clipboard()->clear();
    EXPECT_EQ(ClipboardText(), std::nullopt);

    // Off the GUI thread the clipboard is not touched.
    std::optional<std::u16string> fromWorker = u"unset";
    // Set to the opposite of the expected answers, so the checks prove the worker wrote them.
    bool setFromWorker = true;
    std::thread worker([&] {
        fromWorker = ClipboardText();
        setFromWorker = SetClipboardText(u"worker");
    });
    worker.join();
    EXPECT_EQ(fromWorker, std::nullopt);
    EXPECT_FALSE(setFromWorker);
}

TEST(UiDialogs, MessageBoxShowsTitleTextIconAndOkOnly) {
    struct Case {
        std::u16string text;
        std::u16string caption;
        MsgBoxIcon icon;
        QString title;
        QMessageBox::Icon qtIcon;
    };
    // An empty caption becomes the title "Quillon"; each MsgBoxIcon maps onto one QMessageBox
    // icon.
    const Case cases[] = {
        {u"内容已复制到系统剪贴板！", u"提示", MsgBoxIcon::Information, "提示",
         QMessageBox::Information},
        {u"初始化失败，程序可能无法正常工作！", u"", MsgBoxIcon::None, "Quillon",
         QMessageBox::NoIcon},
        {u"a", u"解析出错", MsgBoxIcon::Critical, "解析出错", QMessageBox::Critical},
        {u"b", u"w", MsgBoxIcon::Warning, "w", QMessageBox::Warning},
        {u"c", u"q", MsgBoxIcon::Question, "q", QMessageBox::Question},
    };
    QtDialogs dialogs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        bool seen = false;
        // Clicking Ok ends exec(); any other modal is closed so the test cannot hang.
        const WhenModal answer([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box) {
                ADD_FAILURE() << "not a message box";
                modal->close();
                return;
            }
            seen = true;
            EXPECT_EQ(box->windowTitle(), c.title);
            EXPECT_EQ(box->text(), Q(c.text));
            EXPECT_EQ(box->icon(), c.qtIcon);
            EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
            EXPECT_EQ(box->buttons().size(), 1);
            box->button(QMessageBox::Ok)->click();
        });
        dialogs.MsgBox(c.text, c.caption, c.icon);
        EXPECT_TRUE(seen);
        // No box may stay open after MsgBox returns.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

TEST(UiDialogs, MessageBoxIsModalToTheActiveWindow) {
    QWidget window;
    window.show();
    // With an active window, the box must be parented to it.
    QApplication::setActiveWindow(&window);
    QWidget* parent = nullptr;
    const WhenModal answer([&](QWidget* modal) {
        parent = modal->parentWidget();
        modal->close();
    });
    QtDialogs().MsgBox(u"x", u"y", MsgBoxIcon::None);
    EXPECT_EQ(parent, &window);
}

TEST(UiDialogs, InputBoxAnswersOrCancels) {
    QtDialogs dialogs;
    QString title, label, shown;
    {
        // Scoped so this answerer is gone before the cancel case.
        const WhenModal answer([&](QWidget* modal) {
            auto* dialog = qobject_cast<QInputDialog*>(modal);
            if (!dialog) {
                ADD_FAILURE() << "not an input box";
                modal->close();
                return;
            }
            title = dialog->windowTitle();
            label = dialog->labelText();
            shown = dialog->textValue();
            dialog->setTextValue(QStringLiteral("  新的 值 "));
            dialog->accept();
        });
        // The typed text comes back exactly, spaces included.
        EXPECT_EQ(dialogs.InputBox(u"请输入：", u"标题", u"默认"), u"  新的 值 ");
    }
    EXPECT_EQ(title, QStringLiteral("标题"));
    EXPECT_EQ(label, QStringLiteral("请输入："));
    EXPECT_EQ(shown, QStringLiteral("默认"));

    const WhenModal cancel([&](QWidget* modal) {
        title = modal->windowTitle();
        modal->close();
    });
    // Closing without accepting gives nullopt, and an empty title also falls back to "Quillon".
    EXPECT_EQ(dialogs.InputBox(u"p", u"", u"d"), std::nullopt);
    EXPECT_EQ(title, QStringLiteral("Quillon"));
}

// Boxes asked for on another thread are shown on the GUI thread, which runs an event
// loop meanwhile; the asking thread waits until each is closed.
TEST(UiDialogs, AskedForOnAnotherThreadTheBoxShowsOnTheGuiThread) {
    QtDialogs dialogs;
    std::atomic<bool> msgBoxReturned{false};
    std::vector<std::string> seen;
    QTimer answer;
    // Fires on the GUI thread. It notes whether the box is off that thread and whether MsgBox
    // returned before the click; either would show in seen.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        const bool onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen.push_back("box " + box->windowTitle().toStdString() + ": " +
                           box->text().toStdString() +
                           (onGuiThread ? "" : " (off the GUI thread)") +
                           (msgBoxReturned ? " (the asker did not wait)" : ""));
            box->button(QMessageBox::Ok)->click();
        } else if (auto* input = qobject_cast<QInputDialog*>(modal)) {
            seen.push_back("input " + input->windowTitle().toStdString() + ": " +
                           input->labelText().toStdString() + " [" +
                           input->textValue().toStdString() + "]");
            input->setTextValue(QStringLiteral("答复"));
            input->accept();
        } else {
            modal->close();
        }
    });
    answer.start(10);

    QEventLoop loop;
    std::optional<std::u16string> typed;
    std::thread worker;
    {
        // For its lifetime this marks the GUI thread's loop as serving other threads' requests;
        // without it they fail, as the next test shows.
        const GuiLoopScope serving;
        worker = std::thread([&] {
            dialogs.MsgBox(u"验证出错！", u"", MsgBoxIcon::None);
            msgBoxReturned = true;
            typed = dialogs.InputBox(u"提示：", u"输入", u"默认");
            // Queued, so the quit runs on the loop's thread after the worker has finished asking.
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        // Runs the GUI thread's events, where the worker's boxes appear and the timer answers
        // them.
        loop.exec();
    }
    worker.join();
    // The box comes first, with the default title, then the input box with its default value, and
    // neither carries an off-thread or not-waited mark.
    EXPECT_EQ(seen,
              (std::vector<std::string>{"box Quillon: 验证出错！", "input 输入: 提示： [默认]"}));
    EXPECT_EQ(typed, u"答复");
}

// A GUI thread that runs no event loop (it might be waiting for the asker) gets no
// box: the asker fails at once instead of waiting for ever.
TEST(UiDialogs, WithoutALoopOnTheGuiThreadABoxFromAnotherThreadFails) {
    QtDialogs dialogs;
    std::optional<std::u16string> answer = u"unset";
    std::thread worker([&] {
        // No GuiLoopScope is active, so both calls return at once and the input box gives nullopt.
        dialogs.MsgBox(u"x", u"y", MsgBoxIcon::None);
        answer = dialogs.InputBox(u"p", u"t", u"d");
    });
    worker.join();
    EXPECT_EQ(answer, std::nullopt);

    // A call that its loop did not take before the loop ended is given up, and shows
    // nothing when a later loop comes to it.
    answer = u"unset";
    {
        const GuiLoopScope serving;  // but no loop runs while the worker asks
        worker = std::thread([&] { answer = dialogs.InputBox(u"p", u"t", u"d"); });
        // Gives the worker time to queue its request before the scope ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    worker.join();
    EXPECT_EQ(answer, std::nullopt);
    QWidget* shown = nullptr;
    // A leftover request would open a box during the 100 ms wait, and the 50 ms single shot would
    // see it.
    QTimer::singleShot(50, [&] { shown = QApplication::activeModalWidget(); });
    QTest::qWait(100);
    EXPECT_EQ(shown, nullptr);
}

TEST(UiMessages, HorizontalExtentSetsAndClearsTheScrollRange) {
    QListWidget list;
    list.resize(200, 120);
    list.show();
    for (int i = 0; i < 3; ++i) list.addItem(QStringLiteral("short line %1").arg(i));
    QApplication::processEvents();
    QScrollBar* bar = list.horizontalScrollBar();
    // The short lines fit, so there is no horizontal range yet.
    EXPECT_EQ(bar->maximum(), 0);

    // Returns 0, keeps the extent in the horizontalExtent property and sets the scroll range to
    // 900 minus the viewport width.
    EXPECT_EQ(SendMessageA(&list, LB_SETHORIZONTALEXTENT, 900, 0), 0);
    QApplication::processEvents();
    EXPECT_EQ(HorizontalExtent(&list), 900);
    EXPECT_EQ(list.property("horizontalExtent").toInt(), 900);
    EXPECT_EQ(bar->maximum(), 900 - list.viewport()->width());
    EXPECT_TRUE(bar->isVisible());

    // The list's own relayouts (new entries, a new size) keep the range.
    for (int i = 0; i < 50; ++i) list.addItem(QStringLiteral("entry %1").arg(i));
    list.resize(260, 150);
    QApplication::processEvents();
    EXPECT_EQ(bar->maximum(), 900 - list.viewport()->width());
    // The range is usable: scrolling to the end reaches extent minus viewport width.
    bar->setValue(bar->maximum());
    EXPECT_EQ(bar->value(), 900 - list.viewport()->width());

    // A width the viewport holds, and 0, take the scroll bar away.
    SendMessageA(&list, LB_SETHORIZONTALEXTENT, 100, 0);
    QApplication::processEvents();
    EXPECT_EQ(bar->maximum(), 0);
    list.clear();
    // With extent 0 the bar stays off even for a 400-character line: the range does not follow the
    // contents.
    SendMessageA(&list, LB_SETHORIZONTALEXTENT, 0, 0);
    list.addItem(QString(400, QLatin1Char('W')));
    QApplication::processEvents();
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_FALSE(bar->isVisible());

    QLabel notAList;
    // A widget that is not a list, and a null widget, get result 0; HorizontalExtent of null is 0.
    EXPECT_EQ(SendMessageA(&notAList, LB_SETHORIZONTALEXTENT, 900, 0), 0);
    EXPECT_EQ(SendMessageA(nullptr, LB_SETHORIZONTALEXTENT, 900, 0), 0);
    EXPECT_EQ(HorizontalExtent(nullptr), 0);
}

TEST(UiMessages, MonitorPowerOffscreenDoesNothing) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    // Offscreen has no monitor power control, so every SC_MONITORPOWER variant, unknown values
    // included, returns 0 and does nothing.
    EXPECT_FALSE(MonitorPowerAvailable());
    QWidget window;
    window.show();
    for (const std::intptr_t lParam : {kMonitorOff, kMonitorLowPower, kMonitorOn, std::intptr_t{7}})
        EXPECT_EQ(SendMessageA(&window, WM_SYSCOMMAND, SC_MONITORPOWER, lParam), 0);
    EXPECT_EQ(SendMessageA(&window, WM_SYSCOMMAND, SC_MONITORPOWER | 2, kMonitorOff), 0);
    // This other message also returns 0, and the window must stay shown and not minimised.
    EXPECT_EQ(SendMessageA(&window, 0x10, 0, 0), 0);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
}

Qt::CursorShape OverrideShape() {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor ? cursor->shape() : Qt::CustomCursor;  // CustomCursor: none set
}

TEST(UiPointer, HourglassIsPushedAndPoppedOnce) {
    {
        QtPointer pointer;
        // Two Hourglass calls push one override, so the single Default below removes it entirely.
        pointer.SetMousePointer(MousePointer::Hourglass);
        pointer.SetMousePointer(MousePointer::Hourglass);
        EXPECT_EQ(OverrideShape(), Qt::WaitCursor);
        pointer.SetMousePointer(MousePointer::Default);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

        // Default without an hourglass leaves someone else's override alone.
        QGuiApplication::setOverrideCursor(Qt::CrossCursor);
        pointer.SetMousePointer(MousePointer::Default);
        EXPECT_EQ(OverrideShape(), Qt::CrossCursor);
        QGuiApplication::restoreOverrideCursor();

        // Left set, so the restore by the destructor can be checked.
        pointer.SetMousePointer(MousePointer::Hourglass);
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);  // restored when the pointer goes
}

TEST(UiPointer, FromAWorkerWhileTheWindowThreadWaits) {
    QtPointer pointer;
    QEventLoop loop;
    Qt::CursorShape during = Qt::ArrowCursor;
    std::thread worker([&] {
        // Called off the window thread, the change is queued to it.
        pointer.SetMousePointer(MousePointer::Hourglass);
        // Looks at the cursor on the window thread, after the change queued before.
        QMetaObject::invokeMethod(
            &loop, [&] { during = OverrideShape(); }, Qt::QueuedConnection);
        pointer.SetMousePointer(MousePointer::Default);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Runs the queued cursor changes and the check in order until the worker's quit arrives.
    loop.exec();
    worker.join();
    EXPECT_EQ(during, Qt::WaitCursor);
    // The queued Default removed the hourglass.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace quillon::ui

int main(int argc, char** argv) {
    // As in the GDI tests, offscreen is selected before the QApplication is built; widgets and
    // dialogs need QApplication, not just QGuiApplication.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
