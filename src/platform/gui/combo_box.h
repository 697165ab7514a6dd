#pragma once
// Drop-down lists: fixed (pick an item) or with an editable text field.
#include <QComboBox>
#include <QString>
#include <cstdint>

#include "platform/gui/control.h"
#include "platform/gui/event.h"

namespace ravmo::gui {

enum class ComboStyle {
    DropDown,      // editable text field plus list (the kit's default)
    DropDownList,  // list only, no typing
};

class ComboBox : public Control<QComboBox> {
public:
    explicit ComboBox(ComboStyle style = ComboStyle::DropDown);

    ComboStyle style() const { return style_; }

    // Returns the new item's index.
    int addItem(const QString& text, std::int32_t data = 0);
    // Selects an item (-1: none). Raises no event, like a program's selection never does.
    void select(int index);
    // -1 when nothing is selected.
    int selectedIndex() const;
    // Empty for an index out of range.
    QString itemText(int index) const;
    // -1 for an index out of range.
    std::int32_t itemData(int index) const;
    // The field's text: what is typed (editable list) or the selected item's text.
    QString text() const;
    // Sets the field's text (editable list only; a fixed list selects the matching item).
    void setText(const QString& text);

    // Raised when the user picks an item from the list.
    Event<ComboBox&> onItemSelected;

private:
    ComboStyle style_;
};

}  // namespace ravmo::gui
