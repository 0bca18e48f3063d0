#include "controls/ZoreRuduriButton.h"

#include <QFocusEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <cmath>

namespace quillon {
namespace {

// Qt's left, right and middle buttons as 1, 2 and 4.
std::int16_t ButtonBits(Qt::MouseButtons buttons) {
    std::int16_t bits = 0;
    if (buttons & Qt::LeftButton) bits |= 1;
    if (buttons & Qt::RightButton) bits |= 2;
    if (buttons & Qt::MiddleButton) bits |= 4;
    return bits;
}

// Shift, Ctrl and Alt as 1, 2 and 4.
std::int16_t ShiftBits(Qt::KeyboardModifiers modifiers) {
    std::int16_t bits = 0;
    if (modifiers & Qt::ShiftModifier) bits |= 1;
    if (modifiers & Qt::ControlModifier) bits |= 2;
    if (modifiers & Qt::AltModifier) bits |= 4;
    return bits;
}

}  // namespace

ZoreRuduriButton::ZoreRuduriButton(const QString& instanceName, QWidget* parent)
    : QWidget(parent), ambientFont_(std::make_shared<StdFont>()), control_(*this) {
    setObjectName(instanceName);
    setMouseTracking(true);
    // In the tab order like every button of the window, but no key presses it and
    // no focus mark is drawn; focus leaving resets the look.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);

    control_.Click = [this] { emit Click(); };
    control_.MouseEnter = [this] { emit MouseEnter(); };
    control_.MouseExit = [this] { emit MouseExit(); };
    control_.MouseDown = [this](std::int16_t& Button, std::int16_t& Shift, float& x, float& y) {
        emit MouseDown(Button, Shift, x, y);
    };
    control_.MouseMove = [this](std::int16_t& Button, std::int16_t& Shift, float& x, float& y) {
        emit MouseMove(Button, Shift, x, y);
    };
    control_.MouseUp = [this](std::int16_t& Button, std::int16_t& Shift, float& x, float& y) {
        emit MouseUp(Button, Shift, x, y);
    };
}

ZoreRuduriButton::~ZoreRuduriButton() {
    if (QWidget::mouseGrabber() == this) releaseMouse();
}

void ZoreRuduriButton::InitProperties() { control_.UserControl_InitProperties(); }

void ZoreRuduriButton::ReadProperties(const PropertyBag& bag) {
    control_.UserControl_ReadProperties(bag);
}

void ZoreRuduriButton::WriteProperties(PropertyBag& bag) {
    control_.UserControl_WriteProperties(bag);
}

std::u16string ZoreRuduriButton::Name() const { return objectName().toStdU16String(); }

void ZoreRuduriButton::EnableWindow(bool enabled) {
    // A window that is disabled gives up the mouse capture, as it does on Windows;
    // otherwise the grab would keep every other window from the mouse.
    if (!enabled && QWidget::mouseGrabber() == this) releaseMouse();
    setEnabled(enabled);
}

void ZoreRuduriButton::ShowSurface() {
    if (!painting_) update();
}

ControlHost::WindowId ZoreRuduriButton::hWnd() const { return reinterpret_cast<WindowId>(this); }

void ZoreRuduriButton::SetCapture() { grabMouse(); }

ControlHost::WindowId ZoreRuduriButton::GetCapture() const {
    return reinterpret_cast<WindowId>(QWidget::mouseGrabber());
}

void ZoreRuduriButton::ReleaseCapture() {
    // Only the grab this window holds can be released from here.
    if (QWidget::mouseGrabber() == this) releaseMouse();
}

void ZoreRuduriButton::SetSizeTwips(int Width, int Height) {
    const QSize size(std::max(0, static_cast<int>(std::lround(Width / double(kTwipsPerPixel)))),
                     std::max(0, static_cast<int>(std::lround(Height / double(kTwipsPerPixel)))));
    resizeSeen_ = false;
    resize(size);
    // A hidden widget gets its resize event only when shown, an unchanged size none.
    if (!resizeSeen_) control_.UserControl_Resize();
}

void ZoreRuduriButton::paintEvent(QPaintEvent* event) {
    // Moved to a screen of another pixel ratio: the image is drawn again for it first.
    painting_ = true;
    control_.RedrawForRatio();
    painting_ = false;
    QPainter painter(this);
    const QImage& image = control_.Image();
    const QRect area = event->rect();
    painter.fillRect(area, palette().window());
    // The image holds device pixels; the area is in the widget's (logical) pixels.
    const qreal ratio = image.devicePixelRatio();
    const QRectF source(area.x() * ratio, area.y() * ratio, area.width() * ratio,
                        area.height() * ratio);
    painter.drawImage(QRectF(area), image, source);
}

void ZoreRuduriButton::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    resizeSeen_ = true;
    control_.UserControl_Resize();
}

void ZoreRuduriButton::mousePressEvent(QMouseEvent* event) {
    // The second press of a double-click is reported as the double-click only.
    if (event->flags() & Qt::MouseEventCreatedDoubleClick) return;
    const std::int16_t button = ButtonBits(event->button());
    if (button == 0) return;  // the control knows only the left, right and middle buttons
    const QPointF p = event->position();
    control_.UserControl_MouseDown(button, ShiftBits(event->modifiers()), static_cast<float>(p.x()),
                                   static_cast<float>(p.y()));
}

void ZoreRuduriButton::mouseMoveEvent(QMouseEvent* event) {
    const QPointF p = event->position();
    control_.UserControl_MouseMove(ButtonBits(event->buttons()), ShiftBits(event->modifiers()),
                                   static_cast<float>(p.x()), static_cast<float>(p.y()));
}

void ZoreRuduriButton::mouseReleaseEvent(QMouseEvent* event) {
    const std::int16_t button = ButtonBits(event->button());
    if (button == 0) return;
    const QPointF p = event->position();
    control_.UserControl_MouseUp(button, ShiftBits(event->modifiers()), static_cast<float>(p.x()),
                                 static_cast<float>(p.y()));
}

void ZoreRuduriButton::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double-click is not a button-down: no pressed look, no Click.
    event->accept();
}

void ZoreRuduriButton::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    control_.UserControl_ExitFocus();
}

}  // namespace quillon
