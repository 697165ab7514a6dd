#pragma once
// The maker's built-in settings: change them here and nowhere else.
#include <QString>

namespace ravmo::app {

struct MakerSettings {
    // Opened when the logo is clicked.
    static QString webSite() { return QStringLiteral("https://www.example.com/ravmo"); }
    // Shown after "软件定制:" and used by the contact-link button.
    static QString contactNumber() { return QStringLiteral("10000"); }
};

}  // namespace ravmo::app
