#pragma once
// Labels and caption-band group boxes.
#include <QLabel>
#include <QString>

#include "platform/gui/control.h"
#include "platform/gui/event.h"

namespace ravmo::gui {

enum class HAlign { Left, Centre, Right };

// Plain text only (never rich text). A single-line label is vertically centred and never
// wraps; a multi-line label starts at the top, wraps, and breaks at CR LF, CR or LF.
class Label : public Control<QLabel> {
public:
    Label();

    void setText(const QString& text);
    QString text() const { return text_; }

    void setHAlign(HAlign align);
    HAlign hAlign() const { return hAlign_; }
    void setMultiLine(bool multiLine);
    bool isMultiLine() const { return multiLine_; }

    Event<Label&> onClick;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void applyAlignment();

    QString text_;
    HAlign hAlign_ = HAlign::Left;
    bool multiLine_ = false;
    bool pressed_ = false;
};

// A frame whose caption sits in a coloured band across the top; children go into the body.
class GroupBox : public Control<QWidget> {
public:
    GroupBox();

    void setText(const QString& caption);
    QString text() const { return caption_; }

    void setFrameColour(const QColor& colour);
    void setBandColour(const QColor& colour);
    void setCaptionColour(const QColor& colour);
    void setBodyColour(const QColor& colour);
    void setCaptionAlign(HAlign align);
    void setBandHeight(int pixels);

    QColor frameColour() const { return frame_; }
    QColor bandColour() const { return band_; }
    QColor captionColour() const { return captionColour_; }
    QColor bodyColour() const { return body_; }
    HAlign captionAlign() const { return captionAlign_; }
    int bandHeight() const { return bandHeight_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString caption_;
    QColor frame_{0, 136, 255};
    QColor band_{0, 136, 255};
    QColor captionColour_{255, 255, 255};
    QColor body_{255, 255, 255};
    HAlign captionAlign_ = HAlign::Centre;
    int bandHeight_ = 24;
};

}  // namespace ravmo::gui
