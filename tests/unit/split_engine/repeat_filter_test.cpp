// The split's filter of lines already written: only exact copies are repeats, and it gives up
// where too few lines repeat.
#include "split_dedup/repeat_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace ravmo::split {
namespace {

TEST(RepeatFilter, OnlyTheSameBytesAreARepeat) {
    RepeatFilter filter;
    const std::string longLine(RepeatFilter::kMaxLineBytes + 1, 'x');
    filter.add(7, "abc", 10);
    filter.add(0, "", 4);
    filter.add(9, longLine, 99);
    std::uint64_t load = 0;
    EXPECT_TRUE(filter.isRepeat(7, "abc", load));
    EXPECT_EQ(load, 10u);
    EXPECT_TRUE(filter.isRepeat(0, "", load));
    EXPECT_EQ(load, 4u);
    // The same hash is not enough: lines alike but for case (a folded hash), a longer or a
    // shorter line.
    for (const char* other : {"ABC", "abd", "abcd", "ab", ""})
        EXPECT_FALSE(filter.isRepeat(7, other, load)) << other;
    EXPECT_FALSE(filter.isRepeat(9, longLine, load)) << "a line too long to hold";
    EXPECT_EQ(filter.heldLines(), 2u);
}

// Judged a window of lines at a time: a quarter of them repeats keeps it on.
TEST(RepeatFilter, GivesUpForGoodWhenTooFewLinesRepeat) {
    for (const std::uint64_t every : {3u, 5u}) {
        RepeatFilter filter;
        filter.add(1, "held", 6);
        std::uint64_t load = 0;
        for (std::uint64_t i = 0; i < RepeatFilter::kWindow; ++i) {
            if (i % every == 0) {
                EXPECT_TRUE(filter.isRepeat(1, "held", load));
            } else {
                EXPECT_FALSE(filter.isRepeat(2, "new", load));
            }
        }
        EXPECT_EQ(filter.active(), every == 3) << every;
        // Once off, nothing is a repeat any more, nor held.
        if (!filter.active()) {
            EXPECT_FALSE(filter.isRepeat(1, "held", load));
            filter.add(3, "later", 7);
            EXPECT_FALSE(filter.isRepeat(3, "later", load));
        }
    }
}

}  // namespace
}  // namespace ravmo::split
