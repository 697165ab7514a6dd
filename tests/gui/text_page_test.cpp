// The "文本去重复" page driven as a person would: paste, pick options, press "去重复".
#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>
#include <QtTest>

#include "page_test_support.h"
#include "platform/gui/text_convert.h"
#include "support/progress_bar.h"

namespace gui = ravmo::gui;
using namespace ravmo::guitest;

namespace {

// Colours that several controls share, compared exactly by RGB value with what the controls
// report.
const QColor kWhite(255, 255, 255);
const QColor kBlue(0, 136, 255);
const QColor kGrey(192, 192, 192);

// Duplicates in several spellings, blanks, CJK, "=" in a line, lone CR and LF.
const QString kSample = QStringLiteral(
    "b\r\na\r\nb\r\n  Abc\t\r\nabc\r\nABC\r\n\r\n   \t \r\nx=1\r\n\u00C9\r\n\u00E9\r\n"
    "中文\r\n中文\r\n10\r\n9\r\nB\r\nab\r\n\u3000a\r\na\u00A0\rlone-cr\nlone-lf\r\nb");

// Indexed by the row of the order list: runsMatchTheCommandLine picks row i on the page and passes
// entry i to --order, so both must stay in the same sequence.
const char* const kOrderNames[] = {"unordered", "input", "count", "text"};

}  // namespace

// Qt Test runs the private slots in the order they are declared, and all of them share the one
// window in ui_, so text, options and selection carry over from test to test. The first tests look
// at the initial state and must stay in front; later ones set the options they depend on through
// setCheck and chooseItem and replace the text through paste. clickButton comes back only when the
// run it started has ended, so results are checked right after it, while anything about the middle
// of a run is recorded by timers and by runHost.onTextShown.
class TextPageTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the tests. The wait for exposure matters because the tests send real key
    // events to controls in this window.
    void initTestCase() {
        ui_ = std::make_unique<WindowUnderTest>();
        ui_->showTab(0);
        QVERIFY(QTest::qWaitForWindowExposed(&ui_->window()));
    }
    void cleanupTestCase() { ui_.reset(); }

    // Expects an empty edit box, clear checks and the first status text, so it must run before any
    // test that pastes, clicks or starts a run.
    void controlsShowTheirTextsAndColours() {
        rg_WenBenQuChongFu& p = page();
        QCOMPARE(p.designWidth(), 827);
        QCOMPARE(p.designHeight(), 478);
        QCOMPARE(p.backgroundColour(), kWhite);
        QCOMPARE(p.statusLabel.text(), QStringLiteral("适用于小数据去重复...例如,几十万不等.."));
        QVERIFY(ravmo::guitest::hasCellHeight(p.statusLabel.font(), 20));
        QCOMPARE(p.statusLabel.textColour(), kGrey);
        QCOMPARE(p.statusLabel.backgroundColour(), kWhite);
        QCOMPARE(p.statusLabel.hAlign(), gui::HAlign::Centre);

        QCOMPARE(p.showCountsCheck.text(), QStringLiteral("显示出现次数"));
        QCOMPARE(p.caseSensitiveCheck.text(), QStringLiteral("区分大小写"));
        // Each check is a composite: the colours are compared on the control and on its inner
        // caption label, so a colour that reached just one of the two fails here.
        for (rg_GaoJiXuanZeKuang* check : {&p.showCountsCheck, &p.caseSensitiveCheck}) {
            QCOMPARE(check->isChecked, 0);
            QCOMPARE(check->textColour, kBlue);
            QCOMPARE(check->captionLabel.textColour(), kBlue);
            QCOMPARE(check->backgroundColour(), kWhite);
            QCOMPARE(check->captionLabel.backgroundColour(), kWhite);
        }

        QCOMPARE(p.dedupButton.text(), QStringLiteral("去重复"));
        QCOMPARE(p.dedupButton.disabled, 0);

        QCOMPARE(p.contentGroup.text(), QStringLiteral("要去重复的内容"));
        QVERIFY(ravmo::guitest::hasCellHeight(p.contentGroup.font(), 15));
        QCOMPARE(p.contentGroup.bandColour(), kBlue);
        QCOMPARE(p.contentGroup.frameColour(), kBlue);
        QCOMPARE(p.contentGroup.captionColour(), kWhite);
        QCOMPARE(p.contentGroup.bodyColour(), kWhite);
        QCOMPARE(p.contentGroup.captionAlign(), gui::HAlign::Centre);

        QVERIFY(p.textEdit.text().isEmpty());
        QCOMPARE(p.textEdit.lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(p.textEdit.frameShape(), QFrame::NoFrame);

        QCOMPARE(p.orderCombo.style(), gui::ComboStyle::DropDownList);
        QVERIFY(ravmo::guitest::hasCellHeight(p.orderCombo.font(), 15));
        QCOMPARE(p.orderCombo.textColour(), QColor(255, 255, 0));
        QCOMPARE(p.orderCombo.backgroundColour(), kWhite);

        QVERIFY(ravmo::guitest::hasCellHeight(p.orderHintLabel.font(), 14));
        QVERIFY(p.orderHintLabel.font().italic());
        QCOMPARE(p.orderHintLabel.textColour(), kGrey);
        QCOMPARE(p.orderHintLabel.backgroundColour(), kWhite);
    }

    // The status label shows a whole progress bar (38 cells and the percentage) and a long
    // summary in its 20-pixel font, neither cut off at its ends nor at its top and bottom.
    void statusTextsFitTheStatusLabel() {
        rg_WenBenQuChongFu& p = page();
        rg_PelinMoKuai_WenBenCaoZuo::rg_p_WenBenJinDuTiao bar;
        // The values the fit is measured with: a bar of 38 cells at step 1 of 3, next to a summary
        // with seven-digit counts and the loading text.
        bar.barWidth = 38;
        bar.total = 3;
        const QString texts[] = {
            gui::toQString(bar.render(1)),
            QStringLiteral("去除重复行数:1234567   /   剩余行数:7654321   /   耗时:12.35 分钟"),
            QStringLiteral("加载中..卡顿是正常现象!"),
        };
        // Measured with the label's own font, so a change of font or of label size is caught here
        // without touching any number.
        const QFontMetrics metrics(p.statusLabel.font());
        QVERIFY2(metrics.height() <= p.statusLabel.height(),
                 qPrintable(QString::number(metrics.height())));
        for (const QString& text : texts) {
            // Width is held against contentsRect(), which leaves out the label's frame and
            // margins; the failure message gives the text and its measured width.
            QVERIFY2(metrics.horizontalAdvance(text) <= p.statusLabel.contentsRect().width(),
                     qPrintable(text + QStringLiteral(" is %1 pixels wide")
                                           .arg(metrics.horizontalAdvance(text))));
        }
    }

    // Filled when the page was created: four orders, the first selected, its hint shown.
    void orderListAndHints() {
        rg_WenBenQuChongFu& p = page();
        QCOMPARE(p.orderCombo.count(), 4);
        const QString texts[] = {QStringLiteral("乱序 "), QStringLiteral("原始顺序 "),
                                 QStringLiteral("按次数排序 "), QStringLiteral("按字符排序 ")};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(p.orderCombo.itemText(i), texts[i]);
            // The data of each item equals its row number, so row and stored value can stand for
            // the same order.
            QCOMPARE(p.orderCombo.itemData(i), i);
        }
        // Holds as long as no earlier test has chosen another order.
        QCOMPARE(p.orderCombo.selectedIndex(), 0);
        QCOMPARE(p.orderHintLabel.text(), QStringLiteral("乱序更节约内存!速度最快"));

        const QString hints[] = {QStringLiteral("乱序更节约内存!速度最快"),
                                 QStringLiteral("输入的是什么顺序,输出的就是什么顺序!"),
                                 QStringLiteral("重复次数越多的,排在越前面!"),
                                 QStringLiteral("速度最慢,最占内存!")};
        // Starting from row 0, this sequence makes every choice a real change (0 to 3, 1, 2, 0),
        // so each hint has to be updated, and it leaves the first row selected again.
        for (int i : {3, 1, 2, 0}) {
            chooseItem(p.orderCombo, i);
            QCOMPARE(p.orderCombo.selectedIndex(), i);
            QCOMPARE(p.orderHintLabel.text(), hints[i]);
        }
    }

    void captionCountsTheLines() {
        rg_WenBenQuChongFu& p = page();
        paste(QStringLiteral("a\r\nb\r\nc"));
        QCOMPARE(p.contentGroup.text(), QStringLiteral("要去重复的内容   3行"));
        // The final CR LF opens an empty fourth line, and that line is counted.
        paste(QStringLiteral("a\r\nb\r\nc\r\n"));
        QCOMPARE(p.contentGroup.text(), QStringLiteral("要去重复的内容   4行"));
        // A lone LF and a lone CR each end a line, which gives a, b and c.
        paste(QStringLiteral("a\nb\rc"));
        QCOMPARE(p.contentGroup.text(), QStringLiteral("要去重复的内容   3行"));
        // Typing counts too.
        QTest::keyClick(&p.textEdit, Qt::Key_End, Qt::ControlModifier);
        // Return at the end of the text adds one empty line to the three pasted ones.
        QTest::keyClick(&p.textEdit, Qt::Key_Return);
        QCOMPARE(p.contentGroup.text(), QStringLiteral("要去重复的内容   4行"));
    }

    // Every order, with and without counts and case: the edit box ends up holding exactly what
    // ravmo-dedup writes for the same text and choices, and the summary agrees with it.
    void runsMatchTheCommandLine_data() {
        QTest::addColumn<int>("order");
        QTest::addColumn<bool>("counts");
        QTest::addColumn<bool>("caseSensitive");
        // 4 orders x 2 x 2 switches give 16 rows, named like "count-counts-case" or plain "input".
        for (int order = 0; order < 4; ++order) {
            for (bool counts : {false, true}) {
                for (bool caseSensitive : {false, true}) {
                    QTest::addRow("%s%s%s", kOrderNames[order], counts ? "-counts" : "",
                                  caseSensitive ? "-case" : "")
                        << order << counts << caseSensitive;
                }
            }
        }
    }
    void runsMatchTheCommandLine() {
        QFETCH(int, order);
        QFETCH(bool, counts);
        QFETCH(bool, caseSensitive);
        rg_WenBenQuChongFu& p = page();
        paste(kSample);
        // Read back from the box instead of taking kSample, so that the command line gets exactly
        // the text the page works on, even if the clipboard or the box changed a line break.
        const QString input = p.textEdit.text();
        chooseItem(p.orderCombo, order);
        setCheck(p.showCountsCheck, counts);
        setCheck(p.caseSensitiveCheck, caseSensitive);

        // Must exist before the click, because the whole run, with any message it shows, happens
        // inside clickButton.
        MessageWatcher watcher;
        clickButton(p.dedupButton);
        QVERIFY(watcher.messages.empty());

        QStringList args{QStringLiteral("text"), QStringLiteral("--order"),
                         QString::fromLatin1(kOrderNames[order])};
        if (counts) args << QStringLiteral("--counts");
        if (caseSensitive) args << QStringLiteral("--case-sensitive");
        const CliResult cli = runCli(args, input.toUtf8());
        QCOMPARE(cli.exitCode, 0);
        QCOMPARE(p.textEdit.text(), QString::fromUtf8(cli.out));
        // Without this check two empty heads would compare equal and the next line would prove
        // nothing.
        QVERIFY(!cli.summaryHead().isEmpty());
        QCOMPARE(summaryHead(p.statusLabel.text()), cli.summaryHead());
        // The caption follows the result.
        QCOMPARE(p.contentGroup.text(),
                 QStringLiteral("要去重复的内容   %1行").arg(p.textEdit.lineCount()));
        QCOMPARE(p.dedupButton.disabled, 0);
        QVERIFY(p.textEdit.isEnabled());
    }

    void knownResults() {
        rg_WenBenQuChongFu& p = page();
        setCheck(p.caseSensitiveCheck, false);
        setCheck(p.showCountsCheck, true);
        chooseItem(p.orderCombo, 1);
        // b occurs twice and a once, and b came first: b=2, a=1, one line removed and two
        // remaining. The blank after the last CR LF adds nothing.
        paste(QStringLiteral("b\r\na\r\nb\r\n"));
        clickButton(p.dedupButton);
        QCOMPARE(p.textEdit.text(), QStringLiteral("b=2\r\na=1\r\n"));
        QVERIFY(isSummary(p.statusLabel.text(), 1, 2));

        // Blank lines count neither as removed nor as remaining.
        setCheck(p.showCountsCheck, false);
        // Spaces and tabs at the ends don't make a line different: " a\t" is a duplicate of "a",
        // so one line is removed and one remains, while the two blanks between them are left out.
        paste(QStringLiteral("a\r\n\r\n   \r\n a\t"));
        clickButton(p.dedupButton);
        QCOMPARE(p.textEdit.text(), QStringLiteral("a\r\n"));
        QVERIFY(isSummary(p.statusLabel.text(), 1, 1));

        // Nothing but blanks: an empty box.
        paste(QStringLiteral("  \r\n\t\r\n"));
        clickButton(p.dedupButton);
        QCOMPARE(p.textEdit.text(), QString());
        QVERIFY(isSummary(p.statusLabel.text(), 0, 0));
        // An empty box still has one line, so the caption says 1 and not 0.
        QCOMPARE(p.contentGroup.text(), QStringLiteral("要去重复的内容   1行"));
    }

    // While a run works: the loading text first, only the button and the edit box disabled;
    // options changed after they were read don't change the run.
    void duringARun() {
        rg_WenBenQuChongFu& p = page();
        setCheck(p.showCountsCheck, false);
        setCheck(p.caseSensitiveCheck, false);
        chooseItem(p.orderCombo, 1);
        QString text;
        // 1000 different rows, 60 times each: enough work for progress texts to appear, with a
        // result that is easy to predict.
        for (int k = 0; k < 60000; ++k) {
            text += QStringLiteral("row %1\r\n").arg(k % 1000);
        }
        paste(text);

        QString firstStatus;
        bool buttonDisabled = false;
        bool editDisabled = false;
        bool othersEnabled = false;
        // Armed before the click, it fires the first time the run lets events through. It
        // therefore sees the page as the run has set it up, and the loading text must already be
        // shown by then.
        QTimer::singleShot(0, &p, [&] {
            firstStatus = p.statusLabel.text();
            buttonDisabled = p.dedupButton.disabled == 1 && !p.dedupButton.captionLabel.isEnabled();
            editDisabled = !p.textEdit.isEnabled();
            othersEnabled = p.orderCombo.isEnabled() && p.showCountsCheck.isEnabled() &&
                            p.caseSensitiveCheck.isEnabled();
        });
        QStringList shown;
        bool changed = false;
        // Called for each text the run shows, while clickButton is still on the stack; this is how
        // the test acts in the middle of a run.
        p.runHost.onTextShown.bind([&](const QString& shownText) {
            shown << shownText;
            // Only the first text with a percentage changes the options. A second click on the
            // check would switch it back and spoil the later checks.
            if (!changed && shownText.contains(QLatin1Char('%'))) {
                // The options were read before the first progress text.
                changed = true;
                clickCheck(p.showCountsCheck);
                chooseItem(p.orderCombo, 3);
            }
        });
        clickButton(p.dedupButton);
        // The handler refers to local variables of this test, so it must be gone before they are.
        p.runHost.onTextShown.unbind();

        QCOMPARE(firstStatus, QStringLiteral("加载中..卡顿是正常现象!"));
        QVERIFY(buttonDisabled);
        QVERIFY(editDisabled);
        QVERIFY(othersEnabled);
        QVERIFY(changed);
        // At least one progress text and the final summary.
        QVERIFY(shown.size() >= 2);
        // 60000 rows less 1000 different ones leaves 59000 removed.
        QVERIFY(isSummary(shown.last(), 59000, 1000));
        // Input order without counts, as read at the start.
        QVERIFY(p.textEdit.text().startsWith(QStringLiteral("row 0\r\nrow 1\r\nrow 2\r\n")));
        // 1000 records that each end in CR LF, plus the empty line after the last one.
        QCOMPARE(p.textEdit.lineCount(), 1001);
        // The changes made during the run stay on the page; they just had no effect on the result
        // above.
        QCOMPARE(p.showCountsCheck.isChecked, 1);
        QCOMPARE(p.orderCombo.selectedIndex(), 3);
        QCOMPARE(p.dedupButton.disabled, 0);
        QVERIFY(p.dedupButton.captionLabel.isEnabled());
        QVERIFY(p.textEdit.isEnabled());
        QVERIFY(p.textEdit.redraws());
    }

    // A long text goes into the box in pieces of whole lines: the box ends up with the same
    // text and line count as with setText, whatever lies at the piece boundaries. Watchers of
    // the content (the page's caption) hear of it once, not once a piece.
    void editBoxTakesLongTextsInPieces_data() {
        QTest::addColumn<QString>("text");
        QString crlf;
        for (int k = 0; k < 40000; ++k) {
            crlf += QStringLiteral("line %1\r\n").arg(k);
        }
        QTest::newRow("CR LF lines") << crlf;
        QTest::newRow("short text") << QStringLiteral("a\r\nb");
        QString mixed;
        // Line ends take turns: CR for k = 0, LF for k = 1, CR LF for k = 2, and so on. An "m"
        // follows each of them, so a lone CR never meets an LF by accident.
        for (int k = 0; k < 60000; ++k) {
            mixed += QStringLiteral("m%1").arg(k) + (k % 3 == 0   ? QStringLiteral("\r")
                                                     : k % 3 == 1 ? QStringLiteral("\n")
                                                                  : QStringLiteral("\r\n"));
        }
        QTest::newRow("lone CR and LF") << mixed;
        // A CR LF exactly across the first cut.
        const qsizetype piece = gui::EditBox::kFillPieceChars;
        QTest::newRow("CR LF across the cut") << QString(piece - 1, QLatin1Char('x')) +
                                                     QStringLiteral("\r\n") +
                                                     QString(300000, QLatin1Char('y'));
        // Lines longer than a piece, a surrogate pair across the first cut.
        QTest::newRow("long lines")
            << QString(piece - 1, QLatin1Char('x')) + QStringLiteral("\U0001F600") +
                   QString(300000, QLatin1Char('y')) + QStringLiteral("\r\nend\r\n");
    }
    void editBoxTakesLongTextsInPieces() {
        QFETCH(QString, text);
        gui::EditBox reference;
        // The whole text in one go: the expected result for every row.
        reference.setText(text);
        gui::EditBox box;
        // Old content shows that filling in pieces replaces the text instead of adding to it.
        box.setText(QStringLiteral("old\r\nold"));
        int betweens = 0;
        int changes = 0;
        // Bound after the old text was set, so that this first change is not counted.
        box.onContentChanged.bind([&](gui::EditBox&) { ++changes; });
        QVERIFY(box.setTextInPieces(text, [&] {
            ++betweens;
            return true;
        }));
        QCOMPARE(box.text(), reference.text());
        QCOMPARE(box.lineCount(), reference.lineCount());
        // The callback runs between pieces, so it must be called for a text longer than one piece
        // and must not be called for one that fits.
        QCOMPARE(betweens > 0, text.size() > gui::EditBox::kFillPieceChars);
        QCOMPARE(changes, 1);
        // Neither the old text nor a single piece may be brought back with undo.
        QVERIFY(!box.document()->isUndoAvailable());
        QCOMPARE(box.textCursor().position(), 0);
    }

    // A long result: the same bytes as ravmo-dedup, and the window is served while the box
    // takes it (a timer armed when the summary is shown fires before the run returns).
    void longResultIsHandedOverWhileTheWindowIsServed() {
        rg_WenBenQuChongFu& p = page();
        setCheck(p.showCountsCheck, true);
        setCheck(p.caseSensitiveCheck, false);
        chooseItem(p.orderCombo, 1);
        QString text;
        // 45000 different lines, each twice and all with CR LF, so the result has 45000 records
        // and a caption of 45001 lines.
        for (int k = 0; k < 90000; ++k) {
            text += QStringLiteral("distinct line number %1\r\n").arg(k % 45000);
        }
        paste(text);
        const QString input = p.textEdit.text();
        bool runReturned = false;
        bool servedAfterSummary = false;
        p.runHost.onTextShown.bind([&](const QString& shown) {
            if (shown.startsWith(QStringLiteral("去除重复行数:"))) {
                // A zero timer fires only when events are handled. If the box were filled without
                // serving the window, it could not fire before runReturned is set, and
                // servedAfterSummary would stay false.
                QTimer::singleShot(0, &p, [&] { servedAfterSummary = !runReturned; });
            }
        });
        clickButton(p.dedupButton);
        // Has to follow the click directly: it marks the moment after which a timer counts as too
        // late.
        runReturned = true;
        p.runHost.onTextShown.unbind();
        QVERIFY(servedAfterSummary);
        // The same choices as on the page: input order, counts, and no --case-sensitive because
        // that check is clear.
        const CliResult cli = runCli({QStringLiteral("text"), QStringLiteral("--order"),
                                      QStringLiteral("input"), QStringLiteral("--counts")},
                                     input.toUtf8());
        QCOMPARE(cli.exitCode, 0);
        QCOMPARE(p.textEdit.text(), QString::fromUtf8(cli.out));
        QCOMPARE(p.contentGroup.text(), QStringLiteral("要去重复的内容   45001行"));
    }

    // Relies on the case check being clear, as it is at the start and after the test before this
    // one; otherwise apple and Apple would be two records.
    void screenshotAfterARun() {
        rg_WenBenQuChongFu& p = page();
        setCheck(p.showCountsCheck, true);
        chooseItem(p.orderCombo, 3);
        paste(QStringLiteral("苹果\r\n香蕉\r\n苹果\r\napple\r\nApple\r\n香蕉\r\n苹果\r\n"));
        clickButton(p.dedupButton);
        // Sorted by text and not by count, as the counts 2, 3, 2 show. The two spellings of apple
        // are one record under the spelling that came first.
        QCOMPARE(p.textEdit.text(), QStringLiteral("apple=2\r\n苹果=3\r\n香蕉=2\r\n"));
        QVERIFY(saveScreenshot(ui_->window(), QStringLiteral("text_page.png")));
    }

private:
    rg_WenBenQuChongFu& page() { return ui_->textPage(); }

    // Select all, paste from the clipboard: what a person does with copied text.
    void paste(const QString& text) {
        rg_WenBenQuChongFu& p = page();
        QGuiApplication::clipboard()->setText(text);
        // The keys below act on the edit box, so it gets the focus first, as it would from a
        // person's click.
        p.textEdit.setFocus();
        // Selecting everything makes the paste replace what an earlier test left; without it the
        // text would be inserted at the cursor.
        QTest::keyClick(&p.textEdit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&p.textEdit, Qt::Key_V, Qt::ControlModifier);
    }

    static void setCheck(rg_GaoJiXuanZeKuang& check, bool on) {
        // isChecked is a number, so it is turned into a bool before comparing. The click toggles,
        // so it is sent only when the state differs: with isChecked 1 and on true nothing happens.
        if ((check.isChecked != 0) != on) {
            clickCheck(check);
        }
    }

    // Set in initTestCase and released in cleanupTestCase; page() dereferences it and is valid
    // only between the two.
    std::unique_ptr<WindowUnderTest> ui_;
};

// Supplies main() with the application object that widgets need. The .moc include that follows is
// required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TextPageTest)
#include "text_page_test.moc"
