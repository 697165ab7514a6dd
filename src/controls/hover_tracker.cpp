/*
 * Turns mouse moves over several children into single enter and leave notifications for the
 * control they form. trackMouseMove gives the hover to the first window that reports and credits
 * later moves to it, until ownerLeft, or a move that finds the cursor outside the owner, ends it.
 * trackedWindows and hoveredFlags are matched by index, so they must grow and be cleared together.
 */
#include "controls/hover_tracker.h"

#include <QCursor>

void rg_ZuJianShuBiaoYiDongLei::trackMouseMove(QWidget* window) {
    if (window == nullptr) {
        return;
    }
    // A move over another child while one child holds the hover belongs to the holder.
    if (QWidget* holder = hoveredWindow(); holder != nullptr && holder != window) {
        window = holder;
    }
    std::size_t index = 0;
    while (index < trackedWindows.size() && trackedWindows[index] != window) {
        ++index;
    }
    if (index == trackedWindows.size()) {
        trackedWindows.emplace_back(window);
        hoveredFlags.push_back(0);
    }
    if (hoveredFlags[index] != 1) {
        // A holder that has been destroyed reads as null and is not swapped in above; this loop
        // clears its flag and raises its leave with a null window.
        for (std::size_t other = 0; other < trackedWindows.size(); ++other) {
            if (other != index && hoveredFlags[other] == 1) {
                leave(other);
            }
        }
        // Set before the event, so a handler that calls hoveredWindow gets the new holder.
        hoveredFlags[index] = 1;
        onHoverChanged.raise(window, 1);
        return;
    }
    if (!isCursorInside()) {
        leave(index);
    }
}

void rg_ZuJianShuBiaoYiDongLei::ownerLeft() {
    for (std::size_t index = 0; index < trackedWindows.size(); ++index) {
        if (hoveredFlags[index] == 1) {
            leave(index);
        }
    }
}

void rg_ZuJianShuBiaoYiDongLei::reset() {
    // No leave event is raised here, so the caller has to restore its own look.
    trackedWindows.clear();
    hoveredFlags.clear();
}

bool rg_ZuJianShuBiaoYiDongLei::isCursorInside() const {
    if (ownerWindow.isNull()) {
        return false;
    }
    const QPoint topLeft = ownerWindow->mapToGlobal(QPoint(0, 0));
    const QRect screenRect(topLeft, ownerWindow->size());
    // Edges included: the right and bottom edge pixels count too.
    const QPoint cursor = QCursor::pos();
    // For an owner at x = 100 with width 120, x = 220 still counts as inside, one past QRect's
    // right() of 219.
    return cursor.x() >= screenRect.left() &&
           cursor.x() <= screenRect.left() + screenRect.width() && cursor.y() >= screenRect.top() &&
           cursor.y() <= screenRect.top() + screenRect.height();
}

QWidget* rg_ZuJianShuBiaoYiDongLei::hoveredWindow() const {
    for (std::size_t index = 0; index < trackedWindows.size(); ++index) {
        if (hoveredFlags[index] == 1) {
            return trackedWindows[index];
        }
    }
    return nullptr;
}

void rg_ZuJianShuBiaoYiDongLei::leave(std::size_t index) {
    hoveredFlags[index] = 0;
    onHoverChanged.raise(trackedWindows[index], 0);
}
