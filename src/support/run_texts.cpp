/*
 * Builds the status and summary lines a user reads from the plain numbers in the run events. The
 * functions keep no state: each starts a new text, appends fixed wording and formatted numbers,
 * and returns it. The elapsed part comes from the timer's static function, so no running timer is
 * needed here.
 */
#include "support/run_texts.h"

#include "platform/runtime/numbers.h"
#include "support/timer.h"

namespace ravmo {

// Reads just the fields that belong to the event's stage. The switch has no default case, so a
// stage value outside the three leaves the text empty.
Text progressText(const ProgressEvent& event) {
    using platform::formatInteger;
    Text text;
    switch (event.stage) {
        case ProgressEvent::Stage::Counting:
            text = u"当前行数:";
            text += formatInteger(event.lineNumber);
            text += u"    当前进度:";
            text += platform::formatRounded2(event.percent);
            text += u"%";
            break;
        case ProgressEvent::Stage::Splitting:
            text = u"正在拆分第:";
            text += formatInteger(event.lineNumber);
            text += u"行  当前进度:";
            text += platform::formatRounded2(event.percent);
            text += u"%";
            break;
        case ProgressEvent::Stage::Pieces:
            text = u"正在处理第:";
            text += formatInteger(event.piece);
            text += u"个文件!一共有:";
            text += formatInteger(event.pieceCount);
            text += u"个文件!";
            break;
    }
    return text;
}

Text resultText(const ResultEvent& event) {
    Text text = u"去除重复行数:";
    text += platform::formatInteger(event.removed);
    text += u"   /   剩余行数:";
    text += platform::formatInteger(event.remaining);
    text += u"   /   ";
    text += rg_PelinMoKuai_JiBen::rg_p_JiShiQi::elapsedTextFor(
        event.elapsedMs, rg_PelinMoKuai_JiBen::kElapsedTemplate);
    if (event.changedBySaving > 0) {
        text += u"   /   保存编码改变行数:";
        text += platform::formatInteger(event.changedBySaving);
    }
    return text;
}

Text savingChangesText(const ResultEvent& event) {
    // Leaving at a count of 0 also keeps firstChangedLine's "none" value 0 from being shown as a
    // line number.
    if (event.changedBySaving <= 0) return {};
    Text text = u"保存编码改变了";
    text += platform::formatInteger(event.changedBySaving);
    text += u"行(第一行是第";
    text += platform::formatInteger(event.firstChangedLine);
    text += u"行),改变后相同的行已合并";
    return text;
}

namespace {

// "\r\n", "\n" or "\r" as the separator lists write them; CR LF for None.
Text escapedLineEnd(LineEnd end) {
    // The doubled backslashes yield visible escapes, such as a backslash followed by n, not real
    // control characters.
    switch (end) {
        case LineEnd::Lf:
            return u"\\n";
        case LineEnd::Cr:
            return u"\\r";
        case LineEnd::CrLf:
        case LineEnd::None:
            break;
    }
    return u"\\r\\n";
}

}  // namespace

Text lineEndChoiceText(LineEnd found, bool everyLineEnd) {
    // In this mode None is shown as CR LF without the not-found note, which the automatic choice
    // below adds.
    if (everyLineEnd) return u"分隔符:所有换行符,记录结尾:" + escapedLineEnd(found);
    Text text = u"分隔符:" + escapedLineEnd(found);
    text += found == LineEnd::None ? u"(自动,未找到换行符)" : u"(自动)";
    return text;
}

}  // namespace ravmo
