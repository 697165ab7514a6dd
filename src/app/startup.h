#pragma once
// rg_QiDongLei: the startup object; it owns the main window and gives it its title.
#include "app/main_window.h"
#include "platform/gui/application.h"

class rg_QiDongLei : public ravmo::gui::WindowProgram {
public:
    rg_QiDongLei();

    ravmo::gui::Form& mainForm() override { return mainWindow; }

    rg_WoDeZhuChuangKou mainWindow;
};
