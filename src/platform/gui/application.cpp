#include "platform/gui/application.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QStyleFactory>
#include <QTranslator>

#include "platform/gui/font.h"

namespace ravmo::gui {

namespace {
WindowProgram* g_program = nullptr;
bool g_quitPending = false;
bool g_qtChinese = false;

// Qt's own texts (standard buttons, file and message dialogs) in simplified Chinese, whatever
// the system's language: the rest of the window is Chinese too. Debian ships them in
// qt6-translations-l10n.
void installQtChinese(QCoreApplication& app) {
    auto* translator = new QTranslator(&app);
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    if (translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translator)) {
        g_qtChinese = true;
        return;
    }
    delete translator;
}
}  // namespace

WindowProgram::WindowProgram() {
    g_program = this;
}

WindowProgram::~WindowProgram() {
    if (g_program == this) {
        g_program = nullptr;
    }
}

WindowProgram* WindowProgram::instance() {
    return g_program;
}

void initializeApplication() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr) {
        return;
    }
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    // One look on every desktop, so that the colours the pages set are the colours shown.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        QApplication::setStyle(fusion);
    }
    QApplication::setFont(defaultFont());
    installQtChinese(*app);
    g_quitPending = false;
    QObject::connect(app, &QGuiApplication::lastWindowClosed, app, [] { g_quitPending = true; });
}

Application::Application(int& argc, char** argv)
    : app_(std::make_unique<QApplication>(argc, argv)) {
    initializeApplication();
}

Application::~Application() = default;

int Application::run(WindowProgram& program) {
    Form& form = program.mainForm();
    form.createWindow();
    form.showCentred();
    return QApplication::exec();
}

bool qtChineseInstalled() {
    return g_qtChinese;
}

void pumpMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool isQuitPending() {
    return g_quitPending;
}

}  // namespace ravmo::gui
