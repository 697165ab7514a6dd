/*
 * Loads a picture, draws it at its own size or stretched to the widget, and reports left clicks.
 * Embedded pictures go through setImageFromBytes too, which replaces image_ and drops scaled_, the
 * copy that paintEvent keeps for high-quality stretching. The setters for the look store a value
 * and ask for a repaint.
 */
#include "controls/picture_box.h"

#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

QString embeddedPicturePath(int identifier) {
    return QStringLiteral(":/pictures/%1.png").arg(identifier);
}

rg_GaoJiTuPianKuang2::rg_GaoJiTuPianKuang2() = default;

void rg_GaoJiTuPianKuang2::setImageFromResource(int identifier) {
    QFile file(embeddedPicturePath(identifier));
    if (!file.open(QIODevice::ReadOnly)) {
        // A picture that cannot be opened leaves the current one in place.
        return;
    }
    setImageFromBytes(file.readAll());
}

void rg_GaoJiTuPianKuang2::setImageFromBytes(const QByteArray& bytes) {
    if (bytes.isEmpty()) {
        return;
    }
    // fromData copies the pixels out of the bytes.
    image_ = QImage::fromData(bytes);
    // paintEvent compares only the size of this copy, so without the reset a new picture in an
    // unchanged widget would still be drawn as the old one.
    scaled_ = QImage();
    update();
}

void rg_GaoJiTuPianKuang2::setStretch(bool stretch) {
    stretch_ = stretch;
    update();
}

void rg_GaoJiTuPianKuang2::setFillBackground(bool fill) {
    fillBackground_ = fill;
    update();
}

void rg_GaoJiTuPianKuang2::setBackgroundColour(const QColor& colour) {
    background_ = colour;
    update();
}

QColor rg_GaoJiTuPianKuang2::backgroundColour() const {
    // The palette is read on each call, so an unset background follows palette changes.
    return background_.value_or(palette().color(QPalette::Button));
}

void rg_GaoJiTuPianKuang2::setInterpolationMode(InterpolationMode mode) {
    interpolation_ = mode;
    update();
}

void rg_GaoJiTuPianKuang2::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (fillBackground_) {
        painter.fillRect(rect(), backgroundColour());
    }
    if (image_.isNull()) {
        return;
    }
    if (stretch_) {
        const QRect target(0, 0, width(), height());
        if (interpolation_ == InterpolationMode::HighQuality) {
            // Area-averaged scaling: a large picture shrunk into a small box stays crisp.
            if (scaled_.size() != target.size()) {
                // Smooth scaling is costly, so it runs only when the widget's size differs from
                // the copy's; other repaints reuse the copy.
                scaled_ =
                    image_.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            }
            painter.drawImage(target.topLeft(), scaled_);
            return;
        }
        // Default smooths while stretching; NearestNeighbour leaves the hint off and keeps hard
        // pixel edges.
        painter.setRenderHint(QPainter::SmoothPixmapTransform,
                              interpolation_ == InterpolationMode::Default);
        painter.drawImage(target, image_);
    } else {
        painter.drawImage(QPoint(0, 0), image_);
    }
}

void rg_GaoJiTuPianKuang2::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    QWidget::mousePressEvent(event);
}

void rg_GaoJiTuPianKuang2::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    pressed_ = false;
    QWidget::mouseReleaseEvent(event);
    // Raised last, once pressed_ is cleared and the base class has handled the release, so a
    // handler starts from a finished click.
    if (click) {
        onClick.raise(*this);
    }
}
