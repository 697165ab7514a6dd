#include "support/progress_bar.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/text_codec.h"
#include "unit/common/manual_clock.h"

using rg_PelinMoKuai_WenBenCaoZuo::rg_p_WenBenJinDuTiao;

namespace {

std::u16string bar(int filled, int empty, const std::u16string& number) {
    return std::u16string(static_cast<std::size_t>(filled), u'■') +
           std::u16string(static_cast<std::size_t>(empty), u'□') + u" " + number + u"%";
}

}  // namespace

TEST(ProgressBar, Render) {
    const struct {
        std::int32_t width;
        std::int64_t total;
        std::int64_t current;
        std::u16string expected;
    } cases[] = {
        {38, 3, 0, bar(0, 38, u"0")},
        {38, 3, 1, bar(12, 26, u"33.33")},
        {38, 3, 2, bar(25, 13, u"66.66")},  // cut, not rounded
        {38, 3, 3, bar(38, 0, u"100")},
        {38, 2, 1, bar(19, 19, u"50")},
        {38, 8, 1, bar(4, 34, u"12.5")},   // no trailing zero
        {38, 19, 1, bar(2, 36, u"5.26")},  // 1.9999999999999998 cells count as 2
        {38, 38, 1, bar(1, 37, u"2.63")},  // 0.9999999999999999 counts as 1
        {38, 38, 7, bar(7, 31, u"18.42")},
        {38, 10000000, 1, bar(0, 38, u"0.00")},                  // 1E-05 % in plain notation
        {38, 1000000, 1, bar(0, 38, u"0.00")},                   // "0.0001" cut
        {38, 1000000000000LL, 1, bar(0, 38, u"0")},              // within 0.000001 of zero
        {38, 5000000000LL, 4999999999LL, bar(38, 0, u"99.99")},  // 37.99999999 cells count as 38
        {10, 4, 1, bar(2, 8, u"25")},
        {0, 4, 1, bar(0, 0, u"25")},
        {38, 3, 6, bar(76, 0, u"200")},  // beyond the total: no empty cells
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " " << c.current << "/" << c.total);
        rg_p_WenBenJinDuTiao progress;
        progress.barWidth = c.width;
        progress.total = c.total;
        const std::u16string text = progress.render(c.current);
        EXPECT_EQ(text, c.expected) << ravmo::platform::toUtf8(text);
    }
}

TEST(ProgressBar, RefreshIsRateLimited) {
    for (std::int32_t useLock : {0, 1}) {
        SCOPED_TRACE(useLock);
        ravmo::testutil::ManualClock clock(std::chrono::milliseconds(1000));
        rg_p_WenBenJinDuTiao progress;
        progress.clock = &clock;
        progress.total = 100;
        progress.useLock = useLock;

        // The first item: the last refresh was at tick 0, long ago.
        EXPECT_TRUE(progress.isRefreshDue(1));
        EXPECT_EQ(progress.lastRefreshTick, 1000);
        // As constructed, the bar waits 50 ms between refreshes.
        EXPECT_FALSE(progress.isRefreshDue(2));
        clock.advanceMs(49);
        EXPECT_FALSE(progress.isRefreshDue(3));
        EXPECT_EQ(progress.lastRefreshTick, 1000);
        clock.advanceMs(1);
        EXPECT_TRUE(progress.isRefreshDue(4));
        EXPECT_EQ(progress.lastRefreshTick, 1050);
        EXPECT_FALSE(progress.isRefreshDue(5));

        // The final item is always due and leaves the refresh time alone.
        EXPECT_TRUE(progress.isRefreshDue(100));
        EXPECT_EQ(progress.lastRefreshTick, 1050);

        // Another interval, and a wait far beyond it that grants one refresh only.
        progress.refreshIntervalMs = 200;
        clock.advanceMs(199);
        EXPECT_FALSE(progress.isRefreshDue(6));
        clock.advanceMs(10000);
        EXPECT_TRUE(progress.isRefreshDue(7));
        EXPECT_FALSE(progress.isRefreshDue(8));

        // The lock is not left held.
        EXPECT_TRUE(progress.lock.try_lock());
        progress.lock.unlock();
    }
}

// Items counted from one thread while another asks whether to redraw: with the lock every
// interval is granted to exactly one caller.
TEST(ProgressBar, LockedRefreshIsGrantedOncePerInterval) {
    ravmo::testutil::ManualClock clock(std::chrono::milliseconds(1000));
    rg_p_WenBenJinDuTiao progress;
    progress.clock = &clock;
    progress.total = 1000000;
    progress.useLock = 1;
    ASSERT_TRUE(progress.isRefreshDue(1));
    clock.advanceMs(50);
    std::atomic<int> granted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 2; i < 2000; ++i) granted += progress.isRefreshDue(i) ? 1 : 0;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(granted.load(), 1);
}
