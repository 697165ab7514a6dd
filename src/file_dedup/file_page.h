#pragma once
// rg_WenJianQuChongFu: the "文件去重复" page.
#include "platform/gui/container.h"

class rg_WenJianQuChongFu : public ravmo::gui::Container {
public:
    rg_WenJianQuChongFu();

    int designWidth() const override { return 827; }
    int designHeight() const override { return 478; }

protected:
    void createChildren() override;
};
