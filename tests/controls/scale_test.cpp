// The button widget on a screen at twice the pixels (QT_SCALE_FACTOR=2, offscreen):
// what it shows holds twice the pixels each way, its frame where the 1x frame is, and
// a caption drawn finer than the 1x caption scaled up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPixmap>
#include <QTest>

#include "control_rig.h"
#include "controls/ZoreRuduriButton.h"

namespace quillon::test {
namespace {

TEST(ZoreRuduriButtonScaled, ShowsThe1xLookAtTwiceThePixels) {
    ZoreRuduriButton button(QStringLiteral("Command1"));
    button.InitProperties();
    button.Control().Caption(u"Download");
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    ASSERT_DOUBLE_EQ(button.devicePixelRatioF(), 2.0) << "run with QT_SCALE_FACTOR=2";
    ASSERT_EQ(button.size(), QSize(72, 25));

    Rig rig;  // the same button at 1x
    rig.btn.Caption(u"Download");
    const QImage oneX = Render(rig.btn, Look::Normal);

    QImage shown = button.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), QSize(144, 50));
    shown.setDevicePixelRatio(1.0);

    QPoint where;
    for (const QRect& side :
         {QRect(0, 0, 72, 2), QRect(0, 23, 72, 2), QRect(0, 0, 2, 25), QRect(70, 0, 2, 25)})
        EXPECT_TRUE(SameAt(oneX, shown, 2.0, side, &where))
            << "frame differs at " << where.x() << "," << where.y();

    const QRect ink = InkBox(oneX, Inner(oneX), [](QRgb p) { return p != kFace; });
    ASSERT_FALSE(ink.isNull());
    EXPECT_FALSE(shown == oneX.scaled(144, 50, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    EXPECT_TRUE(HasFinerDetail(shown, ink));
    // The caption's ink lies where the 1x ink lies.
    const QRect shownInk = InkBox(shown, QRect(4, 4, 136, 42), [](QRgb p) { return p != kFace; });
    EXPECT_LE(std::abs(shownInk.left() / 2 - ink.left()), 2);
    EXPECT_LE(std::abs(shownInk.right() / 2 - ink.right()), 2);
    EXPECT_LE(std::abs(shownInk.top() / 2 - ink.top()), 2);
    EXPECT_LE(std::abs(shownInk.bottom() / 2 - ink.bottom()), 2);
}

}  // namespace
}  // namespace quillon::test

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR")) qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
