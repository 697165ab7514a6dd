#pragma once
// rg_WenBenQuChongFu: the "文本去重复" page. Pasted text is replaced by its distinct lines.
#include <cstdint>

#include "controls/check_box.h"
#include "controls/icon_button.h"
#include "platform/gui/combo_box.h"
#include "platform/gui/container.h"
#include "platform/gui/edit_box.h"
#include "platform/gui/label.h"
#include "platform/gui/page_run_host.h"
#include "support/hash_table_array.h"

class rg_WenBenQuChongFu : public ravmo::gui::Container {
public:
    rg_WenBenQuChongFu();

    int designWidth() const override { return 827; }
    int designHeight() const override { return 478; }

    // Parents before their children: `contentGroup` holds `textEdit`.
    ravmo::gui::Label statusLabel;
    rg_GaoJiXuanZeKuang showCountsCheck;
    rg_GaoJiXuanZeKuang caseSensitiveCheck;
    rg_GaoJiTuBiaoAnNiu dedupButton;
    ravmo::gui::GroupBox contentGroup;
    ravmo::gui::EditBox textEdit;
    ravmo::gui::ComboBox orderCombo{ravmo::gui::ComboStyle::DropDownList};
    ravmo::gui::Label orderHintLabel;
    rg_PelinMoKuai_JiBen::rg_p_HaXiBiaoShuZu lineTable;
    ravmo::gui::PageRunHost runHost;

    // The run of the "去重复" button.
    void runDedup();
    // Page created: the four orders, the first one selected, its hint.
    void fillOrderList();
    void showOrderHint();
    // The group caption follows the edit box's line count.
    void updateLineCount();

protected:
    void createChildren() override;

private:
    bool running_ = false;
};
