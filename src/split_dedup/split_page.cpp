#include "split_dedup/split_page.h"

#include "file_dedup/file_page.h"
#include "file_dedup/run_checks.h"
#include "platform/gui/text_convert.h"
#include "split_dedup/split_engine.h"

namespace gui = ravmo::gui;
namespace pages = ravmo::pages;

namespace rg_QuChongFu_ChaoDaWenJian {

rg_ChaoDaWenJianQuChongFu::rg_ChaoDaWenJianQuChongFu() {
    setBackgroundColour(QColor(255, 255, 255));
    onCreated.bind([this] { fillCombos(); });
    for (rg_GaoJiTuBiaoAnNiu* button : {&chooseSourceButton, &chooseSaveButton, &dedupButton}) {
        button->onClick.bind(this, &rg_ChaoDaWenJianQuChongFu::onPageButton);
    }
    runHost.setLabel(&progressLabel);
}

void rg_ChaoDaWenJianQuChongFu::createChildren() {
    pages::setUpEncodingCombo(fileEncodingCombo);
    fileEncodingCombo.create(this, Places::fileEncodingCombo);

    pages::setUpProgressLabel(progressLabel);
    progressLabel.create(this, Places::progressLabel);

    pages::setUpPathEdit(sourcePathEdit, QStringLiteral("请选择要去重复的文件..."));
    sourcePathEdit.create(this, Places::sourcePathEdit);
    setMainInput(&sourcePathEdit.inputEdit);

    chooseSourceButton.setText(QStringLiteral("选择"));
    chooseSourceButton.create(this, Places::chooseSourceButton);

    pages::setUpNoteLabel(descriptionLabel,
                          QStringLiteral("适用于内存较小的电脑,却要处理较大的文件!\r\n"
                                         "使用拆分文件的方式进行去重!支持数十G,数百G文件!"),
                          gui::HAlign::Centre);
    descriptionLabel.setMultiLine(true);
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

    pages::setUpSeparatorCombo(separatorCombo);
    separatorCombo.create(this, Places::separatorCombo);
}

void rg_ChaoDaWenJianQuChongFu::fillCombos() {
    pages::fillFileRunCombos(fileEncodingCombo, saveEncodingCombo, separatorCombo);
}

void rg_ChaoDaWenJianQuChongFu::onPageButton(rg_GaoJiTuBiaoAnNiu& source) {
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

void rg_ChaoDaWenJianQuChongFu::runDedup() {
    if (running_) {
        return;
    }
    // Everything the run needs is read before any check; changes during the run don't count.
    ravmo::SplitRunRequest request;
    request.separator = ravmo::decodeSeparatorEscapes(gui::toText(separatorCombo.text()));
    request.sourcePath = pages::nativePath(sourcePathEdit.text());
    request.resultPath = pages::nativePath(savePathEdit.text());
    request.sourceEncoding = pages::selectedEncoding(fileEncodingCombo);
    request.caseSensitive = caseSensitiveCheck.isChecked != 0 ? 1 : 0;
    request.output.showCounts = showCountsCheck.isChecked != 0;
    request.output.saveEncodingCode = pages::selectedSaveCode(saveEncodingCombo);
    request.splitDirectory = splitDirectory;
    request.files = files;

    ravmo::RunMessage refusal =
        ravmo::checkRunPaths(request.sourcePath, request.separator, request.resultPath);
    if (refusal == ravmo::RunMessage::Done) {
        refusal = ravmo::checkSeparatorEncodable(request.separator, request.sourceEncoding);
    }
    if (refusal != ravmo::RunMessage::Done) {
        pages::showRunMessage(*this, refusal);
        return;
    }

    running_ = true;
    dedupButton.setDisabled(1);
    runHost.beginRun();
    const ravmo::RunSummary summary = ravmo::runSplitDedup(request, runHost);
    running_ = false;
    const bool cancelled = runHost.stopRequested();
    // A failed split is told first; the button comes back once the box is closed.
    if (summary.message == ravmo::RunMessage::SplitFailed) {
        if (!cancelled) {
            pages::showRunMessage(*this, summary.message);
        }
        dedupButton.setDisabled(0);
        return;
    }
    dedupButton.setDisabled(0);
    if (!cancelled) {
        pages::showRunMessage(*this, summary.message);
    }
}

}  // namespace rg_QuChongFu_ChaoDaWenJian
