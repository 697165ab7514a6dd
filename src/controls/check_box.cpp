/*
 * Builds a toggling control from a picture and a caption, and keeps the flag, the picture shown
 * and the event in step. A click on either child and the Space, Return and Enter keys all end in
 * toggleByUser, which changes the state through setChecked and then raises onStateChanged. Focus
 * changes are passed on to focusMark, which decides whether the dotted frame shows.
 */
#include "controls/check_box.h"

#include <QCursor>
#include <QFocusEvent>
#include <QKeyEvent>

namespace gui = ravmo::gui;

namespace {
const QColor kBlue(0, 136, 255);
const QColor kWhite(255, 255, 255);
}  // namespace

rg_GaoJiXuanZeKuang::rg_GaoJiXuanZeKuang() {
    setBackgroundColour(kBlue);
    markPicture.setBackgroundColour(kWhite);
    markPicture.setFillBackground(true);
    markPicture.setStretch(true);
    markPicture.setInterpolationMode(rg_GaoJiTuPianKuang2::InterpolationMode::HighQuality);
    markPicture.setImageFromResource(kCrossPicture);
    captionLabel.setText(QStringLiteral("选择框"));
    captionLabel.setFontDescriptor(u"微软雅黑, 16, 0, 0, 0, 0, 0");
    captionLabel.setTextColour(kWhite);
    captionLabel.setBackgroundColour(kBlue);
    captionLabel.setHAlign(gui::HAlign::Left);
    captionLabel.setMultiLine(false);
    setFocusPolicy(Qt::StrongFocus);
    focusMark.setColour(kWhite);
    markPicture.onClick.bind([this](rg_GaoJiTuPianKuang2&) { toggleByUser(); });
    captionLabel.onClick.bind([this](gui::Label&) { toggleByUser(); });
}

void rg_GaoJiXuanZeKuang::createChildren() {
    markPicture.create(this, 4, 4, 24, 24, 101);
    captionLabel.create(this, 32, 0, 88, 32, 102);
}

void rg_GaoJiXuanZeKuang::layoutChildren(int width, int height) {
    // Positions follow from the height: at 120 by 32 the picture is 24 by 24, and the caption
    // starts at x = 32 with a width of 120 - 32 - 8 = 80.
    markPicture.setGeometry(4, 4, height - 8, height - 8);
    captionLabel.setGeometry(height, 0, width - height - 8, height);
}

void rg_GaoJiXuanZeKuang::setChecked(std::int32_t flag) {
    // The flag is stored as given, and any nonzero value shows the tick, so compare isChecked with
    // 0 rather than 1.
    isChecked = flag;
    markPicture.setImageFromResource(flag != 0 ? kTickPicture : kCrossPicture);
}

void rg_GaoJiXuanZeKuang::useWhiteBackground() {
    captionLabel.setBackgroundColour(kWhite);
    setBackgroundColour(kWhite);
}

void rg_GaoJiXuanZeKuang::setTextColour(const QColor& colour) {
    textColour = colour;
    captionLabel.setTextColour(colour);
    focusMark.setColour(colour);
}

void rg_GaoJiXuanZeKuang::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
        focusMark.keyUsed();
        // A held key sends repeated presses, which would flip the box back and forth; they are
        // accepted below but do not toggle.
        if (!event->isAutoRepeat()) {
            toggleByUser();
        }
        event->accept();
        return;
    }
    focusMark.keyUsed();
    Container::keyPressEvent(event);
}

void rg_GaoJiXuanZeKuang::focusInEvent(QFocusEvent* event) {
    Container::focusInEvent(event);
    focusMark.focusIn(event->reason());
}

void rg_GaoJiXuanZeKuang::focusOutEvent(QFocusEvent* event) {
    Container::focusOutEvent(event);
    focusMark.focusOut(event->reason());
}

void rg_GaoJiXuanZeKuang::toggleByUser() {
    // The state changes before the event is raised, so a handler already reads the new value. Any
    // nonzero flag, say 5, becomes 0.
    setChecked(isChecked == 0 ? 1 : 0);
    onStateChanged.raise(*this);
}
