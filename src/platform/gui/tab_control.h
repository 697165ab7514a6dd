#pragma once
// The tab control: adds pages by class, shows the first page added, and shows a page when
// its tab is chosen. It owns its pages.
#include <QString>
#include <QStringView>
#include <QTabWidget>

#include "platform/gui/container.h"
#include "platform/gui/control.h"

namespace ravmo::gui {

class TabControl : public Control<QTabWidget> {
public:
    TabControl();

    // Appends a tab with `title`, creates a `Page` and its window inside the display area.
    template <class Page>
    Page& addPage(const QString& title) {
        auto* page = new Page();
        adoptPage(page, title);
        return *page;
    }

    int pageCount() const { return count(); }
    Container* pageAt(int index) const;

    // The descriptor sets the tab titles' font; pages keep their own fonts.
    void setFontDescriptor(QStringView descriptor);

private:
    void adoptPage(Container* page, const QString& title);
};

}  // namespace ravmo::gui
