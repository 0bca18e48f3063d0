// Properties of the button: what each setter does and in which order, creation
// defaults, and saving to and loading from a property bag.
#include <gtest/gtest.h>

#include <QFile>
#include <cmath>

#include "control_rig.h"
#include "controls/PropertyBag.h"
#include "controls/StdPicture.h"
#include "platform/error.h"
#include "tests/support/test_support.h"

namespace quillon::test {
namespace {

using OLE_COLOR = gdi::OLE_COLOR;

// Reinterprets the colour's bits as a signed 32-bit value, the form a bag holds colours in. A
// colour with the top bit set, such as 0x80000012, therefore compares equal only to the negative
// int32 read back from the bag.
std::int32_t Bits(OLE_COLOR c) { return static_cast<std::int32_t>(c); }

// Returns the entry names in the order the bag keeps them, as UTF-8, so the tests can check both
// which names were written and their order.
std::vector<std::string> Names(const PropertyBag& bag) {
    std::vector<std::string> names;
    for (const auto& [name, value] : bag.Entries()) names.push_back(U8(name));
    return names;
}

// --- Setters ---------------------------------------------------------------------------

struct SetterCase {
    // Used both as the trace label and to build the expected log entry "changed <property>".
    const char* property;
    std::function<void(ZoreRuduri&)> set;
    // Called from inside the host's change callback, so it sees the button exactly as it is when
    // the notice fires.
    std::function<bool(const ZoreRuduri&)> stored;
    // When true, a "show" entry must follow the change entry in the host log. When false, the log
    // holds the change entry alone.
    bool redraws;
};

// Each row pairs a setter with a check that reads the same value back, and says whether the host
// should also see a redraw ("show") after the change notice. The rows marked false, such as
// HoverColor, OnDown and OnHover, log only "changed <name>".
TEST(ZoreRuduriSetters, StoreThenNoticeThenRedrawOrNot) {
    // The font and picture are shared by all rows. The checks compare pointers, so the button must
    // keep the very object it was given.
    const FontRef font = std::make_shared<StdFont>(StdFont{u"Tahoma", 12});
    const PictureRef pic = MakePicture(CodedPicture(8, 8, 200));
    const SetterCase cases[] = {
        {"Caption", [](ZoreRuduri& b) { b.Caption(u"Go"); },
         [](const ZoreRuduri& b) { return b.Caption() == u"Go"; }, true},
        {"Alignment", [](ZoreRuduri& b) { b.Alignment(1); },
         [](const ZoreRuduri& b) { return b.Alignment() == 1; }, true},
        {"HoverColor", [](ZoreRuduri& b) { b.HoverColor(0x123456); },
         [](const ZoreRuduri& b) { return b.HoverColor() == 0x123456; }, false},
        {"ForeColor", [](ZoreRuduri& b) { b.ForeColor(0x123456); },
         [](const ZoreRuduri& b) { return b.ForeColor() == 0x123456; }, true},
        {"DownColor", [](ZoreRuduri& b) { b.DownColor(0x123456); },
         [](const ZoreRuduri& b) { return b.DownColor() == 0x123456; }, false},
        {"SkinDisabledText", [](ZoreRuduri& b) { b.SkinDisabledText(0x123456); },
         [](const ZoreRuduri& b) { return b.SkinDisabledText() == 0x123456; }, true},
        {"SkinHighlight", [](ZoreRuduri& b) { b.SkinHighlight(0x123456); },
         [](const ZoreRuduri& b) { return b.SkinHighlight() == 0x123456; }, true},
        {"Font", [&](ZoreRuduri& b) { b.Font(font); },
         [&](const ZoreRuduri& b) { return b.Font() == font; }, true},
        {"OnDown", [](ZoreRuduri& b) { b.OnDown(2); },
         [](const ZoreRuduri& b) { return b.OnDown() == 2; }, false},
        {"OnUp", [](ZoreRuduri& b) { b.OnUp(0); },
         [](const ZoreRuduri& b) { return b.OnUp() == 0; }, true},
        {"OnHover", [](ZoreRuduri& b) { b.OnHover(0); },
         [](const ZoreRuduri& b) { return b.OnHover() == 0; }, false},
        {"SkinPicture", [&](ZoreRuduri& b) { b.SkinPicture(pic); },
         [&](const ZoreRuduri& b) { return b.SkinPicture() == pic; }, true},
        {"Picture", [&](ZoreRuduri& b) { b.Picture(pic); },
         [&](const ZoreRuduri& b) { return b.Picture() == pic; }, true},
        {"PictureHover", [&](ZoreRuduri& b) { b.PictureHover(pic); },
         [&](const ZoreRuduri& b) { return b.PictureHover() == pic; }, true},
        {"PictureDown", [&](ZoreRuduri& b) { b.PictureDown(pic); },
         [&](const ZoreRuduri& b) { return b.PictureDown() == pic; }, true},
        {"PictureDisabled", [&](ZoreRuduri& b) { b.PictureDisabled(pic); },
         [&](const ZoreRuduri& b) { return b.PictureDisabled() == pic; }, true},
        {"PictureBackColor", [](ZoreRuduri& b) { b.PictureBackColor(0x123456); },
         [](const ZoreRuduri& b) { return b.PictureBackColor() == 0x123456; }, true},
        {"MaskColor", [](ZoreRuduri& b) { b.MaskColor(0x123456); },
         [](const ZoreRuduri& b) { return b.MaskColor() == 0x123456; }, true},
        {"Style", [](ZoreRuduri& b) { b.Style(1); },
         [](const ZoreRuduri& b) { return b.Style() == 1; }, true},
        {"UseMaskColor", [](ZoreRuduri& b) { b.UseMaskColor(true); },
         [](const ZoreRuduri& b) { return b.UseMaskColor(); }, true},
    };
    // A fresh Rig per row keeps one setter's log entries and callback from leaking into the next
    // row.
    for (const SetterCase& c : cases) {
        SCOPED_TRACE(c.property);
        Rig rig;
        bool storedAtNotice = false;
        // The flag is set only if the value is already readable when the host is notified. This
        // proves that each setter stores before it notifies.
        rig.host.onChanged = [&] { storedAtNotice = c.stored(rig.btn); };
        c.set(rig.btn);
        EXPECT_TRUE(storedAtNotice);
        std::vector<std::string> expected = {std::string("changed ") + c.property};
        if (c.redraws) expected.push_back("show");
        EXPECT_EQ(rig.host.log, expected);
    }
}

// Disabling must produce the change notice, then the window switch ("enable 0"), then the redraw,
// in that order. The host's window flag follows each call.
TEST(ZoreRuduriSetters, EnabledSwitchesTheWindowBeforeRedrawing) {
    Rig rig;
    rig.btn.Enabled(false);
    EXPECT_EQ(rig.host.log, (std::vector<std::string>{"changed Enabled", "enable 0", "show"}));
    EXPECT_FALSE(rig.host.windowEnabled);
    rig.btn.Enabled(true);
    EXPECT_TRUE(rig.host.windowEnabled);
}

TEST(ZoreRuduriSetters, FontBecomesTheSurfaceFont) {
    Rig rig;
    // Before any Font call, the drawing surface uses its own 8.25-point font.
    EXPECT_EQ(rig.btn.hDC().Font().pointSizeF(), 8.25);
    // In the StdFont initialiser, the two flags after the size are bold and italic, as the
    // assertions below confirm.
    const FontRef font = std::make_shared<StdFont>(StdFont{u"DejaVu Sans", 12, true, true});
    rig.btn.Font(font);
    const QFont& f = rig.btn.hDC().Font();
    EXPECT_EQ(f.family(), "DejaVu Sans");
    EXPECT_EQ(f.pointSizeF(), 12);
    EXPECT_TRUE(f.bold());
    EXPECT_TRUE(f.italic());
    EXPECT_EQ(rig.btn.Font(), font);  // the reference is kept, not a copy

    // Sizes no font can have leave the default size.
    for (double size : {-1.0, 0.0, 1e9, std::nan("")}) {
        Rig other;
        other.btn.Font(std::make_shared<StdFont>(StdFont{u"Tahoma", size}));
        EXPECT_EQ(other.btn.hDC().Font().pointSizeF(), 8.25) << size;
    }
}

// --- Creation ----------------------------------------------------------------------------

TEST(ZoreRuduriCreation, TakesTheCreationDefaultsAndSize) {
    // A button created with size 200 by 100 reports its size to the host in twips as 1075x375, and
    // its image is 72 by 25 pixels.
    Rig rig(200, 100);
    // The host name becomes the default caption, and the ambient font becomes the default Font by
    // reference.
    rig.host.name = u"cmdGo";
    rig.host.ambient = std::make_shared<StdFont>(StdFont{u"SimSun", 12});
    ZoreRuduri& b = rig.btn;
    // Creation defaults differ from the defaults used when a name is missing from a store. For
    // example, Alignment is 2 here but 0 when absent, and OnHover is 5 here but 4 when absent.
    b.UserControl_InitProperties();

    EXPECT_EQ(b.Caption(), u"cmdGo");
    EXPECT_TRUE(b.Enabled());
    EXPECT_EQ(b.Alignment(), 2);
    EXPECT_EQ(b.HoverColor(), 0x00FF0000u);
    EXPECT_EQ(b.ForeColor(), 0x80000012u);
    EXPECT_EQ(b.DownColor(), 0x00FF0000u);
    EXPECT_EQ(b.SkinDisabledText(), 0x80000010u);
    EXPECT_EQ(b.SkinHighlight(), 0x80000014u);
    EXPECT_EQ(b.PictureBackColor(), 0x8000000Fu);
    EXPECT_EQ(b.OnUp(), 4);
    EXPECT_EQ(b.OnDown(), 10);
    EXPECT_EQ(b.OnHover(), 5);
    EXPECT_EQ(b.Style(), ZoreRuduri::bsNormal);
    EXPECT_EQ(b.MaskColor(), 0x8000000Fu);
    EXPECT_FALSE(b.UseMaskColor());
    EXPECT_EQ(b.Font(), rig.host.ambient);
    // The surface keeps its own font until Font is set.
    EXPECT_EQ(b.hDC().Font().pointSizeF(), 8.25);
    // 1075 x 375 twips; the resize redraws.
    EXPECT_EQ(rig.host.log, (std::vector<std::string>{"size 1075x375", "show"}));
    EXPECT_EQ(b.Image().size(), QSize(72, 25));
}

// Only properties whose creation default differs from their store default get written. Alignment
// (2 vs 0), SkinDisabledText and SkinHighlight (vs 0), OnHover (5 vs 4) and ForeColor (unresolved
// code vs its RGB store default) are the five that appear.
TEST(ZoreRuduriCreation, ANewButtonStoresWhatItsDefaultsDoNotShareWithTheStore) {
    Rig rig;
    rig.btn.UserControl_InitProperties();
    PropertyBag bag;
    rig.btn.UserControl_WriteProperties(bag);
    EXPECT_EQ(Names(bag), (std::vector<std::string>{"Alignment", "ForeColor", "SkinDisabledText",
                                                    "SkinHighlight", "OnHover"}));
    // ForeColor is stored as its int32 bits, so the comparison goes through Bits.
    EXPECT_EQ(std::get<std::int32_t>(bag.ReadProperty(u"ForeColor", {})), Bits(0x80000012));
    EXPECT_EQ(std::get<std::int32_t>(bag.ReadProperty(u"OnHover", {})), 5);
}

// --- Saving and loading ---------------------------------------------------------------

// Every property away from both defaults.
void SetAll(ZoreRuduri& b, const PictureRef& skin, const PictureRef (&pics)[4]) {
    // Each value differs from both the creation default and the store default, so a write cannot
    // leave out any name.
    b.Caption(u"All");
    // Disabled, so a later load must end with the "enable 0" switch.
    b.Enabled(false);
    b.Alignment(1);
    b.HoverColor(0x00112233);
    b.ForeColor(0x00223344);
    b.DownColor(0x00334455);
    b.SkinDisabledText(0x00445566);
    b.SkinHighlight(0x00556677);
    b.PictureBackColor(0x00667788);
    b.Font(std::make_shared<StdFont>(StdFont{u"DejaVu Sans", 10, true, false, true, true}));
    b.OnUp(5);
    b.OnDown(2);
    // 0 differs from both the creation default of 5 and the store default of 4.
    b.OnHover(0);
    b.Style(1);
    b.SkinPicture(skin);
    b.Picture(pics[0]);
    b.PictureHover(pics[1]);
    b.PictureDown(pics[2]);
    b.PictureDisabled(pics[3]);
    b.MaskColor(0x00778899);
    b.UseMaskColor(true);
}

TEST(ZoreRuduriStore, WritesAllTwentyOneNamesInOrderAndReadsThemBack) {
    const PictureRef skin = MakePicture(SyntheticStrip());
    // Four distinct pictures, so a load that put any picture into the wrong slot fails the
    // identity checks.
    const PictureRef pics[4] = {
        MakePicture(CodedPicture(4, 4, 200)), MakePicture(CodedPicture(4, 4, 150)),
        MakePicture(CodedPicture(4, 4, 100)), MakePicture(CodedPicture(4, 4, 50))};
    Rig a;
    SetAll(a.btn, skin, pics);
    PropertyBag bag;
    a.btn.UserControl_WriteProperties(bag);
    // The write order is fixed, not the order the setters ran in. For example, PictureDisabled is
    // written before PictureHover and PictureDown.
    EXPECT_EQ(Names(bag), (std::vector<std::string>{"Caption",
                                                    "Enabled",
                                                    "Alignment",
                                                    "HoverColor",
                                                    "ForeColor",
                                                    "DownColor",
                                                    "SkinDisabledText",
                                                    "SkinHighlight",
                                                    "PictureBackColor",
                                                    "Font",
                                                    "OnUp",
                                                    "OnDown",
                                                    "OnHover",
                                                    "Style",
                                                    "SkinPicture",
                                                    "Picture",
                                                    "PictureDisabled",
                                                    "PictureHover",
                                                    "PictureDown",
                                                    "MaskColor",
                                                    "UseMaskColor"}));

    Rig b;
    // A fresh button is loaded from the bag, so every value it shows comes from the store and not
    // from leftover state.
    b.btn.UserControl_ReadProperties(bag);
    const ZoreRuduri& x = a.btn;
    const ZoreRuduri& y = b.btn;
    EXPECT_EQ(y.Caption(), x.Caption());
    EXPECT_EQ(y.Enabled(), x.Enabled());
    EXPECT_EQ(y.Alignment(), x.Alignment());
    EXPECT_EQ(y.HoverColor(), x.HoverColor());
    EXPECT_EQ(y.ForeColor(), x.ForeColor());
    EXPECT_EQ(y.DownColor(), x.DownColor());
    EXPECT_EQ(y.SkinDisabledText(), x.SkinDisabledText());
    EXPECT_EQ(y.SkinHighlight(), x.SkinHighlight());
    EXPECT_EQ(y.PictureBackColor(), x.PictureBackColor());
    // Fonts are compared by their contents. The pictures below must be the very objects that were
    // written.
    EXPECT_EQ(*y.Font(), *x.Font());
    EXPECT_EQ(y.OnUp(), x.OnUp());
    EXPECT_EQ(y.OnDown(), x.OnDown());
    EXPECT_EQ(y.OnHover(), x.OnHover());
    EXPECT_EQ(y.Style(), x.Style());
    EXPECT_EQ(y.SkinPicture(), skin);
    EXPECT_EQ(y.Picture(), pics[0]);
    EXPECT_EQ(y.PictureHover(), pics[1]);
    EXPECT_EQ(y.PictureDown(), pics[2]);
    EXPECT_EQ(y.PictureDisabled(), pics[3]);
    EXPECT_EQ(y.MaskColor(), x.MaskColor());
    EXPECT_EQ(y.UseMaskColor(), x.UseMaskColor());
    // Loading ends by switching the window to Enabled and drawing.
    ASSERT_GE(b.host.log.size(), 2u);
    // The window switch comes second to last, just before the final redraw.
    EXPECT_EQ(b.host.log[b.host.log.size() - 2], "enable 0");
    EXPECT_EQ(b.host.log.back(), "show");
    EXPECT_EQ(b.btn.hDC().Font().family(), "DejaVu Sans");
    // Identical images show that the loaded button draws the same as the one it was saved from,
    // skin and pictures included.
    EXPECT_EQ(b.btn.Image(), a.btn.Image());
}

TEST(ZoreRuduriStore, LoadsTheMainWindowsStoredButtons) {
    // As the window's design data holds them: lower-case names, a 9-point Tahoma.
    PropertyBag bag;
    bag.Set(u"caption", U("读取"));
    bag.Set(u"alignment", std::int32_t{2});
    bag.Set(u"forecolor", Bits(0x80000012));
    // 255 differs from HoverColor's default, so DownColor cannot fall back to HoverColor and keeps
    // this value.
    bag.Set(u"downcolor", std::int32_t{255});
    bag.Set(u"skindisabledtext", Bits(0x80000010));
    bag.Set(u"skinhighlight", Bits(0x80000014));
    bag.Set(u"onhover", std::int32_t{5});
    bag.Set(u"font", std::make_shared<StdFont>(StdFont{u"Tahoma", 9}));
    Rig rig;
    // The host name is set but ignored, because the bag supplies a caption.
    rig.host.name = u"cmdGetURL";
    rig.btn.UserControl_ReadProperties(bag);
    const ZoreRuduri& b = rig.btn;
    EXPECT_EQ(b.Caption(), U("读取"));
    EXPECT_EQ(b.Alignment(), 2);
    EXPECT_EQ(b.ForeColor(), 0x80000012u);
    EXPECT_EQ(b.DownColor(), 255u);
    EXPECT_EQ(b.SkinDisabledText(), 0x80000010u);
    EXPECT_EQ(b.SkinHighlight(), 0x80000014u);
    EXPECT_EQ(b.OnHover(), 5);
    // The names absent from the bag take their store defaults. Here those happen to equal the
    // creation defaults.
    EXPECT_TRUE(b.Enabled());
    EXPECT_EQ(b.HoverColor(), 0x00FF0000u);
    EXPECT_EQ(b.OnUp(), 4);
    EXPECT_EQ(b.OnDown(), 10);
    EXPECT_EQ(b.Style(), ZoreRuduri::bsNormal);
    EXPECT_FALSE(b.Picture());
    EXPECT_FALSE(b.UseMaskColor());
    // A loaded font also becomes the surface font, here at 9 points instead of 8.25.
    EXPECT_EQ(b.hDC().Font().pointSizeF(), 9);

    // Saved again, it stores exactly what it was loaded from (ForeColor 0x80000012 is
    // not the RGB default).
    PropertyBag again;
    // The new bag uses the button's own capitalised names, so "caption" is written back as
    // "Caption". The eight names are exactly the eight that were loaded.
    rig.btn.UserControl_WriteProperties(again);
    EXPECT_EQ(Names(again),
              (std::vector<std::string>{"Caption", "Alignment", "ForeColor", "DownColor",
                                        "SkinDisabledText", "SkinHighlight", "Font", "OnHover"}));
}

// With only HoverColor in the bag, every other property takes its store default, which can differ
// from its creation default.
TEST(ZoreRuduriStore, MissingNamesLoadTheStoreDefaults) {
    PropertyBag bag;
    bag.Set(u"HoverColor", std::int32_t{0x00123456});
    Rig rig;
    rig.host.name = u"Command9";
    rig.btn.UserControl_ReadProperties(bag);
    const ZoreRuduri& b = rig.btn;
    // With no caption stored, the host name is used as the caption.
    EXPECT_EQ(b.Caption(), u"Command9");
    // These are store defaults, not the creation values 2 and 5.
    EXPECT_EQ(b.Alignment(), 0);
    EXPECT_EQ(b.OnHover(), 4);
    EXPECT_EQ(b.DownColor(), 0x00123456u);  // the HoverColor just loaded
    // The two skin colours default to 0 when absent from a store.
    EXPECT_EQ(b.SkinDisabledText(), 0u);
    EXPECT_EQ(b.SkinHighlight(), 0u);
    EXPECT_EQ(b.Font(), rig.host.ambient);

    // It draws as a button given those values explicitly: left-aligned, hover edge 4.
    Rig ref;
    ref.btn.Caption(u"Command9");
    ref.btn.Alignment(0);
    ref.btn.OnHover(4);
    ref.btn.HoverColor(0x00123456);
    ref.btn.DownColor(0x00123456);
    for (Look look : {Look::Normal, Look::Hover, Look::Pressed}) {
        SCOPED_TRACE(LookName(look));
        EXPECT_EQ(Render(rig.btn, look), Render(ref.btn, look));
    }
}

// On writing, the store default for ForeColor is the resolved RGB of 0x80000012. On reading, an
// absent ForeColor gives back the unresolved 0x80000012. So a colour equal to that RGB is saved as
// nothing and loads as the code.
TEST(ZoreRuduriStore, ForeColorDefaultIsTheButtonTextColoursPresentRgb) {
    Rig rig;
    PropertyBag bag;
    rig.btn.ForeColor(ZoreRuduri::TranslateColor(0x80000012));  // black
    rig.btn.UserControl_WriteProperties(bag);
    EXPECT_FALSE(bag.Contains(u"ForeColor"));
    Rig loaded;
    loaded.btn.UserControl_ReadProperties(bag);
    EXPECT_EQ(loaded.btn.ForeColor(), 0x80000012u);
}

// DownColor's store default is the current HoverColor, so an equal DownColor is omitted. A load
// would restore it from HoverColor.
TEST(ZoreRuduriStore, DownColorEqualToHoverColorIsNotStored) {
    Rig rig;
    rig.btn.HoverColor(0x00ABCDEF);
    rig.btn.DownColor(0x00ABCDEF);
    PropertyBag bag;
    rig.btn.UserControl_WriteProperties(bag);
    EXPECT_TRUE(bag.Contains(u"HoverColor"));
    EXPECT_FALSE(bag.Contains(u"DownColor"));
}

// Each stored value is converted to the property's kind where possible. A string with surrounding
// spaces gives a number, an int gives a bool or a caption, and true gives -1. Values with no
// matching object fall back to the default.
TEST(ZoreRuduriStore, ValuesOfAnotherKindConvertOrFallBackToTheDefault) {
    PropertyBag bag;
    bag.Set(u"Alignment", std::u16string(u" 1 "));
    bag.Set(u"Enabled", std::int32_t{0});
    bag.Set(u"OnUp", true);                        // a boolean as a number: -1
    bag.Set(u"Style", std::u16string(u"bsSkin"));  // no number: the default
    bag.Set(u"Font", std::u16string(u"Tahoma"));   // no font object: the ambient font
    bag.Set(u"Picture", std::int32_t{7});          // no picture object: none
    bag.Set(u"Caption", std::int32_t{42});
    Rig rig;
    rig.btn.UserControl_ReadProperties(bag);
    EXPECT_EQ(rig.btn.Alignment(), 1);
    EXPECT_FALSE(rig.btn.Enabled());
    EXPECT_EQ(rig.btn.OnUp(), -1);
    EXPECT_EQ(rig.btn.Style(), 0);
    EXPECT_EQ(rig.btn.Font(), rig.host.ambient);
    EXPECT_FALSE(rig.btn.Picture());
    EXPECT_EQ(rig.btn.Caption(), u"42");
}

// With no stored font and no ambient font, Font() stays null and the surface keeps 8.25 points. A
// null font equals its default, so writing leaves out the name.
TEST(ZoreRuduriStore, NoFontAnywhereKeepsTheSurfaceFont) {
    Rig rig;
    rig.host.ambient = nullptr;
    rig.btn.UserControl_ReadProperties(PropertyBag{});
    EXPECT_EQ(rig.btn.Font(), nullptr);
    EXPECT_EQ(rig.btn.hDC().Font().pointSizeF(), 8.25);
    PropertyBag bag;
    rig.btn.UserControl_WriteProperties(bag);
    EXPECT_FALSE(bag.Contains(u"Font"));
}

// --- The bag itself ------------------------------------------------------------------------

TEST(PropertyBag, NamesMatchWithoutRegardToCaseAndKeepWritingOrder) {
    PropertyBag bag;
    bag.WriteProperty(u"Caption", std::u16string(u"a"), std::u16string(u""));
    bag.WriteProperty(u"OnUp", std::int32_t{5}, std::int32_t{4});
    bag.WriteProperty(u"caption", std::u16string(u"b"), std::u16string(u""));  // replaced in place
    EXPECT_EQ(Names(bag), (std::vector<std::string>{"caption", "OnUp"}));
    EXPECT_EQ(std::get<std::u16string>(bag.ReadProperty(u"CAPTION", std::u16string())), u"b");
    // A missing name returns the default given to ReadProperty, here 9.
    EXPECT_EQ(std::get<std::int32_t>(bag.ReadProperty(u"Missing", std::int32_t{9})), 9);
    // Writing the default removes an earlier value.
    bag.WriteProperty(u"ONUP", std::int32_t{4}, std::int32_t{4});
    EXPECT_EQ(Names(bag), (std::vector<std::string>{"caption"}));
}

// Two equal-looking fonts count as the same value. Two pictures count as the same only if they are
// one object. An empty picture, a null picture and an empty variant are all treated alike, while
// int 0 and false stay different because their kinds differ.
TEST(PropertyBag, DefaultsCompareFontsByValueAndPicturesByObject) {
    const FontRef f1 = std::make_shared<StdFont>(StdFont{u"Tahoma", 9});
    const FontRef f2 = std::make_shared<StdFont>(StdFont{u"Tahoma", 9});
    const FontRef f3 = std::make_shared<StdFont>(StdFont{u"Tahoma", 9, true});
    const PictureRef p1 = MakePicture(CodedPicture(2, 2, 1));
    const PictureRef p2 = MakePicture(CodedPicture(2, 2, 1));
    const PictureRef empty = std::make_shared<const StdPicture>();
    EXPECT_TRUE(SameValue(f1, f2));
    EXPECT_FALSE(SameValue(f1, f3));
    EXPECT_FALSE(SameValue(f1, FontRef{}));
    EXPECT_TRUE(SameValue(p1, p1));
    EXPECT_FALSE(SameValue(p1, p2));
    EXPECT_TRUE(SameValue(empty, PictureRef{}));
    EXPECT_TRUE(SameValue(PictureRef{}, std::monostate{}));
    EXPECT_FALSE(SameValue(std::int32_t{0}, false));
}

// --- Pictures from files ----------------------------------------------------------------

TEST(LoadPicture, ReadsPngAndBmpAndReportsMissingAndBadFiles) {
    TempDir dir;
    const QImage image = CodedPicture(5, 3, 77);
    for (const char* ext : {"png", "bmp"}) {
        SCOPED_TRACE(ext);
        const std::string path = dir.File(std::string("pic.") + ext);
        ASSERT_TRUE(image.save(QString::fromStdString(path)));
        const PictureRef pic = LoadPicture(path);
        // A handle of 0 marks an empty picture, so a non-zero handle shows something was loaded.
        ASSERT_NE(pic->Handle(), 0u);
        EXPECT_EQ(pic->Width(), 5);
        EXPECT_EQ(pic->Height(), 3);
        EXPECT_EQ(pic->Image().pixel(4, 2), image.pixel(4, 2));
    }
    WriteFile(dir.File("not-a-picture.png"), "plain text, not an image");
    // The explicit length of 16 keeps the embedded null bytes, which a plain string literal would
    // cut off at the first one.
    WriteFile(dir.File("truncated.png"), std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    EXPECT_EQ(ErrorNumberOf([&] { LoadPicture(dir.File("missing.png")); }), 53);
    EXPECT_EQ(ErrorNumberOf([&] { LoadPicture(dir.path()); }), 53);
    EXPECT_EQ(ErrorNumberOf([&] { LoadPicture(dir.File("not-a-picture.png")); }), 481);
    EXPECT_EQ(ErrorNumberOf([&] { LoadPicture(dir.File("truncated.png")); }), 481);
    EXPECT_EQ(LoadPicture("")->Handle(), 0u);
}

}  // namespace
}  // namespace quillon::test
