// Shared pieces of the button tests: a recording host, a control on it, looks
// rendered into images, synthetic skin strips and pictures, ink boxes.
#pragma once

#include <QImage>
#include <QRect>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "controls/ZoreRuduri.h"
#include "platform/gdi.h"

namespace quillon::test {

// A host that records what the control asks of it.
class FakeHost : public ControlHost {
public:
    static constexpr WindowId kOwnWindow = 1;

    std::u16string name = u"Command1";
    FontRef ambient = std::make_shared<StdFont>();
    bool userMode = true;
    int width = 72;
    int height = 25;
    double ratio = 1.0;  // the device pixel ratio
    WindowId capture = 0;
    bool windowEnabled = true;
    int shows = 0;
    std::vector<std::string> log;     // "changed Caption", "enable 0", "SetCapture", ...
    ZoreRuduri* control = nullptr;    // gets the resize that SetSizeTwips causes
    std::function<void()> onChanged;  // runs inside PropertyChanged

    std::u16string Name() const override { return name; }
    FontRef AmbientFont() const override { return ambient; }
    bool UserMode() const override { return userMode; }
    void PropertyChanged(std::u16string_view property) override;
    void EnableWindow(bool enabled) override;
    void ShowSurface() override;
    WindowId hWnd() const override { return kOwnWindow; }
    void SetCapture() override;
    WindowId GetCapture() const override { return capture; }
    void ReleaseCapture() override;
    int ScaleWidth() const override { return width; }
    int ScaleHeight() const override { return height; }
    double DevicePixelRatio() const override { return ratio; }
    void SetSizeTwips(int Width, int Height) override;
};

// A control on its own host; the host's size is the control's.
struct Rig {
    FakeHost host;
    ZoreRuduri btn{host};
    explicit Rig(int w = 72, int h = 25) {
        host.width = w;
        host.height = h;
        host.control = &btn;
    }
};

enum class Look { Normal, Hover, Pressed, Disabled };
const char* LookName(Look look);

// Renders a look with the colour the mouse handling gives it (ForeColor, HoverColor,
// DownColor); Disabled renders the normal look of a disabled control and enables
// it again afterwards.
QImage Render(ZoreRuduri& btn, Look look);

// The RGB value of an OLE colour as the images hold it.
QRgb Rgb(gdi::OLE_COLOR color);
inline constexpr QRgb kFace = 0xFFF0F0F0;  // button face 240,240,240

// Skin strip 82 x 115 in which every pixel names its piece: red = 40 * band + piece
// (0 top-left, 1 top, 2 top-right, 3 left, 4 face, 5 right, 6 bottom-left, 7 bottom,
// 8 bottom-right), green = 13 * column within the piece, blue = 13 * row within the
// piece. Pixels of no piece are magenta.
QImage SyntheticStrip();
QRgb StripPixel(int band, int piece, int col, int row);

// A picture whose pixel (i, j) is (i, j, tag).
QImage CodedPicture(int w, int h, int tag);

// The smallest rectangle holding the pixels inside `area` for which pred is true.
template <typename Pred>
QRect InkBox(const QImage& image, const QRect& area, Pred pred) {
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.valid(x, y) && pred(image.pixel(x, y))) box |= QRect(x, y, 1, 1);
    return box;
}

// The device pixels of logical pixel (x, y) at the ratio: from round(x * ratio) up
// to round((x + 1) * ratio).
inline QRect DeviceArea(int x, int y, double ratio) {
    const auto at = [ratio](int v) { return static_cast<int>(std::floor(v * ratio + 0.5)); };
    return QRect(QPoint(at(x), at(y)), QPoint(at(x + 1) - 1, at(y + 1) - 1));
}

// Whether every device pixel of each logical pixel in `area` of the 1x image has that
// pixel's colour in the image drawn at the ratio; the first one that differs in *where.
bool SameAt(const QImage& oneX, const QImage& scaled, double ratio, const QRect& area,
            QPoint* where = nullptr);

// Whether some 2 x 2 block of device pixels inside the device pixels of `area` holds
// more than one colour: detail that a 1x image scaled up 2x by whole pixels lacks.
bool HasFinerDetail(const QImage& twoX, const QRect& area);

// The inner area of a button (inside the two-pixel border).
inline QRect Inner(const QImage& image) { return image.rect().adjusted(2, 2, -2, -2); }

}  // namespace quillon::test
