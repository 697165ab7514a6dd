// Qt's own dialogs as the window shows them: standard buttons and file dialogs in Chinese, the
// page filter shown once, and the file dialogs starting in the folder of the field's path.
// Saves screenshots of a message box and of the open dialog.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "page_test_support.h"

namespace gui = ravmo::gui;
using namespace ravmo::guitest;

namespace {

// Runs `inspect` on the first modal dialog that opens, from inside its event loop, then
// closes it; the dialog is started by `open`.
void whileModal(const std::function<void()>& open, const std::function<void(QDialog&)>& inspect) {
    bool seen = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || seen) {
            return;
        }
        seen = true;
        poll.stop();
        inspect(*dialog);
        dialog->reject();
    });
    poll.start();
    open();
    QVERIFY(seen);
}

QString screenshotPath(const QString& name) {
    const QString dir = QStringLiteral(RAVMO_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

}  // namespace

class QtChineseTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        ui_ = std::make_unique<WindowUnderTest>();
        QVERIFY(QTest::qWaitForWindowExposed(&ui_->window()));
    }
    void cleanupTestCase() { ui_.reset(); }
    void init() { gui::forgetLastDialogFolder(); }

    void standardButtonsReadChinese() {
        QVERIFY2(gui::qtChineseInstalled(), "qtbase_zh_CN.qm not found (qt6-translations-l10n)");
        QMessageBox box(QMessageBox::Critical, gui::kMessageTitle, QStringLiteral("文件不存在!"),
                        QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Save);
        QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
        QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
        QCOMPARE(box.button(QMessageBox::Save)->text(), QStringLiteral("保存"));
    }

    // The start folder: the field path's folder when it exists, else the last folder chosen.
    void dialogsStartInTheFieldsFolder() {
        SeamRecorder recorder;
        QWidget owner;
        const QString filter = QStringLiteral("文本文件(*.txt)|*.txt");
        const QString here = dir_.path();
        QVERIFY(QDir(here).mkpath(QStringLiteral("sub")));
        const QString sub = here + QStringLiteral("/sub");

        // Nothing chosen yet and no field path: Qt decides.
        recorder.fileAnswers = {sub + QStringLiteral("/chosen.txt")};
        gui::openFileDialog(&owner, filter, 0, {}, {}, QString());
        // The field's folder wins over the last one, for a file that need not exist.
        gui::saveFileDialog(&owner, filter, 0, {}, {}, here + QStringLiteral("/new.txt"));
        // A field path whose folder is missing: the last folder chosen (sub).
        gui::openFileDialog(&owner, filter, 0, {}, {}, here + QStringLiteral("/gone/x.txt"));
        // A relative path in the field is taken from the current directory.
        gui::openFileDialog(&owner, filter, 0, {}, {}, QStringLiteral("x.txt"));

        QCOMPARE(recorder.fileDialogs.size(), size_t(4));
        QCOMPARE(recorder.fileDialogs[0].directory, QString());
        QCOMPARE(recorder.fileDialogs[1].directory, here);
        QCOMPARE(recorder.fileDialogs[2].directory, sub);
        QCOMPARE(recorder.fileDialogs[3].directory, QDir::currentPath());
    }

    // Both file pages hand the path of the field the dialog fills to the dialog.
    void pagesStartTheirDialogsAtTheirFields() {
        SeamRecorder recorder;
        QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("in")));
        QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("out")));
        const QString in = dir_.path() + QStringLiteral("/in");
        const QString out = dir_.path() + QStringLiteral("/out");
        auto check = [&](auto& page) {
            recorder.fileDialogs.clear();
            page.sourcePathEdit.setText(in + QStringLiteral("/source.txt"));
            page.savePathEdit.setText(out + QStringLiteral("/result.txt"));
            clickButton(page.chooseSourceButton);
            clickButton(page.chooseSaveButton);
            QCOMPARE(recorder.fileDialogs.size(), size_t(2));
            QCOMPARE(recorder.fileDialogs[0].directory, in);
            QCOMPARE(recorder.fileDialogs[1].directory, out);
        };
        ui_->showTab(1);
        check(ui_->filePage());
        ui_->showTab(2);
        check(ui_->splitPage());
        ui_->showTab(0);
    }

    // The real dialogs, as a person sees them.
    void screenshotsOfQtDialogs() {
        gui::resetSeams();
        QWidget& owner = ui_->filePage();
        whileModal(
            [&] {
                gui::messageBox(&owner, QStringLiteral("处理文件和保存文件,不能为同一个文件!"),
                                gui::kMessageTitle, gui::MessageIcon::Error,
                                gui::MessageButtons::OkCancel);
            },
            [&](QDialog& dialog) {
                auto* box = qobject_cast<QMessageBox*>(&dialog);
                QVERIFY(box != nullptr);
                QCOMPARE(box->button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
                const QString path = screenshotPath(QStringLiteral("message_box_zh.png"));
                QVERIFY2(box->grab().save(path), qPrintable(path));
            });

        whileModal(
            [&] {
                gui::openFileDialog(&owner, QStringLiteral("文本文件(*.txt)|*.txt"),
                                    gui::kNoFileDialogFlags, {}, {},
                                    dir_.path() + QStringLiteral("/x.txt"));
            },
            [&](QDialog& dialog) {
                auto* files = qobject_cast<QFileDialog*>(&dialog);
                QVERIFY(files != nullptr);
                QCOMPARE(files->directory().absolutePath(), QDir(dir_.path()).absolutePath());
                QCOMPARE(files->nameFilters(), QStringList{QStringLiteral("文本文件(*.txt)")});
                auto* types = files->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
                QVERIFY(types != nullptr);
                QCOMPARE(types->currentText(), QStringLiteral("文本文件(*.txt)"));
                auto* buttons = files->findChild<QDialogButtonBox*>();
                QVERIFY(buttons != nullptr);
                QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
                const QString path = screenshotPath(QStringLiteral("open_dialog_zh.png"));
                QVERIFY2(files->grab().save(path), qPrintable(path));
            });
    }

private:
    QTemporaryDir dir_;
    std::unique_ptr<WindowUnderTest> ui_;
};

QTEST_MAIN(QtChineseTest)
#include "qt_chinese_test.moc"
