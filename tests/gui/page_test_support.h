#pragma once
// Shared by the page tests: drives the pages the way a person does (clicks, keys, pasting),
// makes fixture files, and runs ravmo-dedup for the bytes a run must produce.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtTest>
#include <functional>
#include <memory>

#include "app/startup.h"
#include "controls/check_box.h"
#include "controls/icon_button.h"
#include "file_dedup/file_page.h"
#include "gui_test_support.h"
#include "platform/gui/combo_box.h"
#include "split_dedup/split_page.h"
#include "text_dedup/text_page.h"

namespace ravmo::guitest {

// The whole window, shown, as the program builds it.
class WindowUnderTest {
public:
    WindowUnderTest() {
        gui::initializeApplication();
        startup_ = std::make_unique<rg_QiDongLei>();
        window().createWindow();
        window().showCentred();
    }

    rg_WoDeZhuChuangKou& window() { return startup_->mainWindow; }
    gui::TabControl& tabs() { return window().pageTabs; }
    rg_WenBenQuChongFu& textPage() { return page<rg_WenBenQuChongFu>(0); }
    rg_WenJianQuChongFu& filePage() { return page<rg_WenJianQuChongFu>(1); }
    rg_QuChongFu_ChaoDaWenJian::rg_ChaoDaWenJianQuChongFu& splitPage() {
        return page<rg_QuChongFu_ChaoDaWenJian::rg_ChaoDaWenJianQuChongFu>(2);
    }
    // Brings a page's tab to the front, as a click on the tab would.
    void showTab(int index) {
        tabs().setCurrentIndex(index);
        QCoreApplication::processEvents();
    }

private:
    template <class Page>
    Page& page(int index) {
        return *dynamic_cast<Page*>(tabs().pageAt(index));
    }
    std::unique_ptr<rg_QiDongLei> startup_;
};

inline void clickButton(rg_GaoJiTuBiaoAnNiu& button) {
    QTest::mouseClick(&button.captionLabel, Qt::LeftButton);
}

inline void clickCheck(rg_GaoJiXuanZeKuang& check) {
    QTest::mouseClick(&check.captionLabel, Qt::LeftButton);
}

// Picks an item with the arrow keys, which raises the item-selected event like a mouse pick.
inline void chooseItem(gui::ComboBox& combo, int index) {
    combo.setFocus();
    // An editable list whose field was typed over still marks its old item: step off it.
    if (combo.currentIndex() == index && combo.text() != combo.itemText(index)) {
        QTest::keyClick(&combo, index + 1 < combo.count() ? Qt::Key_Down : Qt::Key_Up);
    }
    while (combo.currentIndex() < index) {
        const int before = combo.currentIndex();
        QTest::keyClick(&combo, Qt::Key_Down);
        if (combo.currentIndex() == before) {
            return;
        }
    }
    while (combo.currentIndex() > index) {
        const int before = combo.currentIndex();
        QTest::keyClick(&combo, Qt::Key_Up);
        if (combo.currentIndex() == before) {
            return;
        }
    }
}

// Replaces what the editable list's field holds by typed text.
inline void typeInto(gui::ComboBox& combo, const QString& text) {
    combo.lineEdit()->selectAll();
    QTest::keyClick(combo.lineEdit(), Qt::Key_Delete);
    if (!text.isEmpty()) {
        QTest::keyClicks(combo.lineEdit(), text);
    }
}

inline bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    return file.write(bytes) == bytes.size();
}

inline QByteArray readBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    return file.readAll();
}

struct CliResult {
    int exitCode = -1;  // -1: it could not run
    QByteArray out;
    QByteArray err;
    // The summary it printed on stderr up to the elapsed time ("去除重复行数:…   /   耗时:").
    QString summaryHead() const {
        const QString text = QString::fromUtf8(err);
        const qsizetype start = text.indexOf(QStringLiteral("去除重复行数:"));
        const qsizetype end = text.indexOf(QStringLiteral("耗时:"), start);
        return start < 0 || end < 0 ? QString() : text.mid(start, end + 3 - start);
    }
};

inline CliResult runCli(const QStringList& arguments, const QByteArray& input = QByteArray()) {
    CliResult result;
    QProcess process;
    process.setProgram(QStringLiteral(RAVMO_DEDUP_BIN));
    process.setArguments(arguments);
    process.start();
    if (!process.waitForStarted(10000)) {
        return result;
    }
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// The summary up to the elapsed time, as summaryHead() cuts it.
inline QString summaryHead(const QString& summary) {
    const qsizetype end = summary.indexOf(QStringLiteral("耗时:"));
    return end < 0 ? QString() : summary.left(end + 3);
}

// The lines "line-<k mod distinct>" joined by `separator`, `count` of them.
inline QByteArray repeatedLines(int count, int distinct, const QByteArray& separator) {
    QByteArray bytes;
    for (int k = 0; k < count; ++k) {
        bytes += "line-" + QByteArray::number(k % distinct) + separator;
    }
    return bytes;
}

// Records every message box like SeamRecorder, and also calls `onMessage` while it is shown
// (so a test can look at the page while the box is up).
class MessageWatcher : public SeamRecorder {
public:
    MessageWatcher() {
        gui::GuiSeams& s = gui::seams();
        auto recording = s.showMessageBox;
        s.showMessageBox = [this, recording](const gui::MessageBoxRequest& request) {
            if (onMessage) {
                onMessage(request);
            }
            return recording(request);
        };
    }
    std::function<void(const gui::MessageBoxRequest&)> onMessage;

    QStringList texts() const {
        QStringList out;
        for (const RecordedMessage& m : messages) {
            out << m.text;
        }
        return out;
    }
};

inline bool saveScreenshot(QWidget& window, const QString& name) {
    const QString dir = QStringLiteral(RAVMO_SCREENSHOT_DIR);
    if (!QDir().mkpath(dir)) {
        return false;
    }
    QCoreApplication::processEvents();
    return window.grab().toImage().save(dir + QLatin1Char('/') + name);
}

// "去除重复行数:R   /   剩余行数:D   /   耗时:…" with these numbers.
inline bool isSummary(const QString& text, qint64 removed, qint64 remaining) {
    const QString head =
        QStringLiteral("去除重复行数:%1   /   剩余行数:%2   /   耗时:").arg(removed).arg(remaining);
    return text.startsWith(head) && text.size() > head.size();
}

}  // namespace ravmo::guitest
