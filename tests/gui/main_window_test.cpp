// The main window: title, fixed frame, tabs, header, logo link; saves a screenshot of each tab.
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTabBar>
#include <QtTest>

#include "app/maker_settings.h"
#include "app/startup.h"
#include "file_dedup/file_page.h"
#include "gui_test_support.h"
#include "split_dedup/split_page.h"
#include "text_dedup/text_page.h"

namespace gui = ravmo::gui;

// Checks the main window through one shared instance: the first slot builds and shows it, the last
// destroys it, and Qt Test runs the slots between them in declaration order. Since state carries
// over from slot to slot, tests that switch tabs finish by selecting tab 0 again. Clicks are
// simulated mouse events on the real widgets, and the addresses they open are read back from a
// recorder local to the test.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // The application setup comes before the startup object because that object holds the window.
    // Waiting for exposure matters because later slots read visibility and frame geometry and send
    // clicks; if the wait fails, Qt Test skips them.
    void initTestCase() {
        gui::initializeApplication();
        startup_ = std::make_unique<rg_QiDongLei>();
        window().createWindow();
        window().showCentred();
        QVERIFY(QTest::qWaitForWindowExposed(&window()));
    }
    void cleanupTestCase() { startup_.reset(); }

    void startupObjectOwnsTheTitledWindow() {
        QCOMPARE(gui::WindowProgram::instance(), startup_.get());
        // Compares addresses, so mainForm() must refer to the very mainWindow member that window()
        // returns, not an equal one.
        QCOMPARE(&startup_->mainForm(), &window());
        QCOMPARE(window().windowTitle(), QStringLiteral("Ravmo 大数据去重复工具"));
        QVERIFY(!window().windowIcon().isNull());
        QCOMPARE(window().backgroundColour(), QColor(0, 96, 192));
    }

    void frameIsFixedWithoutMaximize() {
        QCOMPARE(window().size(), QSize(835, 597));
        QCOMPARE(window().minimumSize(), QSize(835, 597));
        QCOMPARE(window().maximumSize(), QSize(835, 597));
        const Qt::WindowFlags flags = window().windowFlags();
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(flags & Qt::WindowTitleHint);
        QVERIFY(flags & Qt::WindowSystemMenuHint);
        // With minimum and maximum size equal, Qt clamps the requested 900x700 back to 835x597.
        window().resize(900, 700);
        QCOMPARE(window().size(), QSize(835, 597));
    }

    // Centred frame included. The offscreen screen (800 wide) is narrower than the window,
    // and platforms keep such a window's frame partly on screen, so x is checked only when
    // the window fits.
    void windowIsCentred() {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect frame = window().frameGeometry();
        const QPoint offset = frame.center() - area.center();
        // One pixel of slack covers integer rounding: a 600-high frame at the top of a 601-high
        // area has its centre at 299 against 300, an offset of -1.
        QVERIFY2(qAbs(offset.y()) <= 1, qPrintable(QString::number(offset.y())));
        if (frame.width() <= area.width()) {
            QVERIFY2(qAbs(offset.x()) <= 1, qPrintable(QString::number(offset.x())));
        }
    }

    void threeTabsInOrderFirstShown() {
        gui::TabControl& tabs = window().pageTabs;
        QVERIFY(ravmo::guitest::hasCellHeight(tabs.tabBar()->font(), 18));
        QCOMPARE(tabs.pageCount(), 3);
        QCOMPARE(tabs.tabText(0), QStringLiteral("文本去重复"));
        QCOMPARE(tabs.tabText(1), QStringLiteral("文件去重复"));
        QCOMPARE(tabs.tabText(2), QStringLiteral("超大文件去重复"));
        // The cast gives null for any other page class, so this ties each caption above to its
        // page type at the same index.
        QVERIFY(dynamic_cast<rg_WenBenQuChongFu*>(tabs.pageAt(0)) != nullptr);
        QVERIFY(dynamic_cast<rg_WenJianQuChongFu*>(tabs.pageAt(1)) != nullptr);
        QVERIFY(dynamic_cast<rg_QuChongFu_ChaoDaWenJian::rg_ChaoDaWenJianQuChongFu*>(
                    tabs.pageAt(2)) != nullptr);
        QCOMPARE(tabs.currentIndex(), 0);
        // isVisible() also requires the parents to be shown, so this relies on the window shown in
        // initTestCase.
        QVERIFY(tabs.pageAt(0)->isVisible());
        QVERIFY(!tabs.pageAt(1)->isVisible());

        // Clicks the third tab's centre in tab bar coordinates, exercising the mouse path rather
        // than setCurrentIndex().
        QTest::mouseClick(tabs.tabBar(), Qt::LeftButton, {}, tabs.tabBar()->tabRect(2).center());
        QCOMPARE(tabs.currentIndex(), 2);
        QVERIFY(tabs.pageAt(2)->isVisible());
        QVERIFY(!tabs.pageAt(0)->isVisible());
        tabs.setCurrentIndex(0);
    }

    void headerControls() {
        rg_WoDeZhuChuangKou& w = window();
        QCOMPARE(w.logoPicture.image().size(), QSize(425, 123));
        QVERIFY(w.logoPicture.stretch());
        QCOMPARE(w.logoPicture.cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(w.titleLabel.text(), QStringLiteral("大数据去重复工具"));
        QVERIFY(ravmo::guitest::hasCellHeight(w.titleLabel.font(), 26));
        QCOMPARE(w.titleLabel.textColour(), QColor(255, 255, 255));
        // No blank between the caption and the number.
        QCOMPARE(w.contactLabel.text(),
                 QStringLiteral("软件定制:") + ravmo::app::MakerSettings::contactNumber());
        QVERIFY(w.contactLabel.font().italic());
        QCOMPARE(w.contactButton.contactNumber, ravmo::app::MakerSettings::contactNumber());
        QCOMPARE(w.contactButton.linkKind, 1);
        QCOMPARE(w.contactButton.cursor().shape(), Qt::PointingHandCursor);
    }

    void logoOpensTheWebSite() {
        ravmo::guitest::SeamRecorder recorder;
        const QRect before = window().geometry();
        // Starts from the second tab so that a click which reset the selection to the first would
        // be noticed.
        window().pageTabs.setCurrentIndex(1);
        QTest::mouseClick(&window().logoPicture, Qt::LeftButton);
        QCOMPARE(recorder.addresses, std::vector<QString>{ravmo::app::MakerSettings::webSite()});
        QVERIFY(recorder.messages.empty());
        QVERIFY(window().isVisible());
        QCOMPARE(window().geometry(), before);
        QCOMPARE(window().pageTabs.currentIndex(), 1);
        window().pageTabs.setCurrentIndex(0);
    }

    void contactButtonOpensAddContact() {
        ravmo::guitest::SeamRecorder recorder;
        QTest::mouseClick(&window().contactButton, Qt::LeftButton);
        // QCOMPARE leaves the function on failure, so the [0] accesses below run only when exactly
        // one address was recorded.
        QCOMPARE(recorder.addresses.size(), size_t(1));
        QVERIFY(recorder.addresses[0].startsWith(QStringLiteral("tencent://AddContact/")));
        QVERIFY(recorder.addresses[0].contains(QStringLiteral("uin=") +
                                               ravmo::app::MakerSettings::contactNumber()));
    }

    // One picture per tab for a person to look at; the header must show the window blue.
    void screenshots() {
        const QString dir = QStringLiteral(RAVMO_SCREENSHOT_DIR);
        QVERIFY(QDir().mkpath(dir));
        gui::TabControl& tabs = window().pageTabs;
        for (int i = 0; i < tabs.pageCount(); ++i) {
            tabs.setCurrentIndex(i);
            // Lets events queued by the tab change run before the picture is taken.
            QCoreApplication::processEvents();
            const QImage shot = window().grab().toImage();
            // grab() yields device pixels, so this size holds at a pixel ratio of 1; at 2 it would
            // be 1670x1194.
            QCOMPARE(shot.size(), QSize(835, 597));
            QCOMPARE(QColor(shot.pixel(450, 3)), QColor(0, 96, 192));
            const QString path = dir + QStringLiteral("/main_window_tab%1.png").arg(i + 1);
            QVERIFY2(shot.save(path), qPrintable(path));
        }
        tabs.setCurrentIndex(0);
    }

private:
    // Valid only while startup_ is set, from initTestCase until cleanupTestCase, as the window is
    // a member of that object.
    rg_WoDeZhuChuangKou& window() { return startup_->mainWindow; }
    std::unique_ptr<rg_QiDongLei> startup_;
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
