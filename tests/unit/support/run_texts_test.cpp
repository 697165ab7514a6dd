// The texts the window and the terminal show for the engines' events.
#include "support/run_texts.h"

#include <gtest/gtest.h>

#include "platform/runtime/text_codec.h"

namespace ravmo {
namespace {

using Stage = ProgressEvent::Stage;

// Leaves piece and pieceCount at their defaults, so the texts for the line stages are made from
// stage, lineNumber and percent alone.
ProgressEvent lines(Stage stage, std::int64_t number, double percent) {
    ProgressEvent e;
    e.stage = stage;
    e.lineNumber = number;
    e.percent = percent;
    return e;
}

ProgressEvent piece(std::int64_t k, std::int64_t n) {
    ProgressEvent e;
    e.stage = Stage::Pieces;
    e.piece = k;
    e.pieceCount = n;
    return e;
}

TEST(RunTexts, Progress) {
    struct Case {
        ProgressEvent event;
        TextView text;
    };
    // Percentages are rounded to two decimals and lose trailing zeros: 200,000 of 300,000 lines is
    // 66.666... and shows as 66.67, 99.995 rounds up to 100, and 0.0000001 shows as a bare 0.
    const Case cases[] = {
        {lines(Stage::Counting, 50'000, 12.3456), u"当前行数:50000    当前进度:12.35%"},
        {lines(Stage::Counting, 100'000, 100.0), u"当前行数:100000    当前进度:100%"},
        {lines(Stage::Counting, 50'000, 0.0000001), u"当前行数:50000    当前进度:0%"},
        {lines(Stage::Splitting, 100'000, 200'000.0 / 300'000.0 * 100.0),
         u"正在拆分第:100000行  当前进度:66.67%"},
        {lines(Stage::Splitting, 300'000, 99.995), u"正在拆分第:300000行  当前进度:100%"},
        {piece(1, 10), u"正在处理第:1个文件!一共有:10个文件!"},
        {piece(5000, 5000), u"正在处理第:5000个文件!一共有:5000个文件!"},
    };
    for (const Case& c : cases) EXPECT_EQ(progressText(c.event), c.text);
}

TEST(RunTexts, Summary) {
    struct Case {
        ResultEvent event;
        TextView text;
    };
    // The first field, the total line count, does not appear in the text. The last case needs
    // counts wider than 32 bits, and its 90,000 ms read as 1.5 minutes.
    const Case cases[] = {
        {{10, 3, 7, 1500}, u"去除重复行数:3   /   剩余行数:7   /   耗时:1.5 秒"},
        {{1, 1, 0, 0}, u"去除重复行数:1   /   剩余行数:0   /   耗时:0 毫秒"},
        {{5'000'000'000, 2'000'000'000, 3'000'000'000, 90'000},
         u"去除重复行数:2000000000   /   剩余行数:3000000000   /   耗时:1.5 分钟"},
    };
    for (const Case& c : cases) EXPECT_EQ(resultText(c.event), c.text) << c.event.elapsedMs;
}

TEST(RunTexts, LineEndChoice) {
    struct Case {
        LineEnd found;
        bool everyLineEnd;
        TextView text;
    };
    // LineEnd::None falls back to \r\n in both modes, but only the automatic mode also says that
    // no line end was found.
    const Case cases[] = {
        {LineEnd::CrLf, false, u"分隔符:\\r\\n(自动)"},
        {LineEnd::Lf, false, u"分隔符:\\n(自动)"},
        {LineEnd::Cr, false, u"分隔符:\\r(自动)"},
        {LineEnd::None, false, u"分隔符:\\r\\n(自动,未找到换行符)"},
        {LineEnd::Lf, true, u"分隔符:所有换行符,记录结尾:\\n"},
        {LineEnd::None, true, u"分隔符:所有换行符,记录结尾:\\r\\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lineEndChoiceText(c.found, c.everyLineEnd), c.text)
            << static_cast<int>(c.found) << c.everyLineEnd;
}

TEST(RunTexts, LinesChangedBySaving) {
    // With changedBySaving still at its default the event counts as unchanged and gives an empty
    // text. Once it is set, the summary gains a fourth part with the count, while the first
    // changed line appears only in savingChangesText.
    ResultEvent e{3, 2, 1, 1500};
    EXPECT_EQ(savingChangesText(e), u"");
    e.changedBySaving = 3;
    e.firstChangedLine = 2;
    EXPECT_EQ(resultText(e),
              u"去除重复行数:2   /   剩余行数:1   /   耗时:1.5 秒   /   保存编码改变行数:3");
    EXPECT_EQ(savingChangesText(e), u"保存编码改变了3行(第一行是第2行),改变后相同的行已合并");
}

}  // namespace
}  // namespace ravmo
