#pragma once
// rg_WenBenQuChongFu: the "文本去重复" page.
#include "platform/gui/container.h"

class rg_WenBenQuChongFu : public ravmo::gui::Container {
public:
    rg_WenBenQuChongFu();

    int designWidth() const override { return 827; }
    int designHeight() const override { return 478; }

protected:
    void createChildren() override;
};
