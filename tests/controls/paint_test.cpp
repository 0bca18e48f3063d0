// The looks of the button rendered into its image: borders, skin tiles, caption and
// picture layout, the engraved disabled caption and the mask pass.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "control_rig.h"
#include "platform/codepage.h"

namespace quillon::test {
namespace {

using gdi::RECT;

// Checks how the ZoreRuduri button paints each look (normal, hover, pressed, disabled) by
// rendering it through the rig and comparing the result pixel by pixel. Some tests draw a
// reference image with the same gdi calls; others predict each pixel from a formula or from the
// coded colours of a test picture. The plain style is checked for its edge, the skin style for its
// nine strip pieces, the caption for its rectangle, colour and engraving, and pictures for their
// placement and which holder each look shows. The mask tests look at the holder copies and check
// that the source picture and saved property stay as they were.
constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kShadow = 0xFFA0A0A0;     // button shadow 160,160,160
constexpr QRgb kHighlight = 0xFFFFFFFF;  // button highlight
// Every reference caption draw adds these flags to the case's alignment flag, so the reference
// text is single-line, vertically centred and ellipsised the same way as the button's.
constexpr unsigned kLineFlags = gdi::DT_SINGLELINE | gdi::DT_WORD_ELLIPSIS | gdi::DT_VCENTER;

// Text colours that tell the looks apart: normal black, hover blue, pressed red.
void ColourCaptions(ZoreRuduri& b) {
    // Colours are given as 0x00BBGGRR and come back as ARGB pixels: hover 0x00FF0000 shows as
    // 0xFF0000FF (blue) and down 0x000000FF as 0xFFFF0000 (red), as the caption cases expect.
    b.ForeColor(0x00000000);
    b.HoverColor(0x00FF0000);
    b.DownColor(0x000000FF);
}

// A plain surface of the button's size and font with the background fill.
gdi::DeviceContext Background(ZoreRuduri& b) {
    // The reference must match the button's image size and font, or text measured in it would lay
    // out differently from the button's own caption.
    gdi::DeviceContext dc(b.Image().width(), b.Image().height());
    dc.SetFont(b.hDC().Font());
    RECT all{0, 0, dc.Width(), dc.Height()};
    gdi::FillRect(dc, all, gdi::GetSysColorBrush(gdi::COLOR_BTNFACE));
    return dc;
}

int CaptionWidth(ZoreRuduri& b) {
    RECT r{0, 0, 0, 0};
    const std::string ansi = codepage::ToAnsi(b.Caption());
    // With DT_CALCRECT the call measures instead of drawing, so from a zero origin r.right ends up
    // as the caption's pixel width.
    gdi::DrawTextA(b.hDC(), ansi, static_cast<int>(ansi.size()), &r, gdi::DT_CALCRECT);
    return r.right;
}

// --- Plain style ---------------------------------------------------------------------------

TEST(ZoreRuduriPaint, PlainLooksDrawTheirEdgeAroundTheButtonFace) {
    struct Case {
        Look look;
        std::int32_t style;
        int edge;  // -1: no border
    };
    // The edge number is passed straight to DrawEdge as its edge flags: Normal and Disabled use
    // the OnUp value, Hover OnHover and Pressed OnDown, while style 2 draws no border in any look.
    const Case cases[] = {
        {Look::Normal, 0, 4},   {Look::Hover, 0, 5},   {Look::Pressed, 0, 10},
        {Look::Disabled, 0, 4}, {Look::Normal, 2, -1}, {Look::Pressed, 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(LookName(c.look)) + " style " + std::to_string(c.style));
        Rig rig(60, 23);
        rig.btn.Caption(u"");
        rig.btn.OnUp(4);
        rig.btn.OnDown(10);
        rig.btn.OnHover(5);
        rig.btn.Style(c.style);
        gdi::DeviceContext ref = Background(rig.btn);
        RECT all{0, 0, 60, 23};
        // The reference is the face fill plus at most one DrawEdge over the whole rectangle, so
        // any other ink in the render fails the comparison.
        if (c.edge >= 0) gdi::DrawEdge(ref, &all, static_cast<unsigned>(c.edge), gdi::BF_RECT);
        EXPECT_EQ(Render(rig.btn, c.look), ref.Image());
    }
}

// bsSkin with no SkinPicture must fall back to the plain painting in every look, with the caption
// and both pictures still in place.
TEST(ZoreRuduriPaint, SkinStyleWithoutASkinPictureDrawsLikeThePlainStyle) {
    Rig plain, skin;
    for (Rig* r : {&plain, &skin}) {
        r->btn.Caption(u"Same");
        r->btn.Picture(MakePicture(CodedPicture(10, 10, 200)));
        r->btn.PictureHover(MakePicture(CodedPicture(12, 8, 150)));
    }
    skin.btn.Style(ZoreRuduri::bsSkin);
    for (Look look : {Look::Normal, Look::Hover, Look::Pressed, Look::Disabled}) {
        SCOPED_TRACE(LookName(look));
        EXPECT_EQ(Render(skin.btn, look), Render(plain.btn, look));
    }
}

TEST(ZoreRuduriPaint, DesignersSeeAnOutlineAroundAFlatButton) {
    for (bool designing : {true, false}) {
        SCOPED_TRACE(designing ? "designing" : "running");
        Rig rig(40, 20);
        // userMode false stands for design time; only then does a flat button (OnUp 0) get a
        // one-pixel outline.
        rig.host.userMode = !designing;
        rig.btn.Caption(u"");
        rig.btn.OnUp(0);
        const QImage image = Render(rig.btn, Look::Normal);
        // At run time the outer ring is plain face, so a flat button shows no border at all.
        const QRgb ring = designing ? kShadow : kFace;
        for (int x = 0; x < 40; ++x) {
            EXPECT_EQ(image.pixel(x, 0), ring);
            EXPECT_EQ(image.pixel(x, 19), ring);
        }
        for (int y = 0; y < 20; ++y) {
            EXPECT_EQ(image.pixel(0, y), ring);
            EXPECT_EQ(image.pixel(39, y), ring);
        }
        EXPECT_EQ(image.pixel(1, 1), kFace);
    }
}

// --- Skin style ------------------------------------------------------------------------------

// What the strip puts at (x, y) of an SW x SH button with that face and border band
// (-1: that part is not drawn), by where each piece belongs.
QRgb ExpectedSkinPixel(int x, int y, int SW, int SH, int faceBand, int borderBand) {
    // The border band is 2 pixels thick on each side; a pixel can be in two of these flags at
    // once, and corners are tested first so they win over edges.
    const bool left = x < 2, right = x >= SW - 2, top = y < 2, bottom = y >= SH - 2;
    if (borderBand >= 0 && (left || right || top || bottom)) {
        const int b = borderBand;
        if (top && left) return StripPixel(b, 0, x, y);
        if (top && right) return StripPixel(b, 2, x - (SW - 2), y);
        if (bottom && left) return StripPixel(b, 6, x, y - (SH - 2));
        if (bottom && right) return StripPixel(b, 8, x - (SW - 2), y - (SH - 2));
        // Edge pieces repeat every 19 pixels from the end of the corner: on a 57-wide button, x =
        // 50 in the top row reads piece 1 at column (50 - 2) % 19 = 10.
        if (top) return StripPixel(b, 1, (x - 2) % 19, y);
        if (bottom) return StripPixel(b, 7, (x - 2) % 19, y - (SH - 2));
        if (left) return StripPixel(b, 3, x, (y - 2) % 19);
        return StripPixel(b, 5, x - (SW - 2), (y - 2) % 19);
    }
    // Face tiles start every 19 pixels from (2, 2) while the start is at most SW - 2
    // (SH - 2) and may run past the edges.
    if (faceBand >= 0 && x >= 2 && y >= 2 && 2 + 19 * ((x - 2) / 19) <= SW - 2 &&
        2 + 19 * ((y - 2) / 19) <= SH - 2)
        return StripPixel(faceBand, 4, (x - 2) % 19, (y - 2) % 19);
    // Only reached when a band is -1, since for an inner pixel the tile start 2 + 19 * ((x - 2) /
    // 19) never exceeds x and so passes the limit.
    return kFace;
}

TEST(ZoreRuduriPaint, SkinLooksPutEveryTileAndCornerInItsPlace) {
    struct Edges {
        std::int32_t up, down, hover;
    };
    struct Case {
        Edges edges;
        Look look;
        int faceBand, borderBand;
    };
    const Case cases[] = {
        {{4, 10, 5}, Look::Normal, 4, 1},
        {{4, 10, 5}, Look::Hover, 3, 3},
        {{4, 10, 5}, Look::Pressed, 4, 4},
        {{4, 10, 5}, Look::Disabled, 4, 1},
        {{0, 2, 0}, Look::Normal, 2, 0},
        {{0, 2, 0}, Look::Hover, 0, 0},
        {{0, 2, 0}, Look::Pressed, 2, 2},
        {{5, 10, 4}, Look::Normal, 4, 3},
        {{5, 10, 4}, Look::Hover, 1, 1},
        // Edge values outside the band table draw nothing in their step.
        {{4, 7, 5}, Look::Normal, -1, 1},
        {{4, 7, 5}, Look::Pressed, -1, -1},
        {{3, 10, 9}, Look::Normal, 4, -1},
        {{3, 10, 9}, Look::Hover, -1, -1},
        {{4, 5, 10}, Look::Pressed, -1, -1},
    };
    // Sizes cover widths and heights that are and are not whole tiles past the border, and one
    // button narrower than a single face tile.
    const QSize sizes[] = {{57, 38}, {76, 25}, {72, 25}, {100, 61}, {40, 23}, {23, 80}};
    const PictureRef strip = MakePicture(SyntheticStrip());
    // One rig per size is reused across the cases, so every case sets all three edge values again
    // before rendering.
    for (const QSize size : sizes) {
        Rig rig(size.width(), size.height());
        rig.btn.Caption(u"");
        rig.btn.Style(ZoreRuduri::bsSkin);
        rig.btn.SkinPicture(strip);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()) + " " +
                         LookName(c.look) + " up " + std::to_string(c.edges.up) + " down " +
                         std::to_string(c.edges.down) + " hover " + std::to_string(c.edges.hover));
            rig.btn.OnUp(c.edges.up);
            rig.btn.OnDown(c.edges.down);
            rig.btn.OnHover(c.edges.hover);
            const QImage image = Render(rig.btn, c.look);
            int wrong = 0;
            for (int y = 0; y < size.height(); ++y)
                for (int x = 0; x < size.width(); ++x) {
                    const QRgb want = ExpectedSkinPixel(x, y, size.width(), size.height(),
                                                        c.faceBand, c.borderBand);
                    // wrong counts every mismatch but only the first three are reported, to keep a
                    // broken layout from flooding the output.
                    if (image.pixel(x, y) != want && ++wrong <= 3)
                        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex
                                      << image.pixel(x, y) << ", expected " << want;
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST(ZoreRuduriPaint, ASkinStripSmallerThanItsPiecesLeavesThoseUndrawn) {
    Rig rig(40, 23);
    rig.btn.Caption(u"");
    rig.btn.Style(ZoreRuduri::bsSkin);
    // Cropping to 30 x 46 keeps only the two top bands and leaves out the right-hand pieces, so
    // the face band and the right corners and edge fall outside the strip.
    rig.btn.SkinPicture(MakePicture(SyntheticStrip().copy(0, 0, 30, 46)));  // bands 0 and 1 only
    const QImage image = Render(rig.btn, Look::Normal);  // face band 4, border band 1
    // Face band 4 lies below the cropped strip, so the inner area keeps the background fill.
    EXPECT_EQ(image.pixel(20, 10), kFace);
    EXPECT_EQ(image.pixel(0, 0), StripPixel(1, 0, 0, 0));
    EXPECT_EQ(image.pixel(10, 0), StripPixel(1, 1, 8, 0));
    // The top-right corner piece is missing, so the tiled top edge shows through: (39 - 2) % 19 =
    // 18.
    EXPECT_EQ(image.pixel(39, 0), StripPixel(1, 1, 18, 0));
    EXPECT_EQ(image.pixel(39, 10), kFace);  // the right pieces lie outside the strip
}

// --- Caption --------------------------------------------------------------------------------

struct TextDraw {
    RECT rect;
    QRgb colour;
};

TEST(ZoreRuduriPaint, CaptionGoesIntoItsRectangleForEachLookAndAlignment) {
    constexpr int SW = 96, picW = 16;
    struct Case {
        std::int32_t alignment;
        Look look;
        bool picture;
        unsigned format;
        std::vector<TextDraw> draws;
    };
    // Both parities of the height: vertical centring rounds.
    for (const int SH : {30, 31}) {
        // Each expected draw is a text rectangle plus colour. Pressed moves the top down by 1 and
        // the right edge out by 1, a picture moves the left edge to picW + 7 (picW + 8 when
        // pressed), and Disabled draws a highlight and then a shadow.
        const Case cases[] = {
            {0, Look::Normal, false, gdi::DT_LEFT, {{{4, 1, SW - 4, SH - 1}, kBlack}}},
            {1, Look::Normal, false, gdi::DT_RIGHT, {{{4, 1, SW - 4, SH - 1}, kBlack}}},
            {2, Look::Normal, false, gdi::DT_CENTER, {{{4, 1, SW - 4, SH - 1}, kBlack}}},
            {7, Look::Normal, false, gdi::DT_LEFT, {{{4, 1, SW - 4, SH - 1}, kBlack}}},
            {2, Look::Hover, false, gdi::DT_CENTER, {{{4, 1, SW - 4, SH - 1}, 0xFF0000FF}}},
            {0, Look::Pressed, false, gdi::DT_LEFT, {{{4, 2, SW - 3, SH}, 0xFFFF0000}}},
            {1, Look::Pressed, false, gdi::DT_RIGHT, {{{4, 2, SW - 3, SH}, 0xFFFF0000}}},
            {0, Look::Normal, true, gdi::DT_LEFT, {{{picW + 7, 1, SW - 4, SH - 1}, kBlack}}},
            {2, Look::Hover, true, gdi::DT_CENTER, {{{picW + 7, 1, SW - 4, SH - 1}, 0xFF0000FF}}},
            {1, Look::Pressed, true, gdi::DT_RIGHT, {{{picW + 8, 2, SW - 3, SH}, 0xFFFF0000}}},
            {0,
             Look::Disabled,
             false,
             gdi::DT_LEFT,
             {{{5, 4, SW - 3, SH - 2}, kHighlight}, {{4, 2, SW - 4, SH - 2}, kShadow}}},
            {2,
             Look::Disabled,
             true,
             gdi::DT_CENTER,
             {{{picW + 8, 4, SW - 3, SH - 2}, kHighlight},
              {{picW + 7, 2, SW - 4, SH - 2}, kShadow}}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(LookName(c.look)) + " alignment " +
                         std::to_string(c.alignment) + (c.picture ? " with picture" : "") +
                         " height " + std::to_string(SH));
            Rig rig(SW, SH);
            ColourCaptions(rig.btn);
            rig.btn.Caption(u"Fetch");
            rig.btn.Alignment(c.alignment);
            if (c.picture) rig.btn.Picture(MakePicture(CodedPicture(picW, 12, 200)));
            const QImage image = Render(rig.btn, c.look);

            gdi::DeviceContext ref = Background(rig.btn);
            const std::string ansi = codepage::ToAnsi(u"Fetch");
            // The draws run in order, so a later draw (the disabled shadow) covers the earlier one
            // where they overlap, just as on the button.
            for (TextDraw d : c.draws) {
                ref.SetTextColor(gdi::FromQRgb(d.colour));
                gdi::DrawTextA(ref, ansi, static_cast<int>(ansi.size()), &d.rect,
                               c.format | kLineFlags);
            }
            for (const TextDraw& d : c.draws) {
                const auto ink = [&](QRgb p) { return p == d.colour; };
                // Each colour's ink bounding box inside the border is compared, not raw pixels, so
                // only text placement and colour are under test.
                const QRect want = InkBox(ref.Image(), Inner(image), ink);
                ASSERT_FALSE(want.isEmpty());
                EXPECT_EQ(InkBox(image, Inner(image), ink), want) << std::hex << d.colour;
            }
        }
    }
}

TEST(ZoreRuduriPaint, PressedCaptionMovesDownAndRightOnlyWhenItCannotStayPut) {
    struct Case {
        std::int32_t alignment;
        bool picture;
        int dx, dy;
    };
    // Left-aligned text without a picture keeps its left edge at 4 and only drops one pixel, while
    // right-aligned text or text beside a picture also moves one pixel right.
    const Case cases[] = {{0, false, 0, 1}, {1, false, 1, 1}, {0, true, 1, 1}, {1, true, 1, 1}};
    for (const int SH : {27, 28})
        for (const Case& c : cases) {
            SCOPED_TRACE("alignment " + std::to_string(c.alignment) +
                         (c.picture ? " picture" : "") + " height " + std::to_string(SH));
            Rig rig(90, SH);
            rig.btn.Caption(u"Offset");
            rig.btn.Alignment(c.alignment);
            // Pressed uses the same ink colour as normal, so a single black predicate finds the
            // caption in both renders.
            rig.btn.DownColor(rig.btn.ForeColor());
            if (c.picture) rig.btn.Picture(MakePicture(CodedPicture(12, 12, 200)));
            const auto ink = [](QRgb p) { return p == kBlack; };
            const QImage normal = Render(rig.btn, Look::Normal);
            const QImage pressed = Render(rig.btn, Look::Pressed);
            EXPECT_EQ(InkBox(pressed, Inner(pressed), ink),
                      InkBox(normal, Inner(normal), ink).translated(c.dx, c.dy));
        }
}

TEST(ZoreRuduriPaint, DisabledCaptionIsEngraved) {
    struct Case {
        std::int32_t style;
        QRgb shadow, highlight;
    };
    // The skin colours count only when a skin is shown.
    const Case cases[] = {{0, kShadow, kHighlight}, {1, 0xFF0000FF, 0xFFFF0000}};
    // Style 1 uses the skin colours (blue shadow, red highlight) only because a skin picture is
    // set; style 0 keeps the system shadow and highlight.
    for (const Case& c : cases) {
        SCOPED_TRACE("style " + std::to_string(c.style));
        Rig rig(90, 30);
        rig.btn.Caption(u"HIH mm");
        rig.btn.SkinDisabledText(0x00FF0000);  // blue
        rig.btn.SkinHighlight(0x000000FF);     // red
        rig.btn.Style(c.style);
        if (c.style == 1) {
            // A single green fill keeps the strip's pixels apart from every colour the test looks
            // for.
            QImage plainStrip(82, 115, QImage::Format_RGB32);
            plainStrip.fill(qRgb(10, 200, 10));
            rig.btn.SkinPicture(MakePicture(plainStrip));
        }
        const QImage image = Render(rig.btn, Look::Disabled);
        const QRect area = Inner(image);
        const QRect shadow = InkBox(image, area, [&](QRgb p) { return p == c.shadow; });
        const QRect light = InkBox(image, area, [&](QRgb p) { return p == c.highlight; });
        ASSERT_FALSE(shadow.isEmpty());
        ASSERT_FALSE(light.isEmpty());
        // The highlight copy is offset one pixel right and down, so its box ends one pixel past
        // the shadow's on both axes.
        EXPECT_EQ(light.right(), shadow.right() + 1);
        EXPECT_EQ(light.bottom(), shadow.bottom() + 1);
        // Every shadow pixel has its highlight copy one pixel right and down, unless
        // another shadow pixel covers it.
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (image.pixel(x, y) == c.shadow) {
                    // Area pixels are inside the border, so (x + 1, y + 1) stays within the image.
                    const QRgb below = image.pixel(x + 1, y + 1);
                    EXPECT_TRUE(below == c.shadow || below == c.highlight) << x << "," << y;
                }
        // A disabled caption must never show the normal black fore colour.
        EXPECT_EQ(InkBox(image, area, [](QRgb p) { return p == kBlack; }), QRect());
    }
}

// --- Pictures ------------------------------------------------------------------------------

// Where the picture tagged `tag` has its top-left corner, from the first of its pixels
// inside the border; nullopt when none shows.
std::optional<QPoint> PictureOrigin(const QImage& image, int tag) {
    const QRect area = Inner(image);
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Coded pictures store a pixel's own x in red, its y in green and the tag in blue, so
            // subtracting them from the found position gives the corner, even when the picture is
            // clipped. Pixels with red 240 are skipped.
            if (qBlue(p) == tag && qRed(p) != 240) return QPoint(x - qRed(p), y - qGreen(p));
        }
    return std::nullopt;
}

TEST(ZoreRuduriPaint, PicturePlacementFollowsAlignmentAndCentresVertically) {
    struct Case {
        int SW, SH;
        std::int32_t alignment;
        std::u16string caption;
        int picW, picH;
        Look look;
        int x, y;  // INT_MIN for x: computed from the caption's width
    };
    // Alignment 0 puts the picture at x = 4, 1 and 2 measure from the right edge and the centre,
    // and 9 puts it at 0. Pressed shifts it by (1, 1); hover and disabled do not move it.
    const Case cases[] = {
        {72, 25, 0, u"", 16, 16, Look::Normal, 4, 5},
        {72, 25, 1, u"", 16, 16, Look::Normal, 50, 5},  // 72 - 0 - 16 - 6
        {72, 25, 2, u"", 16, 16, Look::Normal, 26, 5},  // 36 - 16 + 6
        {72, 25, 9, u"", 16, 16, Look::Normal, 0, 5},
        {73, 25, 2, u"", 16, 16, Look::Normal, 26, 5},  // 26.5 goes to the even 26
        {75, 25, 2, u"", 16, 16, Look::Normal, 28, 5},  // 27.5 goes to the even 28
        {72, 24, 0, u"", 16, 16, Look::Normal, 4, 4},   // 4.5 goes to 4
        {72, 26, 0, u"", 16, 16, Look::Normal, 4, 6},   // 5.5 goes to 6
        {72, 25, 0, u"", 16, 16, Look::Pressed, 5, 6},
        {72, 25, 2, u"", 16, 16, Look::Pressed, 27, 6},
        {72, 25, 2, u"", 16, 16, Look::Hover, 26, 5},
        {72, 25, 2, u"", 16, 16, Look::Disabled, 26, 5},
        // Wider than the button: at the left border, centred vertically and clipped.
        {72, 25, 2, u"", 100, 40, Look::Normal, 4, -7},
        {72, 25, 1, u"", 100, 40, Look::Normal, 4, -7},
        {72, 25, 0, u"", 100, 40, Look::Pressed, 5, -6},
        // tw + picW + 10 >= SW puts the picture at 4.
        {72, 25, 1, u"A rather long caption", 16, 16, Look::Normal, 4, 5},
        {72, 25, 2, u"A rather long caption", 16, 16, Look::Normal, 4, 5},
        {120, 25, 2, u"OK", 16, 16, Look::Normal, INT_MIN, 5},
        {120, 25, 1, u"OK", 16, 16, Look::Normal, INT_MIN, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.SW) + "x" + std::to_string(c.SH) + " alignment " +
                     std::to_string(c.alignment) + " " + LookName(c.look) + " picture " +
                     std::to_string(c.picW) + "x" + std::to_string(c.picH));
        Rig rig(c.SW, c.SH);
        rig.btn.Caption(c.caption);
        rig.btn.Alignment(c.alignment);
        rig.btn.Picture(MakePicture(CodedPicture(c.picW, c.picH, 200)));
        int x = c.x;
        if (x == INT_MIN) {
            const int tw = CaptionWidth(rig.btn);
            // Only when the caption and picture together with 10 pixels fit does the alignment
            // formula apply; otherwise the picture sits at 4.
            ASSERT_LT(tw + c.picW + 10, c.SW);
            const double v =
                c.alignment == 2 ? (c.SW - tw) / 2.0 - c.picW + 6 : c.SW - tw - c.picW - 6.0;
            // nearbyint in the default rounding mode rounds halves to even, which is how the
            // table's 26.5 and 27.5 cases resolve.
            x = static_cast<int>(std::nearbyint(v));
        }
        const auto origin = PictureOrigin(Render(rig.btn, c.look), 200);
        ASSERT_TRUE(origin);
        EXPECT_EQ(*origin, QPoint(x, c.y));
    }
}

TEST(ZoreRuduriPaint, APictureWiderThanTheButtonHidesTheCaption) {
    Rig rig(72, 25);
    rig.btn.Caption(u"Hidden");
    rig.btn.Picture(MakePicture(CodedPicture(100, 40, 200)));
    const QImage image = Render(rig.btn, Look::Normal);
    EXPECT_EQ(InkBox(image, Inner(image), [](QRgb p) { return p == kBlack; }), QRect());
    // Left of the picture only the button face shows.
    EXPECT_EQ(image.pixel(2, 12), kFace);
    EXPECT_EQ(image.pixel(3, 12), kFace);
    // The picture starts at (4, -7), so the pixel at (4, 12) is the picture's own (0, 12 + 7) =
    // (0, 19), tag 200.
    EXPECT_EQ(image.pixel(4, 12), qRgb(0, 19, 200));
}

TEST(ZoreRuduriPaint, EachLookShowsTheFirstPictureOfItsList) {
    enum : unsigned { Pic = 1, Hov = 2, Dn = 4, Dis = 8 };
    struct Case {
        unsigned holders;
        int normal, hover, pressed, disabled;  // tag shown, 0 for none
    };
    // The fallbacks read off these cases are: normal shows Picture only; hover shows PictureHover
    // then Picture; pressed shows PictureDown, then PictureHover, then Picture; disabled shows
    // PictureDisabled then Picture.
    const Case cases[] = {
        {Pic | Hov | Dn | Dis, 200, 150, 100, 50},
        {Pic, 200, 200, 200, 200},
        {Hov, 0, 150, 150, 0},
        {Pic | Hov, 200, 150, 150, 200},
        {Dn, 0, 0, 100, 0},
        {Dis, 0, 0, 0, 50},
        {Pic | Dn, 200, 200, 100, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("holders " + std::to_string(c.holders));
        Rig rig;
        rig.btn.Caption(u"");
        if (c.holders & Pic) rig.btn.Picture(MakePicture(CodedPicture(16, 16, 200)));
        if (c.holders & Hov) rig.btn.PictureHover(MakePicture(CodedPicture(16, 16, 150)));
        if (c.holders & Dn) rig.btn.PictureDown(MakePicture(CodedPicture(16, 16, 100)));
        if (c.holders & Dis) rig.btn.PictureDisabled(MakePicture(CodedPicture(16, 16, 50)));
        const std::pair<Look, int> expected[] = {{Look::Normal, c.normal},
                                                 {Look::Hover, c.hover},
                                                 {Look::Pressed, c.pressed},
                                                 {Look::Disabled, c.disabled}};
        for (const auto& [look, tag] : expected) {
            SCOPED_TRACE(LookName(look));
            const QImage image = Render(rig.btn, look);
            // Every tag other than the expected one must be absent, so a look that also painted a
            // fallback picture would fail.
            for (int t : {200, 150, 100, 50})
                EXPECT_EQ(PictureOrigin(image, t).has_value(), t == tag) << "tag " << t;
        }
    }
}

// --- Mask pass -------------------------------------------------------------------------------

// A picture with the button-face colour at (1, 1) and (2, 3), coded pixels elsewhere.
PictureRef MaskedPicture(int tag) {
    QImage image = CodedPicture(6, 6, tag);
    // These two pixels take the face colour so a mask pass has something to replace while the
    // coded pixels around them stay as they are.
    image.setPixel(1, 1, kFace);
    image.setPixel(2, 3, kFace);
    return MakePicture(image);
}

QRgb HolderPixel(const ZoreRuduri& b, ZoreRuduri::Holder h, int x, int y) {
    return b.HolderOf(h).Image().Image().pixel(x, y);
}

TEST(ZoreRuduriMask, SystemColourMaskIsReplacedByItsPresentRgb) {
    using H = ZoreRuduri::Holder;
    Rig rig;
    rig.btn.Caption(u"");
    rig.btn.PictureBackColor(0x000000FF);  // red
    const PictureRef pic = MaskedPicture(200);
    rig.btn.Picture(pic);
    // With UseMaskColor off, the holder copy keeps the face-coloured pixel.
    EXPECT_EQ(HolderPixel(rig.btn, H::pBtnPic, 1, 1), kFace);  // UseMaskColor is off

    rig.btn.UseMaskColor(true);  // MaskColor is the default 0x8000000F
    // The default mask resolves to the current button-face colour, so both face pixels become the
    // back colour red, while coded pixel (3, 3) keeps its own value.
    EXPECT_EQ(HolderPixel(rig.btn, H::pBtnPic, 1, 1), qRgb(255, 0, 0));
    EXPECT_EQ(HolderPixel(rig.btn, H::pBtnPic, 2, 3), qRgb(255, 0, 0));
    EXPECT_EQ(HolderPixel(rig.btn, H::pBtnPic, 3, 3), qRgb(3, 3, 200));
    // The shown look has the replaced pixels; the picture object keeps its own.
    const QImage image = rig.btn.Image();
    const QPoint at = *PictureOrigin(image, 200);
    EXPECT_EQ(image.pixel(at + QPoint(1, 1)), qRgb(255, 0, 0));
    // Masking writes only into the holder; the Picture object keeps its face pixel.
    EXPECT_EQ(rig.btn.Picture()->Image().pixel(1, 1), kFace);
    PropertyBag bag;
    rig.btn.UserControl_WriteProperties(bag);
    // The saved Picture property is the same object that was assigned, not the masked copy.
    EXPECT_EQ(std::get<PictureRef>(bag.ReadProperty(u"Picture", PictureRef{})), pic);

    rig.btn.UseMaskColor(false);
    // Turning masking off restores the holder to an RGB32 copy of the source picture.
    EXPECT_EQ(rig.btn.HolderOf(H::pBtnPic).Image().Image(),
              pic->Image().convertToFormat(QImage::Format_RGB32));
}

TEST(ZoreRuduriMask, BackColourReMasksOnlyTheNormalPicture) {
    using H = ZoreRuduri::Holder;
    Rig rig;
    rig.btn.PictureBackColor(0x000000FF);
    rig.btn.UseMaskColor(true);  // also runs on the empty holders
    rig.btn.Picture(MaskedPicture(200));
    rig.btn.PictureHover(MaskedPicture(150));  // loading masks at once
    rig.btn.PictureDown(MaskedPicture(100));
    rig.btn.PictureDisabled(MaskedPicture(50));
    for (H h : {H::pBtnPic, H::pBtnPicHov, H::pBtnPicDn, H::pBtnPicDis})
        EXPECT_EQ(HolderPixel(rig.btn, h, 1, 1), qRgb(255, 0, 0));

    rig.btn.PictureBackColor(0x0000FF00);  // green
    // Changing PictureBackColor re-masks only the normal picture's holder; the other three keep
    // red until another pass.
    EXPECT_EQ(HolderPixel(rig.btn, H::pBtnPic, 1, 1), qRgb(0, 255, 0));
    for (H h : {H::pBtnPicHov, H::pBtnPicDn, H::pBtnPicDis})
        EXPECT_EQ(HolderPixel(rig.btn, h, 1, 1), qRgb(255, 0, 0));

    // Assigning MaskColor re-masks all four holders even when the value is unchanged, so they all
    // pick up the green back colour.
    rig.btn.MaskColor(0x8000000F);  // the same mask, but every holder is passed again
    for (H h : {H::pBtnPic, H::pBtnPicHov, H::pBtnPicDn, H::pBtnPicDis})
        EXPECT_EQ(HolderPixel(rig.btn, h, 1, 1), qRgb(0, 255, 0));

    // In 0x00BBGGRR form this is blue 200, green 2, red 3, so pixel (3, 2) matches the mask and
    // the face pixel (1, 1) no longer does.
    rig.btn.MaskColor(0x00C80000 | (2 << 8) | 3);  // the RGB value of coded pixel (3, 2)
    EXPECT_EQ(HolderPixel(rig.btn, H::pBtnPic, 1, 1), kFace);
    EXPECT_EQ(HolderPixel(rig.btn, H::pBtnPic, 3, 2), qRgb(0, 255, 0));
}

TEST(ZoreRuduriMask, LoadingMasksWithTheValuesAlreadyRead) {
    using H = ZoreRuduri::Holder;
    PropertyBag bag;
    bag.Set(u"Picture", MaskedPicture(200));
    bag.Set(u"PictureDown", MaskedPicture(100));
    // The bag holds the pictures, MaskColor, UseMaskColor and PictureBackColor together; after
    // ReadProperties the holders must show masking with these loaded values.
    bag.Set(u"MaskColor", static_cast<std::int32_t>(0x8000000F));
    bag.Set(u"UseMaskColor", true);
    bag.Set(u"PictureBackColor", std::int32_t{0x00FF0000});
    Rig rig;
    rig.btn.UserControl_ReadProperties(bag);
    // 0x00FF0000 is blue, so the face pixels of both Picture and PictureDown come out as qRgb(0,
    // 0, 255).
    EXPECT_EQ(HolderPixel(rig.btn, H::pBtnPic, 1, 1), qRgb(0, 0, 255));
    EXPECT_EQ(HolderPixel(rig.btn, H::pBtnPicDn, 2, 3), qRgb(0, 0, 255));
}

}  // namespace
}  // namespace quillon::test
