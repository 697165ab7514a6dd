#pragma once
// The dotted frame a composite control shows while it has the keyboard focus. It lies over
// the control's children and takes no mouse input; hidden, the control looks as without it.
#include <QColor>
#include <QWidget>

namespace ravmo::controls {

class FocusMark : public QWidget {
public:
    explicit FocusMark(QWidget* owner);

    void setColour(const QColor& colour);
    QColor colour() const { return colour_; }

    // Call from the owner's focus events: focus from a mouse click shows no mark (as with
    // the system's buttons) until a key is pressed; focus that comes back with the window
    // or after a popup shows the mark as it was when it left.
    void focusIn(Qt::FocusReason reason);
    void focusOut(Qt::FocusReason reason);
    void keyUsed();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showOnTop();

    QColor colour_{255, 255, 255};
    bool shownWhenAway_ = false;
};

}  // namespace ravmo::controls
