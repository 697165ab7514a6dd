// The "文件去重复" page driven as a person would: choose files in the dialogs, pick encodings
// and the separator, tick the options, press "去重复", answer the message box.
#include <QTemporaryDir>
#include <QtTest>

#include "page_test_support.h"
#include "platform/runtime/files.h"
#include "unit/common/failing_files.h"

namespace gui = ravmo::gui;
using namespace ravmo::guitest;

namespace {

// Checks the file page of a shown window by filling its controls, pressing its buttons and
// comparing the boxes, the progress label and the bytes on disk with what is expected. For most
// successful runs the expected bytes come from the command line program, run on the same source
// with matching options. The test functions share one window and one temporary folder, so texts,
// checks and list choices left by one are still there for the next. Qt Test calls them in the
// order they are declared, and the first two look at the page's starting state, so they must stay
// ahead of the ones that change it.
const QColor kWhite(255, 255, 255);
const QColor kBlue(0, 136, 255);
const QColor kGrey(192, 192, 192);

// The box texts are compared whole, so these must match the page to the character, punctuation
// included.
const QString kDone = QStringLiteral("处理完成!");
const QString kSourceMissing = QStringLiteral("文件不存在!");
const QString kNoSeparator = QStringLiteral("请选择分割符!");
const QString kNoResult = QStringLiteral("请选择要保存的文件!");
const QString kSameFile = QStringLiteral("处理文件和保存文件,不能为同一个文件!");
const QString kOpenFailed = QStringLiteral("保存文件打开失败!");

// The encoding lists' rows: "UTF-8", "GBK", "UTF-16".
const char* const kEncodingNames[] = {"UTF-8", "GBK", "UTF-16"};

// Writes the low byte of each UTF-16 unit first and adds no byte order mark. "甲" is U+7532 and
// gives 32 75, a line feed gives 0A 00. A character outside the basic plane is two QChars, so it
// comes out as its two surrogates.
QByteArray utf16le(const QString& text) {
    QByteArray bytes;
    for (QChar c : text) {
        bytes += char(c.unicode() & 0xFF);
        bytes += char(c.unicode() >> 8);
    }
    return bytes;
}

}  // namespace

// The window and the folder are members, not locals, because they have to last from initTestCase
// to the end of the last test function.
class FilePageTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the tests, and a failed check here keeps them from running. The tab is
    // switched once for the whole class, since the tests below use this one page, and plain.txt is
    // written for the refusals and the screenshot.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        ui_ = std::make_unique<WindowUnderTest>();
        ui_->showTab(1);
        QVERIFY(QTest::qWaitForWindowExposed(&ui_->window()));
        QVERIFY(writeBytes(path("plain.txt"), "b\r\na\r\nb\r\nB\r\n"));
    }
    // The window goes while the temporary folder still exists. The folder is removed later, when
    // dir_ is destroyed with the test object.
    void cleanupTestCase() { ui_.reset(); }

    // Has to run before a test that fills the path fields or starts a run: it expects empty
    // fields, the first text of the progress label and both options off.
    void controlsShowTheirTextsAndColours() {
        rg_WenJianQuChongFu& p = page();
        QCOMPARE(p.designWidth(), 827);
        QCOMPARE(p.designHeight(), 478);
        QCOMPARE(p.backgroundColour(), kWhite);
        QCOMPARE(p.separatorCombo.style(), gui::ComboStyle::DropDown);
        QCOMPARE(p.fileEncodingCombo.style(), gui::ComboStyle::DropDownList);
        QCOMPARE(p.saveEncodingCombo.style(), gui::ComboStyle::DropDownList);
        QVERIFY(ravmo::guitest::hasCellHeight(p.fileEncodingCombo.font(), 15));
        QVERIFY(ravmo::guitest::hasCellHeight(p.saveEncodingCombo.font(), 15));

        QCOMPARE(p.progressLabel.text(), QStringLiteral("进度/结果"));
        QVERIFY(ravmo::guitest::hasCellHeight(p.progressLabel.font(), 20));
        QCOMPARE(p.progressLabel.backgroundColour(), kWhite);
        QCOMPARE(p.progressLabel.hAlign(), gui::HAlign::Centre);

        QCOMPARE(p.sourcePathEdit.cueText(), QStringLiteral("请选择要去重复的文件..."));
        QCOMPARE(p.savePathEdit.cueText(), QStringLiteral("保存去重结果文件..."));
        QVERIFY(p.sourcePathEdit.text().isEmpty());
        QVERIFY(p.savePathEdit.text().isEmpty());

        QCOMPARE(p.chooseSourceButton.text(), QStringLiteral("选择"));
        QCOMPARE(p.chooseSaveButton.text(), QStringLiteral("选择"));
        QCOMPARE(p.dedupButton.text(), QStringLiteral("去重复"));

        QCOMPARE(
            p.descriptionLabel.text(),
            QStringLiteral("多大的文件都可以,适用于内存比较大的电脑,您需要确保您的内存足够使用!"));
        struct NoteRow {
            gui::Label* label;
            QString text;
            gui::HAlign align;
        };
        // The first row takes its text from the label itself, because the literal was compared
        // just above. For that row the loop adds only the font, the colours and the alignment.
        const NoteRow notes[] = {
            {&p.descriptionLabel, p.descriptionLabel.text(), gui::HAlign::Centre},
            {&p.saveEncodingLabel, QStringLiteral("保存编码:"), gui::HAlign::Centre},
            {&p.fileEncodingLabel, QStringLiteral("文件编码:"), gui::HAlign::Left},
        };
        for (const NoteRow& note : notes) {
            QCOMPARE(note.label->text(), note.text);
            QVERIFY(ravmo::guitest::hasCellHeight(note.label->font(), 18));
            QVERIFY(note.label->font().italic());
            QCOMPARE(note.label->textColour(), kGrey);
            QCOMPARE(note.label->backgroundColour(), kWhite);
            QCOMPARE(note.label->hAlign(), note.align);
        }
        QCOMPARE(p.separatorLabel.text(), QStringLiteral("分割符:"));
        QVERIFY(ravmo::guitest::hasCellHeight(p.separatorLabel.font(), 14));
        QVERIFY(!p.separatorLabel.font().italic());
        QCOMPARE(p.separatorLabel.backgroundColour(), kWhite);

        QCOMPARE(p.caseSensitiveCheck.text(), QStringLiteral("区分大小写"));
        QCOMPARE(p.showCountsCheck.text(), QStringLiteral("显示重复次数"));
        // The colour is looked at twice, as the check's own value and on its caption label, so a
        // colour that is set but not handed on to the label is noticed.
        for (rg_GaoJiXuanZeKuang* check : {&p.caseSensitiveCheck, &p.showCountsCheck}) {
            QCOMPARE(check->isChecked, 0);
            QCOMPARE(check->textColour, kBlue);
            QCOMPARE(check->captionLabel.textColour(), kBlue);
            QCOMPARE(check->backgroundColour(), kWhite);
        }
    }

    // Expects row 0 to be selected in the three lists, so it too must come before the tests that
    // choose other rows.
    void combosAreFilled() {
        rg_WenJianQuChongFu& p = page();
        for (gui::ComboBox* combo : {&p.fileEncodingCombo, &p.saveEncodingCombo}) {
            QCOMPARE(combo->count(), 3);
            QCOMPARE(combo->itemText(0), QStringLiteral("UTF-8"));
            // A row's data is not its position: rows 0, 1, 2 carry 1, 2, 0. The other tests choose
            // by row, so their encoding numbers are rows and not these values.
            QCOMPARE(combo->itemData(0), 1);
            QCOMPARE(combo->itemText(1), QStringLiteral("GBK"));
            QCOMPARE(combo->itemData(1), 2);
            QCOMPARE(combo->itemText(2), QStringLiteral("UTF-16"));
            QCOMPARE(combo->itemData(2), 0);
            QCOMPARE(combo->selectedIndex(), 0);
        }
        QCOMPARE(p.separatorCombo.count(), 4);
        // The rows hold the written escapes, not the control characters: the first one is the four
        // characters backslash, r, backslash, n.
        const QString escapes[] = {QStringLiteral("\\r\\n"), QStringLiteral("\\r"),
                                   QStringLiteral("\\n"), QStringLiteral("\\t")};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(p.separatorCombo.itemText(i), escapes[i]);
            QCOMPARE(p.separatorCombo.itemData(i), 0);
        }
        QCOMPARE(p.separatorCombo.selectedIndex(), 0);
        QCOMPARE(p.separatorCombo.text(), QStringLiteral("\\r\\n"));
    }

    // The dialogs: one filter, no flags; the save choice gets ".txt" when it has no extension.
    void chooseButtons_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no extension") << "/data/out"
                                      << "/data/out.txt";
        QTest::newRow("extension kept") << "/data/out.csv"
                                        << "/data/out.csv";
        // The extension is looked for in the file name alone. The dot in "v1.2" belongs to a
        // folder, so "out" still counts as having none and gets ".txt".
        QTest::newRow("dot in a folder only") << "/data/v1.2/out"
                                              << "/data/v1.2/out.txt";
        QTest::newRow("txt kept") << "/data/结果.txt"
                                  << "/data/结果.txt";
        // An empty answer stands for a cancelled dialog. The fields are set to "/before" ahead of
        // the click, so that is what must still be there.
        QTest::newRow("cancelled") << ""
                                   << "/before";
    }
    // One answer serves both dialogs, first for saving and then for opening. Given "/data/out",
    // the save field must show "/data/out.txt" and the source field plain "/data/out", since only
    // the save choice is completed.
    void chooseButtons() {
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        rg_WenJianQuChongFu& p = page();
        MessageWatcher watcher;
        p.sourcePathEdit.setText(QStringLiteral("/before"));
        p.savePathEdit.setText(QStringLiteral("/before"));

        watcher.fileAnswers = {answer};
        clickButton(p.chooseSaveButton);
        QCOMPARE(p.savePathEdit.text(), expected);

        watcher.fileAnswers = {answer};
        clickButton(p.chooseSourceButton);
        QCOMPARE(p.sourcePathEdit.text(), answer.isEmpty() ? QStringLiteral("/before") : answer);

        // The watcher has recorded the dialogs in the order of the clicks, so entry 0 is the save
        // dialog and entry 1 the open dialog.
        QCOMPARE(watcher.fileDialogs.size(), size_t(2));
        QCOMPARE(watcher.fileDialogs[0].kind, gui::FileDialogKind::Save);
        QCOMPARE(watcher.fileDialogs[1].kind, gui::FileDialogKind::Open);
        for (const RecordedFileDialog& dialog : watcher.fileDialogs) {
            QCOMPARE(dialog.filter, QStringLiteral("文本文件(*.txt)|*.txt"));
            QCOMPARE(dialog.flags, 0u);
        }
        QVERIFY(watcher.messages.empty());
    }

    // A refused run shows its one message with the error icon, touches no file and leaves the
    // page as it was (the button is never disabled).
    void refusals_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("message");
        const QString plain = path("plain.txt");
        const QString out = path("refused.txt");
        // The link gives plain.txt a second path, so comparing the two paths as text would not
        // show that source and result are one file.
        QFile::link(plain, path("link-to-plain.txt"));
        // This row breaks several rules at once and expects the message about the source, which
        // fixes that the source is checked before the separator and the result path.
        QTest::newRow("everything empty") << ""
                                          << ""
                                          << "" << kSourceMissing;
        QTest::newRow("source missing") << path("none.txt") << "\\r\\n" << out << kSourceMissing;
        QTest::newRow("separator empty") << plain << "" << out << kNoSeparator;
        QTest::newRow("result path empty") << plain << "\\r\\n"
                                           << "" << kNoResult;
        QTest::newRow("same path") << plain << "\\r\\n" << plain << kSameFile;
        QTest::newRow("same file through a link") << plain << "\\r\\n"
                                                  << path("link-to-plain.txt") << kSameFile;
        // The extra "/./" makes the two paths differ as text while both lead to the same file.
        QTest::newRow("same file, other spelling")
            << plain << "\\r\\n"
            << dir_.path() + QStringLiteral("/./plain.txt") << kSameFile;
        // The folder of the result is absent, so the inputs pass the earlier checks and the run
        // stops at opening the result.
        QTest::newRow("result not creatable") << plain << "\\r\\n"
                                              << path("no-such-folder/out.txt") << kOpenFailed;
    }
    void refusals() {
        QFETCH(QString, source);
        QFETCH(QString, separator);
        QFETCH(QString, result);
        QFETCH(QString, message);
        rg_WenJianQuChongFu& p = page();
        const QByteArray plainBefore = readBytes(path("plain.txt"));
        // A marker text: if a refused run wrote any progress or summary, it would be gone at the
        // end.
        p.progressLabel.setText(QStringLiteral("earlier"));
        p.sourcePathEdit.setText(source);
        p.savePathEdit.setText(result);
        typeInto(p.separatorCombo, separator);

        MessageWatcher watcher;
        // Starts as true, the failing value, so the check below also fails when no box came up and
        // the callback never ran.
        bool buttonDisabledAtBox = true;
        watcher.onMessage = [&](const gui::MessageBoxRequest&) {
            buttonDisabledAtBox = p.dedupButton.disabled != 0;
        };
        clickButton(p.dedupButton);
        QCOMPARE(watcher.texts(), QStringList{message});
        QCOMPARE(watcher.messages[0].title, QStringLiteral("信息:"));
        QCOMPARE(watcher.messages[0].icon, gui::MessageIcon::Error);
        QCOMPARE(watcher.messages[0].buttons, gui::MessageButtons::Ok);
        QVERIFY(watcher.messages[0].hadOwner);
        QVERIFY(!buttonDisabledAtBox);
        QCOMPARE(p.dedupButton.disabled, 0);
        QCOMPARE(p.progressLabel.text(), QStringLiteral("earlier"));
        // Compared with the bytes read before the click, because several rows name plain.txt, or
        // another path to it, as the result.
        QCOMPARE(readBytes(path("plain.txt")), plainBefore);
        QVERIFY(!QFile::exists(path("refused.txt")));
        // The page is shared, so the usual separator goes back in for the tests that follow and do
        // not set one.
        typeInto(p.separatorCombo, QStringLiteral("\\r\\n"));
    }

    // Successful runs: the result file holds exactly what ravmo-dedup writes for the same
    // file and choices; the summary agrees; "处理完成!" comes in a plain box.
    void runsMatchTheCommandLine_data() {
        QTest::addColumn<QByteArray>("source");
        // Both encoding columns are rows of the lists and at the same time indexes into
        // kEncodingNames: 0 is UTF-8, 1 is GBK, 2 is UTF-16.
        QTest::addColumn<int>("encoding");
        QTest::addColumn<int>("saveEncoding");
        QTest::addColumn<int>("separatorItem");  // -1: typed
        QTest::addColumn<QString>("separator");
        QTest::addColumn<bool>("counts");
        QTest::addColumn<bool>("caseSensitive");
        // Brings together a plain repeat, a repeat in other case, two empty lines, a line with an
        // equals sign, outer spaces, text outside ASCII and a last line with no line end.
        const QByteArray mixed =
            "b\r\na\r\nb\r\nB\r\n\r\n\r\nx=1\r\n  spaced \r\n中文\r\n中文\r\nlast";
        QTest::newRow("defaults") << mixed << 0 << 0 << 0 << "\\r\\n" << false << false;
        QTest::newRow("counts, case, to UTF-16") << mixed << 0 << 2 << 0 << "\\r\\n"
                                                 << true << true;
        // The first and third records have the same bytes, and the last two differ only in case,
        // so with case ignored there are two repeats to count.
        QTest::newRow("GBK in and out, counts")
            << QByteArray(
                   "\xD6\xD0\xCE\xC4\r\n\xC4\xE3\xBA\xC3\r\n\xD6\xD0\xCE\xC4\r\nabc\r\nABC\r\n")
            << 1 << 1 << 0 << "\\r\\n"
            << true << false;
        QTest::newRow("UTF-16 in, LF chosen")
            << utf16le(QStringLiteral("甲\n乙\n甲\nz\nZ\n")) << 2 << 0 << 2 << "\\n"
            << true << false;
        // Cutting CR LF text at LF leaves the CR on the records: "b\r", "a\r" and so on, but
        // "last" without one.
        QTest::newRow("LF on CR LF keeps the CR") << mixed << 0 << 0 << 2 << "\\n"
                                                  << false << false;
        QTest::newRow("tab chosen")
            << QByteArray("a\tb\ta\tc") << 0 << 0 << 3 << "\\t" << true << false;
        // Six fields: a, b, a, an empty one, c and b. The empty field between the two commas is a
        // record like the others.
        QTest::newRow("comma typed")
            << QByteArray("a,b,a,,c,b") << 0 << 0 << -1 << "," << true << false;
        QTest::newRow("tab typed")
            << QByteArray("a\tb\ta") << 0 << 0 << -1 << "\\t" << false << false;
        // The source is the seven characters a\b\a\c and the separator a single backslash, which
        // starts no escape and has to be taken as it is.
        QTest::newRow("one backslash typed")
            << QByteArray("a\\b\\a\\c") << 0 << 0 << -1 << "\\" << true << false;
        // No bytes at all. The function below has extra checks for this row.
        QTest::newRow("empty file") << QByteArray() << 0 << 0 << 0 << "\\r\\n" << false << false;
    }
    // Runs the page and then the command line program on the same source, into two different
    // files, and compares the files. The summary must agree as well, so a wrong count shows even
    // where the bytes are right.
    void runsMatchTheCommandLine() {
        QFETCH(QByteArray, source);
        QFETCH(int, encoding);
        QFETCH(int, saveEncoding);
        QFETCH(int, separatorItem);
        QFETCH(QString, separator);
        QFETCH(bool, counts);
        QFETCH(bool, caseSensitive);
        rg_WenJianQuChongFu& p = page();
        const QString sourcePath = path("source.txt");
        const QString resultPath = path("result.txt");
        QVERIFY(writeBytes(sourcePath, source));
        // An earlier result of the same name is replaced without asking.
        QVERIFY(writeBytes(resultPath, "old content"));

        MessageWatcher watcher;
        // The answers are used up in the order of the clicks: the source path first, then "result"
        // without an extension, which the page completes to result.txt.
        watcher.fileAnswers = {sourcePath, path("result")};
        clickButton(p.chooseSourceButton);
        clickButton(p.chooseSaveButton);
        QCOMPARE(p.savePathEdit.text(), resultPath);
        chooseItem(p.fileEncodingCombo, encoding);
        chooseItem(p.saveEncodingCombo, saveEncoding);
        if (separatorItem >= 0) {
            // Typing "x" first makes the choice visible. If the wanted row were already the
            // selected one, the text check below would pass without the choice having done
            // anything.
            typeInto(p.separatorCombo, QStringLiteral("x"));
            chooseItem(p.separatorCombo, separatorItem);
        } else {
            typeInto(p.separatorCombo, separator);
        }
        QCOMPARE(p.separatorCombo.text(), separator);
        setCheck(p.showCountsCheck, counts);
        setCheck(p.caseSensitiveCheck, caseSensitive);

        clickButton(p.dedupButton);
        // One box in all, so there was no question about replacing the old result.
        QCOMPARE(watcher.texts(), QStringList{kDone});
        QCOMPARE(watcher.messages[0].icon, gui::MessageIcon::None);
        QCOMPARE(watcher.messages[0].buttons, gui::MessageButtons::Ok);
        QCOMPARE(watcher.messages[0].title, QStringLiteral("信息:"));
        QCOMPARE(p.dedupButton.disabled, 0);

        const QString cliResultPath = path("cli-result.txt");
        // The separator goes to the program in its written form, "\r\n" as four characters, just
        // as the page has it in its list.
        QStringList args{QStringLiteral("file"),
                         sourcePath,
                         cliResultPath,
                         QStringLiteral("--encoding"),
                         QString::fromLatin1(kEncodingNames[encoding]),
                         QStringLiteral("--save-encoding"),
                         QString::fromLatin1(kEncodingNames[saveEncoding]),
                         QStringLiteral("--separator"),
                         separator};
        if (counts) args << QStringLiteral("--counts");
        if (caseSensitive) args << QStringLiteral("--case-sensitive");
        const CliResult cli = runCli(args);
        QCOMPARE(cli.exitCode, 0);
        QCOMPARE(readBytes(resultPath), readBytes(cliResultPath));
        // Only the heads of the two summaries are compared, not the whole texts.
        QCOMPARE(summaryHead(p.progressLabel.text()), cli.summaryHead());
        if (source.isEmpty()) {
            // An empty source counts as one line kept and no repeats, yet nothing is written for
            // it.
            QVERIFY(isSummary(p.progressLabel.text(), 1, 0));
            QCOMPARE(QFileInfo(resultPath).size(), 0);
        }
    }

    // 100,000 lines: progress at 50,000 and 100,000, then the summary (before and after the
    // writing). Only the "去重复" button is disabled meanwhile.
    void progressTextsAndTheButtonDuringARun() {
        rg_WenJianQuChongFu& p = page();
        QVERIFY(writeBytes(path("big.txt"), repeatedLines(100000, 700, "\r\n")));
        p.sourcePathEdit.setText(path("big.txt"));
        p.savePathEdit.setText(path("big-result.txt"));
        typeInto(p.separatorCombo, QStringLiteral("\\r\\n"));
        chooseItem(p.fileEncodingCombo, 0);
        chooseItem(p.saveEncodingCombo, 0);
        setCheck(p.showCountsCheck, false);
        setCheck(p.caseSensitiveCheck, false);

        MessageWatcher watcher;
        QStringList shown;
        // Both flags are joined with "and" at each text, so a single wrong moment is remembered to
        // the end. They would stay true if no text came, which the count of four texts rules out.
        bool alwaysDisabled = true;
        bool othersLive = true;
        p.runHost.onTextShown.bind([&](const QString& text) {
            shown << text;
            alwaysDisabled = alwaysDisabled && p.dedupButton.disabled == 1 &&
                             !p.dedupButton.captionLabel.isEnabled();
            othersLive = othersLive && p.chooseSourceButton.disabled == 0 &&
                         p.chooseSaveButton.disabled == 0 && p.sourcePathEdit.isEnabled() &&
                         p.separatorCombo.isEnabled() && p.saveEncodingCombo.isEnabled();
        });
        clickButton(p.dedupButton);
        // Unbound before the first check: the callback refers to locals of this function, and a
        // failing QCOMPARE returns at once and would leave it bound.
        p.runHost.onTextShown.unbind();

        QCOMPARE(shown.size(), 4);
        // The figure itself is left open here, because half of the lines need not be half of the
        // bytes. At the last line it must be 100%.
        QVERIFY2(shown[0].startsWith(QStringLiteral("当前行数:50000    当前进度:")),
                 qPrintable(shown[0]));
        QVERIFY(shown[0].endsWith(QLatin1Char('%')));
        QCOMPARE(shown[1], QStringLiteral("当前行数:100000    当前进度:100%"));
        // 100,000 lines with 700 repeats leave 99,300.
        QVERIFY(isSummary(shown[2], 99300, 700));
        QVERIFY(isSummary(shown[3], 99300, 700));
        QCOMPARE(p.progressLabel.text(), shown[3]);
        QVERIFY(alwaysDisabled);
        QVERIFY(othersLive);
        QCOMPARE(watcher.texts(), QStringList{kDone});
        QCOMPARE(p.dedupButton.disabled, 0);
    }

    // Counts and the save encoding are read when the result is written; the case flag at the
    // start.
    void outputOptionsAreReadAtWriteTime() {
        rg_WenJianQuChongFu& p = page();
        // With 60,000 lines a progress text comes at 50,000, while the source is still being read.
        // That is the moment at which the callback changes the options.
        QByteArray source = repeatedLines(60000, 500, "\r\n");
        source += "Line-1\r\nLINE-2\r\n";
        QVERIFY(writeBytes(path("late.txt"), source));
        p.sourcePathEdit.setText(path("late.txt"));
        p.savePathEdit.setText(path("late-result.txt"));
        chooseItem(p.saveEncodingCombo, 0);
        setCheck(p.showCountsCheck, false);
        setCheck(p.caseSensitiveCheck, false);

        MessageWatcher watcher;
        bool changed = false;
        p.runHost.onTextShown.bind([&](const QString&) {
            // Texts come more than once in a run, and a second click would turn the checks off
            // again, so the options are changed at the first text only.
            if (!changed) {
                changed = true;
                clickCheck(p.showCountsCheck);
                clickCheck(p.caseSensitiveCheck);
                chooseItem(p.saveEncodingCombo, 2);
            }
        });
        clickButton(p.dedupButton);
        p.runHost.onTextShown.unbind();
        // Without this check a run that showed no text would be compared although nothing had been
        // changed in it.
        QVERIFY(changed);
        QCOMPARE(watcher.texts(), QStringList{kDone});

        // The arguments name the counts and UTF-16, which were chosen during the run, but not case
        // sensitivity, which was also clicked. The expected bytes thus tell the late choices that
        // count from the one that does not.
        const CliResult cli = runCli({QStringLiteral("file"), path("late.txt"),
                                      path("late-cli.txt"), QStringLiteral("--counts"),
                                      QStringLiteral("--save-encoding"), QStringLiteral("UTF-16")});
        QCOMPARE(cli.exitCode, 0);
        QCOMPARE(readBytes(path("late-result.txt")), readBytes(path("late-cli.txt")));
        // Restores the shared page; setCheck clicks only where the state differs.
        setCheck(p.showCountsCheck, false);
        setCheck(p.caseSensitiveCheck, false);
        chooseItem(p.saveEncodingCombo, 0);
    }

    // A source that exists but cannot be read (a folder): the read failure is told and no
    // result is left behind.
    void unreadableSource() {
        rg_WenJianQuChongFu& p = page();
        // A folder passes the check that the source exists and fails only when it is read.
        QVERIFY(QDir().mkpath(path("a-folder")));
        p.sourcePathEdit.setText(path("a-folder"));
        p.savePathEdit.setText(path("folder-result.txt"));
        MessageWatcher watcher;
        clickButton(p.dedupButton);
        QCOMPARE(watcher.texts(), QStringList{QStringLiteral("文件读取失败!")});
        QCOMPARE(watcher.messages[0].icon, gui::MessageIcon::Error);
        QVERIFY(!QFile::exists(path("folder-result.txt")));
        QCOMPARE(p.dedupButton.disabled, 0);
    }

    // Failed runs leave an earlier result exactly as it was: a source that cannot be read is
    // found before the result is touched, and a write that fails (a full disk) never reaches
    // the result, also when the result path is a link to it.
    void failedRunsKeepAnEarlierResult() {
        rg_WenJianQuChongFu& p = page();
        QVERIFY(QDir().mkpath(path("another-folder")));
        QByteArray big;
        while (big.size() < 400'000) {
            big += "line " + QByteArray::number(big.size() % 7919) + "\r\n";
        }
        QVERIFY(writeBytes(path("big.txt"), big));
        QVERIFY(QFile::link(path("earlier.txt"), path("link-to-earlier.txt")));
        struct Case {
            const char* source;
            const char* result;
            bool fullDisk;
            QString message;
        };
        for (const Case& c :
             {Case{"another-folder", "earlier.txt", false, QStringLiteral("文件读取失败!")},
              Case{"big.txt", "earlier.txt", true, QStringLiteral("保存文件写入失败!")},
              Case{"big.txt", "link-to-earlier.txt", true, QStringLiteral("保存文件写入失败!")}}) {
            // Written anew for each case, so that one case cannot hide what another did to the
            // file.
            QVERIFY(writeBytes(path("earlier.txt"), "earlier\r\n"));
            p.sourcePathEdit.setText(path(c.source));
            p.savePathEdit.setText(path(c.result));
            MessageWatcher watcher;
            ravmo::testutil::FailingFiles files;
            if (c.fullDisk) {
                // Room for 1,000 bytes is far less than the different lines of this source need,
                // so writing the result breaks off part of the way.
                files.on(ravmo::platform::FileUse::Result).writeRoom = 1000;
            }
            p.files = &files;
            clickButton(p.dedupButton);
            // Taken back before the checks, since files is local to this pass of the loop and a
            // failing check leaves the function at once.
            p.files = nullptr;
            QCOMPARE(watcher.texts(), QStringList{c.message});
            QCOMPARE(readBytes(path("earlier.txt")), QByteArray("earlier\r\n"));
            // The link must still be a link: replacing it with a regular file would keep the old
            // bytes in earlier.txt and still change what the user had.
            QVERIFY(QFileInfo(path("link-to-earlier.txt")).isSymLink());
            QCOMPARE(p.dedupButton.disabled, 0);
            // Hidden files are listed too, because a name that begins with a dot is left out
            // otherwise on Unix. A name with ".ravmo-" in it would be a working file left behind.
            for (const QString& name : QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden)) {
                QVERIFY2(!name.contains(QStringLiteral(".ravmo-")), qPrintable(name));
            }
        }
    }

    void screenshotAfterARun() {
        rg_WenJianQuChongFu& p = page();
        p.sourcePathEdit.setText(path("plain.txt"));
        p.savePathEdit.setText(path("shot-result.txt"));
        typeInto(p.separatorCombo, QStringLiteral("\\r\\n"));
        MessageWatcher watcher;
        clickButton(p.dedupButton);
        QCOMPARE(watcher.texts(), QStringList{kDone});
        // b, a, b, B without case: two lines, in the table's order.
        const QByteArray result = readBytes(path("shot-result.txt"));
        // Two records of three bytes each, "a\r\n" and "b\r\n". The check below asks only that
        // both are there, so it does not depend on which comes first.
        QCOMPARE(result.size(), 6);
        QVERIFY(result.contains("a\r\n") && result.contains("b\r\n"));
        // Four lines in, two kept and two repeats.
        QVERIFY(isSummary(p.progressLabel.text(), 2, 2));
        QVERIFY(saveScreenshot(ui_->window(), QStringLiteral("file_page.png")));
    }

private:
    rg_WenJianQuChongFu& page() { return ui_->filePage(); }
    // The names are UTF-8 in the source and are placed in the temporary folder; a name with a
    // folder in it is joined without that folder being made.
    QString path(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }

    // The check can only be clicked, and a click turns it over, so it is clicked just when its
    // state is not the wanted one.
    static void setCheck(rg_GaoJiXuanZeKuang& check, bool on) {
        if ((check.isChecked != 0) != on) {
            clickCheck(check);
        }
    }

    QTemporaryDir dir_;
    std::unique_ptr<WindowUnderTest> ui_;
};

// Supplies main() with the application object that widgets need. The moc file has to be included
// after it because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(FilePageTest)
#include "file_page_test.moc"
