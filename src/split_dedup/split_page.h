#pragma once
// rg_ChaoDaWenJianQuChongFu: the "超大文件去重复" page. Files larger than memory are spread over
// piece files, and the pieces de-duplicated one by one into the result file.
#include <string>

#include "controls/check_box.h"
#include "controls/edit_field.h"
#include "controls/icon_button.h"
#include "platform/gui/combo_box.h"
#include "platform/gui/container.h"
#include "platform/gui/label.h"
#include "platform/gui/page_run_host.h"
#include "platform/runtime/files.h"

namespace rg_QuChongFu_ChaoDaWenJian {

class rg_ChaoDaWenJianQuChongFu : public ravmo::gui::Container {
public:
    rg_ChaoDaWenJianQuChongFu();

    int designWidth() const override { return 827; }
    int designHeight() const override { return 478; }

    // Where createChildren places the controls, in creation order.
    struct Places {
        using Placement = ravmo::gui::Placement;
        static constexpr Placement fileEncodingCombo{101, 648, 111, 88, 24};
        static constexpr Placement progressLabel{102, 16, 440, 640, 24};
        static constexpr Placement sourcePathEdit{103, 8, 112, 552, 29};
        static constexpr Placement chooseSourceButton{104, 743, 109, 80, 32};
        static constexpr Placement descriptionLabel{105, 0, 16, 827, 64};
        static constexpr Placement caseSensitiveCheck{106, 8, 360, 120, 24};
        static constexpr Placement showCountsCheck{107, 296, 360, 136, 24};
        static constexpr Placement dedupButton{108, 680, 432, 136, 32};
        static constexpr Placement savePathEdit{109, 8, 204, 552, 29};
        static constexpr Placement saveEncodingCombo{110, 648, 203, 88, 24};
        static constexpr Placement chooseSaveButton{111, 743, 201, 80, 32};
        static constexpr Placement saveEncodingLabel{112, 560, 200, 80, 40};
        static constexpr Placement fileEncodingLabel{113, 560, 104, 80, 40};
        static constexpr Placement separatorLabel{114, 608, 360, 48, 24};
        static constexpr Placement separatorCombo{115, 656, 362, 136, 24};
        static constexpr Placement all[] = {
            fileEncodingCombo, progressLabel,      sourcePathEdit,   chooseSourceButton,
            descriptionLabel,  caseSensitiveCheck, showCountsCheck,  dedupButton,
            savePathEdit,      saveEncodingCombo,  chooseSaveButton, saveEncodingLabel,
            fileEncodingLabel, separatorLabel,     separatorCombo};
    };
    std::span<const ravmo::gui::Placement> design() const override { return Places::all; }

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
    ravmo::gui::ComboBox separatorCombo{ravmo::gui::ComboStyle::DropDown};

    ravmo::gui::PageRunHost runHost;
    // Chooses the devices of the files a run opens; null: the system's.
    ravmo::platform::FileOpener* files = nullptr;
    // Where the piece files go; empty: "拆分目录" beside the program.
    std::string splitDirectory;

    void fillCombos();
    // The one handler of the three buttons; any other source does nothing.
    void onPageButton(rg_GaoJiTuBiaoAnNiu& source);

protected:
    void createChildren() override;

private:
    void runDedup();

    bool running_ = false;
};

}  // namespace rg_QuChongFu_ChaoDaWenJian
