/*
 * Sets the main window's title when the startup object is built.
 */
#include "app/startup.h"

rg_QiDongLei::rg_QiDongLei() {
    mainWindow.setWindowTitle(QStringLiteral("Ravmo 大数据去重复工具"));
}
