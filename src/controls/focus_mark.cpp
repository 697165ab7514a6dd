/*
 * Draws a dotted frame as a child widget laid over its owner. The owner reports focus changes and
 * key presses; showOnTop fits, raises and shows the frame, and focusOut hides it. An event filter
 * on the owner keeps the frame at the owner's size.
 */
#include "controls/focus_mark.h"

#include <QEvent>
#include <QPainter>
#include <QPen>

namespace ravmo::controls {

FocusMark::FocusMark(QWidget* owner) : QWidget(owner) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    // Follows the owner's size.
    owner->installEventFilter(this);
}

void FocusMark::setColour(const QColor& colour) {
    colour_ = colour;
    update();
}

void FocusMark::focusIn(Qt::FocusReason reason) {
    const bool comesBack = reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
    // When focus comes back, the remembered state decides; otherwise every reason except the mouse
    // shows the frame, Tab for instance.
    if (comesBack ? shownWhenAway_ : reason != Qt::MouseFocusReason) {
        showOnTop();
    }
}

void FocusMark::focusOut(Qt::FocusReason reason) {
    // Visibility has to be read before hide(), or the remembered state would be false each time.
    shownWhenAway_ =
        isVisible() && (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason);
    hide();
}

void FocusMark::keyUsed() {
    if (parentWidget() != nullptr && parentWidget()->hasFocus()) {
        showOnTop();
    }
}

void FocusMark::showOnTop() {
    if (parentWidget() != nullptr) {
        setGeometry(parentWidget()->rect());
    }
    raise();
    show();
}

bool FocusMark::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}

void FocusMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QPen pen(colour_);
    pen.setStyle(Qt::DotLine);
    pen.setWidth(1);
    painter.setPen(pen);
    // The outline reaches one pixel past the rectangle's size: in a widget 120 wide it covers x =
    // 1 to 118, a one-pixel margin on both sides.
    painter.drawRect(rect().adjusted(1, 1, -2, -2));
}

}  // namespace ravmo::controls
