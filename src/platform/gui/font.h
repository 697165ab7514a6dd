#pragma once
// Font descriptors: "face, height, bold, italic, underline, strikeout, angle".
#include <QFont>
#include <QString>
#include <QStringView>

namespace ravmo::gui {

struct FontDescriptor {
    QString face;    // empty: the default face
    int height = 0;  // cell height (ascent plus descent) in pixels; 0: the default height
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;
    int angle = 0;  // tenths of a degree, 0 to 3599
    bool hasFace = false;
    bool hasHeight = false;
    bool hasBold = false;
    bool hasItalic = false;
    bool hasUnderline = false;
    bool hasStrikeout = false;
    bool hasAngle = false;
};

// Splits at commas (at most seven fields), trims each field. "1" switches a flag on, anything
// else off. The height is rounded and kept only when positive; the angle is taken modulo 3600.
// Fields that are missing (or an empty face, or a height that is not positive) stay unset.
FontDescriptor parseFontDescriptor(QStringView text);

// The face that is really used for a requested face: Windows faces that Linux lacks map to
// a CJK face that has every Chinese character.
QString substituteFace(const QString& face);

// The kit's default GUI font: the CJK face at 12 pixels, every attribute set explicitly so
// that a control given this font does not inherit its parent's font.
QFont defaultFont();

// The font for a descriptor: unset fields keep the values of `base`; the height becomes the
// pixel size whose cell height comes nearest to it.
QFont fontFromDescriptor(const FontDescriptor& descriptor, const QFont& base);
QFont fontFromDescriptor(QStringView text);

}  // namespace ravmo::gui
