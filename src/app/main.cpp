// Ravmo 大数据去重复工具: the window.
#include "app/startup.h"
#include "platform/gui/application.h"

int main(int argc, char** argv) {
    ravmo::gui::Application application(argc, argv);
    rg_QiDongLei startup;
    return application.run(startup);
}
