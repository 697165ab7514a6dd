#include "split_dedup/split_page.h"

namespace rg_QuChongFu_ChaoDaWenJian {

rg_ChaoDaWenJianQuChongFu::rg_ChaoDaWenJianQuChongFu() {
    setBackgroundColour(ravmo::gui::rgb(255, 255, 255));
}

void rg_ChaoDaWenJianQuChongFu::createChildren() {}

}  // namespace rg_QuChongFu_ChaoDaWenJian
