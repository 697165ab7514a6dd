/*
 * Builds containers and top-level forms in a fixed order: the widget is placed and marked as
 * created, its children are built and laid out, and then onCreated is raised. Later resizes run
 * the same layout hook again. A form goes through that path without a parent, so it stays hidden
 * until showCentred.
 */
#include "platform/gui/container.h"

#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>

namespace ravmo::gui {

Container::Container() = default;

void Container::create(QWidget* parent, int left, int top, int width, int height, int id) {
    const int w = width > 0 ? width : designWidth();
    const int h = height > 0 ? height : designHeight();
    Control<QWidget>::create(parent, left, top, w, h, id);
    createChildren();
    layoutChildren(this->width(), this->height());
    onCreated.raise();
}

void Container::layoutChildren(int, int) {}

void Container::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A resize that arrives before createControl has stored the identifier lays nothing out.
    if (isCreated()) {
        layoutChildren(event->size().width(), event->size().height());
    }
}

Form::Form() {
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
}

void Form::createWindow() {
    QPoint topLeft(0, 0);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Half the design size is taken off the centre: with a centre of (500, 400), a 300 by 200
        // form starts at (350, 300).
        topLeft = area.center() - QPoint(designWidth() / 2, designHeight() / 2);
    }
    create(nullptr, topLeft.x(), topLeft.y(), designWidth(), designHeight(), 0);
    // Equal minimum and maximum sizes keep the user from resizing the form.
    setFixedSize(designWidth(), designHeight());
}

void Form::showCentred() {
    // Must come before frameGeometry(), which includes the title bar and borders only once the
    // window is shown.
    show();
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    const QRect frame = frameGeometry();
    // move() places the frame's top-left corner.
    move(area.left() + (area.width() - frame.width()) / 2,
         area.top() + (area.height() - frame.height()) / 2);
}

}  // namespace ravmo::gui
