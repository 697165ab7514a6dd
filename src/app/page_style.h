#pragma once
// What the pages' own controls share: the option check boxes and the order list.
#include <QString>

#include "controls/check_box.h"
#include "platform/gui/combo_box.h"

namespace ravmo::pages {

// An option check box of a page: white background, blue caption, not ticked.
void createOptionCheck(rg_GaoJiXuanZeKuang& check, const QString& caption, QWidget* parent,
                       const gui::Placement& at);

// The four orders, table order first and chosen; the item data is the OutputOrder value.
void fillOrderList(gui::ComboBox& combo);

}  // namespace ravmo::pages
