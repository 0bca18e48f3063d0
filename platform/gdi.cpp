#include "platform/gdi.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "platform/codepage.h"

namespace quillon::gdi {
namespace {

// The system colours, fixed so that a drawing is the same on every machine: the
// defaults of a modern Windows with the classic 3-D scheme (window and button faces
// light grey, black text, the blue selection). 3-D highlight and button highlight
// are the same colour there, and so are 3-D face and button face. Index 25 has no
// colour assigned; it reads as black.
constexpr std::array<COLORREF, 31> kSysColors = {
    RGB(200, 200, 200),  //  0 scroll bar
    RGB(0, 0, 0),        //  1 desktop background
    RGB(153, 180, 209),  //  2 active caption
    RGB(191, 205, 219),  //  3 inactive caption
    RGB(240, 240, 240),  //  4 menu
    RGB(255, 255, 255),  //  5 window
    RGB(100, 100, 100),  //  6 window frame
    RGB(0, 0, 0),        //  7 menu text
    RGB(0, 0, 0),        //  8 window text
    RGB(0, 0, 0),        //  9 caption text
    RGB(180, 180, 180),  // 10 active border
    RGB(244, 247, 252),  // 11 inactive border
    RGB(171, 171, 171),  // 12 application workspace
    RGB(0, 120, 215),    // 13 highlight
    RGB(255, 255, 255),  // 14 highlight text
    RGB(240, 240, 240),  // 15 button face (3-D face)
    RGB(160, 160, 160),  // 16 button shadow (3-D shadow)
    RGB(109, 109, 109),  // 17 grey text
    RGB(0, 0, 0),        // 18 button text
    RGB(0, 0, 0),        // 19 inactive caption text
    RGB(255, 255, 255),  // 20 button highlight (3-D highlight)
    RGB(105, 105, 105),  // 21 3-D dark shadow
    RGB(227, 227, 227),  // 22 3-D light
    RGB(0, 0, 0),        // 23 tool tip text
    RGB(255, 255, 225),  // 24 tool tip background
    RGB(0, 0, 0),        // 25 (unassigned)
    RGB(0, 102, 204),    // 26 hot-tracked item
    RGB(185, 209, 234),  // 27 active caption gradient
    RGB(215, 228, 242),  // 28 inactive caption gradient
    RGB(51, 153, 255),   // 29 menu highlight
    RGB(240, 240, 240),  // 30 menu bar
};

constexpr COLORREF kColorMask = 0x00FFFFFF;

bool HasGuiApplication() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

// Fills the part of r that lies inside the image.
void FillClipped(QImage& image, const QRect& r, QRgb color) {
    const QRect area = r.intersected(image.rect());
    if (area.isEmpty()) return;
    const QImage::Format f = image.format();
    if (f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 ||
        f == QImage::Format_ARGB32_Premultiplied) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            std::fill(line + area.left(), line + area.right() + 1, color);
        }
        return;
    }
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) image.setPixel(x, y, color);
}

// A rectangle from RECT bounds (right and bottom exclusive), empty when inverted.
QRect ToQRect(long long left, long long top, long long right, long long bottom) {
    if (right <= left || bottom <= top) return {};
    // Clamped so that absurd bounds cannot overflow Qt's int geometry.
    constexpr long long kLimit = 1 << 28;
    left = std::clamp(left, -kLimit, kLimit);
    top = std::clamp(top, -kLimit, kLimit);
    right = std::clamp(right, -kLimit, kLimit);
    bottom = std::clamp(bottom, -kLimit, kLimit);
    return QRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                 static_cast<int>(bottom - top));
}

QRect ToQRect(const RECT& rc) { return ToQRect(rc.left, rc.top, rc.right, rc.bottom); }

// The device pixels of a logical rectangle (from ToQRect, so within +-2^28).
QRect DeviceRect(const DeviceContext& dc, const QRect& r) {
    if (r.isEmpty() || dc.DevicePixelRatio() == 1.0) return r;
    const long long left = dc.ToDevice(r.left()), top = dc.ToDevice(r.top());
    const long long right = dc.ToDevice(static_cast<long long>(r.left()) + r.width());
    const long long bottom = dc.ToDevice(static_cast<long long>(r.top()) + r.height());
    constexpr long long kLimit = 1LL << 30;
    if (right <= left || bottom <= top || left < -kLimit || top < -kLimit || right > kLimit ||
        bottom > kLimit)
        return {};
    return QRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                 static_cast<int>(bottom - top));
}

// Fills the device pixels of a logical rectangle.
void FillLogical(DeviceContext& dc, const QRect& r, QRgb color) {
    FillClipped(dc.Image(), DeviceRect(dc, r), color);
}

// One line of text as shown: prefix characters removed, with the ranges (start,
// length in UTF-16 units) that the prefix underlines.
struct ShownLine {
    QString text;
    std::vector<std::pair<int, int>> underlines;
};

// "&x" shows x underlined, "&&" shows "&", a lone "&" at the end shows nothing.
ShownLine ApplyPrefixes(const QString& raw) {
    ShownLine line;
    line.text.reserve(raw.size());
    const qsizetype n = raw.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = raw[i];
        if (c != u'&') {
            line.text += c;
            continue;
        }
        if (i + 1 >= n) break;
        const QChar next = raw[i + 1];
        if (next == u'&') {
            line.text += next;
            ++i;
            continue;
        }
        int length = 1;
        if (next.isHighSurrogate() && i + 2 < n && raw[i + 2].isLowSurrogate()) length = 2;
        line.underlines.emplace_back(static_cast<int>(line.text.size()), length);
        line.text += raw.mid(i + 1, length);
        i += length;
    }
    return line;
}

// The lines of the text: one when singleLine (line breaks then show as spaces),
// else split at CR LF, CR and LF.
std::vector<ShownLine> SplitLines(const QString& text, bool singleLine) {
    std::vector<ShownLine> lines;
    if (singleLine) {
        QString flat = text;
        flat.replace(u'\r', u' ').replace(u'\n', u' ');
        lines.push_back(ApplyPrefixes(flat));
        return lines;
    }
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i <= n; ++i) {
        if (i < n && text[i] != u'\r' && text[i] != u'\n') continue;
        lines.push_back(ApplyPrefixes(text.mid(start, i - start)));
        if (i < n && text[i] == u'\r' && i + 1 < n && text[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    return lines;
}

// Cuts a line that is wider than maxWidth to the longest start that fits with "..."
// after it; the word that overflows is cut inside, a surrogate pair never.
void CutWithEllipsis(ShownLine& line, const QFontMetrics& fm, int maxWidth) {
    if (fm.horizontalAdvance(line.text) <= maxWidth) return;
    const QString dots = QStringLiteral("...");
    // Binary search: a start's width grows with its length (texts may be long).
    qsizetype lo = 0;
    qsizetype hi = line.text.size();
    while (lo < hi) {
        const qsizetype mid = lo + (hi - lo + 1) / 2;
        if (fm.horizontalAdvance(line.text.left(mid) + dots) <= maxWidth)
            lo = mid;
        else
            hi = mid - 1;
    }
    if (lo > 0 && line.text[lo - 1].isHighSurrogate()) --lo;
    line.text = line.text.left(lo) + dots;
    std::erase_if(line.underlines, [lo](const auto& u) { return u.first + u.second > lo; });
}

}  // namespace

COLORREF GetSysColor(int index) {
    if (index < 0 || index >= static_cast<int>(kSysColors.size())) return CLR_INVALID;
    return kSysColors[static_cast<std::size_t>(index)];
}

Brush GetSysColorBrush(int index) { return Brush{GetSysColor(index)}; }

QRgb ToQRgb(COLORREF color) { return qRgb(GetRValue(color), GetGValue(color), GetBValue(color)); }

COLORREF FromQRgb(QRgb rgb) { return RGB(qRed(rgb), qGreen(rgb), qBlue(rgb)); }

QFont DrawingFont(const QFont& font) {
    QFont f = font;
    if (font.pointSizeF() > 0)
        f.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pointSizeF() * 96.0 / 72.0))));
    if (!(font.styleStrategy() & QFont::PreferAntialias))
        f.setStyleStrategy(
            static_cast<QFont::StyleStrategy>(font.styleStrategy() | QFont::NoAntialias));
    return f;
}

QFont DeviceContext::DefaultFont() {
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSizeF(8.25);
    f.setWeight(QFont::Normal);
    return f;
}

DeviceContext::DeviceContext(int width, int height, double ratio) { Resize(width, height, ratio); }

DeviceContext::DeviceContext(const QImage& image)
    : image_(image.convertToFormat(QImage::Format_RGB32)) {
    image_.setDevicePixelRatio(1.0);
    width_ = image_.width();
    height_ = image_.height();
}

int DeviceContext::Width() const { return width_; }
int DeviceContext::Height() const { return height_; }

double DeviceContext::UsableRatio(double ratio) {
    return std::isfinite(ratio) && ratio > 1.0 ? std::min(ratio, 8.0) : 1.0;
}

long long DeviceContext::ToDevice(long long logical) const {
    if (ratio_ == 1.0) return logical;
    return static_cast<long long>(std::floor(static_cast<double>(logical) * ratio_ + 0.5));
}

void DeviceContext::Resize(int width, int height, double ratio) {
    ratio_ = UsableRatio(ratio);
    if (width <= 0 || height <= 0) {
        image_ = QImage();
        width_ = height_ = 0;
        return;
    }
    width_ = width;
    height_ = height;
    // Bounded so that the device size stays an int.
    if (ratio_ != 1.0) {
        width_ = std::min(width_, 1 << 26);
        height_ = std::min(height_, 1 << 26);
    }
    image_ = QImage(static_cast<int>(ToDevice(width_)), static_cast<int>(ToDevice(height_)),
                    QImage::Format_RGB32);
    image_.setDevicePixelRatio(ratio_);
    image_.fill(qRgb(255, 255, 255));
}

const QImage& DeviceContext::Image() const { return image_; }
QImage& DeviceContext::Image() { return image_; }

void DeviceContext::SetFont(const QFont& font) { font_ = font; }
const QFont& DeviceContext::Font() const { return font_; }

COLORREF DeviceContext::SetTextColor(COLORREF color) {
    return std::exchange(textColor_, color & kColorMask);
}

COLORREF DeviceContext::TextColor() const { return textColor_; }

int FillRect(DeviceContext& dc, const RECT& rc, const Brush& brush) {
    if (brush.color == CLR_INVALID) return 0;
    FillLogical(dc, ToQRect(rc), ToQRgb(brush.color));
    return 1;
}

int DrawTextA(DeviceContext& dc, std::string_view ansiText, int count, RECT* rc, unsigned format) {
    if (!rc || count < -1 || !HasGuiApplication()) return 0;
    std::string_view bytes = ansiText;
    if (count == -1) {
        bytes = bytes.substr(0, bytes.find('\0'));
    } else {
        bytes = bytes.substr(0, static_cast<std::size_t>(count));
    }
    const std::u16string text = codepage::FromAnsi(bytes);
    const bool singleLine = (format & DT_SINGLELINE) != 0;
    std::vector<ShownLine> lines = SplitLines(
        QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())), singleLine);

    const QFont font = DrawingFont(dc.Font());
    const QFontMetrics fm(font);
    const int lineHeight = fm.height();
    const int height = lineHeight * static_cast<int>(lines.size());

    if (format & DT_CALCRECT) {
        int width = 0;
        for (const ShownLine& line : lines)
            width = std::max(width, fm.horizontalAdvance(line.text));
        rc->right = rc->left + width;
        rc->bottom = rc->top + height;
        return height;
    }

    const QRect clip = ToQRect(*rc);
    QImage& image = dc.Image();
    if (clip.isEmpty() || image.isNull()) return height;

    const long long boxWidth = static_cast<long long>(rc->right) - rc->left;
    const long long boxHeight = static_cast<long long>(rc->bottom) - rc->top;
    long long y = rc->top;
    if (singleLine && (format & DT_VCENTER)) y += (boxHeight - lineHeight) / 2;

    QPainter painter(&image);
    painter.setClipRect(clip);
    painter.setFont(font);
    const QColor color = QColor::fromRgb(ToQRgb(dc.TextColor()));
    painter.setPen(color);
    for (ShownLine& line : lines) {
        if (format & DT_WORD_ELLIPSIS)
            CutWithEllipsis(line, fm, static_cast<int>(std::min<long long>(boxWidth, 1 << 28)));
        const int width = fm.horizontalAdvance(line.text);
        long long x = rc->left;
        if (format & DT_CENTER)
            x += (boxWidth - width) / 2;
        else if (format & DT_RIGHT)
            x = static_cast<long long>(rc->right) - width;
        const long long baseline = y + fm.ascent();
        if (std::llabs(x) < (1 << 28) && std::llabs(baseline) < (1 << 28)) {
            const int ix = static_cast<int>(x);
            const int iy = static_cast<int>(baseline);
            painter.drawText(QPoint(ix, iy), line.text);
            for (const auto& [start, length] : line.underlines) {
                const int x0 = ix + fm.horizontalAdvance(line.text.left(start));
                const int x1 = ix + fm.horizontalAdvance(line.text.left(start + length));
                painter.fillRect(QRect(x0, iy + fm.underlinePos(), std::max(1, x1 - x0),
                                       std::max(1, fm.lineWidth())),
                                 color);
            }
        }
        y += lineHeight;
    }
    return height;
}

// Each ring is one pixel wide. Its top and left sides are drawn first, over their
// full length, then its bottom and right sides over theirs, so the bottom-left and
// top-right end pixels take the bottom/right colour, as Windows draws them. Raised
// outer: 3-D light / 3-D dark shadow; sunken outer: button shadow / button
// highlight; raised inner: button highlight / button shadow; sunken inner: 3-D dark
// shadow / 3-D light. The inner ring lies one pixel inside the outer one on the
// drawn sides; a lone inner ring (edge 4 or 8) takes the outer ring's place, as
// Windows draws these thin edges. A ring given both raised and sunken is not drawn.
bool DrawEdge(DeviceContext& dc, RECT* rc, unsigned edge, unsigned flags) {
    if (!rc) return false;
    struct Ring {
        COLORREF topLeft;
        COLORREF bottomRight;
    };
    std::vector<Ring> rings;
    const unsigned outer = edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER);
    const unsigned inner = edge & (BDR_RAISEDINNER | BDR_SUNKENINNER);
    if (outer == BDR_RAISEDOUTER)
        rings.push_back({GetSysColor(COLOR_3DLIGHT), GetSysColor(COLOR_3DDKSHADOW)});
    else if (outer == BDR_SUNKENOUTER)
        rings.push_back({GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT)});
    if (inner == BDR_RAISEDINNER)
        rings.push_back({GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_BTNSHADOW)});
    else if (inner == BDR_SUNKENINNER)
        rings.push_back({GetSysColor(COLOR_3DDKSHADOW), GetSysColor(COLOR_3DLIGHT)});

    long long left = rc->left, top = rc->top, right = rc->right, bottom = rc->bottom;
    for (const Ring& ring : rings) {
        if (right <= left || bottom <= top) break;
        const QRgb tl = ToQRgb(ring.topLeft);
        const QRgb br = ToQRgb(ring.bottomRight);
        if (flags & BF_TOP) FillLogical(dc, ToQRect(left, top, right, top + 1), tl);
        if (flags & BF_LEFT) FillLogical(dc, ToQRect(left, top, left + 1, bottom), tl);
        if (flags & BF_BOTTOM) FillLogical(dc, ToQRect(left, bottom - 1, right, bottom), br);
        if (flags & BF_RIGHT) FillLogical(dc, ToQRect(right - 1, top, right, bottom), br);
        if (flags & BF_LEFT) ++left;
        if (flags & BF_TOP) ++top;
        if (flags & BF_RIGHT) --right;
        if (flags & BF_BOTTOM) --bottom;
    }
    return true;
}

bool BitBlt(DeviceContext& dest, int x, int y, int w, int h, const DeviceContext& src, int sx,
            int sy, std::uint32_t rop) {
    if (rop != SRCCOPY) return false;
    // Offsets (0..w, 0..h) that land inside both images.
    const long long x0 = std::max({0LL, -static_cast<long long>(x), -static_cast<long long>(sx)});
    const long long y0 = std::max({0LL, -static_cast<long long>(y), -static_cast<long long>(sy)});
    const long long x1 =
        std::min({static_cast<long long>(w), static_cast<long long>(dest.Width()) - x,
                  static_cast<long long>(src.Width()) - sx});
    const long long y1 =
        std::min({static_cast<long long>(h), static_cast<long long>(dest.Height()) - y,
                  static_cast<long long>(src.Height()) - sy});
    if (x1 <= x0 || y1 <= y0) return true;
    // The logical rectangles as device pixels, each at its own image's ratio.
    const QRect from = DeviceRect(src, QRect(static_cast<int>(sx + x0), static_cast<int>(sy + y0),
                                             static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)));
    const QRect to = DeviceRect(dest, QRect(static_cast<int>(x + x0), static_cast<int>(y + y0),
                                            static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)));
    if (from.isEmpty() || to.isEmpty()) return true;
    // A copy first: source and destination may be the same image.
    QImage piece = src.Image().copy(from).convertToFormat(QImage::Format_RGB32);
    piece.setDevicePixelRatio(1.0);
    if (piece.size() != to.size()) {
        const double ratio = dest.DevicePixelRatio() / src.DevicePixelRatio();
        piece = piece.scaled(
            to.size(), Qt::IgnoreAspectRatio,
            ratio == std::floor(ratio) ? Qt::FastTransformation : Qt::SmoothTransformation);
    }
    QImage& target = dest.Image();
    // Rounding may put the last device row or column of the piece past the image.
    const QRect inside = to.intersected(target.rect());
    if (inside != to) piece = piece.copy(inside.translated(-to.topLeft()));
    const int tx = inside.left();
    const QImage::Format f = target.format();
    const bool direct = f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 ||
                        f == QImage::Format_ARGB32_Premultiplied;
    for (int row = 0; row < piece.height(); ++row) {
        const int ty = inside.top() + row;
        const auto* from = reinterpret_cast<const QRgb*>(piece.constScanLine(row));
        if (direct) {
            std::copy(from, from + piece.width(),
                      reinterpret_cast<QRgb*>(target.scanLine(ty)) + tx);
            continue;
        }
        for (int col = 0; col < piece.width(); ++col) target.setPixel(tx + col, ty, from[col]);
    }
    return true;
}

// A logical pixel reads as the first device pixel of its area, and is written whole.
COLORREF GetPixel(const DeviceContext& dc, int x, int y) {
    if (x < 0 || y < 0 || x >= dc.Width() || y >= dc.Height()) return CLR_INVALID;
    const int dx = static_cast<int>(dc.ToDevice(x)), dy = static_cast<int>(dc.ToDevice(y));
    if (!dc.Image().valid(dx, dy)) return CLR_INVALID;
    return FromQRgb(dc.Image().pixel(dx, dy));
}

COLORREF SetPixel(DeviceContext& dc, int x, int y, COLORREF color) {
    QImage& image = dc.Image();
    if (x < 0 || y < 0 || x >= dc.Width() || y >= dc.Height()) return CLR_INVALID;
    const int dx = static_cast<int>(dc.ToDevice(x)), dy = static_cast<int>(dc.ToDevice(y));
    if (!image.valid(dx, dy)) return CLR_INVALID;
    if (dc.DevicePixelRatio() == 1.0)
        image.setPixel(dx, dy, ToQRgb(color));
    else
        FillLogical(dc, QRect(x, y, 1, 1), ToQRgb(color));
    return FromQRgb(image.pixel(dx, dy));
}

// Palette forms: 0x02 (a palette-relative RGB) is its RGB value, since there are
// no palettes to match it against; 0x01 (a palette index) cannot be looked up
// without a palette and is refused.
HRESULT OleTranslateColor(OLE_COLOR clr, const void* /*palette*/, COLORREF* out) {
    COLORREF result = 0;
    switch (clr >> 24) {
        case 0x00:
        case 0x02:
            result = clr & kColorMask;
            break;
        case 0x80: {
            const COLORREF index = clr & kColorMask;
            if (index >= kSysColors.size()) return E_INVALIDARG;
            result = kSysColors[index];
            break;
        }
        default:
            return E_INVALIDARG;
    }
    if (out) *out = result;
    return S_OK;
}

}  // namespace quillon::gdi
