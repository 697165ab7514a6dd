#pragma once
// rg_WenJianQuChongFu: the "文件去重复" page. A text file is de-duplicated in memory into a
// result file. Also the pieces the split-file page shares with it.
#include <QString>
#include <optional>
#include <string>

#include "controls/check_box.h"
#include "controls/edit_field.h"
#include "controls/icon_button.h"
#include "file_dedup/file_engine.h"
#include "file_dedup/run_messages.h"
#include "platform/gui/combo_box.h"
#include "platform/gui/container.h"
#include "platform/gui/label.h"
#include "platform/gui/page_run_host.h"
#include "support/hash_table_array.h"

namespace ravmo::pages {

// A path as the user typed it, in the file system's bytes.
std::string nativePath(const QString& path);
// The encoding list's item text as the engines take it ("UTF-8", "GBK", "UTF-16").
Encoding selectedEncoding(const gui::ComboBox& encodingCombo);
// The item data of the selected item: the save encoding code (-1 when nothing is selected).
std::int32_t selectedSaveCode(const gui::ComboBox& encodingCombo);

// The open and save dialogs of both file pages ("文本文件(*.txt)|*.txt", no flags), starting
// in the folder of `currentPath`, the field's path. The save dialog's choice gets ".txt" when
// it has no extension.
std::optional<QString> chooseSourceFile(QWidget& owner, const QString& currentPath);
std::optional<QString> chooseResultFile(QWidget& owner, const QString& currentPath);

// How a run ended, told in a box titled "信息:": the plain box for "处理完成!", the error
// icon for every failure, nothing for a cancelled run.
void showRunMessage(QWidget& owner, RunMessage message);

// The settings both file pages give their controls before creating them.
void setUpEncodingCombo(gui::ComboBox& combo);
void setUpPathEdit(rg_GaoJiBianJiKuang& edit, const QString& cue);
void setUpSeparatorCombo(gui::ComboBox& combo);
void setUpProgressLabel(gui::Label& label);
void setUpNoteLabel(gui::Label& label, const QString& text, gui::HAlign align);
void setUpSeparatorLabel(gui::Label& label);
// After creation: white ground, blue caption, unticked.
void finishCheck(rg_GaoJiXuanZeKuang& check);
// The items of both encoding lists and of the separator list, first item selected.
void fillFileRunCombos(gui::ComboBox& fileEncodingCombo, gui::ComboBox& saveEncodingCombo,
                       gui::ComboBox& separatorCombo);

}  // namespace ravmo::pages

class rg_WenJianQuChongFu : public ravmo::gui::Container {
public:
    rg_WenJianQuChongFu();

    int designWidth() const override { return 827; }
    int designHeight() const override { return 478; }

    // Where createChildren places the controls, in creation order.
    struct Places {
        using Placement = ravmo::gui::Placement;
        static constexpr Placement separatorCombo{101, 656, 362, 136, 24};
        static constexpr Placement fileEncodingCombo{102, 648, 111, 88, 24};
        static constexpr Placement progressLabel{103, 16, 440, 640, 24};
        static constexpr Placement sourcePathEdit{104, 8, 112, 552, 29};
        static constexpr Placement chooseSourceButton{105, 743, 109, 80, 32};
        static constexpr Placement descriptionLabel{106, 0, 16, 827, 48};
        static constexpr Placement caseSensitiveCheck{107, 8, 360, 120, 24};
        static constexpr Placement showCountsCheck{108, 296, 360, 136, 24};
        static constexpr Placement dedupButton{109, 680, 432, 136, 32};
        static constexpr Placement savePathEdit{110, 8, 204, 552, 29};
        static constexpr Placement saveEncodingCombo{111, 648, 203, 88, 24};
        static constexpr Placement chooseSaveButton{112, 743, 201, 80, 32};
        static constexpr Placement saveEncodingLabel{113, 560, 200, 80, 40};
        static constexpr Placement fileEncodingLabel{114, 560, 104, 80, 40};
        static constexpr Placement separatorLabel{115, 608, 360, 48, 24};
        static constexpr Placement all[] = {
            separatorCombo,     fileEncodingCombo, progressLabel,      sourcePathEdit,
            chooseSourceButton, descriptionLabel,  caseSensitiveCheck, showCountsCheck,
            dedupButton,        savePathEdit,      saveEncodingCombo,  chooseSaveButton,
            saveEncodingLabel,  fileEncodingLabel, separatorLabel};
    };
    std::span<const ravmo::gui::Placement> design() const override { return Places::all; }

    ravmo::gui::ComboBox separatorCombo{ravmo::gui::ComboStyle::DropDown};
    ravmo::gui::ComboBox fileEncodingCombo{ravmo::gui::ComboStyle::DropDownList};
    ravmo::gui::Label progressLabel;
    rg_GaoJiBianJiKuang sourcePathEdit;
    rg_GaoJiTuBiaoAnNiu chooseSourceButton;
    ravmo::gui::Label descriptionLabel;
    rg_GaoJiXuanZeKuang caseSensitiveCheck;
    rg_GaoJiXuanZeKuang showCountsCheck;
    rg_GaoJiTuBiaoAnNiu dedupButton;
    rg_GaoJiBianJiKuang savePathEdit;
    ravmo::gui::ComboBox saveEncodingCombo{ravmo::gui::ComboStyle::DropDownList};
    rg_GaoJiTuBiaoAnNiu chooseSaveButton;
    ravmo::gui::Label saveEncodingLabel;
    ravmo::gui::Label fileEncodingLabel;
    ravmo::gui::Label separatorLabel;

    // Run state: the engine keeps its reader, result file and timer for the run; the page
    // keeps the table, so its buckets are built once.
    rg_PelinMoKuai_JiBen::rg_p_HaXiBiaoShuZu lineTable;
    ravmo::gui::PageRunHost runHost;
    // Chooses the devices of the files a run opens; null: the system's.
    ravmo::platform::FileOpener* files = nullptr;

    void fillCombos();
    // The one handler of the three buttons; any other source does nothing.
    void onPageButton(rg_GaoJiTuBiaoAnNiu& source);

protected:
    void createChildren() override;

private:
    void runDedup();
    // Read when the result is about to be written, so changes during the run count.
    ravmo::OutputOptions outputOptions() const;

    bool running_ = false;
};
