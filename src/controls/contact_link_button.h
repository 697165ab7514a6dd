#pragma once
// rg_GaoJiQQLianJiAnNiu: the QQ chat badge; a click opens a conversation with a contact
// number, as a web chat link (kind 0) or the QQ client's add-contact link (kind 1).
#include <QImage>
#include <QString>
#include <cstdint>

#include "platform/gui/container.h"

namespace ravmo::controls {

// The fixed parts of the two links.
struct ContactLinkSettings {
    static constexpr const char* kWebChatBase = "https://wpa.qq.com/msgrd";
    static constexpr const char* kClientCommandBase = "tencent://AddContact/";
    static constexpr const char* kClientWebsiteHost = "www.example.com";
};

}  // namespace ravmo::controls

class rg_GaoJiQQLianJiAnNiu : public ravmo::gui::Container {
public:
    static constexpr int kBadgePicture = 502;

    rg_GaoJiQQLianJiAnNiu();

    int designWidth() const override { return 77; }
    int designHeight() const override { return 22; }

    QString contactNumber;
    std::int32_t linkKind = 0;

    // The address a click opens for the current number and kind; empty for any other kind.
    // The number is percent-encoded, so it can never add keys to the query.
    QString contactAddress() const;
    // What a click does.
    void openContactLink();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage badge_;
    bool pressed_ = false;
};
