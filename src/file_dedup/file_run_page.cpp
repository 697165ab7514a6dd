/*
 * Builds a de-duplication form from a table of placed controls, reads those controls into one set
 * of choices and drives a run from the button press to the closing message. The lists are filled
 * through onCreated, and the readers then go by their selected items. A press on the run button
 * passes the path and separator checks and the line-end question before it reaches runEngine,
 * which the derived page supplies. While that call lasts, running_ is set and the button is
 * disabled, and runHost carries the progress and the stop request.
 */
#include "file_dedup/file_run_page.h"

#include <QFile>

#include "app/page_style.h"
#include "file_dedup/run_checks.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/text_convert.h"
#include "platform/runtime/text_codec.h"
#include "support/line_ends.h"
#include "support/line_reader.h"

namespace ravmo::pages {

namespace {

const QColor kWhite(255, 255, 255);
const QColor kGrey(192, 192, 192);
const QString kTextFileFilter = QStringLiteral("文本文件(*.txt)|*.txt");

// A path as the user typed it, in the file system's bytes.
std::string nativePath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// The encoding list's item text as the engines take it ("UTF-8", "GBK", "UTF-16").
Encoding selectedEncoding(const gui::ComboBox& encodingCombo) {
    // Goes by the item's text, because the item data holds the save code, which is a different
    // numbering.
    return platform::encodingFromName(
        gui::toText(encodingCombo.itemText(encodingCombo.selectedIndex())));
}

// The open and save dialogs (one filter, no flags), starting in the folder of the field's
// path. The save dialog's choice gets ".txt" when it has no extension.
std::optional<QString> chooseSourceFile(QWidget& owner, const QString& currentPath) {
    return gui::openFileDialog(&owner, kTextFileFilter, gui::kNoFileDialogFlags, QString(),
                               QString(), currentPath);
}

std::optional<QString> chooseResultFile(QWidget& owner, const QString& currentPath) {
    std::optional<QString> path = gui::saveFileDialog(
        &owner, kTextFileFilter, gui::kNoFileDialogFlags, QString(), QString(), currentPath);
    // Only a chosen path is completed: "out" becomes "out.txt", "out.csv" stays, and an empty
    // optional is passed on untouched.
    if (path && rg_PelinMoKuai_WenBenCaoZuo::fileExtensionOf(gui::toText(*path)).empty()) {
        *path += QStringLiteral(".txt");
    }
    return path;
}

// How a run ended, told in a box titled "信息:": the plain box for "处理完成!", the error
// icon for every failure, nothing for a cancelled run.
void showRunMessage(QWidget& owner, RunMessage message) {
    if (message == RunMessage::Cancelled) {
        return;
    }
    gui::messageBox(&owner, gui::toQString(messageText(message)), gui::kMessageTitle,
                    isFailure(message) ? gui::MessageIcon::Error : gui::MessageIcon::None,
                    gui::MessageButtons::Ok);
}

// A separator as the separator list writes it: CR, LF and TAB as backslash escapes.
QString readable(TextView separator) {
    // Serves the question's text only. CR LF comes out as the four characters \r\n; a backslash
    // already in the separator is copied as it is.
    QString out;
    for (const char16_t c : separator) {
        switch (c) {
            case u'\r':
                out += QStringLiteral("\\r");
                break;
            case u'\n':
                out += QStringLiteral("\\n");
                break;
            case u'\t':
                out += QStringLiteral("\\t");
                break;
            default:
                out += QChar(c);
                break;
        }
    }
    return out;
}

// Only sets properties; the caller still has to create the label.
void setUpNoteLabel(gui::Label& label, const QString& text, gui::HAlign align) {
    label.setText(text);
    label.setFontDescriptor(u"微软雅黑, 18, 0, 1, 0, 0, 0");
    label.setBackgroundColour(kWhite);
    label.setTextColour(kGrey);
    label.setHAlign(align);
}

}  // namespace

FileRunForm::FileRunForm(const FormPlaces& places, Description description)
    : places_(places), description_(std::move(description)) {
    setBackgroundColour(kWhite);
    // The constructor creates no controls, so filling the lists waits for onCreated.
    onCreated.bind([this] { fillCombos(); });
    // One handler serves all three buttons and tells them apart by address, so a further button
    // needs an entry here and a branch in onPageButton.
    for (rg_GaoJiTuBiaoAnNiu* button : {&chooseSourceButton, &chooseSaveButton, &dedupButton}) {
        button->onClick.bind(this, &FileRunForm::onPageButton);
    }
    runHost.setLabel(&progressLabel);
}

void FileRunForm::createChildren() {
    // A part missing from the table is never created, yet readChoices and outputOptions would
    // still read its member.
    for (const PartPlace& place : places_.parts) {
        createPart(place.part, place.at);
    }
}

void FileRunForm::createPart(FormPart part, const gui::Placement& at) {
    // There is no default case, so a compiler that checks enum switches can point out a FormPart
    // added without a branch here.
    switch (part) {
        case FormPart::separatorCombo:
            // Typed as backslash escapes; the run decodes them.
            separatorCombo.setText(QStringLiteral("\\r\\n"));
            separatorCombo.create(this, at);
            break;
        case FormPart::fileEncodingCombo:
            fileEncodingCombo.setFontDescriptor(u"微软雅黑, 15, 0, 0, 0, 0, 0");
            fileEncodingCombo.create(this, at);
            break;
        case FormPart::progressLabel:
            progressLabel.setText(QStringLiteral("进度/结果"));
            progressLabel.setFontDescriptor(u"微软雅黑, 20, 0, 0, 0, 0, 0");
            progressLabel.setBackgroundColour(kWhite);
            progressLabel.setHAlign(gui::HAlign::Centre);
            progressLabel.create(this, at);
            break;
        case FormPart::sourcePathEdit:
            sourcePathEdit.setCueText(QStringLiteral("请选择要去重复的文件..."));
            sourcePathEdit.create(this, at);
            setMainInput(&sourcePathEdit.inputEdit);
            break;
        case FormPart::chooseSourceButton:
            chooseSourceButton.setText(QStringLiteral("选择"));
            chooseSourceButton.create(this, at);
            break;
        case FormPart::descriptionLabel:
            setUpNoteLabel(descriptionLabel, description_.text, gui::HAlign::Centre);
            descriptionLabel.setMultiLine(description_.multiLine);
            descriptionLabel.create(this, at);
            break;
        case FormPart::caseSensitiveCheck:
            createOptionCheck(caseSensitiveCheck, QStringLiteral("区分大小写"), this, at);
            break;
        case FormPart::showCountsCheck:
            createOptionCheck(showCountsCheck, QStringLiteral("显示重复次数"), this, at);
            break;
        case FormPart::dedupButton:
            dedupButton.setText(QStringLiteral("去重复"));
            dedupButton.create(this, at);
            break;
        case FormPart::savePathEdit:
            savePathEdit.setCueText(QStringLiteral("保存去重结果文件..."));
            savePathEdit.create(this, at);
            break;
        case FormPart::saveEncodingCombo:
            saveEncodingCombo.setFontDescriptor(u"微软雅黑, 15, 0, 0, 0, 0, 0");
            saveEncodingCombo.create(this, at);
            break;
        case FormPart::chooseSaveButton:
            chooseSaveButton.setText(QStringLiteral("选择"));
            chooseSaveButton.create(this, at);
            break;
        case FormPart::saveEncodingLabel:
            setUpNoteLabel(saveEncodingLabel, QStringLiteral("保存编码:"), gui::HAlign::Centre);
            saveEncodingLabel.create(this, at);
            break;
        case FormPart::fileEncodingLabel:
            setUpNoteLabel(fileEncodingLabel, QStringLiteral("文件编码:"), gui::HAlign::Left);
            fileEncodingLabel.create(this, at);
            break;
        case FormPart::separatorLabel:
            separatorLabel.setText(QStringLiteral("分割符:"));
            separatorLabel.setFontDescriptor(u"微软雅黑, 14, 0, 0, 0, 0, 0");
            separatorLabel.setBackgroundColour(kWhite);
            separatorLabel.create(this, at);
            break;
        case FormPart::orderCombo:
            orderCombo.setFontDescriptor(u"微软雅黑, 15, 0, 0, 0, 0, 0");
            orderCombo.setBackgroundColour(kWhite);
            orderCombo.setTextColour(QColor(255, 255, 0));
            orderCombo.create(this, at);
            break;
    }
}

void FileRunForm::fillCombos() {
    // Both lists get the same items, but are read differently: the file list by its text, the save
    // list by its data. The data is not the index: UTF-8 sits at index 0 with code 1.
    for (gui::ComboBox* combo : {&fileEncodingCombo, &saveEncodingCombo}) {
        // The item data is the save encoding code.
        combo->addItem(QStringLiteral("UTF-8"), 1);
        combo->addItem(QStringLiteral("GBK"), 2);
        combo->addItem(QStringLiteral("UTF-16"), 0);
        // Gives the list a valid selection from the start; the readers look the item up by the
        // selected index without checking it.
        combo->select(0);
    }
    // The items are escapes, not control characters; readChoices decodes them. Their data is a
    // mere filler, since the separator is read from the box's text, which also lets a typed one
    // through.
    for (const QString& escape : {QStringLiteral("\\r\\n"), QStringLiteral("\\r"),
                                  QStringLiteral("\\n"), QStringLiteral("\\t")}) {
        separatorCombo.addItem(escape, 0);
    }
    separatorCombo.select(0);
    // The text page's order list; the first, table order, is today's result.
    fillOrderList(orderCombo);
}

void FileRunForm::onPageButton(rg_GaoJiTuBiaoAnNiu& source) {
    if (&source == &chooseSourceButton) {
        // An empty optional means no file was chosen, and the field keeps its path.
        if (const std::optional<QString> path = chooseSourceFile(*this, sourcePathEdit.text())) {
            sourcePathEdit.setText(*path);
        }
    } else if (&source == &chooseSaveButton) {
        if (const std::optional<QString> path = chooseResultFile(*this, savePathEdit.text())) {
            savePathEdit.setText(*path);
        }
    } else if (&source == &dedupButton) {
        runDedup();
    }
}

// Reads the controls and changes nothing, so it can be called more than once for a run. The record
// end is left at its default here.
OutputOptions FileRunForm::outputOptions() const {
    OutputOptions options;
    options.showCounts = showCountsCheck.isChecked != 0;
    options.saveEncodingCode = saveEncodingCombo.itemData(saveEncodingCombo.selectedIndex());
    const std::int32_t order = orderCombo.itemData(orderCombo.selectedIndex());
    // Item data outside the enum, such as -1, keeps the default order. ByText is the upper bound,
    // so an order numbered above it would be ignored until this check is widened.
    if (order >= 0 && order <= static_cast<std::int32_t>(OutputOrder::ByText)) {
        options.order = static_cast<OutputOrder>(order);
    }
    return options;
}

// The paths, separator, encoding and case rule are fixed here for the run; editing those fields
// while the host pumps the window no longer affects it.
RunChoices FileRunForm::readChoices() const {
    RunChoices choices;
    choices.separator = decodeSeparatorEscapes(gui::toText(separatorCombo.text()));
    choices.sourcePath = nativePath(sourcePathEdit.text());
    choices.resultPath = nativePath(savePathEdit.text());
    choices.sourceEncoding = selectedEncoding(fileEncodingCombo);
    choices.caseSensitive = caseSensitiveCheck.isChecked != 0 ? 1 : 0;
    choices.output = outputOptions();
    return choices;
}

void FileRunForm::runDedup() {
    // The host pumps window events during a run, so another press can arrive inside the first
    // call; it must not start a nested run.
    if (running_) {
        return;
    }
    RunChoices choices = readChoices();

    // A refused run leaves every control as it was, the button included.
    RunMessage refusal = checkRunPaths(choices.sourcePath, choices.separator, choices.resultPath);
    // The second check runs only if the first passed, so the user gets one message. The engine
    // makes the same checks again, but here they come before the line-end question and before the
    // button is disabled.
    if (refusal == RunMessage::Done) {
        refusal = checkSeparatorEncodable(choices.separator, choices.sourceEncoding);
    }
    if (refusal != RunMessage::Done) {
        showRunMessage(*this, refusal);
        return;
    }
    // Has to precede runEngine, since it may replace the separator and the record end in the
    // choices.
    offerTheSourcesLineEnd(choices);

    running_ = true;
    dedupButton.setDisabled(1);
    runHost.beginRun();
    const RunSummary summary = runEngine(choices);
    running_ = false;
    // The host is asked as well as the summary: a stop that comes after the engine's last look
    // leaves the message at Done, and such a run should close without a box too.
    const bool cancelled = runHost.stopRequested();
    // Decides only when the box appears, while the button is still disabled or after it is enabled
    // again. The two conditions exclude each other, so at most one box is shown.
    const bool toldFirst = toldBeforeTheButtonReturns(summary.message);
    if (toldFirst && !cancelled) {
        showRunMessage(*this, summary.message);
    }
    dedupButton.setDisabled(0);
    if (!toldFirst && !cancelled) {
        showRunMessage(*this, summary.message);
    }
}

void FileRunForm::offerTheSourcesLineEnd(RunChoices& choices) {
    // Only the start of the source is searched, so a separator that first occurs later also leads
    // to the question. That is why the user is asked and the separator is not simply switched.
    if (separatorInFirstBlock(choices.sourcePath, choices.separator, choices.sourceEncoding)) {
        return;
    }
    const LineEnd found = firstLineEnd(choices.sourcePath, choices.sourceEncoding);
    if (found == LineEnd::None) {
        return;
    }
    const Text lineEnd(lineEndText(found));
    // Both texts go into a single arg call, which replaces the markers in one pass; with chained
    // calls, a separator containing "%2" would itself be filled in.
    const QString question = QStringLiteral(
                                 "文件开头没有所选的分割符 \"%1\",但有换行符 \"%2\"。\r\n"
                                 "是否按 \"%2\" 分割?(选\"否\"则按 \"%1\" 分割)")
                                 .arg(readable(choices.separator), readable(lineEnd));
    // Any answer other than Yes keeps the chosen separator, and the run goes ahead with it.
    if (gui::messageBox(this, question, gui::kMessageTitle, gui::MessageIcon::Question,
                        gui::MessageButtons::YesNo) == gui::MessageResult::Yes) {
        // Both values change together: the source is cut at the line end found and the records are
        // written with it. With a tab chosen and LF found, Yes makes both LF. The separator list
        // itself still shows the tab, so the next run on that source asks again.
        choices.separator = lineEnd;
        choices.output.recordEnd = lineEnd;
    }
}

}  // namespace ravmo::pages
