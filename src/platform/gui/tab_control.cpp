#include "platform/gui/tab_control.h"

#include <QTabBar>

#include "platform/gui/focus.h"
#include "platform/gui/font.h"

namespace ravmo::gui {

TabControl::TabControl() {
    setDocumentMode(false);
    QObject::connect(this, &QTabWidget::currentChanged, this,
                     [this](int index) { focusShownPage(index); });
}

QList<QWidget*> TabControl::focusablesInOrder() {
    QList<QWidget*> order{tabBar()};
    for (int k = 0; k < count(); ++k) {
        order << focusablesInScreenOrder(widget(k));
    }
    return order;
}

void TabControl::focusShownPage(int index) {
    Container* page = pageAt(index);
    if (page == nullptr) {
        return;
    }
    // Focus on the tab bar (keys switching tabs) or outside the pages stays where it is.
    QWidget* focus = window()->focusWidget();
    const bool inPages = focus == nullptr || (isAncestorOf(focus) && focus != tabBar());
    if (!inPages) {
        return;
    }
    QWidget* input = page->mainInput();
    if (input != nullptr && input->isEnabled()) {
        input->setFocus(Qt::OtherFocusReason);
    } else {
        tabBar()->setFocus(Qt::OtherFocusReason);
    }
}

Container* TabControl::pageAt(int index) const {
    return dynamic_cast<Container*>(widget(index));
}

void TabControl::setFontDescriptor(QStringView descriptor) {
    tabBar()->setFont(fontFromDescriptor(descriptor));
}

void TabControl::adoptPage(Container* page, const QString& title) {
    // The page is built first, then moved into the display area, which sizes and shows it.
    page->create(nullptr, 0, 0, 0, 0, count() + 1);
    addTab(page, title);
}

}  // namespace ravmo::gui
