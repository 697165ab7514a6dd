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

namespace rg_QuChongFu_ChaoDaWenJian {

class rg_ChaoDaWenJianQuChongFu : public ravmo::gui::Container {
public:
    rg_ChaoDaWenJianQuChongFu();

    int designWidth() const override { return 827; }
    int designHeight() const override { return 478; }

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
