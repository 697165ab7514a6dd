#pragma once
// rg_ChaoDaWenJianQuChongFu: the "超大文件去重复" page.
#include "platform/gui/container.h"

namespace rg_QuChongFu_ChaoDaWenJian {

class rg_ChaoDaWenJianQuChongFu : public ravmo::gui::Container {
public:
    rg_ChaoDaWenJianQuChongFu();

    int designWidth() const override { return 827; }
    int designHeight() const override { return 478; }

protected:
    void createChildren() override;
};

}  // namespace rg_QuChongFu_ChaoDaWenJian
