/*
 * Makes an icon and a caption act as one button with hover, disabled and focus looks. Moves and
 * enters on the children reach eventFilter, which feeds hoverTracker; its event comes back through
 * recolourOnHover to showColour, and leaveEvent ends the hover. Clicks on either child and the
 * Space, Return and Enter keys raise onClick, while setDisabled turns hover tracking and key
 * clicks off or on and picks the matching colour.
 */
#include "controls/icon_button.h"

#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>

namespace gui = ravmo::gui;

rg_GaoJiTuBiaoAnNiu::rg_GaoJiTuBiaoAnNiu() {
    captionLabel.setText(QStringLiteral("按钮"));
    captionLabel.setFontDescriptor(u"微软雅黑, 16, 0, 0, 0, 0, 0");
    captionLabel.setTextColour(QColor(255, 255, 255));
    captionLabel.setHAlign(gui::HAlign::Left);
    captionLabel.setMultiLine(false);
    iconPicture.setImageFromResource(kIconPicture);
    iconPicture.setStretch(true);
    iconPicture.setFillBackground(true);
    showColour(normalColour);
    setFocusPolicy(Qt::StrongFocus);
    focusMark.setColour(QColor(255, 255, 255));

    // Mouse moves reach the children without a button held down.
    captionLabel.setMouseTracking(true);
    iconPicture.setMouseTracking(true);
    captionLabel.installEventFilter(this);
    iconPicture.installEventFilter(this);

    hoverTracker.onHoverChanged.bind(this, &rg_GaoJiTuBiaoAnNiu::recolourOnHover);
    captionLabel.onClick.bind([this](gui::Label&) { onClick.raise(*this); });
    iconPicture.onClick.bind([this](rg_GaoJiTuPianKuang2&) { onClick.raise(*this); });
}

rg_GaoJiTuBiaoAnNiu::~rg_GaoJiTuBiaoAnNiu() {
    // The children are members, so they outlive this body, and hoverTracker, declared after them,
    // is destroyed before them. Removing the filter first keeps their last events from reaching a
    // half-destroyed button.
    captionLabel.removeEventFilter(this);
    iconPicture.removeEventFilter(this);
}

void rg_GaoJiTuBiaoAnNiu::createChildren() {
    captionLabel.create(this, 40, 0, 80, 40, 101);
    iconPicture.create(this, 0, 0, 40, 40, 102);
    // Until this is set, isCursorInside returns false, and a second move over a child would end
    // the hover.
    hoverTracker.ownerWindow = this;
}

void rg_GaoJiTuBiaoAnNiu::layoutChildren(int width, int height) {
    // The icon is a square as high as the button: at 120 by 40 it takes 40 by 40 and leaves the
    // caption 80.
    iconPicture.setGeometry(0, 0, height, height);
    captionLabel.setGeometry(height, 0, width - height, height);
}

bool rg_GaoJiTuBiaoAnNiu::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((type == QEvent::MouseMove || type == QEvent::Enter) && disabled == 0) {
        // The constructor installs this filter on the two child widgets, which is what makes the
        // cast valid.
        hoverTracker.trackMouseMove(static_cast<QWidget*>(watched));
    }
    return Container::eventFilter(watched, event);
}

void rg_GaoJiTuBiaoAnNiu::leaveEvent(QEvent* event) {
    Container::leaveEvent(event);
    hoverTracker.ownerLeft();
    // Enabled again while the pointer was inside: no child holds the hover, yet the button
    // shows the hover colour; leaving must still restore the normal colour.
    if (disabled == 0) {
        showColour(normalColour);
    }
}

void rg_GaoJiTuBiaoAnNiu::setDisabled(std::int32_t flag) {
    disabled = flag;
    // Tab passes a disabled button by; one that has the focus keeps it (and ignores keys).
    setFocusPolicy(flag != 0 ? Qt::NoFocus : Qt::StrongFocus);
    captionLabel.setEnabled(flag == 0);
    iconPicture.setEnabled(flag == 0);
    if (flag != 0) {
        // The reset raises no leave event, so the disabled colour is set directly afterwards.
        hoverTracker.reset();
        showColour(disabledColour);
        return;
    }
    // The tracker was emptied on disabling and knows of no hover, so the cursor position is asked
    // instead. The next move over a child takes the hover again.
    showColour(hoverTracker.isCursorInside() ? hoverColour : normalColour);
}

void rg_GaoJiTuBiaoAnNiu::keyPressEvent(QKeyEvent* event) {
    focusMark.keyUsed();
    const int key = event->key();
    if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Disabled or repeated presses raise no click, yet the event is still accepted below and
        // so does not go on to the parent.
        if (disabled == 0 && !event->isAutoRepeat()) {
            onClick.raise(*this);
        }
        event->accept();
        return;
    }
    Container::keyPressEvent(event);
}

void rg_GaoJiTuBiaoAnNiu::focusInEvent(QFocusEvent* event) {
    Container::focusInEvent(event);
    focusMark.focusIn(event->reason());
}

void rg_GaoJiTuBiaoAnNiu::focusOutEvent(QFocusEvent* event) {
    Container::focusOutEvent(event);
    focusMark.focusOut(event->reason());
}

QColor rg_GaoJiTuBiaoAnNiu::currentColour() const {
    // showColour gives both children the same colour, so the caption's stands for the two.
    return captionLabel.backgroundColour();
}

void rg_GaoJiTuBiaoAnNiu::showColour(const QColor& colour) {
    captionLabel.setBackgroundColour(colour);
    iconPicture.setBackgroundColour(colour);
    captionLabel.update();
    iconPicture.update();
}

void rg_GaoJiTuBiaoAnNiu::recolourOnHover(QWidget*, std::int32_t entered) {
    showColour(entered == 1 ? hoverColour : normalColour);
}
