// Ravmo 大数据去重复工具: the window.
#include <QGuiApplication>

#include "app/startup.h"
#include "platform/gui/application.h"

#ifndef RAVMO_APP_ID
#define RAVMO_APP_ID "com.example.ravmo"
#endif

int main(int argc, char** argv) {
    ravmo::gui::Application application(argc, argv);
    // Ties the window to its desktop entry (icon and name in task bars, also on Wayland).
    QGuiApplication::setDesktopFileName(QStringLiteral(RAVMO_APP_ID));
    rg_QiDongLei startup;
    return application.run(startup);
}
