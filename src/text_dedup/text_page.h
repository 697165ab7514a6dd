#pragma once
// rg_WenBenQuChongFu: the "文本去重复" page. Pasted text is replaced by its distinct lines.
#include <cstdint>

#include "app/page_run_host.h"
#include "controls/check_box.h"
#include "controls/icon_button.h"
#include "platform/gui/combo_box.h"
#include "platform/gui/container.h"
#include "platform/gui/edit_box.h"
#include "platform/gui/label.h"
#include "support/disposer.h"
#include "support/hash_table_array.h"

class rg_WenBenQuChongFu : public ravmo::gui::Container {
public:
    rg_WenBenQuChongFu();

    int designWidth() const override { return 827; }
    int designHeight() const override { return 478; }

    // Where createChildren places the controls, in creation order.
    struct Places {
        using Placement = ravmo::gui::Placement;
        static constexpr Placement statusLabel{101, 11, 408, 805, 24};
        static constexpr Placement showCountsCheck{102, 152, 448, 136, 24};
        static constexpr Placement caseSensitiveCheck{103, 8, 448, 136, 24};
        static constexpr Placement dedupButton{104, 704, 439, 112, 32};
        static constexpr Placement contentGroup{105, 8, 8, 808, 384};
        static constexpr Placement textEdit{106, 1, 24, 806, 359, contentGroup.id};
        static constexpr Placement orderCombo{107, 317, 445, 128, 19};
        static constexpr Placement orderHintLabel{108, 448, 448, 232, 24};
        static constexpr Placement all[] = {statusLabel, showCountsCheck, caseSensitiveCheck,
                                            dedupButton, contentGroup,    textEdit,
                                            orderCombo,  orderHintLabel};
    };
    std::span<const ravmo::gui::Placement> design() const override { return Places::all; }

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
    ravmo::pages::PageRunHost runHost;
    // Frees a run's input, table and result text on a thread of its own once they are done.
    ravmo::Disposer disposer;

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
