// The "文件去重复" and "超大文件去重复" pages driven as a person would: choose files in the
// dialogs, pick encodings and the separator, tick the options, press "去重复", answer the
// message box. Both pages share one form, so most cases run on both from one table.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

#include "page_test_support.h"
#include "platform/runtime/files.h"
#include "unit/common/failing_files.h"

namespace gui = ravmo::gui;
using namespace ravmo::guitest;

namespace {

// Runs the same cases on the file page and the split page through their common form, then tests
// apart what differs between them: progress texts, an empty source and failed writes. Most tables
// carry a page column; form() turns it into the shown page, and the same number names the command
// whose output a successful run must match. One window and one temporary folder serve all
// functions, so many of them put the lists, checks and fields back for the next. Functions run in
// the order they are declared, and the checks of the starting state have to come first.
const QColor kWhite(255, 255, 255);
const QColor kBlue(0, 136, 255);
const QColor kGrey(192, 192, 192);

const QString kDone = QStringLiteral("处理完成!");
const QString kSourceMissing = QStringLiteral("文件不存在!");
const QString kNoSeparator = QStringLiteral("请选择分割符!");
const QString kNoResult = QStringLiteral("请选择要保存的文件!");
const QString kSameFile = QStringLiteral("处理文件和保存文件,不能为同一个文件!");
const QString kOpenFailed = QStringLiteral("保存文件打开失败!");
const QString kReadFailed = QStringLiteral("文件读取失败!");
// The three literals are joined into one text, so the "3:" that ends the second runs straight on
// into the third. The breaks are CR LF and are part of the comparison.
const QString kSplitFailed = QStringLiteral(
    "拆分失败!可能有以下原因:\r\n1:文件内容为空!\r\n2:磁盘空间不足或者目录被占用!\r\n3:"
    "拆分的文件被占用!");

// The encoding lists' rows: "UTF-8", "GBK", "UTF-16".
const char* const kEncodingNames[] = {"UTF-8", "GBK", "UTF-16"};

// The two pages, by their tab.
enum Page { FilePage = 1, SplitPage = 2 };
// The shared tables loop over this array, so a page added here gets a row for each of their cases.
const Page kPages[] = {FilePage, SplitPage};

// The word is used in three places: in the row names, as the command given to the command line
// program and in the screenshot's file name. Any value other than FilePage gives "split".
const char* pageName(int page) {
    return page == FilePage ? "file" : "split";
}

// Low byte first and no byte order mark: "乙" is U+4E59 and gives 59 4E. The zero bytes stay in the
// array, as QByteArray keeps its own length.
QByteArray utf16le(const QString& text) {
    QByteArray bytes;
    for (QChar c : text) {
        bytes += char(c.unicode() & 0xFF);
        bytes += char(c.unicode() >> 8);
    }
    return bytes;
}

// The split directory beside the program, where the split page puts its pieces.
QString splitDirectory() {
    // A function and not a constant, because applicationDirPath needs the application object,
    // which does not exist yet when constants at file level are set up.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/拆分目录");
}

// Hidden and system entries are left out by QDir unless asked for, and a leftover could be one of
// them. A folder that does not exist gives an empty list as well.
QStringList filesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// Brings the check to a wanted state by way of a click, as a user would. A check that is already
// right is left alone, since a click would turn it over.
void setCheck(rg_GaoJiXuanZeKuang& check, bool on) {
    if ((check.isChecked != 0) != on) {
        clickCheck(check);
    }
}

}  // namespace

// Members are destroyed in reverse order, so the window goes before the folder whose files its
// pages work on.
class FilePagesTest : public QObject {
    Q_OBJECT

private slots:
    // No tab is chosen here, as form() does that for each test. The two files made here are used
    // by the refusals and the screenshots of both pages.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        ui_ = std::make_unique<WindowUnderTest>();
        QVERIFY(QTest::qWaitForWindowExposed(&ui_->window()));
        QVERIFY(writeBytes(path("plain.txt"), "b\r\na\r\nb\r\nB\r\n"));
        // A second path to plain.txt, for the case where source and result are one file under two
        // names.
        QFile::link(path("plain.txt"), path("link-to-plain.txt"));
    }
    // Closes the window at the end of the run instead of leaving it to the destructor of the test
    // object.
    void cleanupTestCase() { ui_.reset(); }

    // The pages differ here only in the description and in whether it has several lines; the
    // function holds the rest to the same values for both.
    void controlsShowTheirTextsAndColours_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("multiLine");
        QTest::newRow("file")
            << int(FilePage)
            << QStringLiteral("多大的文件都可以,适用于内存比较大的电脑,您需要确保您的内存足够使用!")
            << false;
        QTest::newRow("split") << int(SplitPage)
                               << QStringLiteral(
                                      "适用于内存较小的电脑,却要处理较大的文件!\r\n"
                                      "使用拆分文件的方式进行去重!支持数十G,数百G文件!")
                               << true;
    }
    // Comes first because it expects untouched pages: empty path fields, the starting text in the
    // progress label and no option ticked. Each page is looked at before a later function uses it.
    void controlsShowTheirTextsAndColours() {
        QFETCH(int, page);
        QFETCH(QString, description);
        QFETCH(bool, multiLine);
        ravmo::pages::FileRunForm& p = form(page);
        QCOMPARE(p.designWidth(), 827);
        QCOMPARE(p.designHeight(), 478);
        QCOMPARE(p.backgroundColour(), kWhite);
        QCOMPARE(p.separatorCombo.style(), gui::ComboStyle::DropDown);
        QCOMPARE(p.fileEncodingCombo.style(), gui::ComboStyle::DropDownList);
        QCOMPARE(p.saveEncodingCombo.style(), gui::ComboStyle::DropDownList);
        QVERIFY(hasCellHeight(p.fileEncodingCombo.font(), 15));
        QVERIFY(hasCellHeight(p.saveEncodingCombo.font(), 15));

        QCOMPARE(p.progressLabel.text(), QStringLiteral("进度/结果"));
        QVERIFY(hasCellHeight(p.progressLabel.font(), 20));
        QCOMPARE(p.progressLabel.backgroundColour(), kWhite);
        QCOMPARE(p.progressLabel.hAlign(), gui::HAlign::Centre);

        QCOMPARE(p.sourcePathEdit.cueText(), QStringLiteral("请选择要去重复的文件..."));
        QCOMPARE(p.savePathEdit.cueText(), QStringLiteral("保存去重结果文件..."));
        QVERIFY(p.sourcePathEdit.text().isEmpty());
        QVERIFY(p.savePathEdit.text().isEmpty());

        QCOMPARE(p.chooseSourceButton.text(), QStringLiteral("选择"));
        QCOMPARE(p.chooseSaveButton.text(), QStringLiteral("选择"));
        QCOMPARE(p.dedupButton.text(), QStringLiteral("去重复"));

        QCOMPARE(p.descriptionLabel.isMultiLine(), multiLine);
        struct NoteRow {
            gui::Label* label;
            QString text;
            gui::HAlign align;
        };
        // The table points at the labels of the page in hand, so one loop covers three labels that
        // share font height, slant and colours but not alignment.
        const NoteRow notes[] = {
            {&p.descriptionLabel, description, gui::HAlign::Centre},
            {&p.saveEncodingLabel, QStringLiteral("保存编码:"), gui::HAlign::Centre},
            {&p.fileEncodingLabel, QStringLiteral("文件编码:"), gui::HAlign::Left},
        };
        for (const NoteRow& note : notes) {
            QCOMPARE(note.label->text(), note.text);
            QVERIFY(hasCellHeight(note.label->font(), 18));
            QVERIFY(note.label->font().italic());
            QCOMPARE(note.label->textColour(), kGrey);
            QCOMPARE(note.label->backgroundColour(), kWhite);
            QCOMPARE(note.label->hAlign(), note.align);
        }
        QCOMPARE(p.separatorLabel.text(), QStringLiteral("分割符:"));
        QVERIFY(hasCellHeight(p.separatorLabel.font(), 14));
        QVERIFY(!p.separatorLabel.font().italic());
        QCOMPARE(p.separatorLabel.backgroundColour(), kWhite);

        QCOMPARE(p.caseSensitiveCheck.text(), QStringLiteral("区分大小写"));
        QCOMPARE(p.showCountsCheck.text(), QStringLiteral("显示重复次数"));
        for (rg_GaoJiXuanZeKuang* check : {&p.caseSensitiveCheck, &p.showCountsCheck}) {
            QCOMPARE(check->isChecked, 0);
            QCOMPARE(check->textColour, kBlue);
            // The caption is a label of its own inside the check, so its colour is compared apart
            // from the value the check holds.
            QCOMPARE(check->captionLabel.textColour(), kBlue);
            QCOMPARE(check->backgroundColour(), kWhite);
        }
    }

    void combosAreFilled_data() { pageRows(); }
    void combosAreFilled() {
        QFETCH(int, page);
        ravmo::pages::FileRunForm& p = form(page);
        for (gui::ComboBox* combo : {&p.fileEncodingCombo, &p.saveEncodingCombo}) {
            QCOMPARE(combo->count(), 3);
            // The data of rows 0, 1 and 2. It does not follow the row number, so a test that mixed
            // up row and data would pick another encoding.
            const int data[] = {1, 2, 0};
            for (int i = 0; i < 3; ++i) {
                QCOMPARE(combo->itemText(i), QString::fromLatin1(kEncodingNames[i]));
                QCOMPARE(combo->itemData(i), data[i]);
            }
            QCOMPARE(combo->selectedIndex(), 0);
        }
        QCOMPARE(p.separatorCombo.count(), 4);
        const QString escapes[] = {QStringLiteral("\\r\\n"), QStringLiteral("\\r"),
                                   QStringLiteral("\\n"), QStringLiteral("\\t")};
        // The four rows hold written escapes and all carry data 0, so only the text tells the
        // separators apart.
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(p.separatorCombo.itemText(i), escapes[i]);
            QCOMPARE(p.separatorCombo.itemData(i), 0);
        }
        QCOMPARE(p.separatorCombo.selectedIndex(), 0);
        QCOMPARE(p.separatorCombo.text(), QStringLiteral("\\r\\n"));
    }

    // The order list sits in the band between the result row and the options, looks and reads
    // like the text page's, starts on table order, and its choice goes into the engine's
    // request.
    void orderList_data() { pageRows(); }
    // Compares the list with the one on the text page instead of with literals, so a change to one
    // page alone fails here. After that it checks the place of the list and what a choice does.
    void orderList() {
        QFETCH(int, page);
        ravmo::pages::FileRunForm& p = form(page);
        // The text page is not the shown tab at this point, but its fonts, colours, size and items
        // can be read all the same.
        const gui::ComboBox& textOrders = ui_->textPage().orderCombo;
        QCOMPARE(p.orderCombo.style(), gui::ComboStyle::DropDownList);
        QCOMPARE(p.orderCombo.font(), textOrders.font());
        QCOMPARE(p.orderCombo.textColour(), textOrders.textColour());
        QCOMPARE(p.orderCombo.backgroundColour(), textOrders.backgroundColour());
        QCOMPARE(p.orderCombo.size(), textOrders.size());
        QCOMPARE(p.orderCombo.count(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(p.orderCombo.itemText(i), textOrders.itemText(i));
            QCOMPARE(p.orderCombo.itemData(i), textOrders.itemData(i));
        }
        QCOMPARE(p.orderCombo.selectedIndex(), 0);
        // Ties row 0 to the enum value, so that the starting row really means the table's order.
        QCOMPARE(p.orderCombo.itemData(0), int(ravmo::OutputOrder::Unordered));

        // Geometry is relative to the parent, so the comparisons below mean something only for
        // controls that have the same parent.
        const QRect at = p.orderCombo.geometry();
        QVERIFY(p.orderCombo.isVisible());
        // The casts give the elements one common type; a braced list of pointers to different
        // classes has none that the loop could deduce.
        for (const QWidget* above : {static_cast<const QWidget*>(&p.savePathEdit),
                                     static_cast<const QWidget*>(&p.saveEncodingLabel),
                                     static_cast<const QWidget*>(&p.chooseSaveButton)}) {
            // QRect::bottom() is the last row inside the rectangle, top + height - 1. A control at
            // 10 with height 20 ends at 29, so a list starting at 30 touches it and still passes.
            QVERIFY(at.top() > above->geometry().bottom());
        }
        for (const QWidget* below : {static_cast<const QWidget*>(&p.caseSensitiveCheck),
                                     static_cast<const QWidget*>(&p.showCountsCheck),
                                     static_cast<const QWidget*>(&p.separatorCombo)}) {
            QVERIFY(at.bottom() < below->geometry().top());
        }
        const int id = gui::controlIdOf(p.orderCombo);
        const auto design = p.design();
        // The design must hold an entry with this control's number and exactly this rectangle, so
        // the list cannot have been moved by hand after the form was laid out.
        QVERIFY(std::any_of(design.begin(), design.end(), [&](const gui::Placement& place) {
            return place.id == id && place.rect() == at;
        }));

        // Row 0 comes last: the choice that was selected at the start is checked like the others
        // and is also what the shared page is left with.
        for (const int k : {1, 2, 3, 0}) {
            chooseItem(p.orderCombo, k);
            const ravmo::pages::RunChoices choices = p.readChoices();
            // The two pages build different request types, and the order sits in a different place
            // in each, hence the two ways to reach it.
            const ravmo::OutputOrder order =
                page == FilePage ? ui_->filePage().runRequest(choices).outputOptions().order
                                 : ui_->splitPage().runRequest(choices).output.order;
            // The row number and the value of the order are the same here, unlike the rows of the
            // encoding lists.
            QCOMPARE(int(order), k);
        }
    }

    // The dialogs: one filter, no flags; the save choice gets ".txt" when it has no extension.
    void chooseButtons_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("expected");
        struct Row {
            const char* name;
            const char* answer;
            const char* expected;
        };
        // Kept as UTF-8 text and converted when the rows are added, since one of the names is
        // Chinese. An empty answer is a cancelled dialog.
        const Row rows[] = {
            {"no extension", "/data/out", "/data/out.txt"},
            {"extension kept", "/data/out.csv", "/data/out.csv"},
            {"dot in a folder only", "/data/v1.2/out", "/data/v1.2/out.txt"},
            {"txt kept", "/data/结果.txt", "/data/结果.txt"},
            {"cancelled", "", "/before"},
        };
        for (const Page page : kPages) {
            for (const Row& row : rows) {
                // The page goes into the row name, as in "split: cancelled", so a failure tells
                // which page it was and no two rows have the same name.
                QTest::addRow("%s: %s", pageName(page), row.name)
                    << int(page) << QString::fromUtf8(row.answer)
                    << QString::fromUtf8(row.expected);
            }
        }
    }
    // Presses the save button first and the source button second with the same answer. The save
    // path may gain ".txt", the source path must be the answer as given, and an empty answer must
    // leave both at "/before".
    void chooseButtons() {
        QFETCH(int, page);
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        ravmo::pages::FileRunForm& p = form(page);
        MessageWatcher watcher;
        p.sourcePathEdit.setText(QStringLiteral("/before"));
        p.savePathEdit.setText(QStringLiteral("/before"));

        watcher.fileAnswers = {answer};
        clickButton(p.chooseSaveButton);
        QCOMPARE(p.savePathEdit.text(), expected);

        watcher.fileAnswers = {answer};
        clickButton(p.chooseSourceButton);
        QCOMPARE(p.sourcePathEdit.text(), answer.isEmpty() ? QStringLiteral("/before") : answer);

        QCOMPARE(watcher.fileDialogs.size(), size_t(2));
        QCOMPARE(watcher.fileDialogs[0].kind, gui::FileDialogKind::Save);
        QCOMPARE(watcher.fileDialogs[1].kind, gui::FileDialogKind::Open);
        for (const RecordedFileDialog& dialog : watcher.fileDialogs) {
            QCOMPARE(dialog.filter, QStringLiteral("文本文件(*.txt)|*.txt"));
            QCOMPARE(dialog.flags, 0u);
        }
        QVERIFY(watcher.messages.empty());
        // Takes "/before" out again, so that the pages are not left with paths that do not belong
        // to a test.
        p.sourcePathEdit.setText(QString());
        p.savePathEdit.setText(QString());
    }

    // A refused run shows its one message with the error icon, touches no file and leaves the
    // page as it was (the button is never disabled).
    void refusals_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("message");
        const QString plain = path("plain.txt");
        const QString out = path("refused.txt");
        struct Row {
            const char* name;
            QString source;
            QString separator;
            QString result;
            QString message;
        };
        // Apart from the first row, each breaks one rule only, so its message shows which check
        // refused it. The first leaves all three inputs empty and expects the source message,
        // which puts that check ahead of the others.
        const Row rows[] = {
            {"everything empty", "", "", "", kSourceMissing},
            {"source missing", path("none.txt"), "\\r\\n", out, kSourceMissing},
            {"separator empty", plain, "", out, kNoSeparator},
            {"result path empty", plain, "\\r\\n", "", kNoResult},
            {"same path", plain, "\\r\\n", plain, kSameFile},
            {"same file through a link", plain, "\\r\\n", path("link-to-plain.txt"), kSameFile},
            {"same file, other spelling", plain, "\\r\\n",
             dir_.path() + QStringLiteral("/./plain.txt"), kSameFile},
            {"result not creatable", plain, "\\r\\n", path("no-such-folder/out.txt"), kOpenFailed},
        };
        for (const Page page : kPages) {
            for (const Row& row : rows) {
                QTest::addRow("%s: %s", pageName(page), row.name)
                    << int(page) << row.source << row.separator << row.result << row.message;
            }
        }
    }
    // Fills the form, presses the button and expects one error box. What a refusal must not touch
    // is compared afterwards: the label, the button, the source and the result.
    void refusals() {
        QFETCH(int, page);
        QFETCH(QString, source);
        QFETCH(QString, separator);
        QFETCH(QString, result);
        QFETCH(QString, message);
        ravmo::pages::FileRunForm& p = form(page);
        const QByteArray plainBefore = readBytes(path("plain.txt"));
        // A text that no run would write, so a label changed by the refused run is noticed.
        p.progressLabel.setText(QStringLiteral("earlier"));
        p.sourcePathEdit.setText(source);
        p.savePathEdit.setText(result);
        typeInto(p.separatorCombo, separator);

        MessageWatcher watcher;
        // True is the failing value. If the box never came, the callback would not run and the
        // check below would fail instead of passing by accident.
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
        QCOMPARE(readBytes(path("plain.txt")), plainBefore);
        // Rows that name refused.txt as the result must be refused before the file is created.
        QVERIFY(!QFile::exists(path("refused.txt")));
        // One of the rows leaves the separator empty, and later tests on this page rely on CR LF
        // being there.
        typeInto(p.separatorCombo, QStringLiteral("\\r\\n"));
    }

    // Successful runs: the result file holds exactly what ravmo-dedup writes for the same
    // file and choices (the split page's records end with the run's separator); the summary
    // agrees; "处理完成!" comes in a plain box; no piece file is left.
    void runsMatchTheCommandLine_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<int>("saveEncoding");
        QTest::addColumn<int>("separatorItem");  // -1: typed
        QTest::addColumn<QString>("separator");
        QTest::addColumn<bool>("counts");
        QTest::addColumn<bool>("caseSensitive");
        // A repeat, a repeat in other case, two empty lines, outer spaces, text outside ASCII and
        // a last record with no line end, all in one small source.
        QByteArray mixed = "b\r\na\r\nb\r\nB\r\n\r\n\r\nx=1\r\n  spaced \r\n中文\r\n中文\r\nlast";
        // The added CR LF is needed because mixed ends without one; otherwise "last" and the first
        // generated line would become a single record.
        const QByteArray many = mixed + "\r\n" + repeatedLines(3000, 400, "\r\n");
        struct Row {
            const char* name;
            QByteArray source;
            int encoding;
            int saveEncoding;
            int separatorItem;
            QString separator;
            bool counts;
            bool caseSensitive;
        };
        // In each row the numbers are the row of the file encoding, the row of the save encoding
        // and the row of the separator. With -1 the separator text is typed instead of chosen.
        const Row rows[] = {
            {"defaults", mixed, 0, 0, 0, "\\r\\n", false, false},
            {"many lines", many, 0, 0, 0, "\\r\\n", false, false},
            {"counts, case, to UTF-16", many, 0, 2, 0, "\\r\\n", true, true},
            {"GBK in and out, counts",
             QByteArray(
                 "\xD6\xD0\xCE\xC4\r\n\xC4\xE3\xBA\xC3\r\n\xD6\xD0\xCE\xC4\r\nabc\r\nABC\r\n"),
             1, 1, 0, "\\r\\n", true, false},
            {"UTF-16 in, LF chosen", utf16le(QStringLiteral("甲\n乙\n甲\nz\nZ\n")), 2, 0, 2, "\\n",
             true, false},
            {"LF on CR LF keeps the CR", mixed, 0, 0, 2, "\\n", false, false},
            {"tab chosen", QByteArray("a\tb\ta\tc\tB"), 0, 0, 3, "\\t", true, false},
            {"comma typed", QByteArray("a,b,a,,c,b"), 0, 0, -1, ",", true, false},
            {"tab typed", QByteArray("a\tb\ta"), 0, 0, -1, "\\t", false, false},
            {"one backslash typed", QByteArray("a\\b\\a\\c"), 0, 0, -1, "\\", true, false},
        };
        for (const Page page : kPages) {
            for (const Row& row : rows) {
                QTest::addRow("%s: %s", pageName(page), row.name)
                    << int(page) << row.source << row.encoding << row.saveEncoding
                    << row.separatorItem << row.separator << row.counts << row.caseSensitive;
            }
        }
    }
    // Sets the page up through dialogs, lists and checks, runs it, and has the command line
    // program do the same work into another file. The two files must be equal byte for byte.
    void runsMatchTheCommandLine() {
        QFETCH(int, page);
        QFETCH(QByteArray, source);
        QFETCH(int, encoding);
        QFETCH(int, saveEncoding);
        QFETCH(int, separatorItem);
        QFETCH(QString, separator);
        QFETCH(bool, counts);
        QFETCH(bool, caseSensitive);
        ravmo::pages::FileRunForm& p = form(page);
        const QString sourcePath = path("source.txt");
        const QString resultPath = path("result.txt");
        QVERIFY(writeBytes(sourcePath, source));
        // An earlier result of the same name is replaced without asking.
        QVERIFY(writeBytes(resultPath, "old content"));

        MessageWatcher watcher;
        // The first answer goes to the source dialog, the second to the save dialog, which adds
        // ".txt" and so arrives at the path of the old file.
        watcher.fileAnswers = {sourcePath, path("result")};
        clickButton(p.chooseSourceButton);
        clickButton(p.chooseSaveButton);
        QCOMPARE(p.savePathEdit.text(), resultPath);
        chooseItem(p.fileEncodingCombo, encoding);
        chooseItem(p.saveEncodingCombo, saveEncoding);
        if (separatorItem >= 0) {
            // Moves the text away from the wanted row, so the comparison below proves that
            // choosing the row changed it, even when that row was selected already.
            typeInto(p.separatorCombo, QStringLiteral("x"));
            chooseItem(p.separatorCombo, separatorItem);
        } else {
            typeInto(p.separatorCombo, separator);
        }
        QCOMPARE(p.separatorCombo.text(), separator);
        setCheck(p.showCountsCheck, counts);
        setCheck(p.caseSensitiveCheck, caseSensitive);

        clickButton(p.dedupButton);
        // The list holds this one text, so neither a question about replacing the file nor one
        // about line ends came up.
        QCOMPARE(watcher.texts(), QStringList{kDone});
        QCOMPARE(watcher.messages[0].icon, gui::MessageIcon::None);
        QCOMPARE(watcher.messages[0].buttons, gui::MessageButtons::Ok);
        QCOMPARE(watcher.messages[0].title, QStringLiteral("信息:"));
        QCOMPARE(p.dedupButton.disabled, 0);

        const CliResult cli =
            runCli(cliArguments(page, sourcePath, path("cli-result.txt"), encoding, saveEncoding,
                                separator, counts, caseSensitive));
        QCOMPARE(cli.exitCode, 0);
        const QByteArray result = readBytes(resultPath);
        // Keeps two empty reads from passing as a match in the comparison that follows.
        QVERIFY(!result.isEmpty());
        QCOMPARE(result, readBytes(path("cli-result.txt")));
        QCOMPARE(summaryHead(p.progressLabel.text()), cli.summaryHead());
        if (page == SplitPage) {
            if (separator == QStringLiteral("\\t")) {
                // The records must end with the tab itself. A line feed here would mean that the
                // page wrote its own line end in place of the chosen separator.
                QVERIFY(result.endsWith('\t') && !result.contains('\n'));
            }
            // A source that fits in memory makes no piece files.
            QCOMPARE(filesIn(splitDirectory()), QStringList());
        }
        // Puts the options back for the next row, whose checks and lists would otherwise start
        // from this one's.
        setCheck(p.showCountsCheck, false);
        setCheck(p.caseSensitiveCheck, false);
        chooseItem(p.fileEncodingCombo, 0);
        chooseItem(p.saveEncodingCombo, 0);
        typeInto(p.separatorCombo, QStringLiteral("\\r\\n"));
    }

    // When the chosen separator is not in the source's first block but another line end is,
    // the page asks first (naming both): yes cuts at the file's line end, no as chosen. A
    // separator that is found, or a source without any line end, asks nothing.
    void lineEndQuestion_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<int>("separatorItem");
        QTest::addColumn<QString>("found");  // empty: no question
        QTest::addColumn<bool>("yes");
        struct Row {
            const char* name;
            QByteArray source;
            int encoding;
            int separatorItem;
            QString found;
            bool yes;
        };
        // Five records when cut at LF: b, a, b, B and last. There is no CR in it, so a cut at CR
        // LF finds nothing and the whole source is one record.
        const QByteArray lf = "b\na\nb\nB\nlast";
        // The found column holds the written escape that the question must name. The rows where it
        // is empty expect no question, and their yes value then has no part in the expected
        // result.
        const Row rows[] = {
            {"LF file, CR LF chosen, yes", lf, 0, 0, "\\n", true},
            {"LF file, CR LF chosen, no", lf, 0, 0, "\\n", false},
            {"CR file, LF chosen, yes", "b\ra\rb\r", 0, 2, "\\r", true},
            {"CR LF file, tab chosen, yes", "b\r\na\r\nb", 0, 3, "\\r\\n", true},
            {"UTF-16 LF file, CR LF chosen, yes", utf16le(QStringLiteral("甲\n乙\n甲\n")), 2, 0,
             "\\n", true},
            {"CR LF file, LF chosen: found", "b\r\na\r\nb\r\n", 0, 2, "", false},
            {"LF file, LF chosen: found", lf, 0, 2, "", false},
            {"no line end at all", "a,b,a", 0, 0, "", false},
        };
        for (const Page page : kPages) {
            for (const Row& row : rows) {
                QTest::addRow("%s: %s", pageName(page), row.name)
                    << int(page) << row.source << row.encoding << row.separatorItem << row.found
                    << row.yes;
            }
        }
    }
    // Answers the question with the row's choice and then looks at which separator the run used,
    // by comparing with a command line run that was given that separator.
    void lineEndQuestion() {
        QFETCH(int, page);
        QFETCH(QByteArray, source);
        QFETCH(int, encoding);
        QFETCH(int, separatorItem);
        QFETCH(QString, found);
        QFETCH(bool, yes);
        ravmo::pages::FileRunForm& p = form(page);
        QVERIFY(writeBytes(path("ends.txt"), source));
        p.sourcePathEdit.setText(path("ends.txt"));
        p.savePathEdit.setText(path("ends-result.txt"));
        chooseItem(p.fileEncodingCombo, encoding);
        chooseItem(p.separatorCombo, separatorItem);
        // Kept now because the list goes back to row 0 before the text is needed.
        const QString chosen = p.separatorCombo.text();

        MessageWatcher watcher;
        watcher.messageAnswer = yes ? gui::MessageResult::Yes : gui::MessageResult::No;
        clickButton(p.dedupButton);
        // The lists are restored ahead of the first check, since a failing check returns at once
        // and would leave the choices to the next row.
        chooseItem(p.fileEncodingCombo, 0);
        chooseItem(p.separatorCombo, 0);

        const bool asked = !found.isEmpty();
        // A question adds one box in front of the closing one, so there are two with it and one
        // without. The closing box must report success in both cases.
        QCOMPARE(watcher.messages.size(), std::size_t(asked ? 2 : 1));
        QCOMPARE(watcher.messages.back().text, kDone);
        if (asked) {
            const RecordedMessage& question = watcher.messages[0];
            QCOMPARE(question.title, QStringLiteral("信息:"));
            QCOMPARE(question.buttons, gui::MessageButtons::YesNo);
            QVERIFY(question.hadOwner);
            // The quotes are part of the search. Without them "\n" would also be found inside
            // "\r\n", and a question that named only one of the two would pass.
            QVERIFY2(question.text.contains(QLatin1Char('"') + chosen + QLatin1Char('"')),
                     qPrintable(question.text));
            QVERIFY2(question.text.contains(QLatin1Char('"') + found + QLatin1Char('"')),
                     qPrintable(question.text));
        }

        // The run cut where it was told to: as ravmo-dedup with that separator.
        const QString usedSeparator = asked && yes ? found : chosen;
        const CliResult cli = runCli(cliArguments(page, path("ends.txt"), path("ends-cli.txt"),
                                                  encoding, 0, usedSeparator, false, false));
        QCOMPARE(cli.exitCode, 0);
        QCOMPARE(summaryHead(p.progressLabel.text()), cli.summaryHead());
        const QByteArray result = readBytes(path("ends-result.txt"));
        // The bytes are compared for the split page in all rows and for the file page when the cut
        // was made as chosen. After a yes on the file page, the summary is what is compared.
        if (page == SplitPage || !(asked && yes)) {
            QCOMPARE(result, readBytes(path("ends-cli.txt")));
        }
    }

    // An empty source passes the checks. The file page writes an empty result and says it is
    // done; the split page says its split failed, while the button is still disabled.
    void emptySource_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("disabledAtBox");
        QTest::newRow("file") << int(FilePage) << kDone << false;
        QTest::newRow("split") << int(SplitPage) << kSplitFailed << true;
    }
    // Both pages must replace the old result with an empty file. They part in the message and in
    // whether the button is still disabled when the box comes.
    void emptySource() {
        QFETCH(int, page);
        QFETCH(QString, message);
        QFETCH(bool, disabledAtBox);
        ravmo::pages::FileRunForm& p = form(page);
        QVERIFY(writeBytes(path("empty.txt"), QByteArray()));
        QVERIFY(writeBytes(path("empty-result.txt"), "old"));
        p.sourcePathEdit.setText(path("empty.txt"));
        p.savePathEdit.setText(path("empty-result.txt"));
        MessageWatcher watcher;
        // Starts as the opposite of what is expected, so the comparison fails if the callback is
        // never called.
        bool buttonDisabledAtBox = !disabledAtBox;
        watcher.onMessage = [&](const gui::MessageBoxRequest&) {
            buttonDisabledAtBox = p.dedupButton.disabled != 0;
        };
        clickButton(p.dedupButton);
        QCOMPARE(watcher.texts(), QStringList{message});
        QCOMPARE(buttonDisabledAtBox, disabledAtBox);
        QCOMPARE(p.dedupButton.disabled, 0);
        // Needed beside the size, because QFileInfo gives size 0 for a file that does not exist
        // too.
        QVERIFY(QFile::exists(path("empty-result.txt")));
        QCOMPARE(QFileInfo(path("empty-result.txt")).size(), 0);
        if (page == FilePage) {
            // One line kept and no repeats: a source with no bytes still counts as a single empty
            // line.
            QVERIFY(isSummary(p.progressLabel.text(), 1, 0));
        }
    }

    // File page, 100,000 lines: progress at 50,000 and 100,000, then the summary (before and
    // after the writing). Only the "去重复" button is disabled meanwhile.
    void fileProgressTextsAndTheButtonDuringARun() {
        ravmo::pages::FileRunForm& p = form(FilePage);
        QVERIFY(writeBytes(path("big.txt"), repeatedLines(100000, 700, "\r\n")));
        p.sourcePathEdit.setText(path("big.txt"));
        p.savePathEdit.setText(path("big-result.txt"));

        MessageWatcher watcher;
        QStringList shown;
        bool alwaysDisabled = true;
        bool othersLive = true;
        p.runHost.onTextShown.bind([&](const QString& text) {
            shown << text;
            // The result is carried from text to text, so one moment with a live button is enough
            // to make it false for good. The caption label is looked at too, as it has an enabled
            // state of its own.
            alwaysDisabled = alwaysDisabled && p.dedupButton.disabled == 1 &&
                             !p.dedupButton.captionLabel.isEnabled();
            othersLive = othersLive && p.chooseSourceButton.disabled == 0 &&
                         p.chooseSaveButton.disabled == 0 && p.sourcePathEdit.isEnabled() &&
                         p.separatorCombo.isEnabled() && p.saveEncodingCombo.isEnabled();
        });
        clickButton(p.dedupButton);
        // The callback holds references to this function's locals, so it is removed before a check
        // that fails could return from here.
        p.runHost.onTextShown.unbind();

        // Two progress texts and two summaries. The count also makes sure that the flags were
        // really set by texts and not just left at true.
        QCOMPARE(shown.size(), 4);
        QVERIFY2(shown[0].startsWith(QStringLiteral("当前行数:50000    当前进度:")),
                 qPrintable(shown[0]));
        QVERIFY(shown[0].endsWith(QLatin1Char('%')));
        QCOMPARE(shown[1], QStringLiteral("当前行数:100000    当前进度:100%"));
        // 100,000 lines less 700 repeats. The text before the writing and the one after it must
        // carry the same counts.
        QVERIFY(isSummary(shown[2], 99300, 700));
        QVERIFY(isSummary(shown[3], 99300, 700));
        QCOMPARE(p.progressLabel.text(), shown[3]);
        QVERIFY(alwaysDisabled);
        QVERIFY(othersLive);
        QCOMPARE(watcher.texts(), QStringList{kDone});
        QCOMPARE(p.dedupButton.disabled, 0);
    }

    // File page: every option is read at the start (the save encoding decides which lines
    // are alike); changes during the run don't count.
    void fileOutputOptionsAreReadAtTheStart() {
        ravmo::pages::FileRunForm& p = form(FilePage);
        // More than 50,000 lines, so that a progress text comes while the run is still reading and
        // gives the callback its moment to change the options.
        QByteArray source = repeatedLines(60000, 500, "\r\n");
        source += "Line-1\r\nLINE-2\r\n";
        QVERIFY(writeBytes(path("late.txt"), source));
        p.sourcePathEdit.setText(path("late.txt"));
        p.savePathEdit.setText(path("late-result.txt"));

        MessageWatcher watcher;
        bool changed = false;
        p.runHost.onTextShown.bind([&](const QString&) {
            // A later text would click the checks a second time and undo the change, so it happens
            // once.
            if (!changed) {
                changed = true;
                clickCheck(p.showCountsCheck);
                clickCheck(p.caseSensitiveCheck);
                chooseItem(p.saveEncodingCombo, 2);
            }
        });
        clickButton(p.dedupButton);
        p.runHost.onTextShown.unbind();
        QVERIFY(changed);
        QCOMPARE(watcher.texts(), QStringList{kDone});

        // No counts, no case option and no save encoding are passed, which are the choices from
        // before the run. Equal bytes mean that the three changes made during it had no effect.
        const CliResult cli =
            runCli({QStringLiteral("file"), path("late.txt"), path("late-cli.txt"),
                    QStringLiteral("--separator"), QStringLiteral("\\r\\n")});
        QCOMPARE(cli.exitCode, 0);
        QCOMPARE(readBytes(path("late-result.txt")), readBytes(path("late-cli.txt")));
        // The callback left both checks on and UTF-16 selected, and the tests that follow expect
        // neither.
        setCheck(p.showCountsCheck, false);
        setCheck(p.caseSensitiveCheck, false);
        chooseItem(p.saveEncodingCombo, 0);
    }

    // Split page: the split every 100,000 lines, one text per piece, then the summary. Only
    // the "去重复" button is disabled, and every option was read at the start.
    void splitProgressAndOptionsReadAtTheStart() {
        ravmo::pages::FileRunForm& p = form(SplitPage);
        // Twice the interval at which the split reports, so there are two split texts, the second
        // at the very end with 100%.
        QVERIFY(writeBytes(path("big.txt"), repeatedLines(200000, 900, "\r\n")));
        p.sourcePathEdit.setText(path("big.txt"));
        p.savePathEdit.setText(path("big-result.txt"));

        MessageWatcher watcher;
        QStringList shown;
        bool alwaysDisabled = true;
        bool othersLive = true;
        p.runHost.onTextShown.bind([&](const QString& text) {
            // The text is added to the list after this test, so the list is empty only at the
            // first one and the options are changed once.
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
        p.runHost.onTextShown.unbind();
        QCOMPARE(watcher.texts(), QStringList{kDone});

        // Two texts from splitting, one for each of the ten pieces and one summary, 13 in all.
        QCOMPARE(shown.size(), 2 + 10 + 1);
        QVERIFY2(shown[0].startsWith(QStringLiteral("正在拆分第:100000行  当前进度:")),
                 qPrintable(shown[0]));
        QCOMPARE(shown[1], QStringLiteral("正在拆分第:200000行  当前进度:100%"));
        for (int i = 1; i <= 10; ++i) {
            // The piece texts follow the two split texts, so piece 1 is at index 2 and piece 10 at
            // index 11. The summary is at index 12.
            QCOMPARE(shown[1 + i], QStringLiteral("正在处理第:%1个文件!一共有:10个文件!").arg(i));
        }
        QVERIFY(isSummary(shown.last(), 199100, 900));
        QCOMPARE(p.progressLabel.text(), shown.last());
        QVERIFY(alwaysDisabled);
        QVERIFY(othersLive);

        // Run with the program's defaults, so equal bytes mean that the counts, the encoding and
        // the separator changed at the first text were not used. Its pieces go to a folder inside
        // the temporary one, apart from the page's own.
        const CliResult cli = runCli({QStringLiteral("split"), path("big.txt"), path("big-cli.txt"),
                                      QStringLiteral("--split-dir"), path("cli-pieces")});
        QCOMPARE(cli.exitCode, 0);
        QCOMPARE(readBytes(path("big-result.txt")), readBytes(path("big-cli.txt")));
        // Undoes what the callback did to the shared page, including the separator it typed.
        setCheck(p.showCountsCheck, false);
        chooseItem(p.saveEncodingCombo, 0);
        chooseItem(p.separatorCombo, 0);
    }

    // File page: failed runs leave an earlier result exactly as it was: a source that cannot
    // be read is found before the result is touched, and a write that fails (a full disk)
    // never reaches the result, also when the result path is a link to it.
    void fileFailuresKeepAnEarlierResult() {
        ravmo::pages::FileRunForm& p = form(FilePage);
        QVERIFY(QDir().mkpath(path("another-folder")));
        QVERIFY(writeBytes(path("big.txt"), failingSource()));
        // Made before earlier.txt is written for the first time in the loop. A symbolic link may
        // point at a path that has no file yet.
        QVERIFY(QFile::link(path("earlier.txt"), path("link-to-earlier.txt")));
        struct Case {
            const char* source;
            const char* result;
            bool fullDisk;
            QString message;
        };
        // The first case fails on reading, the other two on writing. The last one reaches the
        // earlier result through a link, and both the link and the file it leads to must survive.
        for (const Case& c :
             {Case{"another-folder", "earlier.txt", false, kReadFailed},
              Case{"big.txt", "earlier.txt", true, QStringLiteral("保存文件写入失败!")},
              Case{"big.txt", "link-to-earlier.txt", true, QStringLiteral("保存文件写入失败!")}}) {
            QVERIFY(writeBytes(path("earlier.txt"), "earlier\r\n"));
            p.sourcePathEdit.setText(path(c.source));
            p.savePathEdit.setText(path(c.result));
            MessageWatcher watcher;
            ravmo::testutil::FailingFiles files;
            if (c.fullDisk) {
                // The source has 400,000 bytes of different lines, so a result with room for 1,000
                // is certain to fail part of the way.
                files.on(ravmo::platform::FileUse::Result).writeRoom = 1000;
            }
            p.files = &files;
            clickButton(p.dedupButton);
            // The page holds a plain pointer to a local of this pass, so it is set back before the
            // object is gone and before a check can return.
            p.files = nullptr;
            QCOMPARE(watcher.texts(), QStringList{c.message});
            QCOMPARE(readBytes(path("earlier.txt")), QByteArray("earlier\r\n"));
            QVERIFY(QFileInfo(path("link-to-earlier.txt")).isSymLink());
            QCOMPARE(p.dedupButton.disabled, 0);
            // Looks through the whole temporary folder, hidden entries included, for a working
            // file that the failed run should have removed.
            for (const QString& name : filesIn(dir_.path())) {
                QVERIFY2(!name.contains(QStringLiteral(".ravmo-")), qPrintable(name));
            }
        }
    }

    // Split page: a split that fails on its pieces (a full disk) leaves no result behind, and
    // an earlier result as it was; so does a source that cannot be read.
    void splitFailuresLeaveNoResultOfTheirOwn() {
        ravmo::pages::FileRunForm& p = form(SplitPage);
        QVERIFY(writeBytes(path("big.txt"), failingSource()));
        QVERIFY(QDir().mkpath(path("folder")));
        struct Case {
            const char* source;
            bool earlierResult;
            QString message;
        };
        // Each failure is run without and with an earlier result, since the two need different
        // outcomes: no file at all, or the old bytes unchanged.
        for (const Case& c :
             {Case{"big.txt", false, kSplitFailed}, Case{"big.txt", true, kSplitFailed},
              Case{"folder", false, kReadFailed}, Case{"folder", true, kReadFailed}}) {
            const QString result = path("failed-result.txt");
            // Clears what the case before may have left. In the first pass there is nothing to
            // remove and the returned false does not matter.
            QFile::remove(result);
            if (c.earlierResult) {
                QVERIFY(writeBytes(result, "earlier\r\n"));
            }
            p.sourcePathEdit.setText(path(c.source));
            p.savePathEdit.setText(result);
            MessageWatcher watcher;
            // Room for a tenth of the pieces' bytes.
            ravmo::testutil::FailingFiles files;
            // The limit is on writing pieces, not on the result as in the file page's test, so
            // this run has to break off before its result is complete.
            files.on(ravmo::platform::FileUse::PieceWrite).writeRoom = 80'000;
            p.files = &files;
            // Through piece files, also for this source, which fits in memory.
            ui_->splitPage().inMemoryWhenItFits = false;
            clickButton(p.dedupButton);
            // Set back right after the click, like the files pointer below, so a failing check
            // cannot leave the shared page splitting small sources.
            ui_->splitPage().inMemoryWhenItFits = true;
            p.files = nullptr;
            QCOMPARE(watcher.texts(), QStringList{c.message});
            if (c.earlierResult) {
                QCOMPARE(readBytes(result), QByteArray("earlier\r\n"));
            } else {
                // The run must not leave a result that it started itself, not even an empty one.
                QVERIFY(!QFile::exists(result));
            }
            QCOMPARE(p.dedupButton.disabled, 0);
            for (const QString& name : filesIn(dir_.path())) {
                QVERIFY2(!name.contains(QStringLiteral(".ravmo-")), qPrintable(name));
            }
        }
    }

    void screenshotAfterARun_data() { pageRows(); }
    // Needs plain.txt still as initTestCase wrote it, which the refusals check on their side.
    // Besides the picture it fixes one small result by hand, without the command line program.
    void screenshotAfterARun() {
        QFETCH(int, page);
        ravmo::pages::FileRunForm& p = form(page);
        p.sourcePathEdit.setText(path("plain.txt"));
        p.savePathEdit.setText(path("shot-result.txt"));
        typeInto(p.separatorCombo, QStringLiteral("\\r\\n"));
        MessageWatcher watcher;
        clickButton(p.dedupButton);
        QCOMPARE(watcher.texts(), QStringList{kDone});
        // b, a, b, B without case: two lines, in the table's order.
        const QByteArray result = readBytes(path("shot-result.txt"));
        // "a\r\n" and "b\r\n" are three bytes each. Size and contents together allow just these
        // two records, in either order.
        QCOMPARE(result.size(), 6);
        QVERIFY(result.contains("a\r\n") && result.contains("b\r\n"));
        QVERIFY(isSummary(p.progressLabel.text(), 2, 2));
        // Gives file_page.png and split_page.png, so the picture of one page does not replace the
        // other's.
        QVERIFY(saveScreenshot(ui_->window(), QStringLiteral("%1_page.png").arg(pageName(page))));
    }

private:
    // Shows the page's tab and gives its form.
    ravmo::pages::FileRunForm& form(int page) {
        // The page number is the tab's index as well. Showing the tab first matters for tests that
        // look at visibility or click, since controls on a hidden tab are not visible.
        ui_->showTab(page);
        if (page == FilePage) {
            return ui_->filePage();
        }
        return ui_->splitPage();
    }
    // The table for tests that need nothing but the page: one column, one row for each page.
    static void pageRows() {
        QTest::addColumn<int>("page");
        for (const Page page : kPages) {
            QTest::newRow(pageName(page)) << int(page);
        }
    }
    // Distinct lines: repeats would not reach the pieces, which then take too little room to
    // fail.
    static QByteArray failingSource() {
        QByteArray big;
        while (big.size() < 400'000) {
            big += "line " + QByteArray::number(big.size()) + "\r\n";
        }
        return big;
    }
    QStringList cliArguments(int page, const QString& source, const QString& result, int encoding,
                             int saveEncoding, const QString& separator, bool counts,
                             bool caseSensitive) const {
        // The page name is the program's command, then come the two paths and the options. The
        // encodings are given as list rows and turned into names, which is why both must be from 0
        // to 2.
        QStringList args{QString::fromLatin1(pageName(page)),
                         source,
                         result,
                         QStringLiteral("--encoding"),
                         QString::fromLatin1(kEncodingNames[encoding]),
                         QStringLiteral("--save-encoding"),
                         QString::fromLatin1(kEncodingNames[saveEncoding]),
                         QStringLiteral("--separator"),
                         separator};
        // Keeps the program's pieces in the temporary folder, so they do not show up in the
        // directory that the tests expect the page to leave empty.
        if (page == SplitPage) args << QStringLiteral("--split-dir") << path("cli-pieces");
        if (counts) args << QStringLiteral("--counts");
        if (caseSensitive) args << QStringLiteral("--case-sensitive");
        return args;
    }
    // Only joins the name to the folder; nothing is created or looked up, so it serves for files
    // that must not exist as well.
    QString path(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }

    // The folder and its contents are removed when this member is destroyed, which clears results,
    // links and pieces of all tests at once.
    QTemporaryDir dir_;
    std::unique_ptr<WindowUnderTest> ui_;
};

// Provides main() and the application object. The generated moc code follows it, as the class with
// Q_OBJECT is defined here and in no header.
QTEST_MAIN(FilePagesTest)
#include "file_pages_test.moc"
