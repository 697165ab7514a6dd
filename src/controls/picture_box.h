#pragma once
// rg_GaoJiTuPianKuang2: draws one picture from the program's embedded pictures or from bytes.
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <optional>

#include "platform/gui/control.h"
#include "platform/gui/event.h"

namespace ravmo::controls {
enum class InterpolationMode { Default, NearestNeighbour, HighQuality };
}

class rg_GaoJiTuPianKuang2 : public ravmo::gui::Control<QWidget> {
public:
    using InterpolationMode = ravmo::controls::InterpolationMode;

    rg_GaoJiTuPianKuang2();

    // Embedded pictures 500 to 505 (and any other one that the program carries).
    void setImageFromResource(int identifier);
    // Decodes the bytes (PNG, GIF, anything Qt reads); empty bytes change nothing, bytes that
    // do not decode leave no picture. The picture owns its pixels.
    void setImageFromBytes(const QByteArray& bytes);
    const QImage& image() const { return image_; }
    bool hasImage() const { return !image_.isNull(); }

    void setStretch(bool stretch);
    bool stretch() const { return stretch_; }
    void setFillBackground(bool fill);
    bool fillBackground() const { return fillBackground_; }
    // Used by fillBackground only (the widget itself paints nothing else). Unset: the
    // palette's button colour.
    void setBackgroundColour(const QColor& colour);
    QColor backgroundColour() const;
    void setInterpolationMode(InterpolationMode mode);
    InterpolationMode interpolationMode() const { return interpolation_; }

    ravmo::gui::Event<rg_GaoJiTuPianKuang2&> onClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage image_;
    bool stretch_ = false;
    bool fillBackground_ = false;
    std::optional<QColor> background_;
    InterpolationMode interpolation_ = InterpolationMode::Default;
    bool pressed_ = false;
    QImage scaled_;  // high-quality copy for the current size
};

// The resource path of an embedded picture, e.g. ":/pictures/500.png".
QString embeddedPicturePath(int identifier);
