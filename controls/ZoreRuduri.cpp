/*
 * Implements a button control that draws itself onto an off-screen surface, hDC_, and then asks
 * the host to show it. Property setters store their field and notify the host; most of them also
 * repaint. DrawButton paints the background, skin face, caption, one state picture and the border,
 * choosing among them by Enabled and by the Down/Hover flags the mouse handlers pass. Pictures
 * live in PictureHolders whose working images are rebuilt from the loaded picture and recoloured
 * by ApplyMaskColor. Persistence goes through PropertyBag against fixed defaults. The mouse
 * handlers track press and hover in pressedFlag_ and hoverFlag_.
 */
#include "controls/ZoreRuduri.h"

#include <QFont>
#include <QString>
#include <cmath>

#include "platform/codepage.h"

namespace quillon {
namespace {

using gdi::COLORREF;
using gdi::RECT;

// These system colours stay in their 32-bit form and are turned into RGB only when drawing,
// through TranslateColor.
constexpr gdi::OLE_COLOR kBtnShadow = 0x80000010;
constexpr gdi::OLE_COLOR kBtnText = 0x80000012;
constexpr gdi::OLE_COLOR kBtnHighlight = 0x80000014;
constexpr gdi::OLE_COLOR kBtnFace = 0x8000000F;
constexpr gdi::OLE_COLOR kBlue = 0x00FF0000;

constexpr int kTile = 19;         // face and border tiles of the skin strip
constexpr int kBandHeight = 23;   // rows of one band of the skin strip
constexpr int kRightPieces = 80;  // column of the right border and corners in the strip
constexpr double kMaxFontPoints = 2048;

// The integer nearest to v, an exact half going to the even neighbour.
int Nearest(double v) {
    // Example: 2.5 gives 2 and 3.5 gives 4. For -0.5, the floor is -1, which is odd, so the result
    // is 0.
    const double f = std::floor(v);
    const double diff = v - f;
    double r = f;
    if (diff > 0.5 || (diff == 0.5 && std::fmod(f, 2.0) != 0.0)) r = f + 1.0;
    // Results beyond the int range are clamped rather than passed to the cast.
    if (r > 2147483647.0) return 2147483647;
    if (r < -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(r);
}

// The skin band of an OnUp / OnHover edge value, or -1.
int UpBand(std::int32_t edge) {
    // Edge 0 maps to band 0, 4 to band 1 and 5 to band 3; any other edge draws no skin.
    switch (edge) {
        case 5:
            return 3;
        case 0:
            return 0;
        case 4:
            return 1;
        default:
            return -1;
    }
}

// The skin band of an OnDown edge value, or -1.
int DownBand(std::int32_t edge) {
    // Only edges 10 and 2 have bands, 4 and 2 respectively.
    switch (edge) {
        case 10:
            return 4;
        case 2:
            return 2;
        default:
            return -1;
    }
}

QFont QFontOf(const StdFont& f) {
    QFont q(QString::fromStdU16String(f.Name));
    // Sizes outside what a font object can hold give the default size.
    q.setPointSizeF(f.Size > 0 && f.Size <= kMaxFontPoints ? f.Size : StdFont{}.Size);
    q.setBold(f.Bold);
    q.setItalic(f.Italic);
    q.setUnderline(f.Underline);
    q.setStrikeOut(f.Strikethrough);
    return q;
}

gdi::OLE_COLOR ReadColor(const PropertyBag& bag, std::u16string_view name, gdi::OLE_COLOR def) {
    // The default goes in as the colour's int32 bit pattern, so a stored integer comes back
    // unchanged, and a stored bool or numeric text is converted by ReadProperty.
    const PropertyValue v = bag.ReadProperty(name, static_cast<std::int32_t>(def));
    const auto* n = std::get_if<std::int32_t>(&v);
    return n ? static_cast<gdi::OLE_COLOR>(*n) : def;
}

std::int32_t ReadLong(const PropertyBag& bag, std::u16string_view name, std::int32_t def) {
    const PropertyValue v = bag.ReadProperty(name, def);
    const auto* n = std::get_if<std::int32_t>(&v);
    return n ? *n : def;
}

bool ReadBool(const PropertyBag& bag, std::u16string_view name, bool def) {
    const PropertyValue v = bag.ReadProperty(name, def);
    const auto* b = std::get_if<bool>(&v);
    return b ? *b : def;
}

PictureRef ReadPicture(const PropertyBag& bag, std::u16string_view name) {
    // With a null PictureRef default, a stored picture is returned as it is; a stored value of any
    // other kind gives the null default and so no picture.
    const PropertyValue v = bag.ReadProperty(name, PictureRef{});
    const auto* p = std::get_if<PictureRef>(&v);
    return p ? *p : PictureRef{};
}

// Colours go into the bag as int32 bit patterns, the same form ReadColor reads.
PropertyValue Color(gdi::OLE_COLOR c) { return static_cast<std::int32_t>(c); }

}  // namespace

// --- PictureHolder ----------------------------------------------------------------

void PictureHolder::Load(PictureRef pic) {
    // Clear rebuilds the working image from the new picture, so a freshly loaded picture starts
    // unmasked.
    picture_ = std::move(pic);
    Clear();
}

void PictureHolder::Clear() {
    // The working surface is rebuilt from the picture's image, so each mask pass starts from the
    // loaded pixels. Without a picture, the surface becomes empty.
    if (HoldsPicture())
        image_ = gdi::DeviceContext(picture_->Image());
    else
        image_ = gdi::DeviceContext();
}

// --- Construction and properties ------------------------------------------------

ZoreRuduri::ZoreRuduri(ControlHost& host) : host_(host) { hDC_.SetFont(QFontOf(StdFont{})); }

// Setters keep one order: store the field, notify the host, then repaint where the normal look can
// show the change.
void ZoreRuduri::Caption(std::u16string_view NewStr) {
    caption_ = std::u16string(NewStr);
    host_.PropertyChanged(u"Caption");
    Redraw();
}

// The new state is passed to the host's EnableWindow before repainting.
void ZoreRuduri::Enabled(bool NewBool) {
    enabled_ = NewBool;
    host_.PropertyChanged(u"Enabled");
    host_.EnableWindow(enabled_);
    Redraw();
}

void ZoreRuduri::Alignment(std::int32_t NewAl) {
    alignment_ = NewAl;
    host_.PropertyChanged(u"Alignment");
    Redraw();
}

// No repaint here: the hover colour is only used when a mouse handler draws the hover look.
void ZoreRuduri::HoverColor(OLE_COLOR NewClr) {
    hoverColor_ = NewClr;
    host_.PropertyChanged(u"HoverColor");
}

void ZoreRuduri::ForeColor(OLE_COLOR NewClr) {
    foreColor_ = NewClr;
    host_.PropertyChanged(u"ForeColor");
    Redraw();
}

// No repaint here: the down colour is only used by the mouse handlers' pressed look.
void ZoreRuduri::DownColor(OLE_COLOR NewClr) {
    downColor_ = NewClr;
    host_.PropertyChanged(u"DownColor");
}

void ZoreRuduri::SkinDisabledText(OLE_COLOR NewClr) {
    skinDisabledText_ = NewClr;
    host_.PropertyChanged(u"SkinDisabledText");
    Redraw();
}

void ZoreRuduri::SkinHighlight(OLE_COLOR NewClr) {
    skinHighlight_ = NewClr;
    host_.PropertyChanged(u"SkinHighlight");
    Redraw();
}

// The surface font is set before Redraw so the caption is measured and drawn with it; a null font
// leaves the surface font as it was.
void ZoreRuduri::Font(FontRef NewFont) {
    font_ = std::move(NewFont);
    ApplyFontToSurface();
    host_.PropertyChanged(u"Font");
    Redraw();
}

// Not repainted here; the new edge shows on the next draw.
void ZoreRuduri::OnDown(std::int32_t NewVal) {
    onDown_ = NewVal;
    host_.PropertyChanged(u"OnDown");
}

void ZoreRuduri::OnUp(std::int32_t NewVal) {
    onUp_ = NewVal;
    host_.PropertyChanged(u"OnUp");
    Redraw();
}

void ZoreRuduri::OnHover(std::int32_t NewVal) {
    onHover_ = NewVal;
    host_.PropertyChanged(u"OnHover");
}

// The skin strip is never masked; it is used as loaded.
void ZoreRuduri::SkinPicture(PictureRef NewPic) {
    HolderRef(Holder::pSkinPic).Load(std::move(NewPic));
    host_.PropertyChanged(u"SkinPicture");
    Redraw();
}

// Load has already reset the working image, so masking is applied only when the holder holds a
// picture.
void ZoreRuduri::SetPictureOf(Holder holder, PictureRef NewPic, std::u16string_view name) {
    HolderRef(holder).Load(std::move(NewPic));
    host_.PropertyChanged(name);
    if (HolderOf(holder).HoldsPicture()) ApplyMaskColor(holder);
    Redraw();
}

void ZoreRuduri::Picture(PictureRef NewPic) {
    SetPictureOf(Holder::pBtnPic, std::move(NewPic), u"Picture");
}

void ZoreRuduri::PictureHover(PictureRef NewPic) {
    SetPictureOf(Holder::pBtnPicHov, std::move(NewPic), u"PictureHover");
}

void ZoreRuduri::PictureDown(PictureRef NewPic) {
    SetPictureOf(Holder::pBtnPicDn, std::move(NewPic), u"PictureDown");
}

void ZoreRuduri::PictureDisabled(PictureRef NewPic) {
    SetPictureOf(Holder::pBtnPicDis, std::move(NewPic), u"PictureDisabled");
}

void ZoreRuduri::PictureBackColor(OLE_COLOR NewClr) {
    pictureBackColor_ = NewClr;
    host_.PropertyChanged(u"PictureBackColor");
    // Only the normal picture is re-masked; the state pictures keep their last pass.
    if (HolderOf(Holder::pBtnPic).HoldsPicture()) ApplyMaskColor(Holder::pBtnPic);
    Redraw();
}

// ApplyMaskColor is called on all four state holders, including those without a picture.
void ZoreRuduri::MaskStateHolders() {
    ApplyMaskColor(Holder::pBtnPic);
    ApplyMaskColor(Holder::pBtnPicDn);
    ApplyMaskColor(Holder::pBtnPicDis);
    ApplyMaskColor(Holder::pBtnPicHov);
}

// All four state holders are re-masked, unlike in PictureBackColor.
void ZoreRuduri::MaskColor(OLE_COLOR NewClr) {
    maskColor_ = NewClr;
    host_.PropertyChanged(u"MaskColor");
    MaskStateHolders();
    Redraw();
}

void ZoreRuduri::Style(std::int32_t NewStyle) {
    style_ = NewStyle;
    host_.PropertyChanged(u"Style");
    Redraw();
}

// Turning UseMaskColor off also brings back the original pixels, because ApplyMaskColor clears
// each holder before it tests the flag.
void ZoreRuduri::UseMaskColor(bool NewBool) {
    useMaskColor_ = NewBool;
    host_.PropertyChanged(u"UseMaskColor");
    MaskStateHolders();
    Redraw();
}

void ZoreRuduri::ApplyFontToSurface() {
    // Without a font object the surface keeps the font it has.
    if (font_) hDC_.SetFont(QFontOf(*font_));
}

// These are the texts the host shows for each property. The lookup is an exact, case-sensitive
// match, and an unknown name gives an empty view.
std::u16string_view ZoreRuduri::PropertyDescription(std::u16string_view name) {
    static constexpr std::pair<std::u16string_view, std::u16string_view> kDescriptions[] = {
        {u"Caption",
         u"Returns/sets the text displayed in an object's title bar or below an object's icon."},
        {u"Enabled",
         u"Returns/sets a value that determines whether an object can respond to user-generated "
         u"events."},
        {u"Alignment", u"Returns/sets the Zore Ruduri control's caption alignment."},
        {u"HoverColor",
         u"Returns/sets the color of the Zore Ruduri caption text when the mouse pointer is over "
         u"the control."},
        {u"ForeColor",
         u"Returns/sets the Zore Ruduris foreground color which is used to display the button "
         u"caption."},
        {u"DownColor",
         u"Returns/sets the Zore Ruduris foreground color which is used to display the button "
         u"caption when button is pressed."},
        {u"SkinDisabledText",
         u"Returns/sets a color of disabled text color if button is disabled. If Style is bsSkin."},
        {u"SkinHighlight",
         u"Returns/sets a color of highlight color if button is disabled. If Style is bsSkin."},
        {u"Font", u"Returns a Font object."},
        {u"OnDown", u"Returns/sets the edge of Zore Ruduri when it's pressed."},
        {u"OnUp", u"Returns/sets the edge of Zore Ruduri when it's unpressed."},
        {u"OnHover", u"Returns/sets the edge of Zore Ruduri when it's hovered."},
        {u"SkinPicture", u"Returns/sets a skin picture. If style is bsSkin."},
        {u"Picture", u"Returns/sets a graphic to be displayed in a control."},
        {u"PictureHover", u"Returns/sets a graphic to be displayed in a control if it's hovered."},
        {u"PictureDown", u"Returns/sets a graphic to be displayed in a control if it's pressed."},
        {u"PictureDisabled",
         u"Returns/sets a graphic to be displayed in a control if it's disabled."},
        {u"PictureBackColor",
         u"Returns/sets a color in a button's picture to replace MaskColor. If UseMask is set to "
         u"True."},
        {u"MaskColor",
         u"Returns/sets a color in a buttons's picture to be a 'mask'. This color is used to be "
         u"replaced by PictureBackColor."},
        {u"Style",
         u"Returns/sets the appearance of Zore Ruduri, whether bsNormal (standard button) or "
         u"bsSkin "
         u"(button with custom skin)."},
        {u"UseMaskColor",
         u"Returns/sets a value that determines whether the color assigned in the MaskColor "
         u"property is used as a 'mask'."},
    };
    for (const auto& [key, text] : kDescriptions)
        if (key == name) return text;
    return {};
}

// The array has static storage, so the returned reference stays valid for the program's life.
const std::array<std::u16string_view, 3>& ZoreRuduri::PropertyPages() {
    static constexpr std::array<std::u16string_view, 3> kPages = {
        u"StandardPicture", u"StandardFont", u"StandardColor"};
    return kPages;
}

// --- Persistence ------------------------------------------------------------------

void ZoreRuduri::UserControl_InitProperties() {
    // A new control takes the host's name as its caption.
    caption_ = host_.Name();
    enabled_ = true;
    // Alignment 2 is the centred layout in DrawButton.
    alignment_ = 2;
    hoverColor_ = kBlue;
    foreColor_ = kBtnText;
    // DownColor starts equal to HoverColor, so pressing changes the edge but not the text colour.
    downColor_ = hoverColor_;
    skinDisabledText_ = kBtnShadow;
    skinHighlight_ = kBtnHighlight;
    pictureBackColor_ = kBtnFace;
    // Edge values go to DrawEdge and the skin band maps: 4 at rest, 10 when pressed, 5 when
    // hovered.
    onUp_ = 4;
    onDown_ = 10;
    onHover_ = 5;
    style_ = bsNormal;
    maskColor_ = kBtnFace;
    useMaskColor_ = false;
    // The reference only: the surface keeps its own font until Font is set or loaded.
    font_ = host_.AmbientFont();
    host_.SetSizeTwips(1075, 375);
}

void ZoreRuduri::UserControl_ReadProperties(const PropertyBag& PropBag) {
    {
        // The host name is the default here and in WriteProperties, so a caption equal to the name
        // is never stored and follows the name on load.
        const PropertyValue v = PropBag.ReadProperty(u"Caption", host_.Name());
        const auto* s = std::get_if<std::u16string>(&v);
        caption_ = s ? *s : host_.Name();
    }
    enabled_ = ReadBool(PropBag, u"Enabled", true);
    alignment_ = ReadLong(PropBag, u"Alignment", 0);
    hoverColor_ = ReadColor(PropBag, u"HoverColor", kBlue);
    foreColor_ = ReadColor(PropBag, u"ForeColor", kBtnText);
    // DownColor's default is the HoverColor just read, so these two reads must stay in this order.
    // WriteProperties uses the same default.
    downColor_ = ReadColor(PropBag, u"DownColor", hoverColor_);
    // The defaults of 0 here match those in WriteProperties. A control saved with other skin
    // colours, such as the initial ones, has them stored and gets them back.
    skinDisabledText_ = ReadColor(PropBag, u"SkinDisabledText", 0);
    skinHighlight_ = ReadColor(PropBag, u"SkinHighlight", 0);
    pictureBackColor_ = ReadColor(PropBag, u"PictureBackColor", kBtnFace);
    onUp_ = ReadLong(PropBag, u"OnUp", 4);
    onDown_ = ReadLong(PropBag, u"OnDown", 10);
    onHover_ = ReadLong(PropBag, u"OnHover", 4);
    style_ = ReadLong(PropBag, u"Style", bsNormal);
    maskColor_ = ReadColor(PropBag, u"MaskColor", kBtnFace);
    useMaskColor_ = ReadBool(PropBag, u"UseMaskColor", false);
    // The skin strip is loaded without masking. Each state picture is masked right after loading,
    // in the order of this table.
    HolderRef(Holder::pSkinPic).Load(ReadPicture(PropBag, u"SkinPicture"));
    const std::pair<Holder, std::u16string_view> pictures[] = {
        {Holder::pBtnPic, u"Picture"},
        {Holder::pBtnPicHov, u"PictureHover"},
        {Holder::pBtnPicDn, u"PictureDown"},
        {Holder::pBtnPicDis, u"PictureDisabled"},
    };
    for (const auto& [holder, name] : pictures) {
        HolderRef(holder).Load(ReadPicture(PropBag, name));
        if (HolderOf(holder).HoldsPicture()) ApplyMaskColor(holder);
    }
    {
        // A font equal to the ambient font by attributes is not stored, so such a control takes
        // whatever ambient font it is loaded under.
        const FontRef ambient = host_.AmbientFont();
        const PropertyValue v = PropBag.ReadProperty(u"Font", ambient);
        const auto* f = std::get_if<FontRef>(&v);
        font_ = f ? *f : ambient;
    }
    // The font is applied only after every field is read; the surface font changes only when font_
    // is non-null.
    ApplyFontToSurface();
    host_.EnableWindow(enabled_);
    Redraw();
}

void ZoreRuduri::UserControl_WriteProperties(PropertyBag& PropBag) {
    // Each property is left out when it equals its default, and a stale entry of that name is
    // erased, so the bag holds only changed properties.
    PropBag.WriteProperty(u"Caption", caption_, host_.Name());
    PropBag.WriteProperty(u"Enabled", enabled_, true);
    PropBag.WriteProperty(u"Alignment", alignment_, std::int32_t{0});
    PropBag.WriteProperty(u"HoverColor", Color(hoverColor_), Color(kBlue));
    // The default is the button-text colour's present RGB value, so black is not
    // stored and loads back as the system colour.
    PropBag.WriteProperty(u"ForeColor", Color(foreColor_), Color(TranslateColor(kBtnText)));
    // Compared with the current hover colour, as the read side does.
    PropBag.WriteProperty(u"DownColor", Color(downColor_), Color(hoverColor_));
    PropBag.WriteProperty(u"SkinDisabledText", Color(skinDisabledText_), Color(0));
    PropBag.WriteProperty(u"SkinHighlight", Color(skinHighlight_), Color(0));
    PropBag.WriteProperty(u"PictureBackColor", Color(pictureBackColor_), Color(kBtnFace));
    // Fonts compare by attributes, so a separate font object equal to the ambient one is not
    // stored.
    PropBag.WriteProperty(u"Font", font_, host_.AmbientFont());
    PropBag.WriteProperty(u"OnUp", onUp_, std::int32_t{4});
    PropBag.WriteProperty(u"OnDown", onDown_, std::int32_t{10});
    PropBag.WriteProperty(u"OnHover", onHover_, std::int32_t{4});
    PropBag.WriteProperty(u"Style", style_, std::int32_t{bsNormal});
    // A picture that holds nothing counts as the default and is not stored.
    PropBag.WriteProperty(u"SkinPicture", SkinPicture(), PictureRef{});
    PropBag.WriteProperty(u"Picture", Picture(), PictureRef{});
    PropBag.WriteProperty(u"PictureDisabled", PictureDisabled(), PictureRef{});
    PropBag.WriteProperty(u"PictureHover", PictureHover(), PictureRef{});
    PropBag.WriteProperty(u"PictureDown", PictureDown(), PictureRef{});
    PropBag.WriteProperty(u"MaskColor", Color(maskColor_), Color(kBtnFace));
    PropBag.WriteProperty(u"UseMaskColor", useMaskColor_, false);
}

// --- Drawing ------------------------------------------------------------------------

gdi::COLORREF ZoreRuduri::TranslateColor(OLE_COLOR Color, std::int32_t Palette) {
    (void)Palette;  // every caller passes 0: no palettes
    // Returns CLR_INVALID when OleTranslateColor fails, and the resolved RGB otherwise.
    COLORREF rgb = 0;
    if (gdi::OleTranslateColor(Color, nullptr, &rgb) != gdi::S_OK) return gdi::CLR_INVALID;
    return rgb;
}

// Skin drawing needs both the bsSkin style and a skin strip that holds a picture. bsSkin without a
// strip draws the DrawEdge border.
bool ZoreRuduri::SkinStyle() const {
    return style_ == bsSkin && HolderOf(Holder::pSkinPic).HoldsPicture();
}

bool ZoreRuduri::AnyPicture() const {
    return HolderOf(Holder::pBtnPic).HoldsPicture() ||
           HolderOf(Holder::pBtnPicHov).HoldsPicture() ||
           HolderOf(Holder::pBtnPicDn).HoldsPicture() ||
           HolderOf(Holder::pBtnPicDis).HoldsPicture();
}

void ZoreRuduri::Redraw() {
    // The enabled looks draw in the surface's current text colour, so Redraw sets ForeColor and
    // then draws the resting look.
    hDC_.SetTextColor(TranslateColor(foreColor_));
    DrawButton(0, 0);
}

void ZoreRuduri::DrawButton(std::int16_t Down, std::int16_t Hover) {
    // Negative host sizes are treated as 0.
    const int hostW = std::max(0, host_.ScaleWidth());
    const int hostH = std::max(0, host_.ScaleHeight());
    const double ratio = gdi::DeviceContext::UsableRatio(host_.DevicePixelRatio());
    // The surface is resized only when its size or pixel ratio differs from the host's.
    if (hDC_.Width() != hostW || hDC_.Height() != hostH || hDC_.DevicePixelRatio() != ratio)
        hDC_.Resize(hostW, hostH, ratio);
    // Remembered so that RedrawForRatio can repeat the last look.
    drawnDown_ = Down;
    drawnHover_ = Hover;
    const int SW = hDC_.Width();
    const int SH = hDC_.Height();

    enum class Look { Normal, Pressed, Hover, Disabled };
    Look look = Look::Normal;
    // Disabled wins over pressed, and pressed over hover. Example: Enabled false with Down -1
    // draws the disabled look.
    if (!enabled_)
        look = Look::Disabled;
    else if (Down != 0)
        look = Look::Pressed;
    else if (Hover != 0)
        look = Look::Hover;
    // In the pressed look, the caption and picture move one pixel right and down.
    const int D = look == Look::Pressed ? 1 : 0;
    const bool skin = SkinStyle();

    // 1. Measure the caption.
    const std::string ansi = codepage::ToAnsi(caption_);
    const int len = static_cast<int>(ansi.size());
    RECT calc{0, 0, 0, 0};
    gdi::DrawTextA(hDC_, ansi, len, &calc, gdi::DT_CALCRECT);
    const int tw = calc.right;

    // 2. Background.
    RECT R{0, 0, SW, SH};
    gdi::FillRect(hDC_, R, gdi::GetSysColorBrush(gdi::COLOR_BTNFACE));

    // 3. Skin face: the hover look takes OnHover's band, every other look OnDown's.
    if (skin) {
        const int band = look == Look::Hover ? UpBand(onHover_) : DownBand(onDown_);
        if (band >= 0) DrawSkinFace(band);
    }

    // 4. Layout.
    const int picW = HolderOf(Holder::pBtnPic).Width();
    unsigned format = gdi::DT_LEFT;
    int picX = 0;
    switch (alignment_) {
        case 0:
            format = gdi::DT_LEFT;
            picX = 4;
            break;
        case 1:
            format = gdi::DT_RIGHT;
            // Example: SW 100, tw 40, picW 16 gives 66 < 100, so picX = 100 - 40 - 16 - 6 = 38.
            // When under 10 pixels would be left over, the picture goes to x 4.
            picX = (tw + picW + 10 >= SW) ? 4 : Nearest(static_cast<double>(SW) - tw - picW - 6);
            break;
        case 2:
            format = gdi::DT_CENTER;
            // Example: SW 100, tw 40, picW 16 gives (100 - 40) / 2 - 16 + 6 = 20.
            picX = (tw + picW + 10 >= SW)
                       ? 4
                       : Nearest((static_cast<double>(SW) - tw) / 2.0 - picW + 6);
            break;
        // An Alignment outside 0 to 2 keeps left-aligned text and puts the picture at x 0.
        default:
            break;
    }
    format |= gdi::DT_SINGLELINE | gdi::DT_WORD_ELLIPSIS | gdi::DT_VCENTER;

    // 5. Caption.
    const bool anyPicture = AnyPicture();
    if (look != Look::Disabled) {
        // With any picture loaded, the text box starts 7 pixels past the normal picture's width,
        // even when only a state picture exists.
        RECT T{anyPicture ? picW + 7 + D : 4, 1 + D, SW - 4 + D, SH - 1 + D};
        gdi::DrawTextA(hDC_, ansi, len, &T, format);
    } else {
        // Engraved: a highlight copy one pixel right and down under the shadow-coloured one.
        hDC_.SetTextColor(TranslateColor(skin ? skinHighlight_ : kBtnHighlight));
        RECT T1{anyPicture ? picW + 8 : 5, 4, SW - 3, SH - 2};
        gdi::DrawTextA(hDC_, ansi, len, &T1, format);
        hDC_.SetTextColor(TranslateColor(skin ? skinDisabledText_ : kBtnShadow));
        RECT T2{anyPicture ? picW + 7 : 4, 2, SW - 4, SH - 2};
        gdi::DrawTextA(hDC_, ansi, len, &T2, format);
    }

    // 6. Picture: the first holder of the look's list that holds one.
    if (anyPicture) {
        std::vector<Holder> order;
        switch (look) {
            case Look::Disabled:
                order = {Holder::pBtnPicDis, Holder::pBtnPic};
                break;
            case Look::Hover:
                order = {Holder::pBtnPicHov, Holder::pBtnPic};
                break;
            case Look::Pressed:
                // The pressed look falls back to the hover picture before the normal one.
                order = {Holder::pBtnPicDn, Holder::pBtnPicHov, Holder::pBtnPic};
                break;
            case Look::Normal:
                order = {Holder::pBtnPic};
                break;
        }
        for (const Holder h : order) {
            const PictureHolder& holder = HolderOf(h);
            if (!holder.HoldsPicture()) continue;
            const int w = holder.Width();
            const int hgt = holder.Height();
            // Example: SH 23 and a picture 16 high give (23 - 16) / 2 + 0.5 = 4.0, so y is 4, or 5
            // when pressed.
            const int y = Nearest((static_cast<double>(SH) - hgt) / 2.0 + 0.5 + D);
            // Only the first holder with a picture is drawn; the break ends the search.
            gdi::BitBlt(hDC_, picX + D, y, w, hgt, holder.Image(), 0, 0, gdi::SRCCOPY);
            break;
        }
    }

    // 7. Border (a Style other than bsNormal and bsSkin has none).
    const std::int32_t edge =
        look == Look::Hover ? onHover_ : (look == Look::Pressed ? onDown_ : onUp_);
    // Hover uses OnHover, pressed uses OnDown, and the normal and disabled looks use OnUp.
    if (skin) {
        // In skin style the pressed edge maps through DownBand and the others through UpBand; an
        // edge with no band draws no border.
        const int band = look == Look::Pressed ? DownBand(edge) : UpBand(edge);
        if (band >= 0) DrawSkinBorder(band);
    } else if (style_ == bsNormal || style_ == bsSkin) {
        // The edge value is passed to DrawEdge as it is.
        gdi::DrawEdge(hDC_, &R, static_cast<unsigned>(edge), gdi::BF_RECT);
    }

    // 8. A designer outlines a flat button so that it can be seen.
    if (onUp_ == 0 && !host_.UserMode() && SW > 0 && SH > 0) {
        // Only at design time and only for OnUp 0 is a one-pixel shadow-coloured outline drawn. It
        // comes after the border, so it lies over it.
        const COLORREF marker = TranslateColor(kBtnShadow);
        for (int x = 0; x < SW; ++x) {
            gdi::SetPixel(hDC_, x, 0, marker);
            gdi::SetPixel(hDC_, x, SH - 1, marker);
        }
        for (int y = 0; y < SH; ++y) {
            gdi::SetPixel(hDC_, 0, y, marker);
            gdi::SetPixel(hDC_, SW - 1, y, marker);
        }
    }

    // 9. Show.
    host_.ShowSurface();
}

bool ZoreRuduri::RedrawForRatio() {
    // Returns false without drawing when the surface already has the host's usable ratio, and true
    // after a repaint.
    if (hDC_.DevicePixelRatio() == gdi::DeviceContext::UsableRatio(host_.DevicePixelRatio()))
        return false;
    // An enabled look's text colour is still the surface's; the disabled look sets its own.
    DrawButton(drawnDown_, drawnHover_);
    return true;
}

void ZoreRuduri::DrawSkinFace(std::int32_t Band) {
    const gdi::DeviceContext& strip = HolderOf(Holder::pSkinPic).Image();
    // Tiles start at 2 and repeat while their corner is within the frame. The last tiles reach
    // past it and are covered by the border drawn later. Example: band 1 reads from column 3, row
    // 25.
    const int right = hDC_.Width() - 2;
    const int bottom = hDC_.Height() - 2;
    for (int x = 2; x <= right; x += kTile)
        for (int y = 2; y <= bottom; y += kTile)
            gdi::BitBlt(hDC_, x, y, kTile, kTile, strip, 3, kBandHeight * Band + 2, gdi::SRCCOPY);
}

void ZoreRuduri::DrawSkinBorder(std::int32_t Band) {
    const gdi::DeviceContext& strip = HolderOf(Holder::pSkinPic).Image();
    const int SW = hDC_.Width();
    const int SH = hDC_.Height();
    // Each band is 23 rows: the top edge at row top, the sides from top+2 and the bottom edge at
    // top+21. Example: band 3 starts at row 69 and its bottom edge is at row 90.
    const int top = kBandHeight * Band;
    const int bottomRow = top + 21;
    // Top edge tiles are 19 wide and 2 high, taken from column 2 of the strip.
    for (int x = 2; x <= SW; x += kTile)
        gdi::BitBlt(hDC_, x, 0, kTile, 2, strip, 2, top, gdi::SRCCOPY);
    for (int y = 2; y <= SH; y += kTile)
        gdi::BitBlt(hDC_, 0, y, 2, kTile, strip, 0, top + 2, gdi::SRCCOPY);
    for (int x = 2; x <= SW; x += kTile)
        gdi::BitBlt(hDC_, x, SH - 2, kTile, 2, strip, 2, bottomRow, gdi::SRCCOPY);
    // The right edge and right corners are taken from column kRightPieces of the strip.
    for (int y = 2; y <= SH; y += kTile)
        gdi::BitBlt(hDC_, SW - 2, y, 2, kTile, strip, kRightPieces, top + 2, gdi::SRCCOPY);
    // The corners come last and cover the ends of the border tiles.
    gdi::BitBlt(hDC_, 0, 0, 2, 2, strip, 0, top, gdi::SRCCOPY);
    gdi::BitBlt(hDC_, SW - 2, 0, 2, 2, strip, kRightPieces, top, gdi::SRCCOPY);
    gdi::BitBlt(hDC_, 0, SH - 2, 2, 2, strip, 0, bottomRow, gdi::SRCCOPY);
    gdi::BitBlt(hDC_, SW - 2, SH - 2, 2, 2, strip, kRightPieces, bottomRow, gdi::SRCCOPY);
}

void ZoreRuduri::ApplyMaskColor(Holder holder) {
    PictureHolder& h = HolderRef(holder);
    // Each pass starts from the loaded pixels, so repeated passes never compound.
    h.Clear();
    if (!useMaskColor_) return;
    // Both colours are resolved once. Each pixel exactly equal to the mask colour becomes the back
    // colour.
    const COLORREF mask = TranslateColor(maskColor_);
    const COLORREF back = TranslateColor(pictureBackColor_);
    gdi::DeviceContext& image = h.Image();
    const int w = h.Width();
    const int hgt = h.Height();
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < hgt; ++y)
            if (gdi::GetPixel(image, x, y) == mask) gdi::SetPixel(image, x, y, back);
}

// --- Interaction --------------------------------------------------------------------

void ZoreRuduri::DrawLook(OLE_COLOR color, std::int16_t Down, std::int16_t Hover) {
    // The caption colour is set before drawing, since the enabled looks use whatever colour the
    // surface has.
    hDC_.SetTextColor(TranslateColor(color));
    DrawButton(Down, Hover);
}

// Points on the edge are neither strictly inside nor outside. Example: x = 0 passes neither test.
bool ZoreRuduri::StrictlyInside(float x, float y) const {
    const float SW = static_cast<float>(host_.ScaleWidth());
    const float SH = static_cast<float>(host_.ScaleHeight());
    return x > 0 && x < SW && y > 0 && y < SH;
}

bool ZoreRuduri::Outside(float x, float y) const {
    const float SW = static_cast<float>(host_.ScaleWidth());
    const float SH = static_cast<float>(host_.ScaleHeight());
    return x < 0 || x > SW || y < 0 || y > SH;
}

void ZoreRuduri::UserControl_MouseDown(std::int16_t Button, std::int16_t Shift, float x, float y) {
    if (MouseDown) MouseDown(Button, Shift, x, y);
    // The handler may have changed Button; the position is not tested.
    if (Button == 1) {
        // Only the left button presses: the pressed look uses DownColor, and pressedFlag_ marks
        // the press for MouseMove and MouseUp.
        DrawLook(downColor_, -1, 0);
        pressedFlag_ = 1;
    }
}

void ZoreRuduri::UserControl_MouseMove(std::int16_t Button, std::int16_t Shift, float x, float y) {
    if (Button == 1) {
        if (pressedFlag_ == 1) {
            // Capture is taken once, on the first move of a press that does not already hold it.
            if (host_.GetCapture() != host_.hWnd()) {
                host_.SetCapture();
                DrawLook(downColor_, -1, 0);
            }
            // A held press shows the pressed look while strictly inside and the hover look with
            // HoverColor elsewhere.
            if (StrictlyInside(x, y))
                DrawLook(downColor_, -1, 0);
            else
                DrawLook(hoverColor_, 0, -1);
        }
        // A left press that began elsewhere changes nothing.
    } else if (Outside(x, y)) {
        // With no left button down, leaving the bounds drops hover and capture, raises MouseExit
        // and draws the resting look.
        hoverFlag_ = 0;
        host_.ReleaseCapture();
        if (MouseExit) MouseExit();
        DrawLook(foreColor_, 0, 0);
    } else if (hoverFlag_ == 0) {
        // The first move inside sets hoverFlag_ and captures the mouse, so the later move outside
        // is still received.
        hoverFlag_ = -1;
        host_.SetCapture();
        if (MouseEnter) MouseEnter();
        DrawLook(hoverColor_, 0, -1);
    }
    // MouseMove is raised for every move, after any change of look.
    if (MouseMove) MouseMove(Button, Shift, x, y);
}

void ZoreRuduri::UserControl_MouseUp(std::int16_t Button, std::int16_t Shift, float x, float y) {
    // A press released strictly inside draws the normal look and then raises Click; released
    // elsewhere, it only resets.
    if (Button == 1 && pressedFlag_ == 1) {
        if (StrictlyInside(x, y)) {
            hoverFlag_ = 0;
            DrawLook(foreColor_, 0, 0);
            if (Click) Click();
            pressedFlag_ = 0;
        } else {
            DrawLook(foreColor_, 0, 0);
            pressedFlag_ = 0;
            hoverFlag_ = 0;
        }
    }
    // Every release ends in the normal look, drawn with the Enabled of this moment.
    DrawLook(foreColor_, 0, 0);
    pressedFlag_ = 0;
    hoverFlag_ = 0;
    if (MouseUp) MouseUp(Button, Shift, x, y);
}

// Any size change repaints, and DrawButton resizes the surface to the host's scale size.
void ZoreRuduri::UserControl_Resize() { Redraw(); }

// Losing focus drops the press and hover state and draws the resting look.
void ZoreRuduri::UserControl_ExitFocus() {
    DrawLook(foreColor_, 0, 0);
    hoverFlag_ = 0;
    pressedFlag_ = 0;
}

void ZoreRuduri::UserControl_OLECompleteDrag(std::int32_t& Effect) {
    // The OLE drag handlers only forward to the matching event when one is attached. Their
    // parameters are passed on by reference, so the event handler can change the values the host
    // sees.
    if (OLECompleteDrag) OLECompleteDrag(Effect);
}

void ZoreRuduri::UserControl_OLEDragOver(DataObjectRef& Data, std::int32_t& Effect,
                                         std::int16_t& Button, std::int16_t& Shift, float& x,
                                         float& y, std::int16_t& State) {
    if (OLEDragOver) OLEDragOver(Data, Effect, Button, Shift, x, y, State);
}

void ZoreRuduri::UserControl_OLEDragDrop(DataObjectRef& Data, std::int32_t& Effect,
                                         std::int16_t& Button, std::int16_t& Shift, float& x,
                                         float& y) {
    if (OLEDragDrop) OLEDragDrop(Data, Effect, Button, Shift, x, y);
}

void ZoreRuduri::UserControl_OLEGiveFeedback(std::int32_t& Effect, bool& DefaultCursors) {
    if (OLEGiveFeedback) OLEGiveFeedback(Effect, DefaultCursors);
}

void ZoreRuduri::UserControl_OLESetData(DataObjectRef& Data, std::int16_t& DataFormat) {
    if (OLESetData) OLESetData(Data, DataFormat);
}

void ZoreRuduri::UserControl_OLEStartDrag(DataObjectRef& Data, std::int32_t& AllowedEffects) {
    if (OLEStartDrag) OLEStartDrag(Data, AllowedEffects);
}

}  // namespace quillon
