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
