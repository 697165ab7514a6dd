// Draws the program's embedded pictures into PNG files at build time:
//   500 green tick 48x48, 501 red cross 24x24, 502 QQ chat badge 77x22,
//   503 pink tiles 64x64, 504 blue tiles 32x32, 505 logo 425x123, icon 64x64.
// With an icon theme directory, also the icon at the sizes of the hicolor theme, as
// <theme>/<N>x<N>/apps/<icon name>.png.
// Usage: picture_maker <output directory> [<icon theme directory> <icon name>]
#include <QColor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QString>
#include <cstdio>

namespace {

const char* const kFace = "Noto Sans CJK SC";

// A new QImage holds undefined pixels; the fill is what makes the parts that are never painted
// see-through.
QImage canvas(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Sizes are in pixels, not points, so the lettering fits its fixed rectangles whatever resolution
// the building machine reports.
QFont face(int pixelSize, QFont::Weight weight) {
    QFont font(QString::fromLatin1(kFace));
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// The pen adds 3.5 pixels around the line through (8, 25), (19, 36) and (40, 11), so the ink spans
// 4.5 to 43.5 across and 7.5 to 39.5 down, inside the 48-pixel canvas.
QImage tick() {
    QImage image = canvas(48, 48);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(34, 177, 76), 7.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    QPainterPath path;
    path.moveTo(8, 25);
    path.lineTo(19, 36);
    path.lineTo(40, 11);
    p.drawPath(path);
    return image;
}

QImage cross() {
    QImage image = canvas(24, 24);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(230, 30, 40), 3.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5, 5), QPointF(19, 19));
    p.drawLine(QPointF(19, 5), QPointF(5, 19));
    return image;
}

// Four tiles; the upper right one is split again into four.
QImage tiles(int size, const QColor& colour) {
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // At size 64 the gap is 4 and half is 30, so two tiles and a gap fill 30 + 4 + 30 = 64; at
    // size 32 they are 2 and 15.
    const double gap = size / 16.0;
    const double half = (size - gap) / 2.0;
    const double radius = size / 32.0;
    auto tile = [&](double x, double y, double w) {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawRoundedRect(QRectF(x, y, w, w), radius, radius);
    };
    tile(0, 0, half);
    tile(0, half + gap, half);
    tile(half + gap, half + gap, half);
    // The split tile keeps the same gap: at size 64 quarter is (30 - 4) / 2 = 13, and from x0 = 34
    // the small tiles cover 34 to 47 and 51 to 64, flush with the large tile below.
    const double quarter = (half - gap) / 2.0;
    const double x0 = half + gap;
    tile(x0, 0, quarter);
    tile(x0 + quarter + gap, 0, quarter);
    tile(x0, quarter + gap, quarter);
    tile(x0 + quarter + gap, quarter + gap, quarter);
    return image;
}

// A small penguin: black body, white belly, orange beak and feet.
void penguin(QPainter& p, const QRectF& box) {
    // Every part is a fraction of the box, so the figure scales with it. Later shapes cover
    // earlier ones: the feet come first so that the body hides their tops, and the white of the
    // eyes precedes the pupils.
    const double w = box.width();
    const double h = box.height();
    const double x = box.x();
    const double y = box.y();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 150, 0));
    p.drawEllipse(QRectF(x + w * 0.12, y + h * 0.80, w * 0.34, h * 0.18));
    p.drawEllipse(QRectF(x + w * 0.54, y + h * 0.80, w * 0.34, h * 0.18));
    p.setBrush(QColor(20, 20, 20));
    p.drawEllipse(QRectF(x + w * 0.10, y, w * 0.80, h * 0.90));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x + w * 0.24, y + h * 0.34, w * 0.52, h * 0.52));
    p.drawEllipse(QRectF(x + w * 0.30, y + h * 0.14, w * 0.14, h * 0.16));
    p.drawEllipse(QRectF(x + w * 0.56, y + h * 0.14, w * 0.14, h * 0.16));
    p.setBrush(QColor(20, 20, 20));
    p.drawEllipse(QRectF(x + w * 0.35, y + h * 0.19, w * 0.07, h * 0.08));
    p.drawEllipse(QRectF(x + w * 0.58, y + h * 0.19, w * 0.07, h * 0.08));
    p.setBrush(QColor(255, 150, 0));
    p.drawEllipse(QRectF(x + w * 0.38, y + h * 0.30, w * 0.24, h * 0.10));
    p.setBrush(QColor(220, 30, 30));
    p.drawRect(QRectF(x + w * 0.22, y + h * 0.44, w * 0.56, h * 0.07));
}

QImage chatBadge() {
    QImage image = canvas(77, 22);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient ground(0, 0, 0, 22);
    ground.setColorAt(0.0, QColor(255, 255, 255));
    ground.setColorAt(1.0, QColor(222, 234, 246));
    p.setPen(QPen(QColor(120, 150, 190), 1.0));
    p.setBrush(ground);
    // The half-pixel inset puts the 1-pixel outline exactly on pixel columns, 0 to 1 at the left
    // and 76 to 77 at the right, so it stays crisp and is not cut off.
    p.drawRoundedRect(QRectF(0.5, 0.5, 76, 21), 3, 3);
    penguin(p, QRectF(3, 2, 16, 18));
    p.setPen(QColor(30, 60, 120));
    p.setFont(face(12, QFont::Bold));
    p.drawText(QRectF(21, 0, 54, 22), Qt::AlignCenter, QStringLiteral("QQ交谈"));
    return image;
}

// The emblem: three bars of which two repeat, merging into one bar.
void emblem(QPainter& p, const QRectF& box, const QColor& bars, const QColor& accent) {
    // The unit is a tenth of the width and serves both axes, so the box has to be square. The
    // bars' centres lie 1.7, 5.0 and 8.3 units down, where the arrow lines start.
    const double u = box.width() / 10.0;
    const double x = box.x();
    const double y = box.y();
    p.setPen(Qt::NoPen);
    p.setBrush(bars);
    p.drawRoundedRect(QRectF(x, y + u * 1.0, u * 4.2, u * 1.4), u * 0.5, u * 0.5);
    p.drawRoundedRect(QRectF(x, y + u * 4.3, u * 4.2, u * 1.4), u * 0.5, u * 0.5);
    p.drawRoundedRect(QRectF(x, y + u * 7.6, u * 4.2, u * 1.4), u * 0.5, u * 0.5);
    // With half the pen added, the round caps begin at 4.35 units, just right of the bars ending
    // at 4.2, and reach 7.05, slightly into the result bar at 7.0, so no seam shows.
    QPen arrow(accent, u * 0.9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(arrow);
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(x + u * 4.8, y + u * 1.7);
    path.quadTo(x + u * 6.2, y + u * 1.7, x + u * 6.6, y + u * 5.0);
    path.moveTo(x + u * 4.8, y + u * 8.3);
    path.quadTo(x + u * 6.2, y + u * 8.3, x + u * 6.6, y + u * 5.0);
    path.moveTo(x + u * 4.8, y + u * 5.0);
    path.lineTo(x + u * 6.6, y + u * 5.0);
    p.drawPath(path);
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawRoundedRect(QRectF(x + u * 7.0, y + u * 4.1, u * 3.0, u * 1.8), u * 0.6, u * 0.6);
}

QImage logo() {
    QImage image = canvas(425, 123);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The unit is 10 here, so the emblem ends at x = 110, before the name at 122. Bars and name
    // are white and need a coloured ground behind the transparent picture.
    emblem(p, QRectF(10, 12, 100, 100), QColor(255, 255, 255), QColor(255, 200, 40));
    p.setPen(Qt::white);
    p.setFont(face(78, QFont::Black));
    p.drawText(QRectF(122, 0, 300, 100), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Ravmo"));
    p.setPen(QColor(255, 200, 40));
    p.setFont(face(17, QFont::Bold));
    p.drawText(QRectF(126, 88, 296, 30), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("DEDUPLICATION TOOL"));
    return image;
}

// Drawn on a 64-unit grid and scaled, so every size of the icon theme is drawn, not resampled.
QImage icon(int size = 64) {
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // From here on coordinates are grid units: at size 16 the factor is 0.25, and the emblem's
    // margin of 8 becomes 2 pixels.
    p.scale(size / 64.0, size / 64.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 96, 192));
    p.drawRoundedRect(QRectF(0, 0, 64, 64), 12, 12);
    emblem(p, QRectF(8, 8, 48, 48), QColor(255, 255, 255), QColor(255, 200, 40));
    return image;
}

bool save(const QImage& image, const QDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "picture_maker: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Drawing text needs Qt's fonts, which are available only once a QGuiApplication exists.
    QGuiApplication app(argc, argv);
    if (argc != 2 && argc != 4) {
        std::fprintf(
            stderr,
            "usage: picture_maker <output directory> [<icon theme directory> <icon name>]\n");
        return 2;
    }
    QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "picture_maker: cannot create %s\n", argv[1]);
        return 1;
    }
    bool ok = save(tick(), dir, QStringLiteral("500.png"));
    // save stands before "&& ok" so that it runs even after a failure: one file that cannot be
    // written does not hold back the others, and the exit status still becomes 1.
    ok = save(cross(), dir, QStringLiteral("501.png")) && ok;
    ok = save(chatBadge(), dir, QStringLiteral("502.png")) && ok;
    ok = save(tiles(64, QColor(255, 128, 170)), dir, QStringLiteral("503.png")) && ok;
    ok = save(tiles(32, QColor(0, 136, 255)), dir, QStringLiteral("504.png")) && ok;
    ok = save(logo(), dir, QStringLiteral("505.png")) && ok;
    ok = save(icon(), dir, QStringLiteral("icon.png")) && ok;
    if (argc == 4) {
        const QString name = QString::fromLocal8Bit(argv[3]) + QStringLiteral(".png");
        for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
            // A fresh QDir for each size, since cd moves it into the new folder and mkpath only
            // creates that. The arg call fills both %1, so 48 gives 48x48/apps.
            QDir sizeDir(QString::fromLocal8Bit(argv[2]));
            const QString sub = QStringLiteral("%1x%1/apps").arg(size);
            if (!sizeDir.mkpath(sub) || !sizeDir.cd(sub)) {
                std::fprintf(stderr, "picture_maker: cannot create %s/%s\n", argv[2],
                             qPrintable(sub));
                return 1;
            }
            ok = save(icon(size), sizeDir, name) && ok;
        }
    }
    return ok ? 0 : 1;
}
