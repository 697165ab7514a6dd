/*
 * Draws a badge and, on a complete left click, opens a link built from contactNumber and linkKind.
 * The press handler notes that the left button went down here, and the release handler decides
 * whether that makes a click. openContactLink then checks the number, gets the link from
 * contactAddress and hands it to the system.
 */
#include "controls/contact_link_button.h"

#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include "controls/picture_box.h"
#include "platform/gui/dialogs.h"

namespace gui = ravmo::gui;

rg_GaoJiQQLianJiAnNiu::rg_GaoJiQQLianJiAnNiu() {
    // When the picture cannot be opened or decoded, badge_ stays null and paintEvent draws
    // nothing, but clicks still work.
    QFile file(embeddedPicturePath(kBadgePicture));
    if (file.open(QIODevice::ReadOnly)) {
        badge_ = QImage::fromData(file.readAll());
    }
    setCursor(Qt::PointingHandCursor);
}

QString rg_GaoJiQQLianJiAnNiu::contactAddress() const {
    // Reserved characters become %XX codes: 12&a=b is sent as 12%26a%3Db and stays one uin value.
    const QString number = QString::fromLatin1(QUrl::toPercentEncoding(contactNumber));
    switch (linkKind) {
        case 0:
            return QString::fromLatin1(ravmo::controls::ContactLinkSettings::kWebChatBase) +
                   QStringLiteral("?v=3&uin=") + number + QStringLiteral("&site=qq&menu=yes");
        case 1:
            return QString::fromLatin1(ravmo::controls::ContactLinkSettings::kClientCommandBase) +
                   QStringLiteral("?fromId=45&fromSubId=1&subcmd=all&uin=") + number +
                   QStringLiteral("&website=") +
                   QString::fromLatin1(ravmo::controls::ContactLinkSettings::kClientWebsiteHost);
        default:
            break;
    }
    return QString();
}

void rg_GaoJiQQLianJiAnNiu::openContactLink() {
    if (contactNumber.isEmpty()) {
        gui::messageBox(this, QStringLiteral("请先设置QQ号!"), gui::kMessageTitle);
        return;
    }
    const QString address = contactAddress();
    // Any other kind has no link: there is nothing to hand to the system.
    if (address.isEmpty()) {
        return;
    }
    gui::openAddress(address);
}

void rg_GaoJiQQLianJiAnNiu::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!badge_.isNull()) {
        painter.drawImage(QPoint(0, 0), badge_);
    }
}

void rg_GaoJiQQLianJiAnNiu::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    Container::mousePressEvent(event);
}

void rg_GaoJiQQLianJiAnNiu::mouseReleaseEvent(QMouseEvent* event) {
    // The press and the release must both be on the badge; dragging off it before letting go
    // cancels the click. This is worked out before pressed_ is cleared below.
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    pressed_ = false;
    Container::mouseReleaseEvent(event);
    if (click) {
        openContactLink();
    }
}
