#pragma once
// rg_ZuJianShuBiaoYiDongLei: tells a composite control when the mouse enters and leaves it,
// so that its children together behave as one hover area.
//
// The window that first reports a move holds the hover until the pointer leaves the owner
// window. While it holds the hover, moves reported by the owner's other children count as
// its own moves (they would have gone to it while it had the mouse captured), so moving
// between children raises nothing. Qt's enter and leave events take the place of mouse
// capture: the owner calls `ownerLeft` when the pointer leaves it.
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "platform/gui/event.h"

class rg_ZuJianShuBiaoYiDongLei {
public:
    QPointer<QWidget> ownerWindow;
    std::vector<QPointer<QWidget>> trackedWindows;
    std::vector<std::int32_t> hoveredFlags;
    // (window, entered): entered is 1 when the window takes the hover, 0 when it loses it.
    ravmo::gui::Event<QWidget*, std::int32_t> onHoverChanged;

    // Called for every mouse move (or enter) over a tracked child.
    void trackMouseMove(QWidget* window);
    // The pointer has left the owner window: the hover ends.
    void ownerLeft();
    // Forgets every tracked window (the control was disabled).
    void reset();
    // Whether the screen cursor lies within the owner window's screen rectangle, edges
    // included.
    bool isCursorInside() const;
    // The window that holds the hover, or null.
    QWidget* hoveredWindow() const;

private:
    void leave(std::size_t index);
};
