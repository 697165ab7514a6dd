// Font descriptors: field splitting, trimming, flags, height rounding, angle wrap, defaults.
#include <QFontInfo>
#include <QFontMetricsF>
#include <QtTest>
#include <cmath>

#include "gui_test_support.h"
#include "platform/gui/application.h"
#include "platform/gui/font.h"

using ravmo::gui::FontDescriptor;

// Checks how a comma-separated font text becomes a FontDescriptor and then a QFont. One table
// drives the parser by itself and compares the fields together with their has-flags. A second
// table and two plain tests take texts on to fontFromDescriptor and measure the resulting font,
// since the height in the text is not the pixel size Qt is given. The one-time setup must come
// first, because the font tests compare with defaults that belong to the application.
class FontDescriptorTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ravmo::gui::initializeApplication(); }

    // An expected value that stands for "unset" (empty face, height 0, flags "----", angle -1)
    // makes parses() expect the matching has-flag to be false.
    void parses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("face");   // empty: unset
        QTest::addColumn<int>("height");     // 0: unset
        QTest::addColumn<QString>("flags");  // bold italic underline strikeout, "-" unset
        QTest::addColumn<int>("angle");      // -1: unset

        QTest::newRow("page font") << "微软雅黑, 15, 0, 0, 0, 0, 0"
                                   << "微软雅黑" << 15 << "0000" << 0;
        QTest::newRow("italic") << "微软雅黑, 14, 0, 1, 0, 0, 0"
                                << "微软雅黑" << 14 << "0100" << 0;
        QTest::newRow("fields trimmed") << "  Arial ,\t20 , 1 ,1,  1 , 1 , 900 "
                                        << "Arial" << 20 << "1111" << 900;
        // The flag fields are present, so they count as set, but each one reads as off: only the
        // exact text "1" turns a flag on. The text ends after six fields, so the angle stays
        // unset.
        QTest::newRow("only 1 is on") << "A, 9, 2, true, 01, 1.0"
                                      << "A" << 9 << "0000" << -1;
        QTest::newRow("height rounds up") << "A, 15.6"
                                          << "A" << 16 << "----" << -1;
        QTest::newRow("height rounds down") << "A, 15.4"
                                            << "A" << 15 << "----" << -1;
        QTest::newRow("height zero unset") << "A, 0"
                                           << "A" << 0 << "----" << -1;
        QTest::newRow("height negative unset") << "A, -12"
                                               << "A" << 0 << "----" << -1;
        QTest::newRow("height not a number") << "A, big"
                                             << "A" << 0 << "----" << -1;
        // Angles are in tenths of a degree, 3600 to a turn: 3700 - 3600 = 100.
        QTest::newRow("angle wraps") << "A, 10, 0, 0, 0, 0, 3700"
                                     << "A" << 10 << "0000" << 100;
        QTest::newRow("angle full turns") << "A, 10, 0, 0, 0, 0, 7200"
                                          << "A" << 10 << "0000" << 0;
        // A negative angle wraps upwards into 0..3599: -10 + 3600 = 3590.
        QTest::newRow("angle negative") << "A, 10, 0, 0, 0, 0, -10"
                                        << "A" << 10 << "0000" << 3590;
        QTest::newRow("face only") << "宋体"
                                   << "宋体" << 0 << "----" << -1;
        QTest::newRow("empty face") << ", 20"
                                    << "" << 20 << "----" << -1;
        QTest::newRow("empty text") << ""
                                    << "" << 0 << "----" << -1;
        // The angle is the seventh field, 5; the trailing 1 must not replace it.
        QTest::newRow("eighth field ignored") << "A, 10, 1, 1, 1, 1, 5, 1"
                                              << "A" << 10 << "1111" << 5;
    }

    void parses() {
        QFETCH(QString, text);
        QFETCH(QString, face);
        QFETCH(int, height);
        QFETCH(QString, flags);
        QFETCH(int, angle);

        const FontDescriptor d = ravmo::gui::parseFontDescriptor(text);
        QCOMPARE(d.hasFace, !face.isEmpty());
        QCOMPARE(d.face, face);
        QCOMPARE(d.hasHeight, height > 0);
        QCOMPARE(d.height, height);
        // The table gives the four flags as set together or not at all, so the first and the last
        // has-flag stand for the group.
        const bool flagsSet = flags != u"----";
        QCOMPARE(d.hasBold, flagsSet);
        QCOMPARE(d.hasStrikeout, flagsSet);
        if (flagsSet) {
            QCOMPARE(d.bold, flags[0] == u'1');
            QCOMPARE(d.italic, flags[1] == u'1');
            QCOMPARE(d.underline, flags[2] == u'1');
            QCOMPARE(d.strikeout, flags[3] == u'1');
        }
        QCOMPARE(d.hasAngle, angle >= 0);
        // -1 is only the table's mark for "unset", so the angle itself is not compared then.
        if (angle >= 0) {
            QCOMPARE(d.angle, angle);
        }
    }

    // The height is the cell height, ascent plus descent, as for a positive height on
    // Windows: the pixel size whose cell comes nearest to it, so "微软雅黑, 20" is a font
    // about 14 pixels high, not one whose lines are 29 pixels apart.
    void heightIsTheCellHeight_data() {
        QTest::addColumn<QString>("descriptor");
        for (int height : {9, 12, 14, 15, 16, 18, 20, 26, 40}) {
            QTest::addRow("微软雅黑 %d", height) << QStringLiteral("微软雅黑, %1").arg(height);
            QTest::addRow("DejaVu Sans %d", height)
                << QStringLiteral("DejaVu Sans, %1").arg(height);
        }
        QTest::newRow("bold") << QStringLiteral("微软雅黑, 20, 1");
    }
    void heightIsTheCellHeight() {
        QFETCH(QString, descriptor);
        const int cell = ravmo::gui::parseFontDescriptor(descriptor).height;
        const QFont font = ravmo::gui::fontFromDescriptor(descriptor);
        // Distance between the wanted cell height and the one measured at a given pixel size.
        // Working on a copy keeps face and weight the same, so only the size differs.
        const auto gap = [&](int pixelSize) {
            QFont other = font;
            other.setPixelSize(pixelSize);
            return std::abs(QFontMetricsF(other).height() - cell);
        };
        const int size = font.pixelSize();
        // QFont::pixelSize() gives -1 when a font was sized in points, which would make the
        // comparison below meaningless.
        QVERIFY2(size > 0, qPrintable(QString::number(size)));
        // The cell grows with the pixel size, so beating both neighbours is enough to be the
        // nearest; a tie passes. At about 1.45 cell pixels per pixel size, a cell of 20 gives 14
        // (20.3, off by 0.3), against 13 (18.85) and 15 (21.75).
        QVERIFY2(gap(size) <= gap(size - 1) && gap(size) <= gap(size + 1),
                 qPrintable(QStringLiteral("pixel size %1, cell %2")
                                .arg(size)
                                .arg(QFontMetricsF(font).height())));
    }

    // The font really used: Windows faces map to the CJK face; unset fields keep the
    // defaults.
    void buildsFonts() {
        const QFont page = ravmo::gui::fontFromDescriptor(u"微软雅黑, 15, 0, 0, 0, 0, 0");
        // family() returns the name that was asked for, so this proves the face was mapped, not
        // that it is installed.
        QCOMPARE(page.family(), QStringLiteral("Noto Sans CJK SC"));
        QVERIFY(ravmo::guitest::hasCellHeight(page, 15));
        QCOMPARE(page.bold(), false);

        const QFont styled = ravmo::gui::fontFromDescriptor(u"微软雅黑, 14, 1, 1, 1, 1, 0");
        QVERIFY(styled.bold());
        QVERIFY(styled.italic());
        QVERIFY(styled.underline());
        QVERIFY(styled.strikeOut());

        const QFont defaults = ravmo::gui::fontFromDescriptor(u"");
        const QFont base = ravmo::gui::defaultFont();
        QCOMPARE(defaults.family(), base.family());
        QCOMPARE(defaults.pixelSize(), base.pixelSize());

        const QFont faceOnly = ravmo::gui::fontFromDescriptor(u"DejaVu Sans");
        QCOMPARE(faceOnly.family(), QStringLiteral("DejaVu Sans"));
        // Without a height field the size comes from the default font, even though the face was
        // replaced.
        QCOMPARE(faceOnly.pixelSize(), base.pixelSize());
    }

    // The substitute face is installed and is what Qt really picks, so Chinese text has
    // glyphs; it is also the application's default font.
    void cjkFaceIsAvailable() {
        const QFont font = ravmo::gui::fontFromDescriptor(u"微软雅黑, 15");
        // QFontInfo reports the font that was matched on this system, so a missing face shows up
        // here as another family name.
        const QFontInfo info(font);
        QCOMPARE(info.family(), QStringLiteral("Noto Sans CJK SC"));
        QVERIFY(QFontMetrics(font).inFontUcs4(U'去'));
        QCOMPARE(QApplication::font().family(), QStringLiteral("Noto Sans CJK SC"));
    }
};

// Creates the QApplication before the test object, so initTestCase() already has one to work with.
QTEST_MAIN(FontDescriptorTest)
#include "font_descriptor_test.moc"
