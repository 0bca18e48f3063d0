#include "platform/ui.h"

#include <QtGui/qguiapplication_platform.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollBar>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>

#if QUILLON_HAVE_X11
#include "platform/ui_x11.h"
#endif

namespace quillon::ui {
namespace {

const char kExtentProperty[] = "horizontalExtent";
const char kExtentKeeperName[] = "quillonHorizontalExtentKeeper";

QString ToQString(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string ToU16(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                          static_cast<std::size_t>(text.size()));
}

bool OnGuiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return qobject_cast<const QGuiApplication*>(app) && QThread::currentThread() == app->thread();
}

bool OnWidgetsGuiThread() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) && OnGuiThread();
}

QString TitleOrApplication(std::u16string_view title) {
    return title.empty() ? QStringLiteral("Quillon") : ToQString(title);
}

QMessageBox::Icon ToQtIcon(MsgBoxIcon icon) {
    switch (icon) {
        case MsgBoxIcon::Information:
            return QMessageBox::Information;
        case MsgBoxIcon::Warning:
            return QMessageBox::Warning;
        case MsgBoxIcon::Critical:
            return QMessageBox::Critical;
        case MsgBoxIcon::Question:
            return QMessageBox::Question;
        case MsgBoxIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

// Sets the horizontal scroll range from the stored extent.
void ApplyExtent(QAbstractScrollArea* area) {
    const int extent = area->property(kExtentProperty).toInt();
    const int maximum = std::max(0, extent - area->viewport()->width());
    QScrollBar* bar = area->horizontalScrollBar();
    if (bar->minimum() != 0 || bar->maximum() != maximum) bar->setRange(0, maximum);
    bar->setPageStep(std::max(1, area->viewport()->width()));
}

// Keeps the range that LB_SETHORIZONTALEXTENT set: an item view recomputes its
// scroll ranges from its items on every relayout, which would undo it.
class ExtentKeeper final : public QObject {
public:
    explicit ExtentKeeper(QAbstractScrollArea* area) : QObject(area), area_(area) {
        setObjectName(QString::fromLatin1(kExtentKeeperName));
        connect(area->horizontalScrollBar(), &QScrollBar::rangeChanged, this,
                [this] { ApplyExtent(area_); });
        area->viewport()->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && watched == area_->viewport()) ApplyExtent(area_);
        return false;
    }

private:
    QAbstractScrollArea* area_;
};

std::intptr_t SetHorizontalExtent(QWidget* hwnd, std::uintptr_t extent) {
    auto* area = qobject_cast<QAbstractScrollArea*>(hwnd);
    if (!area) return 0;
    const int width = static_cast<int>(std::min<std::uintptr_t>(
        extent, static_cast<std::uintptr_t>(std::numeric_limits<int>::max())));
    area->setProperty(kExtentProperty, width);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    if (!area->findChild<QObject*>(QString::fromLatin1(kExtentKeeperName),
                                   Qt::FindDirectChildrenOnly))
        new ExtentKeeper(area);  // owned by the area
    ApplyExtent(area);
    return 0;
}

#if QUILLON_HAVE_X11
_XDisplay* X11Display() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    const auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}
#endif

// GuiLoopScope objects alive on the GUI thread.
std::atomic<int> g_guiLoops{0};

// Counts calls handed to the GUI thread. Qt's event queue orders a call after its
// making, but inside Qt's own locks; this count makes that order Quillon's own, so
// that a thread checker sees the call's state made before the GUI thread reads it.
std::atomic<unsigned> g_callsHanded{0};

// Runs fn on the GUI thread and waits until it has run. False, with fn not run, when
// there is no QApplication or the GUI thread runs no loop that would take the call,
// also when its last loop ends before taking it. fn may refer to the caller's stack:
// the caller waits while fn runs, and a call given up on is never run.
bool RunOnGuiThread(const std::function<void()>& fn) {
    struct Call {
        std::mutex mutex;
        std::condition_variable changed;
        enum class State { Pending, Running, Done, GivenUp } state = State::Pending;
    };
    using State = Call::State;
    QCoreApplication* app = QCoreApplication::instance();
    if (!qobject_cast<QApplication*>(app) || g_guiLoops.load() == 0) return false;

    auto call = std::make_shared<Call>();
    g_callsHanded.fetch_add(1, std::memory_order_release);
    QMetaObject::invokeMethod(
        app,
        [call, &fn] {
            g_callsHanded.fetch_add(0, std::memory_order_acquire);
            {
                std::lock_guard lock(call->mutex);
                if (call->state == State::GivenUp) return;
                call->state = State::Running;
            }
            fn();
            // Told while the lock is held: the waiting thread may drop the last
            // reference to the call as soon as it sees Done.
            std::lock_guard lock(call->mutex);
            call->state = State::Done;
            call->changed.notify_all();
        },
        Qt::QueuedConnection);

    std::unique_lock lock(call->mutex);
    while (call->state != State::Done) {
        if (call->state == State::Running) {
            call->changed.wait(lock);  // a box is open: as long as the user takes
            continue;
        }
        if (g_guiLoops.load() == 0) {
            call->state = State::GivenUp;
            return false;
        }
        call->changed.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

void ShowMessageBox(std::u16string_view text, std::u16string_view caption, MsgBoxIcon icon) {
    QMessageBox box(ToQtIcon(icon), TitleOrApplication(caption), ToQString(text), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

std::optional<std::u16string> ShowInputBox(std::u16string_view prompt, std::u16string_view title,
                                           std::u16string_view defaultText) {
    QInputDialog dialog(QApplication::activeWindow());
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(TitleOrApplication(title));
    dialog.setLabelText(ToQString(prompt));
    dialog.setTextValue(ToQString(defaultText));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return ToU16(dialog.textValue());
}

}  // namespace

GuiLoopScope::GuiLoopScope() { ++g_guiLoops; }

GuiLoopScope::~GuiLoopScope() { --g_guiLoops; }

void QtDialogs::MsgBox(std::u16string_view text, std::u16string_view caption, MsgBoxIcon icon) {
    if (OnWidgetsGuiThread()) {
        ShowMessageBox(text, caption, icon);
        return;
    }
    if (!RunOnGuiThread([&] { ShowMessageBox(text, caption, icon); }))
        qWarning(
            "Quillon: a message box was asked for on another thread while the GUI thread "
            "runs no event loop; not shown");
}

std::optional<std::u16string> QtDialogs::InputBox(std::u16string_view prompt,
                                                  std::u16string_view title,
                                                  std::u16string_view defaultText) {
    if (OnWidgetsGuiThread()) return ShowInputBox(prompt, title, defaultText);
    std::optional<std::u16string> answer;
    if (!RunOnGuiThread([&] { answer = ShowInputBox(prompt, title, defaultText); }))
        qWarning(
            "Quillon: an input box was asked for on another thread while the GUI thread "
            "runs no event loop; answered cancelled");
    return answer;
}

QtPointer::QtPointer() {
    if (QCoreApplication* app = QCoreApplication::instance()) context_.moveToThread(app->thread());
}

QtPointer::~QtPointer() {
    if (hourglass_ && OnGuiThread()) QGuiApplication::restoreOverrideCursor();
}

void QtPointer::SetMousePointer(MousePointer pointer) {
    if (QThread::currentThread() == context_.thread()) {
        Apply(pointer);
        return;
    }
    // Queued, not blocking: a GUI thread that waits for this worker without an event
    // loop would deadlock on a blocking call. Queued changes keep their order, and
    // the pointer is only a cue.
    QMetaObject::invokeMethod(
        &context_, [this, pointer] { Apply(pointer); }, Qt::QueuedConnection);
}

void QtPointer::Apply(MousePointer pointer) {
    if (!OnGuiThread()) return;
    if (pointer == MousePointer::Hourglass && !hourglass_) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        hourglass_ = true;
    } else if (pointer == MousePointer::Default && hourglass_) {
        QGuiApplication::restoreOverrideCursor();
        hourglass_ = false;
    }
}

std::optional<std::u16string> ClipboardText() {
    if (!OnGuiThread()) return std::nullopt;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText()) return std::nullopt;
    return ToU16(data->text());
}

bool SetClipboardText(std::u16string_view text) {
    if (!OnGuiThread()) return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QString value = ToQString(text);
    clipboard->setText(value, QClipboard::Clipboard);
    return clipboard->text(QClipboard::Clipboard) == value;
}

std::intptr_t SendMessageA(QWidget* hwnd, unsigned msg, std::uintptr_t wParam,
                           std::intptr_t lParam) {
    if (!hwnd || !OnGuiThread()) return 0;
    if (msg == LB_SETHORIZONTALEXTENT) return SetHorizontalExtent(hwnd, wParam);
    // The low four bits of a system command are the system's own.
    if (msg == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_MONITORPOWER) {
#if QUILLON_HAVE_X11
        std::optional<x11::DisplayPower> power;
        if (lParam == kMonitorOff) power = x11::DisplayPower::Off;
        if (lParam == kMonitorLowPower) power = x11::DisplayPower::LowPower;
        if (lParam == kMonitorOn) power = x11::DisplayPower::On;
        _XDisplay* display = power ? X11Display() : nullptr;
        if (display) x11::ForceDisplayPower(display, *power);
#endif
        return 0;
    }
    return 0;
}

int HorizontalExtent(const QWidget* list) {
    return list ? list->property(kExtentProperty).toInt() : 0;
}

bool MonitorPowerAvailable() {
#if QUILLON_HAVE_X11
    return OnGuiThread() && x11::DpmsAvailable(X11Display());
#else
    return false;
#endif
}

bool MonitorPowerBuilt() {
#if QUILLON_HAVE_X11
    return true;
#else
    return false;
#endif
}

}  // namespace quillon::ui
