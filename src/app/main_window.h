#pragma once
// rg_WoDeZhuChuangKou: the main window, its tab control with the three pages, and the header
// across its top (logo, program name, contact line).
#include "controls/contact_link_button.h"
#include "controls/picture_box.h"
#include "platform/gui/container.h"
#include "platform/gui/label.h"
#include "platform/gui/tab_control.h"

class QCloseEvent;
class rg_WenBenQuChongFu;
class rg_WenJianQuChongFu;
namespace rg_QuChongFu_ChaoDaWenJian {
class rg_ChaoDaWenJianQuChongFu;
}

class rg_WoDeZhuChuangKou : public ravmo::gui::Form {
public:
    static constexpr int kLogoPicture = 505;

    rg_WoDeZhuChuangKou();

    int designWidth() const override { return 835; }
    int designHeight() const override { return 597; }

    // Where createChildren places the controls, in creation order.
    struct Places {
        using Placement = ravmo::gui::Placement;
        static constexpr Placement pageTabs{101, 0, 69, 837, 529};
        static constexpr Placement logoPicture{102, 6, 1, 176, 62};
        static constexpr Placement titleLabel{103, 189, 6, 232, 56};
        static constexpr Placement contactLabel{104, 589, 26, 128, 24};
        static constexpr Placement contactButton{105, 728, 27, 76, 22};
        static constexpr Placement all[] = {pageTabs, logoPicture, titleLabel, contactLabel,
                                            contactButton};
    };
    std::span<const ravmo::gui::Placement> design() const override { return Places::all; }

    ravmo::gui::TabControl pageTabs;
    rg_GaoJiTuPianKuang2 logoPicture;
    ravmo::gui::Label titleLabel;
    ravmo::gui::Label contactLabel;
    rg_GaoJiQQLianJiAnNiu contactButton;

protected:
    void createChildren() override;
    // A run still going stops at its next check; the program ends once it has returned.
    void closeEvent(QCloseEvent* event) override;

private:
    void addPages();
    void openWebSite(rg_GaoJiTuPianKuang2& source);

    // Owned by `pageTabs`.
    rg_WenBenQuChongFu* textPage_ = nullptr;
    rg_WenJianQuChongFu* filePage_ = nullptr;
    rg_QuChongFu_ChaoDaWenJian::rg_ChaoDaWenJianQuChongFu* splitPage_ = nullptr;
};
