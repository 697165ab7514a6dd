// The pages together in the main window: a run started inside another run's pumping ends
// first; closing the window stops a run, removes its incomplete result and ends the program.
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "page_test_support.h"
#include "unit/common/piece_dir.h"

namespace gui = ravmo::gui;
using namespace ravmo::guitest;

namespace {

QStringList pieceFilesIn(const QString& dir) {
    QStringList pieces;
    for (const std::string& name : ravmo::testutil::pieceFilesIn(dir.toStdString()))
        pieces << QString::fromStdString(name);
    return pieces;
}

QString splitDirectory() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/拆分目录");
}

}  // namespace

class PagesWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(writeBytes(path("big.txt"), repeatedLines(300000, 5000, "\r\n")));
    }
    // Every case closes the window: each gets its own.
    void init() {
        ui_ = std::make_unique<WindowUnderTest>();
        QVERIFY(QTest::qWaitForWindowExposed(&ui_->window()));
    }
    void cleanup() { ui_.reset(); }

    // A text run started from inside a split run's pumping runs to its end before the split
    // run goes on; tabs can be switched meanwhile.
    void runStartedInsideAnotherRunFinishesFirst() {
        auto& split = ui_->splitPage();
        auto& text = ui_->textPage();
        QVERIFY(writeBytes(path("nested.txt"), repeatedLines(5000, 50, "\r\n")));
        ui_->showTab(2);
        split.sourcePathEdit.setText(path("nested.txt"));
        split.savePathEdit.setText(path("nested-result.txt"));

        MessageWatcher watcher;
        QStringList finished;
        bool splitRunningAround = false;
        QTimer::singleShot(0, &split, [&] {
            splitRunningAround = split.dedupButton.disabled == 1;
            QTest::mouseClick(ui_->tabs().tabBar(), Qt::LeftButton, {},
                              ui_->tabs().tabBar()->tabRect(0).center());
            QGuiApplication::clipboard()->setText(QStringLiteral("z\r\ny\r\nz\r\n"));
            text.textEdit.setFocus();
            QTest::keyClick(&text.textEdit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(&text.textEdit, Qt::Key_V, Qt::ControlModifier);
            clickButton(text.dedupButton);
            finished << QStringLiteral("text");
            splitRunningAround = splitRunningAround && split.dedupButton.disabled == 1;
        });
        clickButton(split.dedupButton);
        finished << QStringLiteral("split");

        QVERIFY(splitRunningAround);
        QCOMPARE(finished, (QStringList{QStringLiteral("text"), QStringLiteral("split")}));
        QCOMPARE(ui_->tabs().currentIndex(), 0);
        QCOMPARE(text.textEdit.text().size(), 6);  // z and y, in the table's order
        QVERIFY(isSummary(text.statusLabel.text(), 1, 2));
        QVERIFY(isSummary(split.progressLabel.text(), 4950, 50));
        QCOMPARE(watcher.texts(), QStringList{QStringLiteral("处理完成!")});
        QCOMPARE(split.dedupButton.disabled, 0);
        QCOMPARE(text.dedupButton.disabled, 0);
    }

    // Closing mid-run: the run stops at its next check, its incomplete result is removed, no
    // box is shown.
    void closingStopsAFileRun() {
        auto& p = ui_->filePage();
        ui_->showTab(1);
        p.sourcePathEdit.setText(path("big.txt"));
        p.savePathEdit.setText(path("file-result.txt"));
        MessageWatcher watcher;
        QStringList shown;
        bool resultDuringRun = true;
        p.runHost.onTextShown.bind([&](const QString& text) {
            shown << text;
            if (shown.size() == 1) {
                // The result only appears when the run has succeeded.
                resultDuringRun = QFile::exists(path("file-result.txt"));
                ui_->window().close();
            }
        });
        clickButton(p.dedupButton);
        QVERIFY(!resultDuringRun);
        QVERIFY(!ui_->window().isVisible());
        QCOMPARE(shown.size(), 1);  // stopped before the next progress text
        QVERIFY(shown[0].startsWith(QStringLiteral("当前行数:50000")));
        QVERIFY(watcher.messages.empty());
        QVERIFY(!QFile::exists(path("file-result.txt")));
        QCOMPARE(p.dedupButton.disabled, 0);
    }

    void closingStopsASplitRun() {
        auto& p = ui_->splitPage();
        ui_->showTab(2);
        // Through piece files, also for this source, which fits in memory.
        p.inMemoryWhenItFits = false;
        p.sourcePathEdit.setText(path("big.txt"));
        p.savePathEdit.setText(path("split-result.txt"));
        MessageWatcher watcher;
        QStringList shown;
        int piecesWhileRunning = 0;
        p.runHost.onTextShown.bind([&](const QString& text) {
            shown << text;
            if (shown.size() == 1) {
                piecesWhileRunning = int(pieceFilesIn(splitDirectory()).size());
                ui_->window().close();
            }
        });
        clickButton(p.dedupButton);
        QCOMPARE(piecesWhileRunning, 10);
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown[0].startsWith(QStringLiteral("正在拆分第:100000行")));
        QVERIFY(watcher.messages.empty());
        QVERIFY(!QFile::exists(path("split-result.txt")));
        QCOMPARE(pieceFilesIn(splitDirectory()), QStringList());
        QCOMPARE(p.dedupButton.disabled, 0);
        p.inMemoryWhenItFits = true;
    }

    // A stopped text run keeps the pasted text.
    void closingStopsATextRun() {
        auto& p = ui_->textPage();
        QString input;
        for (int k = 0; k < 50000; ++k) {
            input += QStringLiteral("t%1\r\n").arg(k % 300);
        }
        p.textEdit.setText(input);
        const QString before = p.textEdit.text();
        MessageWatcher watcher;
        int shown = 0;
        p.runHost.onTextShown.bind([&](const QString&) {
            if (++shown == 1) {
                ui_->window().close();
            }
        });
        clickButton(p.dedupButton);
        QCOMPARE(shown, 1);
        QCOMPARE(p.textEdit.text(), before);
        QVERIFY(p.textEdit.isEnabled());
        QVERIFY(watcher.messages.empty());
    }

    // In the running program: closing during a run ends the message loop once the run has
    // returned, instead of the run going on with no window.
    void programEndsWhenClosedMidRun() {
        auto& p = ui_->filePage();
        ui_->showTab(1);
        p.sourcePathEdit.setText(path("big.txt"));
        p.savePathEdit.setText(path("loop-result.txt"));
        MessageWatcher watcher;
        bool runReturned = false;
        p.runHost.onTextShown.bind([&](const QString&) { ui_->window().close(); });
        QTimer::singleShot(0, &p, [&] {
            clickButton(p.dedupButton);
            runReturned = true;
        });
        // Only a loop that never quits meets this.
        QTimer::singleShot(60000, qApp, [] { QCoreApplication::exit(99); });
        const int status = QCoreApplication::exec();
        QCOMPARE(status, 0);
        QVERIFY(runReturned);
        QVERIFY(watcher.messages.empty());
        QVERIFY(!QFile::exists(path("loop-result.txt")));
    }

private:
    QString path(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }

    QTemporaryDir dir_;
    std::unique_ptr<WindowUnderTest> ui_;
};

QTEST_MAIN(PagesWindowTest)
#include "pages_window_test.moc"
