/*
 * Checks how a span of milliseconds becomes a text with a fitting unit, and how the timer measures
 * that span. The conversion is a static function tested with fixed values, so it needs no clock.
 * The measuring test puts a hand-driven clock into the timer, which makes each expected time exact
 * and independent of the machine's speed.
 */
#include "support/timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/runtime/text_codec.h"
#include "unit/common/manual_clock.h"

using rg_PelinMoKuai_JiBen::kElapsedTemplate;
using rg_PelinMoKuai_JiBen::rg_p_JiShiQi;

TEST(Timer, ElapsedTextForTheStandardTemplate) {
    // The unit changes at 1,000, 60,000, 3,600,000 and 86,400,000 ms, and the value is then
    // rounded to two decimals. For example 93,312,000 / 86,400,000 gives 1.08 days. The last case,
    // 400 days, is beyond 32 bits of milliseconds.
    const struct {
        std::int64_t ms;
        std::u16string expected;
    } cases[] = {
        {0, u"耗时:0 毫秒"},
        {1, u"耗时:1 毫秒"},
        {350, u"耗时:350 毫秒"},
        {999, u"耗时:999 毫秒"},
        {1000, u"耗时:1 秒"},
        {1234, u"耗时:1.23 秒"},
        {1235, u"耗时:1.24 秒"},  // the half-way value goes up
        {1500, u"耗时:1.5 秒"},
        {12345, u"耗时:12.35 秒"},
        {59999, u"耗时:60 秒"},  // unit chosen before rounding
        {60000, u"耗时:1 分钟"},
        {90000, u"耗时:1.5 分钟"},
        {3599999, u"耗时:60 分钟"},
        {3600000, u"耗时:1 小时"},
        {5400000, u"耗时:1.5 小时"},
        {7200000, u"耗时:2 小时"},
        {86399999, u"耗时:24 小时"},
        {86400000, u"耗时:1 天"},
        {93312000, u"耗时:1.08 天"},
        {129600000, u"耗时:1.5 天"},
        {86400000LL * 400, u"耗时:400 天"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(rg_p_JiShiQi::elapsedTextFor(c.ms, kElapsedTemplate), c.expected)
            << ravmo::platform::toUtf8(rg_p_JiShiQi::elapsedTextFor(c.ms, kElapsedTemplate));
    }
}

TEST(Timer, ElapsedTextForOtherTemplates) {
    const struct {
        std::u16string templ;
        // A name other than the two known ones becomes empty, and a known name may occur more than
        // once.
        std::u16string expected;
    } cases[] = {
        {u"no placeholders", u"no placeholders"},
        {u"{耗时}|{其他}|{单位}", u"1.5||秒"},
        {u"{单位}{单位} {耗时}", u"秒秒 1.5"},
        {u"", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ravmo::platform::toUtf8(c.templ));
        EXPECT_EQ(rg_p_JiShiQi::elapsedTextFor(1500, c.templ), c.expected);
    }
}

TEST(Timer, MeasuresFromTheLastStart) {
    // Declared before the timer, which keeps a pointer to it, so the clock is destroyed after the
    // timer.
    ravmo::testutil::ManualClock clock(std::chrono::milliseconds(7000));
    rg_p_JiShiQi timer;
    timer.clock = &clock;

    // Never started: measures from the clock's origin.
    EXPECT_EQ(timer.elapsedText(kElapsedTemplate), u"耗时:7 秒");

    timer.start();
    EXPECT_EQ(timer.elapsedText(kElapsedTemplate), u"耗时:0 毫秒");
    clock.advanceMs(1500);
    EXPECT_EQ(timer.elapsedText(kElapsedTemplate), u"耗时:1.5 秒");
    // Asking does not stop or restart it.
    clock.advanceMs(88500);
    // Both advances count from the same start: 1,500 + 88,500 = 90,000 ms, or 1.5 minutes.
    EXPECT_EQ(timer.elapsedText(kElapsedTemplate), u"耗时:1.5 分钟");
    // Only whole milliseconds count.
    clock.advance(std::chrono::microseconds(999));
    EXPECT_EQ(timer.elapsedText(u"{耗时}"), u"1.5");

    // A second start discards the time gathered so far, so only the 350 ms after it are reported.
    timer.start();
    clock.advanceMs(350);
    EXPECT_EQ(timer.elapsedText(kElapsedTemplate), u"耗时:350 毫秒");
}
