#include "platform/gdi.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGuiApplication>
#include <string>
#include <vector>

#include "platform/codepage.h"

namespace quillon::gdi {
namespace {

// A fresh or resized DeviceContext is white, as ImageSizeAndFormat and the fill tests rely on.
constexpr COLORREF kWhite = RGB(255, 255, 255);
// Equals GetSysColor(COLOR_BTNFACE), so edge tests can tell drawn rings from the untouched face.
constexpr COLORREF kFace = RGB(240, 240, 240);
constexpr COLORREF kRed = RGB(255, 0, 0);

// The bounding box of the pixels that differ from the background colour.
QRect InkBox(const DeviceContext& dc, COLORREF background) {
    // Uniting with 1x1 rects grows the box from an empty QRect, so a picture with no differing
    // pixel gives QRect(), which the tests compare against.
    QRect box;
    for (int y = 0; y < dc.Height(); ++y)
        for (int x = 0; x < dc.Width(); ++x)
            if (GetPixel(dc, x, y) != background) box |= QRect(x, y, 1, 1);
    return box;
}

// Every pixel of a and b that differs.
std::vector<QPoint> Differences(const DeviceContext& a, const DeviceContext& b) {
    // Walks a's size only; where b is smaller, GetPixel on b gives CLR_INVALID and those pixels
    // count as different.
    std::vector<QPoint> points;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if (GetPixel(a, x, y) != GetPixel(b, x, y)) points.emplace_back(x, y);
    return points;
}

DeviceContext Filled(int w, int h, COLORREF color) {
    DeviceContext dc(w, h);
    FillRect(dc, RECT{0, 0, w, h}, Brush{color});
    return dc;
}

QFontMetrics Metrics(const DeviceContext& dc) { return QFontMetrics(DrawingFont(dc.Font())); }

int MeasuredWidth(DeviceContext& dc, std::string_view text, int count = -1) {
    // A zero-width rect at (3,4): DT_CALCRECT must widen it to the right without moving left, so
    // right minus left is the measured width.
    RECT rc{3, 4, 3, 4};
    DrawTextA(dc, text, count, &rc, DT_CALCRECT);
    EXPECT_EQ(rc.left, 3);
    return rc.right - rc.left;
}

// Draws black text into a fresh white context of the given size.
DeviceContext Drawn(int w, int h, std::string_view text, RECT rc, unsigned format) {
    DeviceContext dc = Filled(w, h, kWhite);
    // 0 is black as a COLORREF.
    dc.SetTextColor(0);
    DrawTextA(dc, text, -1, &rc, format);
    return dc;
}

TEST(GdiColors, OleTranslateColorTable) {
    struct Case {
        OLE_COLOR in;
        HRESULT hr;
        COLORREF out;
    };
    // A top byte of 0x80 selects a system colour by its low index, and plain RGB values pass
    // through. The table also accepts 0x02 as a top byte, while other top bytes, indexes 0x1F and
    // above, and extra bits beside the index give E_INVALIDARG.
    const Case cases[] = {
        {0x00123456, S_OK, 0x123456},           {0x00000000, S_OK, 0},
        {0x8000000F, S_OK, RGB(240, 240, 240)},  // button face
        {0x80000010, S_OK, RGB(160, 160, 160)},  // button shadow
        {0x80000012, S_OK, RGB(0, 0, 0)},        // button text
        {0x80000014, S_OK, RGB(255, 255, 255)},  // button highlight
        {0x80000015, S_OK, RGB(105, 105, 105)},  // 3-D dark shadow
        {0x80000016, S_OK, RGB(227, 227, 227)},  // 3-D light
        {0x80000005, S_OK, RGB(255, 255, 255)},  // window
        {0x8000001E, S_OK, RGB(240, 240, 240)},  // menu bar, the last index
        {0x8000001F, E_INVALIDARG, 0},          {0x80FF000F, E_INVALIDARG, 0},
        {0x02123456, S_OK, 0x123456},           {0x01000003, E_INVALIDARG, 0},
        {0x40000000, E_INVALIDARG, 0},          {0x81000000, E_INVALIDARG, 0},
        {0xFFFFFFFF, E_INVALIDARG, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.in);
        // A sentinel: on failure the output must stay untouched, which the next check proves.
        COLORREF out = 0xDEADBEEF;
        EXPECT_EQ(OleTranslateColor(c.in, nullptr, &out), c.hr);
        EXPECT_EQ(out, c.hr == S_OK ? c.out : 0xDEADBEEF);
        // A null output pointer is allowed and gives the same HRESULT.
        EXPECT_EQ(OleTranslateColor(c.in, nullptr, nullptr), c.hr);
    }
}

TEST(GdiColors, SystemColorTableBounds) {
    // The system colour table runs from 0 to 30; indexes outside it give CLR_INVALID.
    EXPECT_EQ(GetSysColor(-1), CLR_INVALID);
    EXPECT_EQ(GetSysColor(31), CLR_INVALID);
    EXPECT_EQ(GetSysColorBrush(COLOR_BTNFACE).color, RGB(240, 240, 240));
    EXPECT_EQ(GetSysColor(COLOR_GRAYTEXT), RGB(109, 109, 109));
    EXPECT_EQ(ToQRgb(RGB(1, 2, 3)), qRgb(1, 2, 3));
    // Converting back drops the QRgb's alpha.
    EXPECT_EQ(FromQRgb(qRgba(1, 2, 3, 0)), RGB(1, 2, 3));
}

TEST(GdiContext, ImageSizeAndFormat) {
    DeviceContext dc(5, 3);
    EXPECT_EQ(dc.Width(), 5);
    EXPECT_EQ(dc.Height(), 3);
    EXPECT_EQ(InkBox(dc, kWhite), QRect());
    // The red pixel does not survive Resize: the resized image starts blank.
    SetPixel(dc, 1, 1, kRed);
    dc.Resize(4, 6);
    EXPECT_EQ(dc.Width(), 4);
    EXPECT_EQ(dc.Height(), 6);
    EXPECT_EQ(InkBox(dc, kWhite), QRect());
    dc.Resize(0, 6);
    EXPECT_EQ(dc.Width(), 0);
    // With zero width every coordinate is out of range.
    EXPECT_EQ(GetPixel(dc, 0, 0), CLR_INVALID);

    QImage translucent(2, 2, QImage::Format_ARGB32);
    translucent.fill(qRgba(10, 20, 30, 255));
    const DeviceContext copy(translucent);
    // Building from a QImage drops the alpha channel but keeps the colour.
    EXPECT_FALSE(copy.Image().hasAlphaChannel());
    EXPECT_EQ(GetPixel(copy, 1, 1), RGB(10, 20, 30));

    const DeviceContext empty;
    EXPECT_EQ(empty.Width(), 0);
    // The default font of an empty context, 8.25 points and not bold, is the font every text test
    // measures with.
    EXPECT_EQ(empty.Font().family(), QStringLiteral("Tahoma"));
    EXPECT_DOUBLE_EQ(empty.Font().pointSizeF(), 8.25);
    EXPECT_FALSE(empty.Font().bold());
}

TEST(GdiContext, PointsBecomePixelsAt96Dpi) {
    struct Case {
        double points;
        int pixels;
    };
    // At 96 dpi pixels = points × 96 / 72, rounded: 8.25 gives 11, 9 gives 12, 12 gives 16; 0.1
    // would round to 0 but must give at least 1.
    for (const Case c : {Case{8.25, 11}, Case{9, 12}, Case{12, 16}, Case{0.1, 1}}) {
        QFont f(QStringLiteral("Tahoma"));
        f.setPointSizeF(c.points);
        EXPECT_EQ(DrawingFont(f).pixelSize(), c.pixels) << c.points;
    }
    // A font already sized in pixels keeps its size.
    QFont pixels;
    pixels.setPixelSize(20);
    EXPECT_EQ(DrawingFont(pixels).pixelSize(), 20);
}

TEST(GdiPixels, GetAndSetPixel) {
    DeviceContext dc(3, 2);
    EXPECT_EQ(SetPixel(dc, 2, 1, RGB(1, 2, 3)), RGB(1, 2, 3));
    EXPECT_EQ(GetPixel(dc, 2, 1), RGB(1, 2, 3));
    // The top byte is dropped: 0x80123456 stores and returns 0x123456.
    EXPECT_EQ(SetPixel(dc, 0, 0, 0x80123456), 0x123456u);
    // One step past each edge, on both axes, must be refused by both calls.
    for (const QPoint p : {QPoint(-1, 0), QPoint(3, 0), QPoint(0, 2), QPoint(0, -1)}) {
        EXPECT_EQ(GetPixel(dc, p.x(), p.y()), CLR_INVALID);
        EXPECT_EQ(SetPixel(dc, p.x(), p.y(), kRed), CLR_INVALID);
    }
}

TEST(GdiFill, FillsExactlyTheClippedRectangle) {
    struct Case {
        RECT rc;
        QRect filled;  // empty: nothing
    };
    // RECT right and bottom are exclusive, so {2,2,5,4} fills 3x2. Parts outside the 10x8 context
    // are clipped, while inverted, zero-width or fully outside rects fill nothing, and the extreme
    // coordinates must still clip to the whole context.
    const Case cases[] = {
        {{2, 2, 5, 4}, QRect(2, 2, 3, 2)},
        {{-3, -3, 2, 2}, QRect(0, 0, 2, 2)},
        {{8, 6, 20, 20}, QRect(8, 6, 2, 2)},
        {{0, 0, 10, 8}, QRect(0, 0, 10, 8)},
        {{5, 5, 2, 2}, QRect()},
        {{3, 3, 3, 5}, QRect()},
        {{10, 0, 12, 8}, QRect()},
        {{-2147483647, -2147483647, 2147483647, 2147483647}, QRect(0, 0, 10, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.rc.left << "," << c.rc.top << "," << c.rc.right << "," << c.rc.bottom);
        DeviceContext dc(10, 8);
        // FillRect reports success even when it fills nothing.
        EXPECT_NE(FillRect(dc, c.rc, Brush{kRed}), 0);
        int count = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 10; ++x) {
                const bool red = GetPixel(dc, x, y) == kRed;
                count += red;
                EXPECT_EQ(red, c.filled.contains(x, y)) << x << "," << y;
            }
        // The count must equal the expected area; an empty QRect has width and height 0.
        EXPECT_EQ(count, c.filled.width() * c.filled.height());
    }
    DeviceContext dc(2, 2);
    // A brush from an unknown system colour index makes FillRect fail and leaves the context
    // white.
    EXPECT_EQ(FillRect(dc, RECT{0, 0, 2, 2}, GetSysColorBrush(99)), 0);
    EXPECT_EQ(InkBox(dc, kWhite), QRect());
}

TEST(GdiBitBlt, CopiesOnlyWhatLiesInBothImages) {
    // Each source pixel's colour is its own position, RGB(x, y, 7), so a destination pixel shows
    // which source pixel it came from.
    DeviceContext src(6, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) SetPixel(src, x, y, RGB(x, y, 7));
    struct Case {
        int x, y, w, h, sx, sy;
    };
    // Cases cover negative destination or source offsets, sizes past either image, zero and
    // negative sizes, and sources at or past the source edge; e.g. {3,2,2,2,5,4} maps source x
    // 5..6 and y 4..5, of which only (5,4) exists, so only dest (3,2) changes.
    const Case cases[] = {
        {0, 0, 6, 5, 0, 0},   {2, 1, 3, 2, 1, 1},   {-2, -1, 6, 5, 0, 0}, {1, 1, 6, 5, -2, -3},
        {5, 4, 10, 10, 0, 0}, {0, 0, 20, 20, 4, 3}, {0, 0, 0, 5, 0, 0},   {0, 0, -3, -3, 0, 0},
        {8, 0, 2, 2, 0, 0},   {0, 0, 2, 2, 6, 0},   {3, 2, 2, 2, 5, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h << " from "
                                        << c.sx << "," << c.sy);
        DeviceContext dest(8, 7);
        // BitBlt succeeds even when nothing overlaps.
        ASSERT_TRUE(BitBlt(dest, c.x, c.y, c.w, c.h, src, c.sx, c.sy, SRCCOPY));
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 8; ++x) {
                // The source pixel a destination pixel would come from; it is copied only if it is
                // inside both the destination rectangle and the 6x5 source.
                const int fx = c.sx + x - c.x;
                const int fy = c.sy + y - c.y;
                const bool copied = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h &&
                                    fx >= 0 && fx < 6 && fy >= 0 && fy < 5;
                EXPECT_EQ(GetPixel(dest, x, y), copied ? RGB(fx, fy, 7) : kWhite) << x << "," << y;
            }
    }
}

TEST(GdiBitBlt, OtherRasterOperationsAndOverlap) {
    DeviceContext src = Filled(2, 2, kRed);
    DeviceContext dest(2, 2);
    // This raster operation other than SRCCOPY is refused and draws nothing.
    EXPECT_FALSE(BitBlt(dest, 0, 0, 2, 2, src, 0, 0, 0x00EE0086));
    EXPECT_EQ(InkBox(dest, kWhite), QRect());

    // Within one image the copy reads the source as it was before the copy.
    DeviceContext row(5, 1);
    for (int x = 0; x < 5; ++x) SetPixel(row, x, 0, RGB(x, 0, 0));
    // Shifting the row one pixel right onto itself: a plain left-to-right copy would spread pixel
    // 0 along the row, but each pixel must take its left neighbour's old value.
    ASSERT_TRUE(BitBlt(row, 1, 0, 4, 1, row, 0, 0, SRCCOPY));
    for (int x = 1; x < 5; ++x) EXPECT_EQ(GetPixel(row, x, 0), RGB(x - 1, 0, 0));
}

// The expected DrawEdge picture: rings from the outside in, each with its top/left
// and bottom/right colours.
struct Ring {
    // System colour indexes (COLOR_*), not COLORREFs; GetSysColor turns them into colours below.
    int topLeft;
    int bottomRight;
};

TEST(GdiEdge, RingsForTheButtonEdges) {
    struct Case {
        unsigned edge;
        std::vector<Ring> rings;
    };
    // Single border flags give one ring; the two-ring edges list the outer ring first.
    const Case cases[] = {
        {0, {}},
        {BDR_SUNKENOUTER, {{COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT}}},  // 2, thin sunken
        {BDR_RAISEDINNER, {{COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW}}},  // 4, thin raised
        {EDGE_RAISED,
         {{COLOR_3DLIGHT, COLOR_3DDKSHADOW}, {COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW}}},  // 5
        {EDGE_SUNKEN,
         {{COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT}, {COLOR_3DDKSHADOW, COLOR_3DLIGHT}}},  // 10
        {BDR_RAISEDOUTER, {{COLOR_3DLIGHT, COLOR_3DDKSHADOW}}},
        {BDR_SUNKENINNER, {{COLOR_3DDKSHADOW, COLOR_3DLIGHT}}},
    };
    const QRect area(1, 1, 7, 6);  // inside a 9 x 8 image
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edge);
        DeviceContext dc = Filled(9, 8, kFace);
        // QRect right() and bottom() are inclusive and RECT's are exclusive, hence the +1: the
        // area becomes {1, 1, 8, 7}.
        RECT rc{area.left(), area.top(), area.right() + 1, area.bottom() + 1};
        ASSERT_TRUE(DrawEdge(dc, &rc, c.edge, BF_RECT));
        // Without an adjust flag, DrawEdge leaves the horizontal bounds as they were.
        EXPECT_EQ(rc.left, 1);
        EXPECT_EQ(rc.right, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 9; ++x) {
                COLORREF expected = kFace;
                // Ring k is the border of the area inset by k, so inner rings only paint their own
                // border. Bottom/right is tested first, so the top-right and bottom-left corners,
                // which are on both sides, take the bottom/right colour.
                for (int k = 0; k < static_cast<int>(c.rings.size()); ++k) {
                    const QRect r = area.adjusted(k, k, -k, -k);
                    if (!r.contains(x, y)) continue;
                    const bool bottomRight = x == r.right() || y == r.bottom();
                    const bool topLeft = x == r.left() || y == r.top();
                    if (bottomRight)
                        expected = GetSysColor(c.rings[static_cast<std::size_t>(k)].bottomRight);
                    else if (topLeft)
                        expected = GetSysColor(c.rings[static_cast<std::size_t>(k)].topLeft);
                }
                EXPECT_EQ(GetPixel(dc, x, y), expected) << x << "," << y;
            }
    }
}

TEST(GdiEdge, CornersAndSingleSides) {
    DeviceContext dc = Filled(6, 5, kFace);
    RECT rc{0, 0, 6, 5};
    ASSERT_TRUE(DrawEdge(dc, &rc, EDGE_RAISED, BF_RECT));
    // In a 6x5 rect this is the ring model above with the outer ring at the image edge.
    EXPECT_EQ(GetPixel(dc, 0, 0), GetSysColor(COLOR_3DLIGHT));
    EXPECT_EQ(GetPixel(dc, 5, 0), GetSysColor(COLOR_3DDKSHADOW));  // top-right end
    EXPECT_EQ(GetPixel(dc, 0, 4), GetSysColor(COLOR_3DDKSHADOW));  // bottom-left end
    EXPECT_EQ(GetPixel(dc, 1, 1), GetSysColor(COLOR_BTNHIGHLIGHT));
    EXPECT_EQ(GetPixel(dc, 4, 1), GetSysColor(COLOR_BTNSHADOW));
    // Inside both rings the face stays.
    EXPECT_EQ(GetPixel(dc, 2, 2), kFace);

    // The top alone: two full-width rows, nothing else.
    DeviceContext top = Filled(6, 5, kFace);
    ASSERT_TRUE(DrawEdge(top, &rc, EDGE_SUNKEN, BF_TOP));
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(GetPixel(top, x, 0), GetSysColor(COLOR_BTNSHADOW));
        EXPECT_EQ(GetPixel(top, x, 1), GetSysColor(COLOR_3DDKSHADOW));
    }
    EXPECT_EQ(InkBox(top, kFace), QRect(0, 0, 6, 2));

    // A null rectangle fails; a rect far larger than the context is clipped and succeeds.
    EXPECT_FALSE(DrawEdge(dc, nullptr, EDGE_RAISED, BF_RECT));
    RECT outside{-20, -20, 100, 100};
    EXPECT_TRUE(DrawEdge(dc, &outside, EDGE_RAISED, BF_RECT));
}

TEST(GdiText, CalcRectMeasuresTheShownText) {
    DeviceContext dc(1, 1);
    const QFontMetrics fm = Metrics(dc);
    struct Case {
        std::string text;
        int count;
        QString shown;
    };
    // Expected widths are of the text as shown: a single & is dropped, && shows one &, a trailing
    // & vanishes, count limits the bytes read, and a count past the end stops at the end. With -1
    // an embedded NUL ends the text, while an explicit count keeps the NUL.
    const Case cases[] = {
        {"", -1, ""},
        {"AB", -1, "AB"},
        {"A&B", -1, "AB"},
        {"A&&B", -1, "A&B"},
        {"AB&", -1, "AB"},
        {"&&&", -1, "&"},
        {"ABCD", 2, "AB"},
        {"ABCD", 0, ""},
        {"ABCD", 99, "ABCD"},
        {std::string("AB\0CD", 5), -1, "AB"},
        {std::string("AB\0CD", 5), 5, QString::fromUtf16(u"AB\u0000CD", 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " / " + std::to_string(c.count));
        EXPECT_EQ(MeasuredWidth(dc, c.text, c.count), fm.horizontalAdvance(c.shown));
    }
    EXPECT_EQ(MeasuredWidth(dc, ""), 0);
    EXPECT_GT(MeasuredWidth(dc, "AB"), 0);

    RECT rc{0, 10, 0, 10};
    // The return value is the text height, and DT_CALCRECT grows bottom from top by that height.
    EXPECT_EQ(DrawTextA(dc, "Ab", -1, &rc, DT_CALCRECT), fm.height());
    EXPECT_EQ(rc.bottom, 10 + fm.height());
    rc = RECT{};
    // Both CRLF and a bare LF break lines: three lines high, and the width is the widest line's.
    EXPECT_EQ(DrawTextA(dc, "a\r\nbbbb\ncc", -1, &rc, DT_CALCRECT), 3 * fm.height());
    EXPECT_EQ(rc.right, fm.horizontalAdvance(QStringLiteral("bbbb")));
    rc = RECT{};
    // With DT_SINGLELINE the breaks do not split the text, so it stays one line high.
    EXPECT_EQ(DrawTextA(dc, "a\r\nb", -1, &rc, DT_CALCRECT | DT_SINGLELINE), fm.height());

    // A null rectangle or a count below -1 gives 0.
    EXPECT_EQ(DrawTextA(dc, "A", -1, nullptr, DT_CALCRECT), 0);
    EXPECT_EQ(DrawTextA(dc, "A", -2, &rc, DT_CALCRECT), 0);
}

TEST(GdiText, FontSizeChangesTheMeasure) {
    DeviceContext dc(1, 1);
    const int small = MeasuredWidth(dc, "WWWW");
    QFont big(QStringLiteral("Tahoma"));
    big.setPointSizeF(18);
    dc.SetFont(big);
    // At 18 points against the default 8.25 the width must grow by more than half, so SetFont
    // reaches the measuring.
    EXPECT_GT(MeasuredWidth(dc, "WWWW"), small * 3 / 2);
}

TEST(GdiText, AlignmentPutsInkWhereExpected) {
    DeviceContext probe(1, 1);
    const QFontMetrics fm = Metrics(probe);
    const int w = fm.horizontalAdvance(QStringLiteral("HH"));
    const int h = fm.height();
    struct Case {
        unsigned format;
        int left;  // of the text's advance box
        int top;   // of the line box
    };
    // The rect {10,5,90,45} is 80 wide and 40 high: centred text starts at 10 + (80 - w) / 2,
    // right-aligned text at 90 - w, and vertically centred lines at 5 + (40 - h) / 2.
    const Case cases[] = {
        {DT_LEFT | DT_SINGLELINE, 10, 5},
        {DT_CENTER | DT_SINGLELINE, 10 + (80 - w) / 2, 5},
        {DT_RIGHT | DT_SINGLELINE, 90 - w, 5},
        {DT_LEFT | DT_SINGLELINE | DT_VCENTER, 10, 5 + (40 - h) / 2},
        {DT_RIGHT | DT_SINGLELINE | DT_VCENTER, 90 - w, 5 + (40 - h) / 2},
        {DT_LEFT | DT_VCENTER, 10, 5},  // centring needs a single line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const DeviceContext dc = Drawn(100, 50, "HH", RECT{10, 5, 90, 45}, c.format);
        const QRect ink = InkBox(dc, kWhite);
        ASSERT_FALSE(ink.isEmpty());
        // The ink must fit the expected advance and line box and come within 3 pixels of both its
        // ends, room left for glyph side bearings.
        EXPECT_TRUE(QRect(c.left, c.top, w, h).contains(ink)) << ink.x() << "," << ink.y();
        EXPECT_LE(ink.left() - c.left, 3);
        EXPECT_LE(c.left + w - 1 - ink.right(), 3);
    }
}

TEST(GdiText, InkHasTheTextColourAndTheBackgroundStays) {
    // A striped background: every pixel that is not ink must keep its stripe colour.
    DeviceContext dc(60, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 60; ++x)
            SetPixel(dc, x, y, (x + y) % 2 ? RGB(0, 0, 255) : RGB(0, 255, 0));
    // Taken before drawing; Differences against it finds the ink.
    const DeviceContext before = dc;
    // SetTextColor returns the previous colour, and a new context's text colour is black, 0.
    EXPECT_EQ(dc.SetTextColor(kRed), 0u);
    EXPECT_EQ(dc.TextColor(), kRed);
    RECT rc{0, 0, 60, 20};
    EXPECT_GT(DrawTextA(dc, "Hello", -1, &rc, DT_SINGLELINE | DT_VCENTER), 0);
    int ink = 0;
    // Every changed pixel must be exactly the text colour: no blend with the stripes and no
    // background box behind the text.
    for (const QPoint p : Differences(before, dc)) {
        EXPECT_EQ(GetPixel(dc, p.x(), p.y()), kRed);
        ++ink;
    }
    EXPECT_GT(ink, 10);
}

TEST(GdiText, ClippedToTheRectangle) {
    const RECT rc{10, 6, 30, 12};
    const DeviceContext dc = Drawn(60, 30, "WWWWWWWWWW", rc, DT_LEFT);
    const QRect ink = InkBox(dc, kWhite);
    ASSERT_FALSE(ink.isEmpty());
    // DT_LEFT without DT_SINGLELINE still clips the text to the 20x6 rectangle.
    EXPECT_TRUE(QRect(10, 6, 20, 6).contains(ink));

    // An inverted rectangle draws nothing.
    const DeviceContext inverted = Drawn(60, 30, "WWW", RECT{30, 6, 10, 12}, DT_LEFT);
    EXPECT_EQ(InkBox(inverted, kWhite), QRect());
}

TEST(GdiText, WordEllipsisCutsWhatDoesNotFit) {
    DeviceContext probe(1, 1);
    const QFontMetrics fm = Metrics(probe);
    const unsigned f = DT_LEFT | DT_SINGLELINE | DT_VCENTER;
    struct Case {
        std::string text;
        int width;
        std::string shown;  // drawn without the ellipsis flag, it must give the same image
    };
    // Each case must draw exactly like its shown text: as many characters as fit, then "...". A
    // text that fits stays whole, the cut may fall inside a word, and a rect narrower than "..."
    // still draws a clipped "...". An & before the cut keeps its underline and one after it
    // disappears.
    const Case cases[] = {
        {"ABCDEFGHIJ", fm.horizontalAdvance(QStringLiteral("ABC...")) + 1, "ABC..."},
        {"Hello World", fm.horizontalAdvance(QStringLiteral("Hello Wo...")), "Hello Wo..."},
        {"AB", fm.horizontalAdvance(QStringLiteral("AB")), "AB"},
        {"A&BCDEFGH", fm.horizontalAdvance(QStringLiteral("AB...")), "A&B..."},
        {"ABCDEFG&H", fm.horizontalAdvance(QStringLiteral("AB...")), "AB..."},
        {"ABCDEF", 2, "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const RECT rc{2, 0, 2 + c.width, 20};
        const DeviceContext cut = Drawn(80, 20, c.text, rc, f | DT_WORD_ELLIPSIS);
        const DeviceContext expected = Drawn(80, 20, c.shown, rc, f);
        EXPECT_TRUE(Differences(cut, expected).empty());
        // A 2-pixel rect may clip away all ink, so ink is demanded only of wider ones.
        if (c.width > 10) {
            EXPECT_FALSE(InkBox(cut, kWhite).isEmpty());
        }
    }

    // Long texts are cut without a hang.
    const std::string longText(200000, 'x');
    // 200000 characters must be cut to 40 pixels in reasonable time.
    const DeviceContext cut = Drawn(80, 20, longText, RECT{0, 0, 40, 20}, f | DT_WORD_ELLIPSIS);
    EXPECT_FALSE(InkBox(cut, kWhite).isEmpty());
}

TEST(GdiText, AmpersandUnderlinesTheNextCharacterOnly) {
    DeviceContext probe(1, 1);
    const QFontMetrics fm = Metrics(probe);
    const RECT rc{0, 0, 60, 20};
    const DeviceContext plain = Drawn(60, 20, "AB", rc, DT_SINGLELINE);
    const DeviceContext marked = Drawn(60, 20, "A&B", rc, DT_SINGLELINE);
    // "A&B" may differ from "AB" only by the underline, so the differing pixels are the underline.
    const std::vector<QPoint> underline = Differences(plain, marked);
    ASSERT_FALSE(underline.empty());
    const int bStart = fm.horizontalAdvance(QStringLiteral("A"));
    const int bEnd = fm.horizontalAdvance(QStringLiteral("AB"));
    // Every underline pixel lies under B, between the advances of "A" and "AB", at or below the
    // ascent row, and in black, the text colour.
    for (const QPoint p : underline) {
        EXPECT_GE(p.x(), bStart);
        EXPECT_LT(p.x(), bEnd);
        EXPECT_GT(p.y(), fm.ascent() - 1);
        EXPECT_EQ(GetPixel(marked, p.x(), p.y()), 0u);
    }
    // Allowing one pixel of slack, the underline spans B's advance.
    EXPECT_GE(static_cast<int>(underline.size()), bEnd - bStart - 1);

    // "&&" shows the ampersand itself and underlines nothing: no ink below the baseline.
    const DeviceContext doubled = Drawn(60, 20, "A&&B", rc, DT_SINGLELINE);
    const QRect ink = InkBox(doubled, kWhite);
    // "&&" draws a visible & and so is wider than "AB", yet nothing reaches the ascent row where
    // "A&B" puts its underline.
    EXPECT_GT(ink.width(), InkBox(plain, kWhite).width());
    EXPECT_LT(ink.bottom(), fm.ascent());
    EXPECT_GE(InkBox(marked, kWhite).bottom(), fm.ascent());
}

TEST(GdiText, ChineseCaptionFromTheAnsiCodePage) {
    const std::u16string caption = u"迅雷下载";
    // Bytes in the ANSI code page, which DrawTextA must decode back to the same four characters.
    const std::string bytes = codepage::ToAnsi(caption);
    ASSERT_EQ(bytes.size(), 8u);  // two bytes a character in CP936
    DeviceContext dc = Filled(100, 20, kFace);
    const QFontMetrics fm = Metrics(dc);
    const int width = MeasuredWidth(dc, bytes);
    EXPECT_GT(width, 0);
    // Measuring the bytes must equal measuring the four UTF-16 characters, so DrawTextA decodes
    // with that code page.
    EXPECT_EQ(width, fm.horizontalAdvance(QString::fromUtf16(caption.data(), 4)));

    RECT rc{0, 0, 100, 20};
    DrawTextA(dc, bytes, -1, &rc, DT_CENTER | DT_SINGLELINE | DT_VCENTER);
    const QRect ink = InkBox(dc, kFace);
    EXPECT_FALSE(ink.isEmpty());
    // The centred caption must leave ink over more than half of its measured width.
    EXPECT_GT(ink.width(), width / 2);
}

}  // namespace
}  // namespace quillon::gdi

int main(int argc, char** argv) {
    // Set before QGuiApplication is built, since Qt picks its platform plugin then; offscreen
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
