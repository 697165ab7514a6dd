#include "file_dedup/file_page.h"

rg_WenJianQuChongFu::rg_WenJianQuChongFu() {
    setBackgroundColour(ravmo::gui::rgb(255, 255, 255));
}

void rg_WenJianQuChongFu::createChildren() {}
