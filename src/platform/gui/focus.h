#pragma once
// Keyboard focus across a window: the Tab order by place on the screen.
#include <QList>
#include <QWidget>

namespace ravmo::gui {

// The widgets under `root` that Tab stops at, in reading order: row by row from the top,
// each row from the left. Widgets whose heights overlap the first widget of a row belong
// to that row. A focusable widget's own children are its business and are not listed;
// `except` and its children are left out.
QList<QWidget*> focusablesInScreenOrder(QWidget* root, const QWidget* except = nullptr);

// Makes Tab visit `widgets` in this order.
void chainTabOrder(const QList<QWidget*>& widgets);

}  // namespace ravmo::gui
