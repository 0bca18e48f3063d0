// ZoreRuduriButton: the Qt widget that hosts one ZoreRuduri button. It hands the
// control the mouse, focus-leaving, resizing and enabling of its window, maps the
// mouse capture onto Qt's mouse grab, and paints only the control's image, which the
// control draws at the widget's device pixel ratio.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <string>
#include <string_view>

#include "controls/ZoreRuduri.h"

namespace quillon {

class ZoreRuduriButton : public QWidget, private ControlHost {
    Q_OBJECT

public:
    // objectName and the instance name the control sees are instanceName.
    explicit ZoreRuduriButton(const QString& instanceName, QWidget* parent = nullptr);
    ~ZoreRuduriButton() override;

    ZoreRuduri& Control() { return control_; }
    const ZoreRuduri& Control() const { return control_; }

    // A newly placed instance: creation defaults and the size 1075 x 375 twips.
    void InitProperties();
    // Load from stored data.
    void ReadProperties(const PropertyBag& bag);
    void WriteProperties(PropertyBag& bag);

    // The host's font that a new instance takes and that the store compares with;
    // Tahoma 8.25 point until set.
    void SetAmbientFont(FontRef font) { ambientFont_ = std::move(font); }

    // Pixels at 96 dpi: 15 twips each.
    static constexpr int kTwipsPerPixel = 15;

signals:
    // Raised from the control's events. A host that needs to change the arguments of
    // MouseDown/MouseMove/MouseUp sets Control().MouseDown (and so on) itself, which
    // takes the place of the signal.
    void Click();
    void MouseEnter();
    void MouseExit();
    void MouseDown(int Button, int Shift, float x, float y);
    void MouseMove(int Button, int Shift, float x, float y);
    void MouseUp(int Button, int Shift, float x, float y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // ControlHost
    std::u16string Name() const override;
    FontRef AmbientFont() const override { return ambientFont_; }
    bool UserMode() const override { return true; }
    void PropertyChanged(std::u16string_view) override {}
    void EnableWindow(bool enabled) override;
    void ShowSurface() override;
    WindowId hWnd() const override;
    void SetCapture() override;
    WindowId GetCapture() const override;
    void ReleaseCapture() override;
    int ScaleWidth() const override { return width(); }
    int ScaleHeight() const override { return height(); }
    double DevicePixelRatio() const override { return devicePixelRatioF(); }
    void SetSizeTwips(int Width, int Height) override;

    FontRef ambientFont_;
    bool resizeSeen_ = false;
    bool painting_ = false;
    ZoreRuduri control_;
};

}  // namespace quillon
