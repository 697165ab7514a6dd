#pragma once
// rg_WoDeZhuChuangKou: the main window, its tab control with the three pages, and the header
// across its top (logo, program name, contact line).
#include "controls/contact_link_button.h"
#include "controls/picture_box.h"
#include "platform/gui/container.h"
#include "platform/gui/label.h"
#include "platform/gui/tab_control.h"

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

private:
    void addPages();
    void openWebSite(rg_GaoJiTuPianKuang2& source);
};
