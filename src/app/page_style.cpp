/*
 * Gives the pages' option check boxes one look and their order lists the same entries.
 */
#include "app/page_style.h"

#include <QColor>

#include "support/output_options.h"

namespace ravmo::pages {

void createOptionCheck(rg_GaoJiXuanZeKuang& check, const QString& caption, QWidget* parent,
                       const gui::Placement& at) {
    check.setText(caption);
    check.create(parent, at);
    check.useWhiteBackground();
    check.setTextColour(QColor(0, 136, 255));
    check.setChecked(0);
}

void fillOrderList(gui::ComboBox& combo) {
    combo.addItem(QStringLiteral("乱序 "), static_cast<int>(OutputOrder::Unordered));
    combo.addItem(QStringLiteral("原始顺序 "), static_cast<int>(OutputOrder::InputOrder));
    combo.addItem(QStringLiteral("按次数排序 "), static_cast<int>(OutputOrder::ByCount));
    combo.addItem(QStringLiteral("按字符排序 "), static_cast<int>(OutputOrder::ByText));
    // Selects by position, so the Unordered entry has to stay the first one added if it is to
    // remain the default.
    combo.select(0);
}

}  // namespace ravmo::pages
