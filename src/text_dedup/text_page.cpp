#include "text_dedup/text_page.h"

rg_WenBenQuChongFu::rg_WenBenQuChongFu() {
    setBackgroundColour(ravmo::gui::rgb(255, 255, 255));
}

void rg_WenBenQuChongFu::createChildren() {}
