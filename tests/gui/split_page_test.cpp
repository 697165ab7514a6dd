// The "超大文件去重复" page driven as a person would: choose the files, pick encodings and the
// separator, tick the options, press "去重复", answer the message box.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

#include "page_test_support.h"
#include "platform/runtime/files.h"
#include "unit/common/failing_files.h"

namespace gui = ravmo::gui;
using namespace ravmo::guitest;

namespace {

const QColor kWhite(255, 255, 255);
const QColor kBlue(0, 136, 255);
const QColor kGrey(192, 192, 192);

const QString kDone = QStringLiteral("处理完成!");
// One text covers both an empty source and pieces that cannot be written, so the cases expecting
// it tell the two apart by what is left on disk.
const QString kSplitFailed = QStringLiteral(
    "拆分失败!可能有以下原因:\r\n1:文件内容为空!\r\n2:磁盘空间不足或者目录被占用!\r\n3:"
    "拆分的文件被占用!");

// Indexed by combo row, not by item data: row 0 is UTF-8 with data 1, row 1 GBK with data 2, row 2
// UTF-16 with data 0. The same strings are passed to the command line as encoding names, so the
// order must match the rows of both combos.
const char* const kEncodingNames[] = {"UTF-8", "GBK", "UTF-16"};

// The split directory beside the program, where the page puts its pieces.
QString splitDirectory() {
    // The page runs inside the test process, so this is the folder of the test executable, not the
    // temporary folder of the cases.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/拆分目录");
}

// Hidden and System are asked for because entryList otherwise leaves such files out and a leftover
// could go unnoticed. A missing folder also gives an empty list, so a caller that needs the folder
// to exist must check that separately.
QStringList filesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

}  // namespace

// One window and one temporary folder serve all cases, which Qt Test runs in the order of
// declaration. Field texts, options and files therefore carry over from case to case. The check of
// the initial texts has to stay first, and a case that changes an option must put it back or the
// later ones must set it themselves.
class SplitPageTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        ui_ = std::make_unique<WindowUnderTest>();
        ui_->showTab(2);
        QVERIFY(QTest::qWaitForWindowExposed(&ui_->window()));
        // Four records, of which b, b and B are one when case is ignored: a run with the default
        // options keeps 2 and removes 2. The refusal cases also use this file and check that its
        // bytes do not change.
        QVERIFY(writeBytes(path("plain.txt"), "b\r\na\r\nb\r\nB\r\n"));
    }
    void cleanupTestCase() { ui_.reset(); }

    // Expects a page nobody has touched: the path fields still show their cue texts, both options
    // are off and the first row of each encoding combo is selected.
    void controlsShowTheirTextsAndColours() {
        auto& p = page();
        QCOMPARE(p.designWidth(), 827);
        QCOMPARE(p.designHeight(), 478);
        QCOMPARE(p.backgroundColour(), kWhite);
        QCOMPARE(p.descriptionLabel.text(),
                 QStringLiteral("适用于内存较小的电脑,却要处理较大的文件!\r\n"
                                "使用拆分文件的方式进行去重!支持数十G,数百G文件!"));
        QVERIFY(p.descriptionLabel.isMultiLine());
        QCOMPARE(p.descriptionLabel.hAlign(), gui::HAlign::Centre);
        QVERIFY(ravmo::guitest::hasCellHeight(p.descriptionLabel.font(), 18));
        QVERIFY(p.descriptionLabel.font().italic());
        QCOMPARE(p.descriptionLabel.textColour(), kGrey);
        QCOMPARE(p.descriptionLabel.backgroundColour(), kWhite);
        QCOMPARE(p.fileEncodingLabel.text(), QStringLiteral("文件编码:"));
        QCOMPARE(p.fileEncodingLabel.hAlign(), gui::HAlign::Left);
        QCOMPARE(p.saveEncodingLabel.text(), QStringLiteral("保存编码:"));
        QCOMPARE(p.saveEncodingLabel.hAlign(), gui::HAlign::Centre);
        QCOMPARE(p.separatorLabel.text(), QStringLiteral("分割符:"));
        QVERIFY(ravmo::guitest::hasCellHeight(p.separatorLabel.font(), 14));
        QCOMPARE(p.progressLabel.text(), QStringLiteral("进度/结果"));
        QVERIFY(ravmo::guitest::hasCellHeight(p.progressLabel.font(), 20));
        QCOMPARE(p.progressLabel.hAlign(), gui::HAlign::Centre);
        QCOMPARE(p.sourcePathEdit.cueText(), QStringLiteral("请选择要去重复的文件..."));
        QCOMPARE(p.savePathEdit.cueText(), QStringLiteral("保存去重结果文件..."));
        QCOMPARE(p.chooseSourceButton.text(), QStringLiteral("选择"));
        QCOMPARE(p.chooseSaveButton.text(), QStringLiteral("选择"));
        QCOMPARE(p.dedupButton.text(), QStringLiteral("去重复"));
        QCOMPARE(p.caseSensitiveCheck.text(), QStringLiteral("区分大小写"));
        QCOMPARE(p.showCountsCheck.text(), QStringLiteral("显示重复次数"));
        for (rg_GaoJiXuanZeKuang* check : {&p.caseSensitiveCheck, &p.showCountsCheck}) {
            QCOMPARE(check->isChecked, 0);
            QCOMPARE(check->captionLabel.textColour(), kBlue);
            QCOMPARE(check->backgroundColour(), kWhite);
        }

        QCOMPARE(p.separatorCombo.style(), gui::ComboStyle::DropDown);
        QCOMPARE(p.separatorCombo.count(), 4);
        // The item is the four visible characters backslash, r, backslash, n, not a real line
        // break; the tab item is likewise two characters.
        QCOMPARE(p.separatorCombo.text(), QStringLiteral("\\r\\n"));
        QCOMPARE(p.separatorCombo.itemText(3), QStringLiteral("\\t"));
        for (gui::ComboBox* combo : {&p.fileEncodingCombo, &p.saveEncodingCombo}) {
            QCOMPARE(combo->style(), gui::ComboStyle::DropDownList);
            QVERIFY(ravmo::guitest::hasCellHeight(combo->font(), 15));
            QCOMPARE(combo->count(), 3);
            // The data differ from the row numbers: row 0 carries 1, row 1 carries 2 and row 2
            // carries 0. Code that used the row in place of the data would pick the wrong
            // encoding.
            const int data[] = {1, 2, 0};
            for (int i = 0; i < 3; ++i) {
                QCOMPARE(combo->itemText(i), QString::fromLatin1(kEncodingNames[i]));
                QCOMPARE(combo->itemData(i), data[i]);
            }
            QCOMPARE(combo->selectedIndex(), 0);
        }
    }

    void saveDialogAddsTxt() {
        auto& p = page();
        MessageWatcher watcher;
        // Answers are used up in order, one per dialog. Three answers for four clicks leave the
        // last dialog without one, which counts as cancelled. The first has no extension and gains
        // .txt; the second keeps its .csv.
        watcher.fileAnswers = {QStringLiteral("/data/out"), QStringLiteral("/data/out.csv"),
                               QStringLiteral("/data/in.txt")};
        clickButton(p.chooseSaveButton);
        QCOMPARE(p.savePathEdit.text(), QStringLiteral("/data/out.txt"));
        clickButton(p.chooseSaveButton);
        QCOMPARE(p.savePathEdit.text(), QStringLiteral("/data/out.csv"));
        clickButton(p.chooseSourceButton);
        QCOMPARE(p.sourcePathEdit.text(), QStringLiteral("/data/in.txt"));
        clickButton(p.chooseSourceButton);  // cancelled: nothing changes
        QCOMPARE(p.sourcePathEdit.text(), QStringLiteral("/data/in.txt"));
        QCOMPARE(watcher.fileDialogs.size(), size_t(4));
        for (const RecordedFileDialog& dialog : watcher.fileDialogs) {
            QCOMPARE(dialog.filter, QStringLiteral("文本文件(*.txt)|*.txt"));
            QCOMPARE(dialog.flags, 0u);
        }
        QCOMPARE(watcher.fileDialogs[0].kind, gui::FileDialogKind::Save);
        QCOMPARE(watcher.fileDialogs[2].kind, gui::FileDialogKind::Open);
    }

    // The rows follow the order of the page's checks: source, separator, result path, same file,
    // result creatable. In each row after the first, the inputs of the earlier checks are good, so
    // the message names the check under test. The first row has all three inputs empty and shows
    // that the source is reported before the others.
    void refusals_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("message");
        const QString plain = path("plain.txt");
        const QString out = path("refused.txt");
        // Gives plain.txt a second name, so that comparing the two path strings is not enough to
        // notice that source and result are one file.
        QFile::link(plain, path("link-to-plain.txt"));
        QTest::newRow("everything empty") << ""
                                          << ""
                                          << "" << QStringLiteral("文件不存在!");
        QTest::newRow("source missing") << path("none.txt") << "\\r\\n"
                                        << out << QStringLiteral("文件不存在!");
        QTest::newRow("separator empty") << plain << "" << out << QStringLiteral("请选择分割符!");
        QTest::newRow("result path empty") << plain << "\\r\\n"
                                           << "" << QStringLiteral("请选择要保存的文件!");
        QTest::newRow("same path")
            << plain << "\\r\\n"
            << plain << QStringLiteral("处理文件和保存文件,不能为同一个文件!");
        QTest::newRow("same file through a link")
            << plain << "\\r\\n"
            << path("link-to-plain.txt") << QStringLiteral("处理文件和保存文件,不能为同一个文件!");
        // The parent folder does not exist, so the path differs from the source and passes the
        // earlier checks, but no file can be made there.
        QTest::newRow("result not creatable")
            << plain << "\\r\\n"
            << path("no-such-folder/out.txt") << QStringLiteral("保存文件打开失败!");
    }
    // Each refusal must show exactly one error box, with the button usable again by then, and must
    // leave the progress text and the source as they were.
    void refusals() {
        QFETCH(QString, source);
        QFETCH(QString, separator);
        QFETCH(QString, result);
        QFETCH(QString, message);
        auto& p = page();
        const QByteArray plainBefore = readBytes(path("plain.txt"));
        // A marker text: if a refused run wrote to the label, the comparison below would no longer
        // find it.
        p.progressLabel.setText(QStringLiteral("earlier"));
        p.sourcePathEdit.setText(source);
        p.savePathEdit.setText(result);
        typeInto(p.separatorCombo, separator);

        MessageWatcher watcher;
        // Starts as true so that the check below also fails when the handler was never called.
        bool buttonDisabledAtBox = true;
        // The state is read at the moment the box is requested. After clickButton returns the run
        // is over, and the button would be enabled whether or not it was so at the box.
        watcher.onMessage = [&](const gui::MessageBoxRequest&) {
            buttonDisabledAtBox = p.dedupButton.disabled != 0;
        };
        clickButton(p.dedupButton);
        // QCOMPARE leaves the function on a mismatch, so messages[0] below is read only when there
        // is exactly one message.
        QCOMPARE(watcher.texts(), QStringList{message});
        QCOMPARE(watcher.messages[0].title, QStringLiteral("信息:"));
        QCOMPARE(watcher.messages[0].icon, gui::MessageIcon::Error);
        QVERIFY(!buttonDisabledAtBox);
        QCOMPARE(p.progressLabel.text(), QStringLiteral("earlier"));
        QCOMPARE(readBytes(path("plain.txt")), plainBefore);
        QVERIFY(!QFile::exists(path("refused.txt")));
        // The combo is shared, and the next two cases press the button without choosing a
        // separator. An empty one left here would turn their runs into refusals.
        typeInto(p.separatorCombo, QStringLiteral("\\r\\n"));
    }

    // An empty source passes the checks, creates the (empty) result, then the split fails;
    // the box comes while the button is still disabled.
    void emptySourceFailsTheSplit() {
        auto& p = page();
        QVERIFY(writeBytes(path("empty.txt"), QByteArray()));
        // The old content makes the final size check meaningful: going from 3 bytes to 0 shows
        // that the run really replaced the file.
        QVERIFY(writeBytes(path("empty-result.txt"), "old"));
        p.sourcePathEdit.setText(path("empty.txt"));
        p.savePathEdit.setText(path("empty-result.txt"));
        MessageWatcher watcher;
        // Starts as false, the reverse of the refusal case, because here the button is expected to
        // be disabled at the box and a handler that never ran must fail the check.
        bool buttonDisabledAtBox = false;
        watcher.onMessage = [&](const gui::MessageBoxRequest&) {
            buttonDisabledAtBox = p.dedupButton.disabled != 0;
        };
        clickButton(p.dedupButton);
        QCOMPARE(watcher.texts(), QStringList{kSplitFailed});
        QCOMPARE(watcher.messages[0].icon, gui::MessageIcon::Error);
        QVERIFY(buttonDisabledAtBox);
        QCOMPARE(p.dedupButton.disabled, 0);
        // Checked apart from the size, since QFileInfo reports size 0 for a missing file too.
        QVERIFY(QFile::exists(path("empty-result.txt")));
        QCOMPARE(QFileInfo(path("empty-result.txt")).size(), 0);
    }

    // A split that fails on its pieces (a full disk) leaves no result behind, and an earlier
    // result as it was; so does a source that cannot be read.
    void failedRunsLeaveNoResultOfTheirOwn() {
        auto& p = page();
        QByteArray big;
        while (big.size() < 400'000) {
            big += "line " + QByteArray::number(big.size() % 7919) + "\r\n";
        }
        QVERIFY(writeBytes(path("big.txt"), big));
        // A folder exists, so it passes the check for a missing source and fails only when it is
        // read as a file.
        QVERIFY(QDir().mkpath(path("folder")));
        struct Case {
            const char* source;
            bool earlierResult;
            QString message;
        };
        const QString readFailed = QStringLiteral("文件读取失败!");
        // Each source runs once without and once with an earlier result, because the two need
        // opposite outcomes: no file at all, or the old bytes unchanged.
        for (const Case& c :
             {Case{"big.txt", false, kSplitFailed}, Case{"big.txt", true, kSplitFailed},
              Case{"folder", false, readFailed}, Case{"folder", true, readFailed}}) {
            const QString result = path("failed-result.txt");
            // Clears what the previous round left. The return value is ignored because there may
            // be nothing to remove.
            QFile::remove(result);
            if (c.earlierResult) {
                QVERIFY(writeBytes(result, "earlier\r\n"));
            }
            p.sourcePathEdit.setText(path(c.source));
            p.savePathEdit.setText(result);
            MessageWatcher watcher;
            // Room for a tenth of the pieces' bytes.
            ravmo::testutil::FailingFiles files;
            // The limit applies to writing pieces only, so the failure comes from the split and
            // not from opening the result. The folder rounds run under the same limit and still
            // report the read error.
            files.on(ravmo::platform::FileUse::PieceWrite).writeRoom = 80'000;
            p.files = &files;
            clickButton(p.dedupButton);
            // The page holds a plain pointer to a local of this loop round. It is cleared before
            // the first comparison, because a failing QCOMPARE returns at once and would leave the
            // page pointing at a destroyed object.
            p.files = nullptr;
            QCOMPARE(watcher.texts(), QStringList{c.message});
            if (c.earlierResult) {
                QCOMPARE(readBytes(result), QByteArray("earlier\r\n"));
            } else {
                QVERIFY(!QFile::exists(result));
            }
            QCOMPARE(p.dedupButton.disabled, 0);
            // Looks in the folder of the result for working files left behind; filesIn lists
            // hidden ones, so a name that starts with a dot is found too.
            for (const QString& name : filesIn(dir_.path())) {
                QVERIFY2(!name.contains(QStringLiteral(".ravmo-")), qPrintable(name));
            }
        }
    }

    // The result file holds exactly what ravmo-dedup writes for the same file and choices,
    // records ending with the run's separator; the split directory is left without pieces.
    void runsMatchTheCommandLine_data() {
        // The encoding columns hold combo rows. The separator column holds the text the combo must
        // show afterwards, which is also what the command line receives.
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<int>("saveEncoding");
        QTest::addColumn<int>("separatorItem");  // -1: typed
        QTest::addColumn<QString>("separator");
        QTest::addColumn<bool>("counts");
        QTest::addColumn<bool>("caseSensitive");
        // Brings together plain duplicates, a pair differing only in case, two empty records in a
        // row, a record with an equals sign and non-ASCII text, followed by a larger block of
        // repeated lines.
        QByteArray mixed = "b\r\na\r\nb\r\nB\r\n\r\n\r\nx=1\r\n中文\r\n中文\r\nlast";
        mixed += repeatedLines(3000, 400, "\r\n");
        QTest::newRow("defaults") << mixed << 0 << 0 << 0 << "\\r\\n" << false << false;
        QTest::newRow("counts, case, to UTF-16") << mixed << 0 << 2 << 0 << "\\r\\n"
                                                 << true << true;
        // The first and third records are the same bytes, and abc and ABC match because case is
        // ignored, so five records come down to three.
        QTest::newRow("GBK in and out")
            << QByteArray("\xD6\xD0\xCE\xC4\r\n\xC4\xE3\xBA\xC3\r\n\xD6\xD0\xCE\xC4\r\nabc\r\nABC")
            << 1 << 1 << 0 << "\\r\\n"
            << true << false;
        // B repeats b because case is ignored, so a, b and c remain. The source has no line break,
        // which lets the run check that none appears in the result.
        QTest::newRow("tab chosen: records end with a tab")
            << QByteArray("a\tb\ta\tc\tB") << 0 << 0 << 3 << "\\t" << true << false;
        // The comma is not among the combo's items and has to be typed. The two commas in a row
        // enclose an empty record.
        QTest::newRow("comma typed")
            << QByteArray("a,b,a,,c,b") << 0 << 0 << -1 << "," << false << false;
    }
    // Sets the page through its controls, runs it, then gives the same choices to the command line
    // and compares the two files byte for byte.
    void runsMatchTheCommandLine() {
        QFETCH(QByteArray, source);
        QFETCH(int, encoding);
        QFETCH(int, saveEncoding);
        QFETCH(int, separatorItem);
        QFETCH(QString, separator);
        QFETCH(bool, counts);
        QFETCH(bool, caseSensitive);
        auto& p = page();
        const QString sourcePath = path("source.txt");
        const QString resultPath = path("result.txt");
        QVERIFY(writeBytes(sourcePath, source));

        MessageWatcher watcher;
        // Used in click order: the source first, then the result. The second has no extension, so
        // the field must end up with result.txt.
        watcher.fileAnswers = {sourcePath, path("result")};
        clickButton(p.chooseSourceButton);
        clickButton(p.chooseSaveButton);
        QCOMPARE(p.savePathEdit.text(), resultPath);
        chooseItem(p.fileEncodingCombo, encoding);
        chooseItem(p.saveEncodingCombo, saveEncoding);
        if (separatorItem >= 0) {
            chooseItem(p.separatorCombo, separatorItem);
        } else {
            typeInto(p.separatorCombo, separator);
        }
        QCOMPARE(p.separatorCombo.text(), separator);
        // Both options are set for every row, since the check boxes keep the state the previous
        // row left.
        setCheck(p.showCountsCheck, counts);
        setCheck(p.caseSensitiveCheck, caseSensitive);

        clickButton(p.dedupButton);
        QCOMPARE(watcher.texts(), QStringList{kDone});
        QCOMPARE(watcher.messages[0].icon, gui::MessageIcon::None);
        QCOMPARE(p.dedupButton.disabled, 0);

        // Combo rows become encoding names here, and the separator goes over in its visible form,
        // such as backslash and t. A split folder of its own keeps these pieces apart from the
        // page's, whose folder is examined below.
        QStringList args{QStringLiteral("split"),
                         sourcePath,
                         path("cli-result.txt"),
                         QStringLiteral("--encoding"),
                         QString::fromLatin1(kEncodingNames[encoding]),
                         QStringLiteral("--save-encoding"),
                         QString::fromLatin1(kEncodingNames[saveEncoding]),
                         QStringLiteral("--separator"),
                         separator,
                         QStringLiteral("--split-dir"),
                         path("cli-pieces")};
        if (counts) args << QStringLiteral("--counts");
        if (caseSensitive) args << QStringLiteral("--case-sensitive");
        const CliResult cli = runCli(args);
        QCOMPARE(cli.exitCode, 0);
        const QByteArray result = readBytes(resultPath);
        // Two empty files would also compare equal, so the result must hold something before the
        // comparison counts.
        QVERIFY(!result.isEmpty());
        QCOMPARE(result, readBytes(path("cli-result.txt")));
        QCOMPARE(summaryHead(p.progressLabel.text()), cli.summaryHead());
        if (separator == QStringLiteral("\\t")) {
            QVERIFY(result.endsWith('\t') && !result.contains('\n'));
        }
        // The folder itself stays after a run. This is checked first because filesIn gives an
        // empty list for a missing folder as well.
        QVERIFY(QFileInfo(splitDirectory()).isDir());
        QCOMPARE(filesIn(splitDirectory()), QStringList());
    }

    // Progress: the split every 100,000 lines, one text per piece, then the summary. Only the
    // "去重复" button is disabled, and every option was read at the start.
    void progressAndOptionsReadAtTheStart() {
        auto& p = page();
        QVERIFY(writeBytes(path("big.txt"), repeatedLines(200000, 900, "\r\n")));
        p.sourcePathEdit.setText(path("big.txt"));
        p.savePathEdit.setText(path("big-result.txt"));
        // The row before this case left a typed comma in the combo. The command line below gets no
        // options, so the page must stand at the matching defaults when the run starts.
        chooseItem(p.fileEncodingCombo, 0);
        chooseItem(p.saveEncodingCombo, 0);
        chooseItem(p.separatorCombo, 0);
        setCheck(p.showCountsCheck, false);
        setCheck(p.caseSensitiveCheck, false);

        MessageWatcher watcher;
        QStringList shown;
        bool alwaysDisabled = true;
        bool othersLive = true;
        // Called from inside the run, for each text it shows, so it can act on the page while
        // clickButton has not yet returned.
        p.runHost.onTextShown.bind([&](const QString& text) {
            // At the first text, counts, save encoding and separator are all changed. If the run
            // read one of them later than its start, the result would differ from the command
            // line's default output.
            if (shown.isEmpty()) {
                clickCheck(p.showCountsCheck);
                chooseItem(p.saveEncodingCombo, 2);
                typeInto(p.separatorCombo, QStringLiteral("\\n"));
            }
            shown << text;
            alwaysDisabled = alwaysDisabled && p.dedupButton.disabled == 1;
            othersLive = othersLive && p.chooseSourceButton.disabled == 0 &&
                         p.showCountsCheck.isEnabled() && p.savePathEdit.isEnabled();
        });
        clickButton(p.dedupButton);
        // The handler refers to locals of this function, and the page outlives them; a later run
        // must not call it.
        p.runHost.onTextShown.unbind();
        QCOMPARE(watcher.texts(), QStringList{kDone});

        // Two split texts, at 100,000 and 200,000 lines, ten piece texts and the summary. They sit
        // at indices 0 to 1, 2 to 11 and 12.
        QCOMPARE(shown.size(), 2 + 10 + 1);
        QVERIFY2(shown[0].startsWith(QStringLiteral("正在拆分第:100000行  当前进度:")),
                 qPrintable(shown[0]));
        QCOMPARE(shown[1], QStringLiteral("正在拆分第:200000行  当前进度:100%"));
        for (int i = 1; i <= 10; ++i) {
            QCOMPARE(shown[1 + i], QStringLiteral("正在处理第:%1个文件!一共有:10个文件!").arg(i));
        }
        // 200,000 lines with 900 different ones: 199,100 removed and 900 kept.
        QVERIFY(isSummary(shown.last(), 199100, 900));
        QCOMPARE(p.progressLabel.text(), shown.last());
        QVERIFY(alwaysDisabled);
        QVERIFY(othersLive);

        const CliResult cli = runCli({QStringLiteral("split"), path("big.txt"), path("big-cli.txt"),
                                      QStringLiteral("--split-dir"), path("cli-pieces")});
        QCOMPARE(cli.exitCode, 0);
        QCOMPARE(readBytes(path("big-result.txt")), readBytes(path("big-cli.txt")));
        // Undoes what the handler changed during the run, because the next case relies on the
        // options being off and the save encoding being UTF-8.
        setCheck(p.showCountsCheck, false);
        chooseItem(p.saveEncodingCombo, 0);
        chooseItem(p.separatorCombo, 0);
    }

    void screenshotAfterARun() {
        auto& p = page();
        p.sourcePathEdit.setText(path("plain.txt"));
        p.savePathEdit.setText(path("shot-result.txt"));
        chooseItem(p.separatorCombo, 0);
        MessageWatcher watcher;
        clickButton(p.dedupButton);
        QCOMPARE(watcher.texts(), QStringList{kDone});
        const QByteArray result = readBytes(path("shot-result.txt"));
        // Two records of one letter and a two-byte line end make 6 bytes. The check after this
        // looks for both records without fixing their order.
        QCOMPARE(result.size(), 6);
        QVERIFY(result.contains("a\r\n") && result.contains("b\r\n"));
        QVERIFY(isSummary(p.progressLabel.text(), 2, 2));
        QVERIFY(saveScreenshot(ui_->window(), QStringLiteral("split_page.png")));
    }

private:
    rg_QuChongFu_ChaoDaWenJian::rg_ChaoDaWenJianQuChongFu& page() { return ui_->splitPage(); }
    QString path(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }

    // A click flips the box, so it is made only when the present state differs from the wanted
    // one. Going through the click rather than the field takes the same way as a user.
    static void setCheck(rg_GaoJiXuanZeKuang& check, bool on) {
        if ((check.isChecked != 0) != on) {
            clickCheck(check);
        }
    }

    // The folder and its files are removed when the test object is destroyed, after
    // cleanupTestCase has already closed the window.
    QTemporaryDir dir_;
    std::unique_ptr<WindowUnderTest> ui_;
};

// Creates the application object that widgets need and runs the slots. The moc output has to be
// included below because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(SplitPageTest)
#include "split_page_test.moc"
