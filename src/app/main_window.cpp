/*
 * Builds the window in stages. The constructor sets colours, texts and handlers, createChildren
 * places the controls, and addPages, bound to onCreated, fills the tab control and keeps pointers
 * to the three pages. Closing the window uses those pointers to ask each page's runHost to stop.
 * The contact number and the web address both come from MakerSettings.
 */
#include "app/main_window.h"

#include <QCloseEvent>
#include <QIcon>

#include "app/maker_settings.h"
#include "file_dedup/file_page.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/focus.h"
#include "split_dedup/split_page.h"
#include "text_dedup/text_page.h"

namespace gui = ravmo::gui;

namespace {
// The window and the header's picture and labels all use it, so the header looks like one surface.
const QColor kWindowBlue(0, 96, 192);
}

rg_WoDeZhuChuangKou::rg_WoDeZhuChuangKou() {
    setBackgroundColour(kWindowBlue);
    setWindowIcon(QIcon(QStringLiteral(":/pictures/icon.png")));

    pageTabs.setFontDescriptor(u"微软雅黑, 18, 0, 0, 0, 0, 0");

    logoPicture.setImageFromResource(kLogoPicture);
    logoPicture.setStretch(true);
    // The 425x123 logo is squeezed into a 176x62 place, less than half its width.
    logoPicture.setInterpolationMode(rg_GaoJiTuPianKuang2::InterpolationMode::HighQuality);
    logoPicture.setBackgroundColour(kWindowBlue);
    logoPicture.setFillBackground(true);
    logoPicture.setCursor(Qt::PointingHandCursor);

    titleLabel.setText(QStringLiteral("大数据去重复工具"));
    titleLabel.setFontDescriptor(u"微软雅黑, 26, 0, 0, 0, 0, 0");
    titleLabel.setTextColour(QColor(255, 255, 255));
    titleLabel.setBackgroundColour(kWindowBlue);

    contactLabel.setText(QStringLiteral("软件定制:") + ravmo::app::MakerSettings::contactNumber());
    contactLabel.setFontDescriptor(u"微软雅黑, 14, 0, 1, 0, 0, 0");
    contactLabel.setTextColour(QColor(192, 192, 192));
    contactLabel.setBackgroundColour(kWindowBlue);

    contactButton.contactNumber = ravmo::app::MakerSettings::contactNumber();
    contactButton.linkKind = 1;

    // The pages cannot be added here, because pageTabs itself is created only in createChildren.
    onCreated.bind([this] { addPages(); });
    logoPicture.onClick.bind(this, &rg_WoDeZhuChuangKou::openWebSite);
}

void rg_WoDeZhuChuangKou::createChildren() {
    pageTabs.create(this, Places::pageTabs);
    logoPicture.create(this, Places::logoPicture);
    titleLabel.create(this, Places::titleLabel);
    contactLabel.create(this, Places::contactLabel);
    contactButton.create(this, Places::contactButton);
}

void rg_WoDeZhuChuangKou::addPages() {
    textPage_ = &pageTabs.addPage<rg_WenBenQuChongFu>(QStringLiteral("文本去重复"));
    filePage_ = &pageTabs.addPage<rg_WenJianQuChongFu>(QStringLiteral("文件去重复"));
    splitPage_ = &pageTabs.addPage<rg_QuChongFu_ChaoDaWenJian::rg_ChaoDaWenJianQuChongFu>(
        QStringLiteral("超大文件去重复"));

    // Tab goes through the header, the tab strip and the shown page as they lie on the
    // screen; the keys start in the first page's text.
    QList<QWidget*> order = gui::focusablesInScreenOrder(this, &pageTabs);
    order << pageTabs.focusablesInOrder();
    gui::chainTabOrder(order);
    textPage_->textEdit.setFocus(Qt::OtherFocusReason);
}

// May run in the middle of an engine's pump(), with that run still on the stack, so it raises the
// stop flags and deletes nothing. The page pointers are null until addPages has run.
void rg_WoDeZhuChuangKou::closeEvent(QCloseEvent* event) {
    // The engines remove their incomplete result and piece files when they stop.
    if (textPage_ != nullptr) {
        textPage_->runHost.requestStop();
    }
    if (filePage_ != nullptr) {
        filePage_->runHost.requestStop();
    }
    if (splitPage_ != nullptr) {
        splitPage_->runHost.requestStop();
    }
    event->accept();
}

void rg_WoDeZhuChuangKou::openWebSite(rg_GaoJiTuPianKuang2&) {
    gui::openAddress(ravmo::app::MakerSettings::webSite());
}
