/*
 * Builds window fonts with fallback families, and turns the button design into PropertyBag maps.
 * The design is a JSON dictionary of button names to property dictionaries. LoadButtonDesign reads
 * the bundled resource and hands its text to ButtonDesignFromText, which converts each property
 * with ToProperty.
 */
#include "app/design.h"

#include <QFile>
#include <QFontDatabase>

#include "json/JSON.h"
#include "json/Value.h"

namespace quillon::frm115u::design {

QStringList FontFamilies(const QString& face) {
    // Tahoma is rarely installed on Linux; the next faces carry Chinese glyphs so
    // that captions never show as boxes.
    return {face, QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
            QStringLiteral("Droid Sans Fallback"), QStringLiteral("DejaVu Sans")};
}

QFont WindowFont(double points, bool bold) {
    QFont f;
    f.setFamilies(FontFamilies(QStringLiteral("Tahoma")));
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

namespace {

// Booleans, integers and texts pass through and a dictionary becomes a StdFont. Anything else,
// even a top-level long integer or real, becomes monostate.
PropertyValue ToProperty(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Boolean:
            return v.AsBoolean();
        case Value::Kind::Integer:
            return v.AsInteger();
        case Value::Kind::Text:
            return v.AsText();
        case Value::Kind::Dictionary: {
            // A font: {name, size, bold, italic, underline, strikethrough}.
            auto font = std::make_shared<StdFont>();
            const Dictionary& d = *v.AsDictionary();
            if (const Value* name = d.Find(u"name"); name && name->IsText())
                font->Name = name->AsText();
            // The size may be an integer, long integer or real, such as 9 or 10.5; otherwise Size
            // is left as StdFont sets it.
            if (const Value* size = d.Find(u"size"); size && size->IsNumber())
                font->Size = size->kind() == Value::Kind::Integer       ? size->AsInteger()
                             : size->kind() == Value::Kind::LongInteger ? size->AsLongInteger()
                                                                        : size->AsReal();
            // Only a true Boolean sets a flag; a missing key, false, or the text "true" leaves it
            // off.
            auto flag = [&d](std::u16string_view key) {
                const Value* b = d.Find(key);
                return b && b->kind() == Value::Kind::Boolean && b->AsBoolean();
            };
            font->Bold = flag(u"bold");
            font->Italic = flag(u"italic");
            font->Underline = flag(u"underline");
            font->Strikethrough = flag(u"strikethrough");
            return font;
        }
        default:
            return std::monostate{};
    }
}

}  // namespace

std::map<std::u16string, PropertyBag> ButtonDesignFromText(std::u16string_view text) {
    std::map<std::u16string, PropertyBag> bags;
    const Value root = JSON::ParseJson(text);
    // The design data's faults are nobody's to report; leave no error text behind.
    JSON::ClearParseErrorText();
    // Non-dictionary roots give an empty map and non-dictionary entries are skipped; an empty
    // dictionary still makes an empty bag.
    if (root.kind() != Value::Kind::Dictionary) return bags;
    for (const auto& [name, props] : *root.AsDictionary()) {
        if (props.kind() != Value::Kind::Dictionary) continue;
        PropertyBag& bag = bags[name];
        for (const auto& [key, value] : *props.AsDictionary()) bag.Set(key, ToProperty(value));
    }
    return bags;
}

std::map<std::u16string, PropertyBag> LoadButtonDesign() {
    QFile file(QStringLiteral(":/app/frm115u_design.json"));
    // A resource that cannot be opened gives an empty map, like a design with no buttons.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return ButtonDesignFromText(QString::fromUtf8(file.readAll()).toStdU16String());
}

}  // namespace quillon::frm115u::design
