#include "platform/gui/tab_control.h"

#include <QTabBar>

#include "platform/gui/font.h"

namespace ravmo::gui {

TabControl::TabControl() {
    setDocumentMode(false);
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
