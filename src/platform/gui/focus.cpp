/*
 * Gathers the Tab stops under a root by walking the widget tree, then sorts them by their
 * rectangles in root coordinates, first into rows and then by left edge. The resulting list can be
 * handed to the chaining function, which links neighbours through Qt.
 */
#include "platform/gui/focus.h"

#include <algorithm>
#include <vector>

namespace ravmo::gui {

namespace {

void collect(QWidget* widget, const QWidget* except, QList<QWidget*>& out) {
    for (QObject* object : widget->children()) {
        auto* child = qobject_cast<QWidget*>(object);
        // A child that is a window is skipped with its whole subtree, as is `except`.
        if (child == nullptr || child->isWindow() || child == except) {
            continue;
        }
        // Tests the Tab bit, so StrongFocus counts and ClickFocus doesn't; hidden or disabled
        // widgets are listed too.
        if ((child->focusPolicy() & Qt::TabFocus) != 0) {
            out << child;
            continue;
        }
        collect(child, except, out);
    }
}

}  // namespace

QList<QWidget*> focusablesInScreenOrder(QWidget* root, const QWidget* except) {
    QList<QWidget*> found;
    collect(root, except, found);
    struct Placed {
        QWidget* widget;
        QRect rect;
    };
    std::vector<Placed> placed;
    for (QWidget* widget : found) {
        placed.push_back({widget, QRect(widget->mapTo(root, QPoint(0, 0)), widget->size())});
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed& a, const Placed& b) { return a.rect.top() < b.rect.top(); });
    QList<QWidget*> ordered;
    for (std::size_t first = 0; first < placed.size();) {
        std::size_t end = first + 1;
        // QRect::bottom() is top + height - 1: with a first widget at top 10, height 20, a top of
        // 29 joins the row and 30 starts the next.
        while (end < placed.size() && placed[end].rect.top() <= placed[first].rect.bottom()) {
            ++end;
        }
        std::stable_sort(
            placed.begin() + static_cast<std::ptrdiff_t>(first),
            placed.begin() + static_cast<std::ptrdiff_t>(end),
            [](const Placed& a, const Placed& b) { return a.rect.left() < b.rect.left(); });
        for (std::size_t k = first; k < end; ++k) {
            ordered << placed[k].widget;
        }
        first = end;
    }
    return ordered;
}

void chainTabOrder(const QList<QWidget*>& widgets) {
    for (qsizetype k = 0; k + 1 < widgets.size(); ++k) {
        QWidget::setTabOrder(widgets[k], widgets[k + 1]);
    }
}

}  // namespace ravmo::gui
