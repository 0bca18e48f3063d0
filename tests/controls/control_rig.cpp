#include "control_rig.h"

namespace quillon::test {

void FakeHost::PropertyChanged(std::u16string_view property) {
    log.push_back("changed " + std::string(property.begin(), property.end()));
    if (onChanged) onChanged();
}

void FakeHost::EnableWindow(bool enabled) {
    windowEnabled = enabled;
    log.push_back(enabled ? "enable 1" : "enable 0");
}

void FakeHost::ShowSurface() {
    ++shows;
    log.push_back("show");
}

void FakeHost::SetCapture() {
    capture = kOwnWindow;
    log.push_back("SetCapture");
}

void FakeHost::ReleaseCapture() {
    capture = 0;
    log.push_back("ReleaseCapture");
}

void FakeHost::SetSizeTwips(int Width, int Height) {
    log.push_back("size " + std::to_string(Width) + "x" + std::to_string(Height));
    width = static_cast<int>(std::lround(Width / 15.0));
    height = static_cast<int>(std::lround(Height / 15.0));
    if (control) control->UserControl_Resize();
}

const char* LookName(Look look) {
    switch (look) {
        case Look::Normal:
            return "normal";
        case Look::Hover:
            return "hover";
        case Look::Pressed:
            return "pressed";
        case Look::Disabled:
            return "disabled";
    }
    return "?";
}

QImage Render(ZoreRuduri& btn, Look look) {
    switch (look) {
        case Look::Normal:
            btn.Redraw();
            break;
        case Look::Hover:
            btn.hDC().SetTextColor(ZoreRuduri::TranslateColor(btn.HoverColor()));
            btn.DrawButton(0, -1);
            break;
        case Look::Pressed:
            btn.hDC().SetTextColor(ZoreRuduri::TranslateColor(btn.DownColor()));
            btn.DrawButton(-1, 0);
            break;
        case Look::Disabled: {
            btn.Enabled(false);
            QImage image = btn.Image().copy();
            btn.Enabled(true);
            return image;
        }
    }
    return btn.Image().copy();
}

QRgb Rgb(gdi::OLE_COLOR color) {
    return gdi::ToQRgb(ZoreRuduri::TranslateColor(color)) | 0xFF000000;
}

QRgb StripPixel(int band, int piece, int col, int row) {
    return qRgb(40 * band + piece, 13 * col, 13 * row);
}

QImage SyntheticStrip() {
    QImage strip(82, 115, QImage::Format_RGB32);
    strip.fill(qRgb(255, 0, 255));
    struct Piece {
        int x, y, w, h;
    };
    // Positions within a band, in piece order.
    const Piece pieces[9] = {{0, 0, 2, 2},  {2, 0, 19, 2},  {80, 0, 2, 2},
                             {0, 2, 2, 19}, {3, 2, 19, 19}, {80, 2, 2, 19},
                             {0, 21, 2, 2}, {2, 21, 19, 2}, {80, 21, 2, 2}};
    for (int band = 0; band < 5; ++band)
        for (int p = 0; p < 9; ++p)
            for (int col = 0; col < pieces[p].w; ++col)
                for (int row = 0; row < pieces[p].h; ++row)
                    strip.setPixel(pieces[p].x + col, 23 * band + pieces[p].y + row,
                                   StripPixel(band, p, col, row));
    return strip;
}

bool SameAt(const QImage& oneX, const QImage& scaled, double ratio, const QRect& area,
            QPoint* where) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRect device = DeviceArea(x, y, ratio);
            for (int dy = device.top(); dy <= device.bottom(); ++dy)
                for (int dx = device.left(); dx <= device.right(); ++dx)
                    if (!scaled.valid(dx, dy) || scaled.pixel(dx, dy) != oneX.pixel(x, y)) {
                        if (where) *where = QPoint(x, y);
                        return false;
                    }
        }
    return true;
}

bool HasFinerDetail(const QImage& twoX, const QRect& area) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb c = twoX.pixel(2 * x, 2 * y);
            if (twoX.pixel(2 * x + 1, 2 * y) != c || twoX.pixel(2 * x, 2 * y + 1) != c ||
                twoX.pixel(2 * x + 1, 2 * y + 1) != c)
                return true;
        }
    return false;
}

QImage CodedPicture(int w, int h, int tag) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int i = 0; i < w; ++i)
        for (int j = 0; j < h; ++j) image.setPixel(i, j, qRgb(i % 256, j % 256, tag));
    return image;
}

}  // namespace quillon::test
