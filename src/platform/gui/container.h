#pragma once
// Containers (pages and composite controls) and forms (top-level windows).
#include <QPointer>
#include <QWidget>
#include <span>

#include "platform/gui/control.h"
#include "platform/gui/event.h"

namespace ravmo::gui {

class Container : public Control<QWidget> {
public:
    Container();

    // Creates the container's window: places it (a width or height of 0 takes the design
    // size), builds its children, lays them out, then raises `onCreated`.
    void create(QWidget* parent, int left, int top, int width, int height, int id);
    void create(QWidget* parent, const Placement& at) {
        create(parent, at.left, at.top, at.width, at.height, at.id);
    }

    virtual int designWidth() const { return 0; }
    virtual int designHeight() const { return 0; }
    // Where createChildren places the children, in creation order (empty: not by a table).
    virtual std::span<const Placement> design() const { return {}; }

    // Raised once the children exist.
    Event<> onCreated;

    // The control a page's keyboard focus starts in (the text to work on, the source path);
    // none by default.
    void setMainInput(QWidget* widget) { mainInput_ = widget; }
    QWidget* mainInput() const { return mainInput_; }

protected:
    virtual void createChildren() {}
    // Called after creation and on every resize with the new client size.
    virtual void layoutChildren(int width, int height);

    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<QWidget> mainInput_;
};

// A top-level window: fixed client size (the design size), title bar with system menu,
// minimize and close buttons, no maximize button, centred on the screen.
class Form : public Container {
public:
    Form();
    // Creates the window (hidden), placed so that its client area is centred.
    void createWindow();
    // Shows it, then centres the whole window, frame included, once the frame is known.
    void showCentred();
};

}  // namespace ravmo::gui
