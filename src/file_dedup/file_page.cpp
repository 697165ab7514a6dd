#include "file_dedup/file_page.h"

#include <QFile>

#include "file_dedup/run_checks.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/text_convert.h"
#include "platform/runtime/text_codec.h"
#include "support/line_reader.h"

namespace gui = ravmo::gui;

namespace {
const QColor kWhite(255, 255, 255);
const QColor kBlue(0, 136, 255);
const QColor kGrey(192, 192, 192);
const QString kTextFileFilter = QStringLiteral("文本文件(*.txt)|*.txt");
}  // namespace

namespace ravmo::pages {

std::string nativePath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

Encoding selectedEncoding(const gui::ComboBox& encodingCombo) {
    return platform::encodingFromName(
        gui::toText(encodingCombo.itemText(encodingCombo.selectedIndex())));
}

std::int32_t selectedSaveCode(const gui::ComboBox& encodingCombo) {
    return encodingCombo.itemData(encodingCombo.selectedIndex());
}

std::optional<QString> chooseSourceFile(QWidget& owner, const QString& currentPath) {
    return gui::openFileDialog(&owner, kTextFileFilter, gui::kNoFileDialogFlags, QString(),
                               QString(), currentPath);
}

std::optional<QString> chooseResultFile(QWidget& owner, const QString& currentPath) {
    std::optional<QString> path = gui::saveFileDialog(
        &owner, kTextFileFilter, gui::kNoFileDialogFlags, QString(), QString(), currentPath);
    if (path && rg_PelinMoKuai_WenBenCaoZuo::fileExtensionOf(gui::toText(*path)).empty()) {
        *path += QStringLiteral(".txt");
    }
    return path;
}

void showRunMessage(QWidget& owner, RunMessage message) {
    if (message == RunMessage::Cancelled) {
        return;
    }
    gui::messageBox(&owner, gui::toQString(messageText(message)), gui::kMessageTitle,
                    isFailure(message) ? gui::MessageIcon::Error : gui::MessageIcon::None,
                    gui::MessageButtons::Ok);
}

void setUpEncodingCombo(gui::ComboBox& combo) {
    combo.setFontDescriptor(u"微软雅黑, 15, 0, 0, 0, 0, 0");
}

void setUpPathEdit(rg_GaoJiBianJiKuang& edit, const QString& cue) {
    edit.setCueText(cue);
}

void setUpSeparatorCombo(gui::ComboBox& combo) {
    // Typed as backslash escapes; the run decodes them.
    combo.setText(QStringLiteral("\\r\\n"));
}

void setUpProgressLabel(gui::Label& label) {
    label.setText(QStringLiteral("进度/结果"));
    label.setFontDescriptor(u"微软雅黑, 20, 0, 0, 0, 0, 0");
    label.setBackgroundColour(kWhite);
    label.setHAlign(gui::HAlign::Centre);
}

void setUpNoteLabel(gui::Label& label, const QString& text, gui::HAlign align) {
    label.setText(text);
    label.setFontDescriptor(u"微软雅黑, 18, 0, 1, 0, 0, 0");
    label.setBackgroundColour(kWhite);
    label.setTextColour(kGrey);
    label.setHAlign(align);
}

void setUpSeparatorLabel(gui::Label& label) {
    label.setText(QStringLiteral("分割符:"));
    label.setFontDescriptor(u"微软雅黑, 14, 0, 0, 0, 0, 0");
    label.setBackgroundColour(kWhite);
}

void finishCheck(rg_GaoJiXuanZeKuang& check) {
    check.useWhiteBackground();
    check.setTextColour(kBlue);
    check.setChecked(0);
}

void fillFileRunCombos(gui::ComboBox& fileEncodingCombo, gui::ComboBox& saveEncodingCombo,
                       gui::ComboBox& separatorCombo) {
    for (gui::ComboBox* combo : {&fileEncodingCombo, &saveEncodingCombo}) {
        // The item data is the save encoding code.
        combo->addItem(QStringLiteral("UTF-8"), 1);
        combo->addItem(QStringLiteral("GBK"), 2);
        combo->addItem(QStringLiteral("UTF-16"), 0);
        combo->select(0);
    }
    for (const QString& escape : {QStringLiteral("\\r\\n"), QStringLiteral("\\r"),
                                  QStringLiteral("\\n"), QStringLiteral("\\t")}) {
        separatorCombo.addItem(escape, 0);
    }
    separatorCombo.select(0);
}

}  // namespace ravmo::pages

namespace pages = ravmo::pages;

rg_WenJianQuChongFu::rg_WenJianQuChongFu() {
    setBackgroundColour(kWhite);
    onCreated.bind([this] { fillCombos(); });
    for (rg_GaoJiTuBiaoAnNiu* button : {&chooseSourceButton, &chooseSaveButton, &dedupButton}) {
        button->onClick.bind(this, &rg_WenJianQuChongFu::onPageButton);
    }
    runHost.setLabel(&progressLabel);
}

void rg_WenJianQuChongFu::createChildren() {
    pages::setUpSeparatorCombo(separatorCombo);
    separatorCombo.create(this, Places::separatorCombo);

    pages::setUpEncodingCombo(fileEncodingCombo);
    fileEncodingCombo.create(this, Places::fileEncodingCombo);

    pages::setUpProgressLabel(progressLabel);
    progressLabel.create(this, Places::progressLabel);

    pages::setUpPathEdit(sourcePathEdit, QStringLiteral("请选择要去重复的文件..."));
    sourcePathEdit.create(this, Places::sourcePathEdit);
    setMainInput(&sourcePathEdit.inputEdit);

    chooseSourceButton.setText(QStringLiteral("选择"));
    chooseSourceButton.create(this, Places::chooseSourceButton);

    pages::setUpNoteLabel(
        descriptionLabel,
        QStringLiteral("多大的文件都可以,适用于内存比较大的电脑,您需要确保您的内存足够使用!"),
        gui::HAlign::Centre);
    descriptionLabel.create(this, Places::descriptionLabel);

    caseSensitiveCheck.setText(QStringLiteral("区分大小写"));
    caseSensitiveCheck.create(this, Places::caseSensitiveCheck);
    pages::finishCheck(caseSensitiveCheck);

    showCountsCheck.setText(QStringLiteral("显示重复次数"));
    showCountsCheck.create(this, Places::showCountsCheck);
    pages::finishCheck(showCountsCheck);

    dedupButton.setText(QStringLiteral("去重复"));
    dedupButton.create(this, Places::dedupButton);

    pages::setUpPathEdit(savePathEdit, QStringLiteral("保存去重结果文件..."));
    savePathEdit.create(this, Places::savePathEdit);

    pages::setUpEncodingCombo(saveEncodingCombo);
    saveEncodingCombo.create(this, Places::saveEncodingCombo);

    chooseSaveButton.setText(QStringLiteral("选择"));
    chooseSaveButton.create(this, Places::chooseSaveButton);

    pages::setUpNoteLabel(saveEncodingLabel, QStringLiteral("保存编码:"), gui::HAlign::Centre);
    saveEncodingLabel.create(this, Places::saveEncodingLabel);

    pages::setUpNoteLabel(fileEncodingLabel, QStringLiteral("文件编码:"), gui::HAlign::Left);
    fileEncodingLabel.create(this, Places::fileEncodingLabel);

    pages::setUpSeparatorLabel(separatorLabel);
    separatorLabel.create(this, Places::separatorLabel);
}

void rg_WenJianQuChongFu::fillCombos() {
    pages::fillFileRunCombos(fileEncodingCombo, saveEncodingCombo, separatorCombo);
}

void rg_WenJianQuChongFu::onPageButton(rg_GaoJiTuBiaoAnNiu& source) {
    if (&source == &chooseSourceButton) {
        if (const std::optional<QString> path =
                pages::chooseSourceFile(*this, sourcePathEdit.text())) {
            sourcePathEdit.setText(*path);
        }
    } else if (&source == &chooseSaveButton) {
        if (const std::optional<QString> path =
                pages::chooseResultFile(*this, savePathEdit.text())) {
            savePathEdit.setText(*path);
        }
    } else if (&source == &dedupButton) {
        runDedup();
    }
}

ravmo::OutputOptions rg_WenJianQuChongFu::outputOptions() const {
    ravmo::OutputOptions options;
    options.showCounts = showCountsCheck.isChecked != 0;
    options.saveEncodingCode = pages::selectedSaveCode(saveEncodingCombo);
    return options;
}

void rg_WenJianQuChongFu::runDedup() {
    if (running_) {
        return;
    }
    ravmo::FileRunRequest request;
    request.separator = ravmo::decodeSeparatorEscapes(gui::toText(separatorCombo.text()));
    request.sourcePath = pages::nativePath(sourcePathEdit.text());
    request.resultPath = pages::nativePath(savePathEdit.text());
    request.files = files;
    // A refused run leaves every control as it was, the button included.
    request.caseSensitive = caseSensitiveCheck.isChecked != 0 ? 1 : 0;
    request.sourceEncoding = pages::selectedEncoding(fileEncodingCombo);
    ravmo::RunMessage refusal =
        ravmo::checkRunPaths(request.sourcePath, request.separator, request.resultPath);
    if (refusal == ravmo::RunMessage::Done) {
        refusal = ravmo::checkSeparatorEncodable(request.separator, request.sourceEncoding);
    }
    if (refusal != ravmo::RunMessage::Done) {
        pages::showRunMessage(*this, refusal);
        return;
    }
    request.outputOptions = [this] { return outputOptions(); };

    running_ = true;
    dedupButton.setDisabled(1);
    runHost.beginRun();
    const ravmo::RunSummary summary = ravmo::runFileDedup(request, lineTable, runHost);
    dedupButton.setDisabled(0);
    running_ = false;
    if (!runHost.stopRequested()) {
        pages::showRunMessage(*this, summary.message);
    }
}
