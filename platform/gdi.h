// GDI-shaped drawing calls over Qt images: a device context on a persistent QImage
// with its font and text colour, system colours and brushes, ANSI text drawing
// (through the code page layer), 3-D edges, block copies and single pixels.
// Colours are COLORREF values 0x00BBGGRR; OLE colours with the top byte 0x80 name a
// system colour by index.
#pragma once

#include <QFont>
#include <QImage>
#include <cstdint>
#include <string_view>

namespace quillon::gdi {

using COLORREF = std::uint32_t;
using OLE_COLOR = std::uint32_t;
using HRESULT = std::int32_t;

struct RECT {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);

constexpr COLORREF RGB(int r, int g, int b) {
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int GetRValue(COLORREF c) { return c & 0xFF; }
constexpr int GetGValue(COLORREF c) { return (c >> 8) & 0xFF; }
constexpr int GetBValue(COLORREF c) { return (c >> 16) & 0xFF; }

// System colour indexes (the ones the code uses; the table covers 0..30).
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_BTNSHADOW = 16;
inline constexpr int COLOR_GRAYTEXT = 17;
inline constexpr int COLOR_BTNTEXT = 18;
inline constexpr int COLOR_BTNHIGHLIGHT = 20;
inline constexpr int COLOR_3DDKSHADOW = 21;
inline constexpr int COLOR_3DLIGHT = 22;

// DrawTextA formats.
inline constexpr unsigned DT_LEFT = 0x0;
inline constexpr unsigned DT_CENTER = 0x1;
inline constexpr unsigned DT_RIGHT = 0x2;
inline constexpr unsigned DT_VCENTER = 0x4;
inline constexpr unsigned DT_SINGLELINE = 0x20;
inline constexpr unsigned DT_CALCRECT = 0x400;
inline constexpr unsigned DT_WORD_ELLIPSIS = 0x40000;

// DrawEdge edge types and flags.
inline constexpr unsigned BDR_RAISEDOUTER = 0x1;
inline constexpr unsigned BDR_SUNKENOUTER = 0x2;
inline constexpr unsigned BDR_RAISEDINNER = 0x4;
inline constexpr unsigned BDR_SUNKENINNER = 0x8;
inline constexpr unsigned EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER;
inline constexpr unsigned EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER;
inline constexpr unsigned BF_LEFT = 0x1;
inline constexpr unsigned BF_TOP = 0x2;
inline constexpr unsigned BF_RIGHT = 0x4;
inline constexpr unsigned BF_BOTTOM = 0x8;
inline constexpr unsigned BF_RECT = BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM;

// BitBlt raster operation: copy the source.
inline constexpr std::uint32_t SRCCOPY = 0x00CC0020;

// The RGB value of a system colour; CLR_INVALID for an index outside the table.
COLORREF GetSysColor(int index);

// A solid brush (the HBRUSH of a system colour).
struct Brush {
    COLORREF color = 0;
};
Brush GetSysColorBrush(int index);

// A device context on a persistent image (format ARGB32 premultiplied or RGB32,
// opaque), with the selected font and the text colour. Text is always drawn
// transparently (no cell background).
// Every call takes logical pixels. At a device pixel ratio above 1 the image holds
// device pixels (its devicePixelRatio says how many): a logical edge x lies at device
// pixel round(x * ratio), so 1-pixel lines stay 1 logical pixel wide, text is drawn
// at the finer resolution, and at ratio 1 every pixel is as it always was.
class DeviceContext {
public:
    DeviceContext() = default;
    DeviceContext(int width, int height, double ratio = 1.0);
    // Takes a copy of the image (converted to an opaque 32-bit format), one logical
    // pixel per pixel.
    explicit DeviceContext(const QImage& image);

    // The logical size.
    int Width() const;
    int Height() const;
    double DevicePixelRatio() const { return ratio_; }
    // A new size and ratio; the image is cleared to white (the caller redraws after a
    // resize).
    void Resize(int width, int height, double ratio = 1.0);
    // The ratio a context takes for the one asked: 1 to 8, 1 for anything else.
    static double UsableRatio(double ratio);
    // The device pixel of a logical coordinate (the start of that logical pixel).
    long long ToDevice(long long logical) const;
    const QImage& Image() const;
    QImage& Image();

    // The selected font; Tahoma 8.25 pt regular until SetFont.
    void SetFont(const QFont& font);
    const QFont& Font() const;
    // Returns the previous text colour.
    COLORREF SetTextColor(COLORREF color);
    COLORREF TextColor() const;

private:
    static QFont DefaultFont();

    QImage image_;
    int width_ = 0;
    int height_ = 0;
    double ratio_ = 1.0;
    QFont font_ = DefaultFont();
    COLORREF textColor_ = 0;
};

// Fills the rectangle (right and bottom exclusive, clipped to the image). Returns
// non-zero on success.
int FillRect(DeviceContext& dc, const RECT& rc, const Brush& brush);

// Draws ANSI text (bytes of the code page layer's ANSI code page; count -1 means
// up to the first NUL) in the rectangle with the format, clipped to it. With
// DT_CALCRECT nothing is drawn: rc's right and bottom are set to the text's
// extent. "&" underlines the next character; "&&" shows one "&". Returns the
// text's height in pixels, 0 on failure.
int DrawTextA(DeviceContext& dc, std::string_view ansiText, int count, RECT* rc, unsigned format);

// Draws the edge types on the sides named by flags, in the system's 3-D colours.
bool DrawEdge(DeviceContext& dc, RECT* rc, unsigned edge, unsigned flags);

// Copies w x h pixels from (sx, sy) of src to (x, y) of dest; parts outside
// either image are skipped. Only SRCCOPY is supported (others return false). A source
// at another device pixel ratio is scaled: by whole pixels at a whole ratio, smoothly
// at a fraction.
bool BitBlt(DeviceContext& dest, int x, int y, int w, int h, const DeviceContext& src, int sx,
            int sy, std::uint32_t rop);

// One pixel as COLORREF; CLR_INVALID outside the image.
COLORREF GetPixel(const DeviceContext& dc, int x, int y);
// Writes one pixel; returns the colour written, or CLR_INVALID outside the image.
COLORREF SetPixel(DeviceContext& dc, int x, int y, COLORREF color);

// OLE colour to COLORREF: an RGB value unchanged, a system colour (top byte 0x80)
// by the system colour table. S_OK on success; E_INVALIDARG for an unknown system
// colour index or another top byte. palette is unused (no palettes here).
HRESULT OleTranslateColor(OLE_COLOR clr, const void* palette, COLORREF* out);

// The font as the text calls draw it: a point size becomes a pixel size at 96 dpi
// (9 pt is 12 px on every screen) and text is not anti-aliased unless the font
// asks for it with QFont::PreferAntialias, so every ink pixel has the text colour.
QFont DrawingFont(const QFont& font);

// QColor of a COLORREF, for the Qt code that shows or checks images.
QRgb ToQRgb(COLORREF color);
COLORREF FromQRgb(QRgb rgb);

}  // namespace quillon::gdi
