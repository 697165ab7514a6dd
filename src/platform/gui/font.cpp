#include "platform/gui/font.h"

#include <QFontMetricsF>
#include <QList>
#include <algorithm>
#include <cmath>

namespace ravmo::gui {

namespace {

constexpr int kMaxFields = 7;
constexpr int kDefaultPixelSize = 12;
const char* const kCjkFace = "Noto Sans CJK SC";

bool flagField(QStringView field) {
    return field == u"1";
}

// A number the way a C runtime reads it: leading digits, optional fraction; junk after
// the number is ignored and no number at all gives 0.
double leadingNumber(QStringView field) {
    qsizetype end = 0;
    if (end < field.size() && (field[end] == u'-' || field[end] == u'+')) {
        ++end;
    }
    bool seenPoint = false;
    while (end < field.size() &&
           ((field[end] >= u'0' && field[end] <= u'9') || (field[end] == u'.' && !seenPoint))) {
        seenPoint = seenPoint || field[end] == u'.';
        ++end;
    }
    bool ok = false;
    double value = field.left(end).toDouble(&ok);
    return ok ? value : 0.0;
}

// A descriptor's height is the cell height, ascent plus descent, as a positive font height
// is on Windows; Qt's pixel size is the em height, which for the CJK face is only about 70%
// of the cell. The pixel size whose cell comes nearest wins (the smaller one on a tie).
int pixelSizeForCellHeight(const QFont& font, int cellHeight) {
    QFont probe = font;
    const auto cellAt = [&probe](int pixelSize) {
        probe.setPixelSize(pixelSize);
        return QFontMetricsF(probe).height();
    };
    constexpr int kReference = 100;
    const double perPixel = cellAt(kReference) / kReference;
    const int estimate = perPixel > 0
                             ? std::max(1, static_cast<int>(std::lround(cellHeight / perPixel)))
                             : cellHeight;
    int best = estimate;
    double bestGap = std::abs(cellAt(estimate) - cellHeight);
    for (int size : {estimate - 1, estimate + 1}) {
        if (size < 1) {
            continue;
        }
        const double gap = std::abs(cellAt(size) - cellHeight);
        if (gap < bestGap || (gap == bestGap && size < best)) {
            best = size;
            bestGap = gap;
        }
    }
    return best;
}

}  // namespace

FontDescriptor parseFontDescriptor(QStringView text) {
    FontDescriptor d;
    const QList<QStringView> fields = text.split(u',');
    for (int i = 0; i < fields.size() && i < kMaxFields; ++i) {
        const QStringView field = fields[i].trimmed();
        switch (i) {
            case 0:
                if (!field.isEmpty()) {
                    d.face = field.toString();
                    d.hasFace = true;
                }
                break;
            case 1: {
                const long rounded = std::lround(leadingNumber(field));
                if (rounded > 0) {
                    d.height = static_cast<int>(rounded);
                    d.hasHeight = true;
                }
                break;
            }
            case 2:
                d.bold = flagField(field);
                d.hasBold = true;
                break;
            case 3:
                d.italic = flagField(field);
                d.hasItalic = true;
                break;
            case 4:
                d.underline = flagField(field);
                d.hasUnderline = true;
                break;
            case 5:
                d.strikeout = flagField(field);
                d.hasStrikeout = true;
                break;
            case 6: {
                const long tenths = std::lround(leadingNumber(field));
                long angle = tenths % 3600;
                if (angle < 0) {
                    angle += 3600;
                }
                d.angle = static_cast<int>(angle);
                d.hasAngle = true;
                break;
            }
            default:
                break;
        }
    }
    return d;
}

QString substituteFace(const QString& face) {
    if (face == u"微软雅黑" || face.compare(u"Microsoft YaHei", Qt::CaseInsensitive) == 0 ||
        face == u"宋体" || face.compare(u"SimSun", Qt::CaseInsensitive) == 0) {
        return QString::fromLatin1(kCjkFace);
    }
    return face;
}

QFont defaultFont() {
    QFont font;
    font.setFamily(QString::fromLatin1(kCjkFace));
    font.setPixelSize(kDefaultPixelSize);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    return font;
}

QFont fontFromDescriptor(const FontDescriptor& d, const QFont& base) {
    QFont font = base;
    if (d.hasFace) {
        font.setFamily(substituteFace(d.face));
    }
    if (d.hasBold) {
        font.setWeight(d.bold ? QFont::Bold : QFont::Normal);
    }
    if (d.hasItalic) {
        font.setItalic(d.italic);
    }
    if (d.hasUnderline) {
        font.setUnderline(d.underline);
    }
    if (d.hasStrikeout) {
        font.setStrikeOut(d.strikeout);
    }
    // Last: the cell of the face in its final weight and style.
    if (d.hasHeight) {
        font.setPixelSize(pixelSizeForCellHeight(font, d.height));
    }
    // The angle has no widget counterpart; controls draw level text.
    return font;
}

QFont fontFromDescriptor(QStringView text) {
    return fontFromDescriptor(parseFontDescriptor(text), defaultFont());
}

}  // namespace ravmo::gui
