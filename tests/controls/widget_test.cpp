// The Qt host of the button: mouse, focus, resize and enabling reach the control,
// the capture is Qt's mouse grab, and the widget shows the control's image.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include "control_rig.h"
#include "controls/ZoreRuduriButton.h"
#include "tests/support/test_support.h"

namespace quillon::test {
namespace {

// A window with one button at (10, 10), 72 x 25, loaded from stored data, and another
// widget to take the focus. The mouse goes through the window, as the platform's
// would, so that Qt picks the receiver (the grab included) and makes double-clicks.
struct Window {
    // Owns both child widgets, which Qt deletes along with it.
    QWidget window;
    ZoreRuduriButton* btn;
    QWidget* other;

    // Properties are read before show(), and the constructor waits for exposure so that the
    // synthesized mouse events have a native window to reach.
    explicit Window(const PropertyBag& bag = PropertyBag{}) {
        window.resize(200, 100);
        btn = new ZoreRuduriButton(QStringLiteral("cmdGetURL"), &window);
        btn->setGeometry(10, 10, 72, 25);
        btn->ReadProperties(bag);
        other = new QWidget(&window);
        other->setGeometry(10, 50, 50, 20);
        // Gives the window a second widget that takes focus, so that focus can leave the button.
        other->setFocusPolicy(Qt::StrongFocus);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Qt drops a move to where the pointer already is: start from a spot of its own.
        QTest::mouseMove(Handle(), QPoint(190, 95));
    }
    // Releases any grab still held, because hovering makes the button the mouse grabber and that
    // grab must not outlast this window.
    ~Window() {
        if (QWidget::mouseGrabber()) QWidget::mouseGrabber()->releaseMouse();
    }

    // Only valid after show(); before that the window has no native handle and this returns null.
    QWindow* Handle() { return window.windowHandle(); }
    // A point given relative to the button, in the window's coordinates.
    QPoint At(int x, int y) const { return btn->mapTo(&window, QPoint(x, y)); }
    // Press, Release and Click take button-relative points and send them to the native window
    // through At; Click is a press and a release at the same point.
    void Press(Qt::MouseButton b, int x, int y, Qt::KeyboardModifiers m = {}) {
        QTest::mousePress(Handle(), b, m, At(x, y));
    }
    void Release(Qt::MouseButton b, int x, int y, Qt::KeyboardModifiers m = {}) {
        QTest::mouseRelease(Handle(), b, m, At(x, y));
    }
    void Click(Qt::MouseButton b, int x, int y, Qt::KeyboardModifiers m = {}) {
        QTest::mouseClick(Handle(), b, m, At(x, y));
    }
    // Moving onto the button is what starts hover in the tests below, and from then on the button
    // holds the mouse grab.
    void Move(int x, int y) { QTest::mouseMove(Handle(), At(x, y)); }
};

// Gives the eight entries that LoadsAndShowsTheControlsImage expects WriteProperties to write back
// as eight entries; the numbers are stored as they were saved.
PropertyBag StoredFetchButton() {
    PropertyBag bag;
    bag.Set(u"caption", U("读取"));
    bag.Set(u"alignment", std::int32_t{2});
    bag.Set(u"forecolor", static_cast<std::int32_t>(0x80000012));
    bag.Set(u"downcolor", std::int32_t{255});
    bag.Set(u"skindisabledtext", static_cast<std::int32_t>(0x80000010));
    bag.Set(u"skinhighlight", static_cast<std::int32_t>(0x80000014));
    bag.Set(u"onhover", std::int32_t{5});
    bag.Set(u"font", std::make_shared<StdFont>(StdFont{u"Tahoma", 9}));
    return bag;
}

// Checks three things: stored properties reach the control, the control's image takes the widget's
// 72 x 25 size, and the grabbed widget pixels, converted to RGB32, equal that image exactly.
TEST(ZoreRuduriButton, LoadsAndShowsTheControlsImage) {
    const PropertyBag bag = StoredFetchButton();
    Window w(bag);
    EXPECT_EQ(w.btn->objectName(), "cmdGetURL");
    EXPECT_EQ(w.btn->Control().Caption(), U("读取"));
    EXPECT_EQ(w.btn->Control().Image().size(), QSize(72, 25));
    // Runs pending events so that the grab reflects any update that loading queued.
    QApplication::processEvents();
    EXPECT_EQ(w.btn->grab().toImage().convertToFormat(QImage::Format_RGB32),
              w.btn->Control().Image());
    PropertyBag saved;
    w.btn->WriteProperties(saved);
    EXPECT_EQ(saved.Entries().size(), 8u);
}

// With no stored data, InitProperties takes the caption from the object name.
TEST(ZoreRuduriButton, ANewInstanceIsNamedAndSizedByItsHost) {
    ZoreRuduriButton btn(QStringLiteral("Command7"));
    btn.InitProperties();
    EXPECT_EQ(btn.Control().Caption(), u"Command7");
    EXPECT_EQ(btn.size(), QSize(72, 25));  // 1075 x 375 twips
    EXPECT_EQ(btn.Control().Image().size(), QSize(72, 25));
}

TEST(ZoreRuduriButton, ClickWithTheLeftButton) {
    Window w;
    QSignalSpy clicks(w.btn, &ZoreRuduriButton::Click);
    QSignalSpy downs(w.btn, &ZoreRuduriButton::MouseDown);
    QSignalSpy ups(w.btn, &ZoreRuduriButton::MouseUp);
    w.Move(30, 12);
    w.Press(Qt::LeftButton, 30, 12);
    // PressedFlag becomes 1 on the press alone, before any release.
    EXPECT_EQ(w.btn->Control().PressedFlag(), 1);
    w.Release(Qt::LeftButton, 30, 12);
    EXPECT_EQ(clicks.count(), 1);
    ASSERT_EQ(downs.count(), 1);
    // MouseDown carries, by index, the button bit, the modifier bits, then x and y relative to the
    // button; 1 is the left button.
    EXPECT_EQ(downs.at(0).at(0).toInt(), 1);
    EXPECT_EQ(downs.at(0).at(2).toFloat(), 30.0f);
    EXPECT_EQ(downs.at(0).at(3).toFloat(), 12.0f);
    EXPECT_EQ(ups.count(), 1);
    EXPECT_EQ(w.btn->Control().PressedFlag(), 0);
}

// Traced: right is 2, and Shift plus Control gives 1 + 2 = 3; middle is 4, and Alt alone is 4.
// Neither click raises Click.
TEST(ZoreRuduriButton, OtherButtonsAndModifiersArriveAsBits) {
    Window w;
    QSignalSpy clicks(w.btn, &ZoreRuduriButton::Click);
    QSignalSpy downs(w.btn, &ZoreRuduriButton::MouseDown);
    w.Click(Qt::RightButton, 20, 5, Qt::ShiftModifier | Qt::ControlModifier);
    w.Click(Qt::MiddleButton, 20, 5, Qt::AltModifier);
    ASSERT_EQ(downs.count(), 2);
    EXPECT_EQ(downs.at(0).at(0).toInt(), 2);
    EXPECT_EQ(downs.at(0).at(1).toInt(), 3);
    EXPECT_EQ(downs.at(1).at(0).toInt(), 4);
    EXPECT_EQ(downs.at(1).at(1).toInt(), 4);
    EXPECT_EQ(clicks.count(), 0);
}

// Entering raises MouseEnter, takes the grab and sets HoverFlag to -1. Seeing the pointer at (150,
// 80), outside the button, raises MouseExit, drops the grab and puts HoverFlag back to 0.
TEST(ZoreRuduriButton, HoverTakesTheMouseGrabUntilThePointerIsSeenOutside) {
    Window w;
    QSignalSpy enters(w.btn, &ZoreRuduriButton::MouseEnter);
    QSignalSpy exits(w.btn, &ZoreRuduriButton::MouseExit);
    w.Move(30, 12);
    EXPECT_EQ(enters.count(), 1);
    EXPECT_EQ(QWidget::mouseGrabber(), w.btn);
    EXPECT_EQ(w.btn->Control().HoverFlag(), -1);
    // Moves elsewhere in the window still reach the button through the grab.
    QTest::mouseMove(w.Handle(), QPoint(150, 80));
    EXPECT_EQ(exits.count(), 1);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_EQ(w.btn->Control().HoverFlag(), 0);
}

// Qt turns the second press of a double-click into a double-click event, and the button does not
// treat that event as a press. So there is one MouseDown and one Click, while both releases raise
// MouseUp.
TEST(ZoreRuduriButton, ADoubleClicksSecondPressIsNoPress) {
    Window w;
    QSignalSpy clicks(w.btn, &ZoreRuduriButton::Click);
    QSignalSpy downs(w.btn, &ZoreRuduriButton::MouseDown);
    QSignalSpy ups(w.btn, &ZoreRuduriButton::MouseUp);
    QTest::mouseDClick(w.Handle(), Qt::LeftButton, Qt::NoModifier, w.At(30, 12));
    EXPECT_EQ(downs.count(), 1);
    EXPECT_EQ(clicks.count(), 1);  // the first click only
    EXPECT_EQ(ups.count(), 2);

    // A double-click notification sent on its own changes nothing.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(30, 12),
                    w.btn->mapToGlobal(QPointF(30, 12)), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    // Sent straight to the button, not through the window, so only the button's double-click
    // handling is exercised.
    QApplication::sendEvent(w.btn, &dbl);
    EXPECT_EQ(w.btn->Control().PressedFlag(), 0);
    EXPECT_EQ(downs.count(), 1);
}

// Disabling through the control must also disable the widget and drop its grab; enabling again
// brings clicks back.
TEST(ZoreRuduriButton, DisabledGetsNoMouseAndReleasesTheGrab) {
    Window w;
    QSignalSpy clicks(w.btn, &ZoreRuduriButton::Click);
    w.Move(30, 12);
    ASSERT_EQ(QWidget::mouseGrabber(), w.btn);
    w.btn->Control().Enabled(false);
    EXPECT_FALSE(w.btn->isEnabled());
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    w.Click(Qt::LeftButton, 30, 12);
    EXPECT_EQ(clicks.count(), 0);
    w.btn->Control().Enabled(true);
    w.Click(Qt::LeftButton, 30, 12);
    EXPECT_EQ(clicks.count(), 1);
}

// The reference is a 72 x 25 rig with the same name and empty properties, then disabled. After a
// Click handler disables the button mid-click, the image must equal that reference exactly, with
// nothing of the press left on it.
TEST(ZoreRuduriButton, ClickHandlerThatDisablesTheButtonLeavesTheDisabledLook) {
    Window w;
    QObject::connect(w.btn, &ZoreRuduriButton::Click, [&] { w.btn->Control().Enabled(false); });
    w.Click(Qt::LeftButton, 30, 12);
    Rig ref(72, 25);
    // The caption comes from the host name, as ANewInstanceIsNamedAndSizedByItsHost shows, so the
    // reference needs the same name to draw the same text.
    ref.host.name = u"cmdGetURL";
    ref.btn.UserControl_ReadProperties(PropertyBag{});
    ref.btn.Enabled(false);
    EXPECT_TRUE(w.btn->Control().Image() == ref.btn.Image());
}

// activateWindow is needed because focus only moves inside the active window. The press gives the
// button focus; moving focus away clears PressedFlag, so the later release raises no Click.
TEST(ZoreRuduriButton, FocusLeavingEndsAPress) {
    Window w;
    w.window.activateWindow();
    QSignalSpy clicks(w.btn, &ZoreRuduriButton::Click);
    w.Press(Qt::LeftButton, 30, 12);
    ASSERT_EQ(w.btn->Control().PressedFlag(), 1);
    EXPECT_TRUE(w.btn->hasFocus());
    w.other->setFocus();
    EXPECT_EQ(w.btn->Control().PressedFlag(), 0);
    w.Release(Qt::LeftButton, 30, 12);
    EXPECT_EQ(clicks.count(), 0);
}

// Space and Return neither raise Click nor change the drawn image.
TEST(ZoreRuduriButton, KeysDoNotPressIt) {
    Window w;
    QSignalSpy clicks(w.btn, &ZoreRuduriButton::Click);
    w.btn->setFocus();
    const QImage before = w.btn->Control().Image();
    QTest::keyClick(w.btn, Qt::Key_Space);
    QTest::keyClick(w.btn, Qt::Key_Return);
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_EQ(w.btn->Control().Image(), before);
}

// The control's image follows the widget's new size.
TEST(ZoreRuduriButton, ResizingRedrawsAtTheNewSize) {
    Window w;
    w.btn->resize(100, 31);
    EXPECT_EQ(w.btn->Control().Image().size(), QSize(100, 31));
}

}  // namespace
}  // namespace quillon::test
