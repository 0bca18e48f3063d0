// The button drawn at device pixel ratios above 1: the image holds device pixels, the
// edges, outline, skin border and picture cover the device pixels of their 1x places,
// and the caption is drawn at the finer resolution in its 1x place.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "control_rig.h"

namespace quillon::test {
namespace {

constexpr QRgb kRed = 0xFFFF0000;

// The smallest rectangle of logical pixels that holds the device pixels of box.
QRect LogicalBox(const QRect& box, double ratio) {
    if (box.isNull()) return {};
    const int left = static_cast<int>(std::floor(box.left() / ratio));
    const int top = static_cast<int>(std::floor(box.top() / ratio));
    const int right = static_cast<int>(std::floor(box.right() / ratio));
    const int bottom = static_cast<int>(std::floor(box.bottom() / ratio));
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

TEST(ZoreRuduriRatio, TheContextKeepsLogicalPixels) {
    struct Case {
        double ratio;
        QSize device;
        QRect pixel11;  // the device pixels of logical pixel (1, 1)
        QRect pixel22;
    } cases[] = {
        {1.0, {5, 3}, {1, 1, 1, 1}, {2, 2, 1, 1}},
        {1.25, {6, 4}, {1, 1, 2, 2}, {3, 3, 1, 1}},
        {1.5, {8, 5}, {2, 2, 1, 1}, {3, 3, 2, 2}},
        {2.0, {10, 6}, {2, 2, 2, 2}, {4, 4, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratio);
        gdi::DeviceContext dc(5, 3, c.ratio);
        EXPECT_EQ(dc.Width(), 5);
        EXPECT_EQ(dc.Height(), 3);
        EXPECT_EQ(dc.Image().size(), c.device);
        EXPECT_DOUBLE_EQ(dc.Image().devicePixelRatio(), c.ratio);
        gdi::SetPixel(dc, 1, 1, gdi::RGB(255, 0, 0));
        gdi::SetPixel(dc, 2, 2, gdi::RGB(0, 0, 255));
        EXPECT_EQ(InkBox(dc.Image(), dc.Image().rect(), [](QRgb p) { return p == kRed; }),
                  c.pixel11);
        EXPECT_EQ(InkBox(dc.Image(), dc.Image().rect(), [](QRgb p) { return p == 0xFF0000FF; }),
                  c.pixel22);
        EXPECT_EQ(gdi::GetPixel(dc, 1, 1), gdi::RGB(255, 0, 0));
        EXPECT_EQ(gdi::GetPixel(dc, 5, 0), gdi::CLR_INVALID);

        // A 1x picture copied in covers the device pixels of its logical place.
        gdi::DeviceContext picture(QImage(2, 1, QImage::Format_RGB32));
        picture.Image().fill(kRed);
        gdi::FillRect(dc, {0, 0, 5, 3}, gdi::Brush{gdi::RGB(255, 255, 255)});
        ASSERT_TRUE(gdi::BitBlt(dc, 3, 1, 2, 1, picture, 0, 0, gdi::SRCCOPY));
        EXPECT_EQ(InkBox(dc.Image(), dc.Image().rect(), [](QRgb p) { return p == kRed; }),
                  DeviceArea(3, 1, c.ratio) | DeviceArea(4, 1, c.ratio));
    }
    EXPECT_DOUBLE_EQ(gdi::DeviceContext(2, 2, 0.5).DevicePixelRatio(), 1.0);
    EXPECT_DOUBLE_EQ(gdi::DeviceContext(2, 2, NAN).DevicePixelRatio(), 1.0);
    EXPECT_DOUBLE_EQ(gdi::DeviceContext(2, 2, 100).DevicePixelRatio(), 8.0);
}

enum class Kind { Plain, FlatInDesigner, Picture, Skin };

void Prepare(Rig& rig, Kind kind) {
    ZoreRuduri& b = rig.btn;
    b.Caption(u"Download");
    switch (kind) {
        case Kind::Plain:
            break;
        case Kind::FlatInDesigner:
            rig.host.userMode = false;
            b.OnUp(0);
            break;
        case Kind::Picture:
            b.Picture(MakePicture(CodedPicture(16, 16, 7)));
            break;
        case Kind::Skin:
            b.SkinPicture(MakePicture(SyntheticStrip()));
            b.Style(ZoreRuduri::bsSkin);
            break;
    }
}

// Each look at each ratio against the same look at 1x: the frame (two pixels all
// round), the face above the caption and the picture on the device pixels of their 1x
// places, the caption's ink in its 1x place, and at 2x finer than a 1x caption scaled
// up.
TEST(ZoreRuduriRatio, EveryLookIsThe1xLookFiner) {
    struct Case {
        Kind kind;
        double ratio;
        bool exact;  // skin pieces scaled smoothly blend their pixels
    } cases[] = {
        {Kind::Plain, 1.25, true},         {Kind::Plain, 1.5, true},
        {Kind::Plain, 2.0, true},          {Kind::FlatInDesigner, 1.5, true},
        {Kind::FlatInDesigner, 2.0, true}, {Kind::Picture, 1.5, true},
        {Kind::Picture, 2.0, true},        {Kind::Skin, 2.0, true},
        {Kind::Skin, 1.5, false},
    };
    for (const Case& c : cases)
        for (Look look : {Look::Normal, Look::Hover, Look::Pressed, Look::Disabled}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + " at " +
                         std::to_string(c.ratio) + " " + LookName(look));
            Rig one, scaled;
            scaled.host.ratio = c.ratio;
            Prepare(one, c.kind);
            Prepare(scaled, c.kind);
            const QImage a = Render(one.btn, look);
            const QImage b = Render(scaled.btn, look);
            ASSERT_EQ(a.size(), QSize(72, 25));
            ASSERT_EQ(b.size(), QSize(static_cast<int>(std::floor(72 * c.ratio + 0.5)),
                                      static_cast<int>(std::floor(25 * c.ratio + 0.5))));
            EXPECT_DOUBLE_EQ(b.devicePixelRatio(), c.ratio);

            QPoint where;
            if (c.exact) {
                for (const QRect& side : {QRect(0, 0, 72, 2), QRect(0, 23, 72, 2),
                                          QRect(0, 0, 2, 25), QRect(70, 0, 2, 25)})
                    EXPECT_TRUE(SameAt(a, b, c.ratio, side, &where))
                        << "frame differs at " << where.x() << "," << where.y();
            } else {
                // The corners' outermost pixels come from one strip pixel each.
                EXPECT_EQ(b.pixel(0, 0), a.pixel(0, 0));
                EXPECT_EQ(b.pixel(b.width() - 1, b.height() - 1), a.pixel(71, 24));
            }

            // The picture's pixels all have blue 7, however they are scaled.
            const auto isPicture = [](QRgb p) { return qBlue(p) == 7; };
            const QRect picture = InkBox(a, a.rect(), isPicture);
            EXPECT_EQ(picture.isNull(), c.kind != Kind::Picture);
            if (!picture.isNull()) {
                EXPECT_EQ(LogicalBox(InkBox(b, b.rect(), isPicture), c.ratio), picture);
                if (c.ratio == 2.0) {
                    EXPECT_TRUE(SameAt(a, b, c.ratio, picture, &where));
                }
            }

            if (c.exact) {
                EXPECT_TRUE(SameAt(a, b, c.ratio, QRect(2, 2, 68, 2), &where));
            }
            if (c.kind == Kind::Skin) continue;  // a face of many colours

            // The caption: the ink that is neither face nor picture inside the frame.
            const QRgb face = a.pixel(5, 3);
            const auto isInk = [&](QRgb p) { return p != face && qBlue(p) != 7; };
            const QRect inner = Inner(a).adjusted(1, 1, -1, -1);
            const QRect ink = InkBox(a, inner, isInk);
            ASSERT_FALSE(ink.isNull());
            const QRect inner2(DeviceArea(inner.left(), inner.top(), c.ratio).topLeft(),
                               DeviceArea(inner.right(), inner.bottom(), c.ratio).bottomRight());
            const QRect scaledInk = LogicalBox(InkBox(b, inner2, isInk), c.ratio);
            EXPECT_LE(std::abs(scaledInk.left() - ink.left()), 2);
            EXPECT_LE(std::abs(scaledInk.right() - ink.right()), 2);
            EXPECT_LE(std::abs(scaledInk.top() - ink.top()), 2);
            EXPECT_LE(std::abs(scaledInk.bottom() - ink.bottom()), 2);
            if (c.ratio == 2.0) {
                EXPECT_TRUE(HasFinerDetail(b, ink));
            }
        }
}

// A host whose ratio changes (the window moved to another screen) gets the look it
// showed drawn again at the new ratio, once.
TEST(ZoreRuduriRatio, ANewRatioRedrawsTheLookShown) {
    Rig rig, reference;
    rig.btn.Caption(u"Download");
    reference.btn.Caption(u"Download");
    reference.host.ratio = 2.0;
    Render(rig.btn, Look::Hover);
    EXPECT_FALSE(rig.btn.RedrawForRatio());
    rig.host.ratio = 2.0;
    const int shows = rig.host.shows;
    EXPECT_TRUE(rig.btn.RedrawForRatio());
    EXPECT_EQ(rig.host.shows, shows + 1);
    EXPECT_TRUE(rig.btn.Image() == Render(reference.btn, Look::Hover));
    EXPECT_FALSE(rig.btn.RedrawForRatio());
}

}  // namespace
}  // namespace quillon::test
