#pragma once
// The tab control: adds pages by class, shows the first page added, and shows a page when
// its tab is chosen. It owns its pages.
#include <QList>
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

    // Where Tab stops in the tab control: the tab strip, then each page's controls in screen
    // order, page by page.
    QList<QWidget*> focusablesInOrder();

    // The descriptor sets the tab titles' font; pages keep their own fonts.
    void setFontDescriptor(QStringView descriptor);

private:
    void adoptPage(Container* page, const QString& title);
    // A page brought to the front takes the focus into its main input, never into whatever
    // control happens to come first (an option list would then take the keys).
    void focusShownPage(int index);
};

}  // namespace ravmo::gui
