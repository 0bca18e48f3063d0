// Writes PNG files of the looks of a few buttons into the build folder's gallery/ so
// that a person can look at them: each file shows normal, hover, pressed and
// disabled side by side.
#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>

#include "control_rig.h"
#include "tests/support/test_support.h"

namespace quillon::test {
namespace {

// A skin strip meant for eyes: raised bands light above and dark below, sunken
// bands the other way round, the flat band without relief.
QImage ViewableStrip() {
    QImage strip(82, 115, QImage::Format_RGB32);
    strip.fill(qRgb(255, 0, 255));
    for (int band = 0; band < 5; ++band) {
        const bool sunken = band == 2 || band == 4;
        const bool flat = band == 0;
        const QColor base = sunken ? QColor(70, 110, 170) : QColor(90, 140, 210);
        const QColor light = flat ? base : (sunken ? base.darker(160) : base.lighter(150));
        const QColor dark = flat ? base : (sunken ? base.lighter(150) : base.darker(170));
        const int top = 23 * band;
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 82; ++x) {
                if (x >= 22 && x < 80) continue;
                QColor c;
                if (y < 2 || x < 2)
                    c = (y >= 21 || x >= 80) ? dark : light;
                else if (y >= 21 || x >= 80)
                    c = dark;
                else  // face: a vertical gradient over the tile
                    c = base.lighter(sunken ? 100 + (20 - y) * 2 : 130 - y * 2);
                strip.setPixel(x, top + y, c.rgb());
            }
    }
    return strip;
}

// A 16 x 16 icon: a filled circle on the mask colour magenta.
PictureRef Icon(QColor colour) {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(qRgb(255, 0, 255));
    QPainter p(&image);
    p.setPen(colour.darker(150));
    p.setBrush(colour);
    p.drawEllipse(2, 2, 11, 11);
    return MakePicture(image);
}

QImage Sheet(ZoreRuduri& btn) {
    const int w = btn.Image().width(), h = btn.Image().height(), gap = 8;
    QImage sheet(4 * w + 5 * gap, h + 2 * gap + 14, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter p(&sheet);
    int x = gap;
    for (Look look : {Look::Normal, Look::Hover, Look::Pressed, Look::Disabled}) {
        p.drawImage(x, gap, Render(btn, look));
        p.setPen(Qt::darkGray);
        p.drawText(QRect(x, gap + h + 2, w, 14), Qt::AlignCenter, LookName(look));
        x += w + gap;
    }
    return sheet;
}

TEST(Gallery, WritesTheLooksOfSomeButtons) {
    const QString dir = QStringLiteral(QUILLON_GALLERY_DIR);
    ASSERT_TRUE(QDir().mkpath(dir));
    std::vector<QString> written;
    const auto save = [&](const QString& name, ZoreRuduri& btn) {
        const QString path = dir + "/" + name;
        ASSERT_TRUE(Sheet(btn).save(path));
        written.push_back(path);
    };

    {  // As the main window's fetch button.
        Rig rig(72, 25);
        rig.btn.Caption(U("读取"));
        rig.btn.Font(std::make_shared<StdFont>(StdFont{u"Tahoma", 9}));
        rig.btn.DownColor(255);
        save("plain.png", rig.btn);
    }
    {  // Flat until hovered.
        Rig rig(80, 25);
        rig.btn.Caption(u"Flat &button");
        rig.btn.OnUp(0);
        rig.btn.OnHover(4);
        rig.btn.OnDown(2);
        save("flat.png", rig.btn);
    }
    {  // Skinned, with light captions.
        Rig rig(96, 30);
        rig.btn.Caption(u"Skinned");
        rig.btn.ForeColor(0x00FFFFFF);
        rig.btn.HoverColor(0x0000FFFF);
        rig.btn.DownColor(0x00C0FFC0);
        rig.btn.SkinDisabledText(0x00604030);
        rig.btn.SkinHighlight(0x00E0C0A0);
        rig.btn.Style(ZoreRuduri::bsSkin);
        rig.btn.SkinPicture(MakePicture(ViewableStrip()));
        save("skin.png", rig.btn);
    }
    {  // A picture per state, its magenta masked to the button face.
        Rig rig(100, 30);
        rig.btn.Caption(u"Pictures");
        rig.btn.MaskColor(0x00FF00FF);
        rig.btn.UseMaskColor(true);
        rig.btn.Picture(Icon(QColor(60, 160, 60)));
        rig.btn.PictureHover(Icon(QColor(230, 160, 30)));
        rig.btn.PictureDown(Icon(QColor(200, 50, 50)));
        rig.btn.PictureDisabled(Icon(QColor(170, 170, 170)));
        save("pictures.png", rig.btn);
    }
    for (const QString& path : written) EXPECT_FALSE(QImage(path).isNull()) << path.toStdString();
}

}  // namespace
}  // namespace quillon::test
