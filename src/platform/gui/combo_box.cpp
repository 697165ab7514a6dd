#include "platform/gui/combo_box.h"

#include <QLineEdit>

namespace ravmo::gui {

namespace {
// The opened list shows this many items, so list and field together reach well past the
// 160 pixels a short list must offer.
constexpr int kVisibleItems = 10;
}  // namespace

ComboBox::ComboBox(ComboStyle style) : style_(style) {
    setEditable(style == ComboStyle::DropDown);
    setInsertPolicy(QComboBox::NoInsert);
    setMaxVisibleItems(kVisibleItems);
    if (QLineEdit* field = lineEdit()) {
        // Typing must not pick a list item on its own.
        field->setCompleter(nullptr);
    }
    QObject::connect(this, &QComboBox::activated, this,
                     [this](int) { onItemSelected.raise(*this); });
}

int ComboBox::addItem(const QString& text, std::int32_t data) {
    const QString typed = isEditable() ? currentText() : QString();
    QComboBox::addItem(text, QVariant::fromValue<qint32>(data));
    if (count() == 1) {
        // Adding an item selects nothing and leaves the field's text as it was.
        setCurrentIndex(-1);
        if (isEditable()) {
            setEditText(typed);
        }
    }
    return count() - 1;
}

void ComboBox::select(int index) {
    if (index < -1 || index >= count()) {
        return;
    }
    setCurrentIndex(index);
}

int ComboBox::selectedIndex() const {
    return currentIndex();
}

QString ComboBox::itemText(int index) const {
    if (index < 0 || index >= count()) {
        return QString();
    }
    return QComboBox::itemText(index);
}

std::int32_t ComboBox::itemData(int index) const {
    if (index < 0 || index >= count()) {
        return -1;
    }
    return QComboBox::itemData(index).value<qint32>();
}

QString ComboBox::text() const {
    return currentText();
}

void ComboBox::setText(const QString& text) {
    if (isEditable()) {
        setEditText(text);
        return;
    }
    const int index = findText(text, Qt::MatchExactly);
    if (index >= 0) {
        setCurrentIndex(index);
    }
}

}  // namespace ravmo::gui
