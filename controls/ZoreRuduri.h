// ZoreRuduri: the program's own push button. It draws itself completely into a
// persistent image, in a plain style (3-D edges) or a skin style (tiles cut from a
// strip image), with a picture and a caption colour per state; it keeps its
// properties in a host's property bag and reports mouse activity as events.
#pragma once

#include <QImage>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controls/PropertyBag.h"
#include "controls/StdFont.h"
#include "controls/StdPicture.h"
#include "platform/gdi.h"

namespace quillon {

// The data of a drag-and-drop operation, per clipboard format number; the control
// only passes it between the platform and its host.
struct DataObject {
    std::vector<std::pair<std::int16_t, std::vector<std::uint8_t>>> Formats;
};
using DataObjectRef = std::shared_ptr<DataObject>;

// What the control needs from the window that hosts it.
class ControlHost {
public:
    using WindowId = std::uintptr_t;

    virtual ~ControlHost() = default;

    // The name the host gave the instance.
    virtual std::u16string Name() const = 0;
    virtual FontRef AmbientFont() const = 0;
    // True while the program runs, false while a designer shows the control.
    virtual bool UserMode() const = 0;
    // The named property has changed (a designing host then knows to save it).
    virtual void PropertyChanged(std::u16string_view name) = 0;
    // Enables or disables the control's own window; a disabled one gets no mouse input.
    virtual void EnableWindow(bool enabled) = 0;
    // The control's image has a new look: show it now.
    virtual void ShowSurface() = 0;
    // The control's own window, and the mouse capture (0: no window has it).
    virtual WindowId hWnd() const = 0;
    virtual void SetCapture() = 0;
    virtual WindowId GetCapture() const = 0;
    virtual void ReleaseCapture() = 0;
    // The control's inner size in pixels.
    virtual int ScaleWidth() const = 0;
    virtual int ScaleHeight() const = 0;
    // Device pixels per pixel of the screen the control is shown on; the control
    // draws at that resolution.
    virtual double DevicePixelRatio() const { return 1.0; }
    // Gives the control a new outer size in twips; the host then delivers the resize.
    virtual void SetSizeTwips(int Width, int Height) = 0;
};

// An invisible holder of one picture: the loaded picture and a persistent image of
// it that the mask pass may recolour. The holder takes the size of its picture; an
// empty holder is 0 x 0.
class PictureHolder {
public:
    void Load(PictureRef pic);
    // The image becomes the loaded picture again.
    void Clear();
    const PictureRef& Picture() const { return picture_; }
    bool HoldsPicture() const { return picture_ && picture_->Handle() != 0; }
    int Width() const { return image_.Width(); }
    int Height() const { return image_.Height(); }
    gdi::DeviceContext& Image() { return image_; }
    const gdi::DeviceContext& Image() const { return image_; }

private:
    PictureRef picture_;
    gdi::DeviceContext image_;
};

class ZoreRuduri {
public:
    using OLE_COLOR = gdi::OLE_COLOR;
    enum StyleConstants : std::int32_t { bsNormal = 0, bsSkin = 1 };
    enum class Holder { pBtnPic, pBtnPicHov, pBtnPicDn, pBtnPicDis, pSkinPic };

    // The host must outlive the control.
    explicit ZoreRuduri(ControlHost& host);
    ZoreRuduri(const ZoreRuduri&) = delete;
    ZoreRuduri& operator=(const ZoreRuduri&) = delete;

    // --- Properties (reading returns the stored value; setters in the order of their effects)
    const std::u16string& Caption() const { return caption_; }
    void Caption(std::u16string_view NewStr);
    bool Enabled() const { return enabled_; }
    void Enabled(bool NewBool);
    std::int32_t Alignment() const { return alignment_; }
    void Alignment(std::int32_t NewAl);
    OLE_COLOR HoverColor() const { return hoverColor_; }
    void HoverColor(OLE_COLOR NewClr);
    OLE_COLOR ForeColor() const { return foreColor_; }
    void ForeColor(OLE_COLOR NewClr);
    OLE_COLOR DownColor() const { return downColor_; }
    void DownColor(OLE_COLOR NewClr);
    OLE_COLOR SkinDisabledText() const { return skinDisabledText_; }
    void SkinDisabledText(OLE_COLOR NewClr);
    OLE_COLOR SkinHighlight() const { return skinHighlight_; }
    void SkinHighlight(OLE_COLOR NewClr);
    const FontRef& Font() const { return font_; }
    void Font(FontRef NewFont);
    std::int32_t OnDown() const { return onDown_; }
    void OnDown(std::int32_t NewVal);
    std::int32_t OnUp() const { return onUp_; }
    void OnUp(std::int32_t NewVal);
    std::int32_t OnHover() const { return onHover_; }
    void OnHover(std::int32_t NewVal);
    const PictureRef& SkinPicture() const { return HolderOf(Holder::pSkinPic).Picture(); }
    void SkinPicture(PictureRef NewPic);
    const PictureRef& Picture() const { return HolderOf(Holder::pBtnPic).Picture(); }
    void Picture(PictureRef NewPic);
    const PictureRef& PictureHover() const { return HolderOf(Holder::pBtnPicHov).Picture(); }
    void PictureHover(PictureRef NewPic);
    const PictureRef& PictureDown() const { return HolderOf(Holder::pBtnPicDn).Picture(); }
    void PictureDown(PictureRef NewPic);
    const PictureRef& PictureDisabled() const { return HolderOf(Holder::pBtnPicDis).Picture(); }
    void PictureDisabled(PictureRef NewPic);
    OLE_COLOR PictureBackColor() const { return pictureBackColor_; }
    void PictureBackColor(OLE_COLOR NewClr);
    OLE_COLOR MaskColor() const { return maskColor_; }
    void MaskColor(OLE_COLOR NewClr);
    std::int32_t Style() const { return style_; }
    void Style(std::int32_t NewStyle);
    bool UseMaskColor() const { return useMaskColor_; }
    void UseMaskColor(bool NewBool);

    // The description a designing host shows for a property (empty for an unknown
    // name), and the standard property pages it offers.
    static std::u16string_view PropertyDescription(std::u16string_view name);
    static const std::array<std::u16string_view, 3>& PropertyPages();

    // --- Interaction state
    std::int16_t PressedFlag() const { return pressedFlag_; }
    std::int16_t HoverFlag() const { return hoverFlag_; }

    // --- Notifications from the host
    // A newly placed instance (never after stored data was loaded).
    void UserControl_InitProperties();
    void UserControl_ReadProperties(const PropertyBag& PropBag);
    void UserControl_WriteProperties(PropertyBag& PropBag);
    // Button: 1 left, 2 right, 4 middle (on a move: the buttons held); Shift: 1
    // Shift, 2 Ctrl, 4 Alt; x, y in pixels from the control's top-left corner.
    void UserControl_MouseDown(std::int16_t Button, std::int16_t Shift, float x, float y);
    void UserControl_MouseMove(std::int16_t Button, std::int16_t Shift, float x, float y);
    void UserControl_MouseUp(std::int16_t Button, std::int16_t Shift, float x, float y);
    void UserControl_Resize();
    void UserControl_ExitFocus();
    // Drag and drop: raised to the host at once; what it writes goes back to the caller.
    void UserControl_OLECompleteDrag(std::int32_t& Effect);
    void UserControl_OLEDragOver(DataObjectRef& Data, std::int32_t& Effect, std::int16_t& Button,
                                 std::int16_t& Shift, float& x, float& y, std::int16_t& State);
    void UserControl_OLEDragDrop(DataObjectRef& Data, std::int32_t& Effect, std::int16_t& Button,
                                 std::int16_t& Shift, float& x, float& y);
    void UserControl_OLEGiveFeedback(std::int32_t& Effect, bool& DefaultCursors);
    void UserControl_OLESetData(DataObjectRef& Data, std::int16_t& DataFormat);
    void UserControl_OLEStartDrag(DataObjectRef& Data, std::int32_t& AllowedEffects);

    // --- Drawing
    // Renders the look that Down, Hover (0 or -1) and Enabled select and shows it.
    // For the enabled looks the caller sets the surface's text colour first.
    void DrawButton(std::int16_t Down, std::int16_t Hover);
    // The normal (or disabled) look in ForeColor.
    void Redraw();
    // The look last drawn, again, when the host's device pixel ratio is no longer the
    // one it was drawn at. True when it drew.
    bool RedrawForRatio();
    void DrawSkinFace(std::int32_t Band);
    void DrawSkinBorder(std::int32_t Band);
    void ApplyMaskColor(Holder holder);
    // CLR_INVALID when the colour cannot be translated.
    static gdi::COLORREF TranslateColor(OLE_COLOR Color, std::int32_t Palette = 0);

    // The drawing surface: its device context (font, text colour) and image.
    gdi::DeviceContext& hDC() { return hDC_; }
    const gdi::DeviceContext& hDC() const { return hDC_; }
    const QImage& Image() const { return hDC_.Image(); }
    const PictureHolder& HolderOf(Holder holder) const {
        return holders_[static_cast<std::size_t>(holder)];
    }

    // --- Events raised to the host; arguments by reference, so a handler may change them
    std::function<void()> Click;
    std::function<void()> MouseEnter;
    std::function<void()> MouseExit;
    std::function<void(std::int16_t& Button, std::int16_t& Shift, float& x, float& y)> MouseDown;
    std::function<void(std::int16_t& Button, std::int16_t& Shift, float& x, float& y)> MouseMove;
    std::function<void(std::int16_t& Button, std::int16_t& Shift, float& x, float& y)> MouseUp;
    std::function<void(std::int32_t& Effect)> OLECompleteDrag;
    std::function<void(DataObjectRef& Data, std::int32_t& Effect, std::int16_t& Button,
                       std::int16_t& Shift, float& x, float& y, std::int16_t& State)>
        OLEDragOver;
    std::function<void(DataObjectRef& Data, std::int32_t& Effect, std::int16_t& Button,
                       std::int16_t& Shift, float& x, float& y)>
        OLEDragDrop;
    std::function<void(std::int32_t& Effect, bool& DefaultCursors)> OLEGiveFeedback;
    std::function<void(DataObjectRef& Data, std::int16_t& DataFormat)> OLESetData;
    std::function<void(DataObjectRef& Data, std::int32_t& AllowedEffects)> OLEStartDrag;

private:
    PictureHolder& HolderRef(Holder holder) { return holders_[static_cast<std::size_t>(holder)]; }
    bool SkinStyle() const;
    bool AnyPicture() const;
    void SetPictureOf(Holder holder, PictureRef NewPic, std::u16string_view name);
    void MaskStateHolders();
    void ApplyFontToSurface();
    // Sets the text colour and draws the look.
    void DrawLook(OLE_COLOR color, std::int16_t Down, std::int16_t Hover);
    bool StrictlyInside(float x, float y) const;
    bool Outside(float x, float y) const;

    ControlHost& host_;
    std::int32_t onDown_ = 10;
    std::int32_t onUp_ = 4;
    std::int32_t onHover_ = 5;
    FontRef font_;
    std::int32_t style_ = bsNormal;
    std::u16string caption_;
    bool enabled_ = true;
    std::int32_t alignment_ = 2;
    OLE_COLOR hoverColor_ = 0x00FF0000;
    OLE_COLOR foreColor_ = 0x80000012;
    OLE_COLOR downColor_ = 0x00FF0000;
    OLE_COLOR skinDisabledText_ = 0x80000010;
    OLE_COLOR skinHighlight_ = 0x80000014;
    OLE_COLOR pictureBackColor_ = 0x8000000F;
    OLE_COLOR maskColor_ = 0x8000000F;
    bool useMaskColor_ = false;
    std::int16_t pressedFlag_ = 0;
    std::int16_t hoverFlag_ = 0;
    std::int16_t drawnDown_ = 0;  // the arguments of the last DrawButton
    std::int16_t drawnHover_ = 0;

    std::array<PictureHolder, 5> holders_;
    gdi::DeviceContext hDC_;
};

}  // namespace quillon
