#include "text_dedup/text_page.h"

#include <chrono>
#include <optional>
#include <thread>

#include "app/page_style.h"
#include "file_dedup/run_messages.h"
#include "platform/gui/application.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/text_convert.h"
#include "text_dedup/text_engine.h"

namespace gui = ravmo::gui;

namespace {
const QColor kWhite(255, 255, 255);
const QColor kBlue(0, 136, 255);
const QColor kGrey(192, 192, 192);
}  // namespace

rg_WenBenQuChongFu::rg_WenBenQuChongFu() {
    setBackgroundColour(kWhite);
    onCreated.bind([this] { fillOrderList(); });
    orderCombo.onItemSelected.bind([this](gui::ComboBox&) { showOrderHint(); });
    textEdit.onContentChanged.bind([this](gui::EditBox&) { updateLineCount(); });
    dedupButton.onClick.bind([this](rg_GaoJiTuBiaoAnNiu&) { runDedup(); });
    runHost.setLabel(&statusLabel);
}

void rg_WenBenQuChongFu::createChildren() {
    statusLabel.setText(QStringLiteral("适用于小数据去重复...例如,几十万不等.."));
    statusLabel.setFontDescriptor(u"微软雅黑, 20, 0, 0, 0, 0, 0");
    statusLabel.setBackgroundColour(kWhite);
    statusLabel.setTextColour(kGrey);
    statusLabel.setHAlign(gui::HAlign::Centre);
    statusLabel.create(this, Places::statusLabel);

    ravmo::pages::createOptionCheck(showCountsCheck, QStringLiteral("显示出现次数"), this,
                                    Places::showCountsCheck);
    ravmo::pages::createOptionCheck(caseSensitiveCheck, QStringLiteral("区分大小写"), this,
                                    Places::caseSensitiveCheck);

    dedupButton.setText(QStringLiteral("去重复"));
    dedupButton.create(this, Places::dedupButton);

    contentGroup.setText(QStringLiteral("要去重复的内容"));
    contentGroup.setFontDescriptor(u"微软雅黑, 15, 0, 0, 0, 0, 0");
    contentGroup.setBandColour(kBlue);
    contentGroup.setFrameColour(kBlue);
    contentGroup.setCaptionColour(kWhite);
    contentGroup.setCaptionAlign(gui::HAlign::Centre);
    contentGroup.setBodyColour(kWhite);
    contentGroup.create(this, Places::contentGroup);

    textEdit.setBorder(false);
    textEdit.create(&contentGroup, Places::textEdit);
    setMainInput(&textEdit);

    orderCombo.setFontDescriptor(u"微软雅黑, 15, 0, 0, 0, 0, 0");
    orderCombo.setBackgroundColour(kWhite);
    orderCombo.setTextColour(QColor(255, 255, 0));
    orderCombo.create(this, Places::orderCombo);

    orderHintLabel.setText(QStringLiteral("排序提示"));
    orderHintLabel.setFontDescriptor(u"微软雅黑, 14, 0, 1, 0, 0, 0");
    orderHintLabel.setBackgroundColour(kWhite);
    orderHintLabel.setTextColour(kGrey);
    orderHintLabel.create(this, Places::orderHintLabel);
}

void rg_WenBenQuChongFu::fillOrderList() {
    ravmo::pages::fillOrderList(orderCombo);
    showOrderHint();
}

void rg_WenBenQuChongFu::showOrderHint() {
    const std::int32_t order =
        orderCombo.isCreated() ? orderCombo.itemData(orderCombo.selectedIndex()) : 0;
    switch (order) {
        case 0:
            orderHintLabel.setText(QStringLiteral("乱序更节约内存!速度最快"));
            break;
        case 1:
            orderHintLabel.setText(QStringLiteral("输入的是什么顺序,输出的就是什么顺序!"));
            break;
        case 2:
            orderHintLabel.setText(QStringLiteral("重复次数越多的,排在越前面!"));
            break;
        case 3:
            orderHintLabel.setText(QStringLiteral("速度最慢,最占内存!"));
            break;
        default:
            break;
    }
}

void rg_WenBenQuChongFu::updateLineCount() {
    contentGroup.setText(QStringLiteral("要去重复的内容   ") +
                         QString::number(textEdit.lineCount()) + QStringLiteral("行"));
}

void rg_WenBenQuChongFu::runDedup() {
    // The button is disabled during a run; this also holds against a click raised by code.
    if (running_) {
        return;
    }
    running_ = true;
    dedupButton.setDisabled(1);
    // The edit box is about to be disabled: its focus goes to the button rather than on to
    // the next control, an option the keys would change.
    if (textEdit.hasFocus()) {
        dedupButton.setFocus(Qt::OtherFocusReason);
    }
    textEdit.setRedraw(false);
    textEdit.setEnabled(false);
    statusLabel.setText(QStringLiteral("加载中..卡顿是正常现象!"));
    // Let the label and the disabled controls paint before the long work starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gui::pumpMessages();
    // A paste's undo history (a record for every line) stays with the pasted document: when
    // the result replaces a large one, both are freed on the edit box's freeing thread.

    // Reading, counting and filling all serve the window as they go, and all of them stop
    // once the main window is closing.
    runHost.beginRun();
    const auto serve = [this] {
        runHost.pump();
        return !runHost.stopRequested();
    };
    std::optional<QString> input = textEdit.readText(serve);
    ravmo::TextRunResult result;
    if (input) {
        ravmo::TextRunOptions options;
        options.lineCountHint = textEdit.lineCount();
        options.caseSensitive = caseSensitiveCheck.isChecked != 0 ? 1 : 0;
        options.showCounts = showCountsCheck.isChecked != 0;
        options.order =
            orderCombo.isCreated() ? orderCombo.itemData(orderCombo.selectedIndex()) : 0;
        options.disposer = &disposer;
        result =
            ravmo::runTextDedup(ravmo::TextView(reinterpret_cast<const char16_t*>(input->utf16()),
                                                static_cast<std::size_t>(input->size())),
                                options, lineTable, runHost);
        // The engine's line views into it went to the disposer as well.
        disposer.discard(std::move(*input));
        input.reset();
    } else {
        result.cancelled = true;
    }

    // Out of memory or cancelled: the result is empty, the input stays as it was.
    if (!result.outOfMemory && !result.cancelled) {
        // Redraw is still off, so the box shows the result once it is all in. A text document
        // takes microseconds per line, so a long result goes in as pieces with pumps between,
        // straight from the engine's text; a close leaves the rest out (the window is going
        // away).
        runHost.resetPace();
        textEdit.setTextInPieces(
            QStringView(result.resultText.data(), static_cast<qsizetype>(result.resultText.size())),
            [this] {
                runHost.pump();
                return !runHost.stopRequested();
            });
        disposer.discard(std::move(result.resultText));
    }

    dedupButton.setDisabled(0);
    textEdit.setEnabled(true);
    textEdit.setRedraw(true);
    running_ = false;

    if (result.outOfMemory && !runHost.stopRequested()) {
        gui::messageBox(this, gui::toQString(ravmo::messageText(ravmo::RunMessage::OutOfMemory)),
                        gui::kMessageTitle, gui::MessageIcon::Error);
    }
}
