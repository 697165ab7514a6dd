// The window from the keyboard: where the focus starts and goes on a tab switch, the Tab
// order, the buttons and check boxes worked with Space and Enter and marked while focused;
// exact copies out of the edit box; message boxes wide enough for their title; the edit
// box's picture after tab switches during a run.
#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTabBar>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include "page_test_support.h"

namespace gui = ravmo::gui;
using namespace ravmo::guitest;

namespace {

// The widget that has the window's focus is `control` or lies inside it.
bool focusIsIn(QWidget& window, const QWidget& control) {
    QWidget* focus = window.focusWidget();
    return focus != nullptr && (focus == &control || control.isAncestorOf(focus));
}

// The window's picture as last painted (its backing store), not a fresh rendering.
QImage shownPicture(QWidget& window) {
    QCoreApplication::processEvents();
    return window.screen()->grabWindow(window.winId()).toImage();
}

}  // namespace

class KeyboardTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        ui_ = std::make_unique<WindowUnderTest>();
        QVERIFY(QTest::qWaitForWindowActive(&ui_->window()));
    }
    void cleanup() { ui_.reset(); }

    void focusStartsInTheTextBox() {
        QCOMPARE(ui_->window().focusWidget(), &ui_->textPage().textEdit);
        QCOMPARE(QApplication::focusWidget(), &ui_->textPage().textEdit);
    }

    // Clicking a tab puts the keys into the page's main input, never into an option list,
    // whatever had the focus on that page before: typed letters and arrow keys leave the
    // separator and the encodings alone.
    void tabSwitchFocusesTheMainInput() {
        rg_WenJianQuChongFu& file = ui_->filePage();
        auto& split = ui_->splitPage();
        QTabBar* bar = ui_->tabs().tabBar();
        const auto clickTab = [&](int index) {
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
            QCoreApplication::processEvents();
        };

        clickTab(1);
        QVERIFY(focusIsIn(ui_->window(), file.sourcePathEdit));
        // Leave the focus in the separator list, go away and come back.
        file.separatorCombo.setFocus(Qt::TabFocusReason);
        clickTab(0);
        QCOMPARE(ui_->window().focusWidget(), &ui_->textPage().textEdit);
        clickTab(1);
        QVERIFY(focusIsIn(ui_->window(), file.sourcePathEdit));

        const QString separator = file.separatorCombo.text();
        const int encoding = file.fileEncodingCombo.currentIndex();
        QTest::keyClicks(ui_->window().focusWidget(), QStringLiteral("zz"));
        QTest::keyClick(ui_->window().focusWidget(), Qt::Key_Down);
        QCOMPARE(file.separatorCombo.text(), separator);
        QCOMPARE(file.fileEncodingCombo.currentIndex(), encoding);
        QCOMPARE(file.sourcePathEdit.text(), QStringLiteral("zz"));

        split.saveEncodingCombo.setFocus(Qt::TabFocusReason);
        clickTab(0);
        clickTab(2);
        QVERIFY(focusIsIn(ui_->window(), split.sourcePathEdit));

        // Switching with the keys on the tab strip leaves the focus there.
        bar->setFocus(Qt::TabFocusReason);
        QTest::keyClick(bar, Qt::Key_Left);
        QCOMPARE(ui_->tabs().currentIndex(), 1);
        QCOMPARE(ui_->window().focusWidget(), bar);
    }

    // Tab walks each page as it lies on the screen, row by row from the top, each row from
    // the left; Shift+Tab walks back.
    void tabOrderFollowsTheScreen() {
        // The file and split pages: the same form, created in other orders.
        for (const int tab : {1, 2}) {
            ravmo::pages::FileRunForm& file =
                tab == 1 ? static_cast<ravmo::pages::FileRunForm&>(ui_->filePage())
                         : ui_->splitPage();
            ui_->showTab(tab);
            const QList<QWidget*> fileOrder = {
                &file.sourcePathEdit, &file.fileEncodingCombo,  &file.chooseSourceButton,
                &file.savePathEdit,   &file.saveEncodingCombo,  &file.chooseSaveButton,
                &file.orderCombo,     &file.caseSensitiveCheck, &file.showCountsCheck,
                &file.separatorCombo, &file.dedupButton,
            };
            file.sourcePathEdit.inputEdit.setFocus(Qt::TabFocusReason);
            for (qsizetype k = 1; k < fileOrder.size(); ++k) {
                QTest::keyClick(ui_->window().focusWidget(), Qt::Key_Tab);
                QVERIFY2(focusIsIn(ui_->window(), *fileOrder[k]),
                         qPrintable(QStringLiteral("tab %1, %2").arg(tab).arg(k)));
            }
            for (qsizetype k = fileOrder.size() - 2; k >= 0; --k) {
                QTest::keyClick(ui_->window().focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
                QVERIFY2(focusIsIn(ui_->window(), *fileOrder[k]),
                         qPrintable(QStringLiteral("tab %1, %2").arg(tab).arg(k)));
            }
        }

        rg_WenBenQuChongFu& text = ui_->textPage();
        ui_->showTab(0);
        const QList<QWidget*> textOrder = {&text.caseSensitiveCheck, &text.showCountsCheck,
                                           &text.orderCombo, &text.dedupButton};
        text.caseSensitiveCheck.setFocus(Qt::TabFocusReason);
        for (qsizetype k = 1; k < textOrder.size(); ++k) {
            QTest::keyClick(ui_->window().focusWidget(), Qt::Key_Tab);
            QVERIFY2(focusIsIn(ui_->window(), *textOrder[k]), qPrintable(QString::number(k)));
        }
        // Before the options: the text (which takes Tab as a character itself), and from the
        // tab strip Tab goes into the text.
        text.caseSensitiveCheck.setFocus(Qt::TabFocusReason);
        QTest::keyClick(&text.caseSensitiveCheck, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(ui_->window().focusWidget(), &text.textEdit);
        ui_->tabs().tabBar()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(ui_->tabs().tabBar(), Qt::Key_Tab);
        QCOMPARE(ui_->window().focusWidget(), &text.textEdit);
    }

    // Space and Enter work the check boxes and the buttons; a disabled button ignores them.
    void spaceAndEnterActivate() {
        rg_WenJianQuChongFu& file = ui_->filePage();
        ui_->showTab(1);
        rg_GaoJiXuanZeKuang& check = file.caseSensitiveCheck;
        int changes = 0;
        check.onStateChanged.bind([&](rg_GaoJiXuanZeKuang&) { ++changes; });
        check.setFocus(Qt::TabFocusReason);
        QTest::keyClick(&check, Qt::Key_Space);
        QCOMPARE(check.isChecked, 1);
        QTest::keyClick(&check, Qt::Key_Return);
        QCOMPARE(check.isChecked, 0);
        QTest::keyClick(&check, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(check.isChecked, 1);
        QCOMPARE(changes, 3);
        QTest::keyClick(&check, Qt::Key_A);
        QCOMPARE(check.isChecked, 1);
        check.onStateChanged.unbind();

        rg_GaoJiTuBiaoAnNiu& button = file.chooseSourceButton;
        SeamRecorder recorder;
        button.setFocus(Qt::TabFocusReason);
        QTest::keyClick(&button, Qt::Key_Space);
        QTest::keyClick(&button, Qt::Key_Return);
        QCOMPARE(recorder.fileDialogs.size(), std::size_t{2});
        button.setDisabled(1);
        QTest::keyClick(&button, Qt::Key_Space);
        QCOMPARE(recorder.fileDialogs.size(), std::size_t{2});
        button.setDisabled(0);
    }

    // From the keyboard alone: Tab to "去重复" and press Enter runs the text page.
    void textRunFromTheKeyboard() {
        rg_WenBenQuChongFu& p = ui_->textPage();
        QTest::keyClicks(&p.textEdit, QStringLiteral("b"));
        QTest::keyClick(&p.textEdit, Qt::Key_Return);
        QTest::keyClicks(&p.textEdit, QStringLiteral("a"));
        QTest::keyClick(&p.textEdit, Qt::Key_Return);
        QTest::keyClicks(&p.textEdit, QStringLiteral("b"));
        p.orderCombo.setFocus(Qt::TabFocusReason);
        QTest::keyClick(&p.orderCombo, Qt::Key_Tab);
        QCOMPARE(ui_->window().focusWidget(), &p.dedupButton);
        QTest::keyClick(&p.dedupButton, Qt::Key_Return);
        QCOMPARE(p.textEdit.text(), QStringLiteral("a\r\nb\r\n"));
        QVERIFY(isSummary(p.statusLabel.text(), 1, 2));
        // Still on the button, not moved on to an option when the edit box was disabled.
        QCOMPARE(ui_->window().focusWidget(), &p.dedupButton);
    }

    // A focused button or check box shows a mark; without the focus it looks exactly as it
    // did before it ever had it. A click gives the focus without the mark.
    void focusMarkLeavesTheUnfocusedLookAlone() {
        rg_WenJianQuChongFu& file = ui_->filePage();
        ui_->showTab(1);
        for (QWidget* control : {static_cast<QWidget*>(&file.showCountsCheck),
                                 static_cast<QWidget*>(&file.chooseSaveButton)}) {
            file.sourcePathEdit.inputEdit.setFocus(Qt::TabFocusReason);
            const QImage unfocused = control->grab().toImage();
            control->setFocus(Qt::TabFocusReason);
            QVERIFY(control->hasFocus());
            QVERIFY(control->grab().toImage() != unfocused);
            file.sourcePathEdit.inputEdit.setFocus(Qt::TabFocusReason);
            QCOMPARE(control->grab().toImage(), unfocused);
        }
        SeamRecorder recorder;  // the click asks for a file
        QTest::mouseClick(&file.chooseSaveButton.iconPicture, Qt::LeftButton);
        QVERIFY(file.chooseSaveButton.hasFocus());
        QVERIFY(!file.chooseSaveButton.focusMark.isVisible());
        QTest::keyClick(&file.chooseSaveButton, Qt::Key_Shift);
        QVERIFY(file.chooseSaveButton.focusMark.isVisible());
    }

    // Copy and cut take the text exactly: no-break spaces and every other character stay,
    // line breaks come as CR LF like the box's text.
    void copyKeepsTheTextExactly() {
        rg_WenBenQuChongFu& p = ui_->textPage();
        const QString text = QStringLiteral(
            "a\u00A0b\t \r\n\u3000中文\u00A0\r\n\r\nx\u2028y \U0001F600 \u200B=1\r\nlast\u00A0");
        p.textEdit.setText(text);
        p.textEdit.setFocus(Qt::OtherFocusReason);
        QTest::keyClick(&p.textEdit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&p.textEdit, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
        QCOMPARE(p.textEdit.text(), text);

        // Part of it: from the second character of the first line to the end of the second.
        QTextCursor cursor = p.textEdit.textCursor();
        cursor.setPosition(1);
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        p.textEdit.setTextCursor(cursor);
        QTest::keyClick(&p.textEdit, Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("\u00A0b\t \r\n\u3000中文\u00A0"));
        // Pasting it back gives the text it came from.
        QTest::keyClick(&p.textEdit, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(p.textEdit.text(), text);

        // A large selection is taken another way: the same characters.
        const QString big = (text + QStringLiteral("\r\n")).repeated(10000) + text;
        p.textEdit.setText(big);
        QTest::keyClick(&p.textEdit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&p.textEdit, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), big);
        // All but the first character of the first line and the last line.
        cursor = p.textEdit.textCursor();
        cursor.setPosition(1);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
        p.textEdit.setTextCursor(cursor);
        QTest::keyClick(&p.textEdit, Qt::Key_C, Qt::ControlModifier);
        const qsizetype lastLine = big.lastIndexOf(QStringLiteral("\r\n")) + 2;
        QCOMPARE(QGuiApplication::clipboard()->text(), big.mid(1, lastLine - 1));
    }

    // A message box with a short text is still wide enough for its title bar to show the
    // title next to the frame's icon and buttons.
    void messageBoxShowsItsTitle() {
        gui::resetSeams();
        const QString title = gui::kMessageTitle;
        const int titleWidth = QFontMetrics(QApplication::font()).horizontalAdvance(title);
        const int barHeight = QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
        QVERIFY(gui::messageBoxWidthForTitle(title) >= titleWidth + 4 * barHeight);
        for (gui::MessageIcon icon : {gui::MessageIcon::None, gui::MessageIcon::Error}) {
            int width = 0;
            QString shownTitle;
            QTimer::singleShot(0, qApp, [&] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    width = box->width();
                    shownTitle = box->windowTitle();
                    box->accept();
                }
            });
            gui::messageBox(&ui_->textPage(), QStringLiteral("完成!"), title, icon);
            QCOMPARE(shownTitle, title);
            QVERIFY2(width >= gui::messageBoxWidthForTitle(title),
                     qPrintable(QString::number(width)));
        }
    }

    // Tab switches while a run is counting: back on the text page, the edit box shows its
    // own picture again, not what the other page left in its place.
    void editBoxRepaintsAfterTabSwitchesDuringARun() {
        rg_WenBenQuChongFu& p = ui_->textPage();
        QString input;
        for (int k = 0; k < 60000; ++k) {
            input += QStringLiteral("row %1\r\n").arg(k % 700);
        }
        p.textEdit.setText(input);
        ui_->tabs().tabBar()->setFocus(Qt::TabFocusReason);  // no caret in the pictures
        QWidget& window = ui_->window();
        const QImage whole = shownPicture(window);  // the scroll bars are laid out by now
        const QRect area(p.textEdit.viewport()->mapTo(&window, QPoint(0, 0)),
                         p.textEdit.viewport()->size());
        const QImage before = whole.copy(area);

        QImage during;
        bool switched = false;
        p.runHost.onTextShown.bind([&](const QString& shown) {
            if (switched || !shown.contains(QLatin1Char('%'))) {
                return;
            }
            switched = true;
            ui_->tabs().setCurrentIndex(1);
            shownPicture(window);
            ui_->tabs().setCurrentIndex(0);
            during = shownPicture(window).copy(area);
        });
        clickButton(p.dedupButton);
        p.runHost.onTextShown.unbind();
        QVERIFY(switched);
        QCOMPARE(during, before);
        QCOMPARE(p.textEdit.lineCount(), 701);
    }

private:
    std::unique_ptr<WindowUnderTest> ui_;
};

QTEST_MAIN(KeyboardTest)
#include "keyboard_test.moc"
