/*
 * Shows plain-text labels that report clicks, and paints a framed box with a caption band. A label
 * keeps the caller's text unchanged and hands Qt a copy suited to the current line mode, so a
 * change of mode applies text and alignment again. The box's setters store a value and request a
 * repaint, and paintEvent draws from the stored values.
 */
#include "platform/gui/label.h"

#include <QMouseEvent>
#include <QPainter>

namespace ravmo::gui {

namespace {

Qt::Alignment horizontal(HAlign align) {
    switch (align) {
        case HAlign::Centre:
            return Qt::AlignHCenter;
        case HAlign::Right:
            return Qt::AlignRight;
        case HAlign::Left:
            break;
    }
    return Qt::AlignLeft;
}

QString displayText(const QString& text) {
    QString shown = text;
    // The pair goes first: the other way round, "a\r\nb" would become "a\n\nb" and show an empty
    // line.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

}  // namespace

Label::Label() {
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    applyAlignment();
}

void Label::setText(const QString& text) {
    text_ = text;
    QLabel::setText(multiLine_ ? displayText(text) : text);
}

void Label::setHAlign(HAlign align) {
    hAlign_ = align;
    applyAlignment();
}

void Label::setMultiLine(bool multiLine) {
    multiLine_ = multiLine;
    setWordWrap(multiLine);
    applyAlignment();
    // Only multi-line mode converts line breaks, so the kept text has to go through setText again.
    setText(text_);
}

void Label::applyAlignment() {
    setAlignment(horizontal(hAlign_) | (multiLine_ ? Qt::AlignTop : Qt::AlignVCenter));
}

void Label::mousePressEvent(QMouseEvent* event) {
    // Pressing another button while the left one is down clears this and so cancels the click.
    pressed_ = event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(event);
}

void Label::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    pressed_ = false;
    QLabel::mouseReleaseEvent(event);
    if (click) {
        // Raised last: the press is already cleared, and this method touches no member afterwards.
        onClick.raise(*this);
    }
}

GroupBox::GroupBox() = default;

void GroupBox::setText(const QString& caption) {
    caption_ = caption;
    update();
}

void GroupBox::setFrameColour(const QColor& colour) {
    frame_ = colour;
    update();
}

void GroupBox::setBandColour(const QColor& colour) {
    band_ = colour;
    update();
}

void GroupBox::setCaptionColour(const QColor& colour) {
    captionColour_ = colour;
    update();
}

void GroupBox::setBodyColour(const QColor& colour) {
    body_ = colour;
    update();
}

void GroupBox::setCaptionAlign(HAlign align) {
    captionAlign_ = align;
    update();
}

void GroupBox::setBandHeight(int pixels) {
    bandHeight_ = pixels;
    update();
}

void GroupBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect all = rect();
    painter.fillRect(all, body_);
    const QRect band(0, 0, all.width(), bandHeight_);
    painter.fillRect(band, band_);
    painter.setPen(frame_);
    // The one-pixel pen reaches one pixel past the rectangle's size, so a 100-pixel box needs a
    // 99-pixel rectangle to show its right and bottom edges.
    painter.drawRect(all.adjusted(0, 0, -1, -1));
    painter.setPen(captionColour_);
    painter.setFont(font());
    painter.drawText(band.adjusted(6, 0, -6, 0), horizontal(captionAlign_) | Qt::AlignVCenter,
                     caption_);
}

}  // namespace ravmo::gui
