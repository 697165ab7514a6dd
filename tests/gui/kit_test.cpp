// The GUI kit's standard controls, containers, tab control, dialog seams and pumping.
#include "platform/gui/kit.h"

#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QScrollBar>
#include <QTabBar>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <vector>

#include "gui_test_support.h"

namespace gui = ravmo::gui;

namespace {

class ProbePage : public gui::Container {
public:
    int designWidth() const override { return 300; }
    int designHeight() const override { return 200; }
    gui::Label label;
    bool childExistedAtCreated = false;
    int createdCount = 0;

protected:
    void createChildren() override {
        label.create(this, 5, 6, 70, 20, 101);
        onCreated.bind([this] {
            ++createdCount;
            childExistedAtCreated = label.isCreated() && label.parentWidget() == this;
        });
    }
};

// Records how many lines the box's document held whenever its view changed width.
class WidthWatch : public QObject {
public:
    explicit WidthWatch(gui::EditBox& box) : box_(box) { box.viewport()->installEventFilter(this); }
    int changes = 0;
    int mostLines = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            const auto* resize = static_cast<QResizeEvent*>(event);
            if (resize->oldSize().width() != resize->size().width()) {
                ++changes;
                mostLines = std::max(mostLines, box_.document()->blockCount());
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    gui::EditBox& box_;
};

}  // namespace

class KitTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { gui::initializeApplication(); }

    // The edit box counts lines the way the text page shows them in its caption.
    void editBoxLineCount_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("lines");
        QTest::newRow("empty box") << "" << qint64(1);
        QTest::newRow("one line") << "abc" << qint64(1);
        QTest::newRow("three lines") << "a\r\nb\r\nc" << qint64(3);
        QTest::newRow("final break") << "a\r\nb\r\nc\r\n" << qint64(4);
        QTest::newRow("only a break") << "\r\n" << qint64(2);
        QTest::newRow("pasted LF text") << "a\nb\nc\n" << qint64(4);
        QTest::newRow("empty lines") << "a\r\n\r\n\r\nb" << qint64(4);
    }
    void editBoxLineCount() {
        QFETCH(QString, text);
        QFETCH(qint64, lines);
        gui::EditBox box;
        box.setText(text);
        QCOMPARE(box.lineCount(), lines);
    }

    // The whole text comes back with CR LF between lines and every other character as
    // it was (no-break spaces, tabs, blanks at the ends of lines).
    void editBoxTextIsExact() {
        gui::EditBox box;
        const QString text = QStringLiteral("a\u00a0b\t \r\n\r\n  去重 \r\nlast");
        box.setText(text);
        QCOMPARE(box.text(), text);
        box.setText(QStringLiteral("x\ny\rz"));
        QCOMPARE(box.text(), QStringLiteral("x\r\ny\r\nz"));
        box.setText(QString());
        QCOMPARE(box.text(), QString());
    }

    // A long text, read while the window is served, comes back exactly, each line break
    // (CR, LF, CR LF or a paragraph separator) as CR LF and every other character as it was:
    // no-break and ideographic spaces, a line separator, a byte order mark, an object
    // replacement character, a zero unit, surrogate pairs. A stop asked for gives nothing.
    void editBoxReadsLongTextsInPieces() {
        QString text;
        QString expected;
        const QString odd[] = {QStringLiteral("\u00A0"),          QStringLiteral("\u3000"),
                               QStringLiteral("\u2028"),          QStringLiteral("\uFEFF"),
                               QStringLiteral("\uFFFC"),          QString(QChar(0)),
                               QString::fromUtf16(u"\U0001F600"), QStringLiteral("\t \u00E9")};
        const QString breaks[] = {QStringLiteral("\r"), QStringLiteral("\n"),
                                  QStringLiteral("\r\n"), QStringLiteral("\u2029")};
        for (int k = 0; k < 60000; ++k) {
            const QString line = odd[k % 8] + QStringLiteral("l %1").arg(k) + odd[(k / 8) % 8];
            text += line + breaks[k % 4];
            expected += line + QStringLiteral("\r\n");
        }
        text += QStringLiteral("end");
        expected += QStringLiteral("end");
        gui::EditBox box;
        box.setText(text);
        int betweens = 0;
        const std::optional<QString> read = box.readText([&] {
            ++betweens;
            return true;
        });
        QVERIFY(read.has_value());
        QCOMPARE(read->size(), expected.size());
        QVERIFY(*read == expected);
        QVERIFY(betweens > 0);
        QVERIFY(box.text() == expected);
        QVERIFY(!box.readText([] { return false; }).has_value());
    }

    // A long text, set, pasted or handed over in pieces, brings up the vertical scroll bar
    // while the document is still small: Qt lays out every line again when the view changes
    // width, and each line laid out keeps a layout object (hundreds of bytes, freed one by
    // one when the text goes). The text comes out the same, and a paste is one undo step.
    void editBoxTakesLongTextsWithScrollBarsSettledFirst_data() {
        QTest::addColumn<int>("how");
        QTest::newRow("set") << 0;
        QTest::newRow("pasted") << 1;
        QTest::newRow("in pieces") << 2;
    }
    void editBoxTakesLongTextsWithScrollBarsSettledFirst() {
        QFETCH(int, how);
        QWidget window;
        window.resize(300, 200);
        gui::EditBox box;
        box.create(&window, 0, 0, 200, 100, 106);
        window.show();
        box.setText(QStringLiteral("before"));
        QCoreApplication::processEvents();
        QVERIFY(!box.verticalScrollBar()->isVisible());

        constexpr int kLines = 40000;
        QString text;
        QString expected;
        for (int k = 0; k < kLines; ++k) {
            const QString line = QStringLiteral("line %1").arg(k);
            text += line + (k % 5 == 0 ? QStringLiteral("\n") : QStringLiteral("\r\n"));
            expected += line + QStringLiteral("\r\n");
        }
        WidthWatch watch(box);
        if (how == 0) {
            box.setText(text);
        } else if (how == 1) {
            QGuiApplication::clipboard()->setText(text);
            box.setFocus();
            QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(&box, Qt::Key_V, Qt::ControlModifier);
            QGuiApplication::clipboard()->clear();
        } else {
            QVERIFY(box.setTextInPieces(text, [] { return true; }));
        }
        QCoreApplication::processEvents();
        QVERIFY(box.verticalScrollBar()->isVisible());
        QCOMPARE(watch.changes, 1);
        QVERIFY2(watch.mostLines < kLines / 4, qPrintable(QString::number(watch.mostLines)));
        QVERIFY(box.text() == expected);
        if (how == 1) {
            box.undo();
            QCOMPARE(box.text(), QStringLiteral("before"));
            box.redo();
            QVERIFY(box.text() == expected);
        }
    }

    // A large document replaced by new text is not freed in the same step: the box shows the
    // new text in a fresh document of the same settings at once, and the old document is
    // freed on the box's freeing thread; after a double click (Qt's text control then keeps
    // cursors into it) it is freed here instead, a slice at a time from the event loop, and
    // the next document goes to the freeing thread again.
    void editBoxFreesAReplacedLargeDocumentElsewhere_data() {
        QTest::addColumn<bool>("inPieces");
        QTest::addColumn<bool>("doubleClicked");
        QTest::newRow("set") << false << false;
        QTest::newRow("in pieces") << true << false;
        QTest::newRow("set after a double click") << false << true;
        QTest::newRow("in pieces after a double click") << true << true;
    }
    void editBoxFreesAReplacedLargeDocumentElsewhere() {
        QFETCH(bool, inPieces);
        QFETCH(bool, doubleClicked);
        QWidget window;
        window.resize(300, 200);
        gui::EditBox box;
        box.create(&window, 0, 0, 200, 100, 106);
        box.setFontDescriptor(u"微软雅黑, 15, 0, 0, 0, 0, 0");
        window.show();
        QString text;
        for (int k = 0; k < gui::EditBox::kRetireLines + 1000; ++k) {
            text += QStringLiteral("old %1\r\n").arg(k);
        }
        box.setText(text);
        QTextDocument* old = box.document();
        std::atomic<QThread*> freedOn{nullptr};
        QObject::connect(old, &QObject::destroyed,
                         [&freedOn] { freedOn = QThread::currentThread(); });
        const QFont font = old->defaultFont();
        const QTextOption option = old->defaultTextOption();
        const qreal margin = old->documentMargin();
        const int lines = old->blockCount();
        QCOMPARE(box.linesToFree(), 0);
        if (doubleClicked) {
            QTest::mouseDClick(box.viewport(), Qt::LeftButton, {}, QPoint(10, 5));
            QVERIFY(box.textCursor().hasSelection());
        }

        const QString shown = QStringLiteral("new 1\r\nnew 2\r\n");
        if (inPieces) {
            QVERIFY(box.setTextInPieces(shown, [] { return true; }));
        } else {
            box.setText(shown);
        }
        QVERIFY(box.document() != old);
        QCOMPARE(box.text(), shown);
        QCOMPARE(box.lineCount(), 3);
        QCOMPARE(box.document()->defaultFont(), font);
        QCOMPARE(box.document()->defaultTextOption().wrapMode(), option.wrapMode());
        QCOMPARE(box.document()->defaultTextOption().tabStopDistance(), option.tabStopDistance());
        QCOMPARE(box.document()->documentMargin(), margin);
        if (doubleClicked) {
            QCOMPARE(box.linesToFree(), lines);
            QCoreApplication::processEvents();
            QVERIFY(freedOn.load() == nullptr);
            QVERIFY(box.linesToFree() < lines);
            QVERIFY(box.linesToFree() > 1);
            QTRY_COMPARE(box.linesToFree(), 0);
            QCOMPARE(freedOn.load(), QThread::currentThread());
            // The next large document is free of those cursors: it goes to the freeing thread.
            box.setText(text);
            old = box.document();
            freedOn = nullptr;
            QObject::connect(old, &QObject::destroyed,
                             [&freedOn] { freedOn = QThread::currentThread(); });
            box.setText(shown);
            QVERIFY(box.document() != old);
        }
        QTRY_COMPARE(box.linesToFree(), 0);
        QTRY_VERIFY(freedOn.load() != nullptr);
        QVERIFY(box.freeingThread() != nullptr);
        QCOMPARE(freedOn.load(), box.freeingThread());
        QVERIFY(freedOn.load() != QThread::currentThread());
        // The fresh document works like the first: typing, undo.
        box.moveCursor(QTextCursor::End);
        QTest::keyClicks(&box, QStringLiteral("x"));
        QCOMPARE(box.text(), shown + QStringLiteral("x"));
        box.undo();
        QCOMPARE(box.text(), shown);
    }

    // The replaced document goes to the freeing thread only once the new text is in: freed
    // while the box fills, its millions of lines kept the window's thread waiting on the
    // allocator.
    void editBoxFreesTheReplacedDocumentOnceTheNewTextIsIn() {
        QWidget window;
        window.resize(300, 200);
        gui::EditBox box;
        box.create(&window, 0, 0, 200, 100, 106);
        window.show();
        QString old;
        for (int k = 0; k < gui::EditBox::kRetireLines + 1000; ++k) {
            old += QStringLiteral("old %1\r\n").arg(k);
        }
        box.setText(old);
        const int lines = box.document()->blockCount();
        QString fresh;
        for (int k = 0; k < 20000; ++k) {
            fresh += QStringLiteral("new %1\r\n").arg(k);
        }
        int pieces = 0;
        bool heldWhileFilling = true;
        QVERIFY(box.setTextInPieces(fresh, [&] {
            ++pieces;
            heldWhileFilling =
                heldWhileFilling && box.freeingThread() == nullptr && box.linesToFree() == lines;
            return true;
        }));
        QVERIFY(pieces > 1);
        QVERIFY(heldWhileFilling);
        QVERIFY(box.freeingThread() != nullptr);
        QTRY_COMPARE(box.linesToFree(), 0);
        QCOMPARE(box.text(), fresh);
    }

    void editBoxRaisesContentChanged() {
        QWidget window;
        gui::EditBox box;
        box.create(&window, 0, 0, 200, 100, 106);
        int changes = 0;
        box.onContentChanged.bind([&](gui::EditBox& source) {
            QCOMPARE(&source, &box);
            ++changes;
        });
        box.setText(QStringLiteral("a\r\nb"));
        QCOMPARE(changes, 1);
        box.moveCursor(QTextCursor::End);
        QTest::keyClicks(&box, QStringLiteral("cd"));
        QCOMPARE(changes, 3);
        QCOMPARE(box.text(), QStringLiteral("a\r\nbcd"));

        box.setRedraw(false);
        QVERIFY(!box.redraws());
        box.setRedraw(true);
        QVERIFY(box.redraws());
    }

    void comboBoxItems() {
        QWidget window;  // parents are declared first: children go before them
        gui::ComboBox list(gui::ComboStyle::DropDownList);
        QCOMPARE(list.selectedIndex(), -1);
        QCOMPARE(list.addItem(QStringLiteral("UTF-8"), 1), 0);
        QCOMPARE(list.addItem(QStringLiteral("GBK"), 2), 1);
        QCOMPARE(list.addItem(QStringLiteral("UTF-16"), 0), 2);
        // Adding selects nothing.
        QCOMPARE(list.selectedIndex(), -1);
        QCOMPARE(list.itemData(list.selectedIndex()), -1);

        int selections = 0;
        list.onItemSelected.bind([&](gui::ComboBox&) { ++selections; });
        list.select(1);
        QCOMPARE(list.selectedIndex(), 1);
        QCOMPARE(list.text(), QStringLiteral("GBK"));
        QCOMPARE(list.itemText(2), QStringLiteral("UTF-16"));
        QCOMPARE(list.itemData(1), 2);
        QCOMPARE(list.itemData(2), 0);
        QCOMPARE(list.itemData(7), -1);
        QCOMPARE(list.itemText(-1), QString());
        QCOMPARE(selections, 0);  // a program's selection raises nothing

        // The user's pick does.
        list.create(&window, 0, 0, 88, 24, 102);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        list.setFocus();
        QTest::keyClick(&list, Qt::Key_Down);
        QCOMPARE(list.selectedIndex(), 2);
        QCOMPARE(selections, 1);
    }

    void editableComboKeepsTypedText() {
        gui::ComboBox separators;  // the kit's default style: editable
        QCOMPARE(separators.style(), gui::ComboStyle::DropDown);
        separators.setText(QStringLiteral("\\r\\n"));
        for (const char* item : {"\\r\\n", "\\r", "\\n", "\\t"}) {
            separators.addItem(QString::fromLatin1(item), 0);
        }
        QCOMPARE(separators.selectedIndex(), -1);
        QCOMPARE(separators.text(), QStringLiteral("\\r\\n"));
        separators.setText(QStringLiteral(","));
        QCOMPARE(separators.text(), QStringLiteral(","));
        separators.select(3);
        QCOMPARE(separators.text(), QStringLiteral("\\t"));
    }

    void labelShowsPlainText() {
        gui::Label label;
        label.setText(QStringLiteral("<b>x</b>"));
        QCOMPARE(label.textFormat(), Qt::PlainText);
        label.setMultiLine(true);
        label.setText(QStringLiteral("第一行\r\n第二行"));
        QCOMPARE(label.text(), QStringLiteral("第一行\r\n第二行"));
        QVERIFY(label.wordWrap());
        label.setHAlign(gui::HAlign::Centre);
        QVERIFY(label.alignment() & Qt::AlignHCenter);
    }

    // Fonts come from descriptors, and a control's font is its own, not its parent's.
    void controlsKeepTheirOwnFont() {
        QWidget window;
        gui::GroupBox group;
        group.setFontDescriptor(u"微软雅黑, 15, 0, 0, 0, 0, 0");
        group.create(&window, 8, 8, 808, 384, 105);
        gui::EditBox inside;
        inside.create(&group, 1, 24, 806, 359, 106);
        QVERIFY(ravmo::guitest::hasCellHeight(group.font(), 15));
        QCOMPARE(inside.font().pixelSize(), gui::defaultFont().pixelSize());
        QCOMPARE(inside.controlId(), 106);
        QCOMPARE(inside.geometry(), QRect(1, 24, 806, 359));
    }

    void containerRaisesCreatedAfterChildren() {
        ProbePage page;
        QVERIFY(!page.isCreated());
        page.create(nullptr, 0, 0, 0, 0, 7);
        QCOMPARE(page.size(), QSize(300, 200));
        QCOMPARE(page.createdCount, 1);
        QVERIFY(page.childExistedAtCreated);
    }

    void tabControlAddsPagesByClass() {
        QWidget window;
        gui::TabControl tabs;
        tabs.create(&window, 0, 0, 400, 300, 101);
        ProbePage& first = tabs.addPage<ProbePage>(QStringLiteral("一"));
        ProbePage& second = tabs.addPage<ProbePage>(QStringLiteral("二"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(tabs.pageCount(), 2);
        QCOMPARE(tabs.pageAt(0), &first);
        QCOMPARE(tabs.tabText(1), QStringLiteral("二"));
        QCOMPARE(first.createdCount, 1);
        QCOMPARE(tabs.currentIndex(), 0);
        QVERIFY(first.isVisible());
        QVERIFY(!second.isVisible());
        tabs.tabBar()->setCurrentIndex(1);
        QVERIFY(second.isVisible());
        QVERIFY(!first.isVisible());
    }

    void fileFilterConversion_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("qt");
        // A description that already shows its patterns is not given them twice.
        QTest::newRow("page filter") << "文本文件(*.txt)|*.txt"
                                     << "文本文件(*.txt)";
        QTest::newRow("shown patterns, two") << "表格(*.csv *.tsv)|*.csv;*.tsv"
                                             << "表格(*.csv *.tsv)";
        QTest::newRow("other parentheses") << "文本(UTF-8)|*.txt"
                                           << "文本(UTF-8) (*.txt)";
        QTest::newRow("other patterns shown") << "文本(*.log)|*.txt"
                                              << "文本(*.log) (*.txt)";
        QTest::newRow("two pairs, end bars") << "文本|*.txt|全部|*.*||"
                                             << "文本 (*.txt);;全部 (*.*)";
        QTest::newRow("several patterns") << "表格|*.csv; *.tsv"
                                          << "表格 (*.csv *.tsv)";
        QTest::newRow("empty") << ""
                               << "";
    }
    void fileFilterConversion() {
        QFETCH(QString, filter);
        QFETCH(QString, qt);
        QCOMPARE(gui::toQtFileFilter(filter), qt);
    }

    void dialogsGoThroughTheSeams() {
        ravmo::guitest::SeamRecorder recorder;
        QWidget owner;
        gui::messageBox(&owner, QStringLiteral("文件不存在!"), gui::kMessageTitle,
                        gui::MessageIcon::Error);
        QCOMPARE(recorder.messages.size(), size_t(1));
        QCOMPARE(recorder.messages[0].text, QStringLiteral("文件不存在!"));
        QCOMPARE(recorder.messages[0].title, QStringLiteral("信息:"));
        QCOMPARE(recorder.messages[0].icon, gui::MessageIcon::Error);
        QVERIFY(recorder.messages[0].hadOwner);

        recorder.fileAnswers = {QStringLiteral("/tmp/in.txt"), QString()};
        QCOMPARE(gui::openFileDialog(&owner, QStringLiteral("文本文件(*.txt)|*.txt")),
                 std::optional<QString>(QStringLiteral("/tmp/in.txt")));
        QCOMPARE(gui::saveFileDialog(&owner, QStringLiteral("文本文件(*.txt)|*.txt"),
                                     gui::kOverwritePrompt),
                 std::optional<QString>());
        QCOMPARE(recorder.fileDialogs.size(), size_t(2));
        QCOMPARE(recorder.fileDialogs[1].kind, gui::FileDialogKind::Save);
        QCOMPARE(recorder.fileDialogs[1].flags, unsigned(gui::kOverwritePrompt));

        QVERIFY(gui::openAddress(QStringLiteral("https://www.example.com/")));
        QCOMPARE(recorder.addresses,
                 std::vector<QString>{QStringLiteral("https://www.example.com/")});
    }

    // A run pumps while the message loop waits for it; a quit asked for inside the run
    // does not cut the run short and ends the loop only once the run has returned.
    void quitStaysPendingDuringARun() {
        std::vector<int> steps;
        QTimer::singleShot(0, [&] {
            QCoreApplication::quit();
            for (int i = 0; i < 3; ++i) {
                QMetaObject::invokeMethod(
                    qApp, [&steps, i] { steps.push_back(i); }, Qt::QueuedConnection);
                gui::pumpMessages();
            }
            steps.push_back(99);
        });
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        guard.start(5000);
        QCOMPARE(QCoreApplication::exec(), 0);
        QCOMPARE(steps, (std::vector<int>{0, 1, 2, 99}));
    }
};

QTEST_MAIN(KitTest)
#include "kit_test.moc"
