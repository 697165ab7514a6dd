#pragma once
// The one place where run events become the texts the window and the terminal show.
#include "platform/runtime/text.h"
#include "support/line_ends.h"
#include "support/run_events.h"

namespace ravmo {

// "当前行数:50000    当前进度:12.35%", "正在拆分第:100000行  当前进度:66.67%" or
// "正在处理第:1个文件!一共有:10个文件!".
Text progressText(const ProgressEvent& event);
// "去除重复行数:3   /   剩余行数:7   /   耗时:1.5 秒", followed by
// "   /   保存编码改变行数:2" when the save encoding changed lines.
Text resultText(const ResultEvent& event);
// What the save encoding changed, for the terminal: "保存编码改变了2行(第一行是第5行),
// 改变后相同的行已合并"; empty when it changed nothing.
Text savingChangesText(const ResultEvent& event);

// The line end a run of the command line chose from its source, for its summary: with
// `everyLineEnd` false the separator it found ("分隔符:\n(自动)"; none found:
// "分隔符:\r\n(自动,未找到换行符)"), else the record end ("分隔符:所有换行符,记录结尾:\n").
// Line ends are written with the escapes of the separator lists.
Text lineEndChoiceText(LineEnd found, bool everyLineEnd);

}  // namespace ravmo
