#pragma once
// The application object, the startup object's base class and message pumping.
#include <QApplication>
#include <memory>

#include "platform/gui/container.h"

namespace ravmo::gui {

// Base of the program's startup class. The kit keeps one process-wide reference to the
// startup object from its construction until it is destroyed.
class WindowProgram {
public:
    WindowProgram();
    virtual ~WindowProgram();
    WindowProgram(const WindowProgram&) = delete;
    WindowProgram& operator=(const WindowProgram&) = delete;

    static WindowProgram* instance();
    virtual Form& mainForm() = 0;
};

// Kit-wide settings of a running QApplication: style, default font (the CJK face, so every
// Chinese text has glyphs), Qt's own texts in Chinese, the pending-quit watch. Safe to call
// more than once.
void initializeApplication();

// Whether Qt's Chinese translations (standard buttons, file dialogs) were found and installed.
bool qtChineseInstalled();

class Application {
public:
    Application(int& argc, char** argv);
    ~Application();

    // Creates the program's main form as the main window, shows it and runs the message
    // loop until that window is closed. Returns the loop's exit code.
    int run(WindowProgram& program);

private:
    std::unique_ptr<QApplication> app_;
};

// Dispatches the waiting events. A request to quit does not end anything here: it stays
// pending until the running handler returns to the message loop.
void pumpMessages();

// True once the main window has been closed (the program ends when the current handler
// returns); runs may use it to stop early.
bool isQuitPending();

}  // namespace ravmo::gui
