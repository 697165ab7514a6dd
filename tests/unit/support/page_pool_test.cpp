// The pool through which a table's parts pass the pages of their old indexes on.
#include "support/page_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace ravmo {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

bool allZero(const std::uint64_t* p, std::size_t bytes) {
    return std::all_of(p, p + bytes / 8, [](std::uint64_t v) { return v == 0; });
}

// Pages given back are moved into the next arrays taken, newest first, which still read as
// zeros; the pool keeps no more than the largest array it was given, the oldest going first.
TEST(PagePool, PagesGivenBackComeBackAsZeros) {
    PagePool pool;
    struct Step {
        std::size_t take;  // MiB
        std::size_t keptAfterTake;
        std::size_t keptAfterGive;
    };
    const Step steps[] = {
        {4, 0, 4}, {8, 0, 8},  // the 4 MiB given back and 4 fresh
        {2, 6, 8},             // part of a kept array; 6 + 2 is not more than the largest given
        {4, 4, 8},             // the 2 MiB given last, then 2 of the 6
        {4, 4, 8}, {16, 0, 16},
    };
    unsigned char mark = 0x10;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "take " << step.take << " MiB");
        const std::size_t bytes = step.take * kMiB;
        std::uint64_t* p = pool.take(bytes);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % PagePool::kMinBytes, 0u);
        EXPECT_EQ(pool.bytesHeld(), step.keptAfterTake * kMiB);
        EXPECT_TRUE(allZero(p, bytes));
        std::memset(p, mark++, bytes);
        pool.give(p, bytes);
        EXPECT_EQ(pool.bytesHeld(), step.keptAfterGive * kMiB);
    }
    pool.release();
    EXPECT_EQ(pool.bytesHeld(), 0u);
}

// Two threads taking and giving back at once, as the two threads that count a table's parts
// do: every array taken reads as zeros.
TEST(PagePool, TwoThreadsTakeAndGiveBack) {
    PagePool pool;
    auto work = [&pool](unsigned char mark, bool& ok) {
        ok = true;
        for (std::size_t bytes = 2 * kMiB; bytes <= 32 * kMiB; bytes *= 2) {
            for (int round = 0; round < 3; ++round) {
                std::uint64_t* p = pool.take(bytes);
                if (p == nullptr || !allZero(p, bytes)) ok = false;
                if (p == nullptr) return;
                std::memset(p, mark, bytes);
                pool.give(p, bytes);
            }
        }
    };
    bool ok1 = false;
    bool ok2 = false;
    std::thread other(work, static_cast<unsigned char>(0x5A), std::ref(ok2));
    work(0xA5, ok1);
    other.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

// An array grown past the small sizes, through mappings moved whole, keeps every item, and its
// large mappings start on a huge page.
TEST(GrownArray, KeepsItsItemsAsItGrows) {
    GrownArray<std::uint32_t> a;
    a.mapLarge(true);
    std::uint32_t x = 1;
    for (std::size_t i = 0; i < (std::size_t{6} << 20); ++i) {
        a.push_back(x);
        x = x * 1664525u + 1013904223u;
        if (a.capacity() * sizeof(std::uint32_t) >= 4 * PagePool::kMinBytes) {
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(a.data()) % PagePool::kMinBytes, 0u) << i;
        }
    }
    a.reserve(std::size_t{40} << 20);  // 160 MiB: more than the heap would grow in place
    x = 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i], x) << i;
        x = x * 1664525u + 1013904223u;
    }
    a.clear();
    a.push_back(7);
    EXPECT_EQ(a[0], 7u);
    a.release();
    EXPECT_EQ(a.capacity(), 0u);
}

TEST(MapHugePages, AlignedZeroPages) {
    PageBytes p = mapHugePages(4 * kMiB);
    ASSERT_TRUE(p);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p.get()) % PagePool::kMinBytes, 0u);
    EXPECT_TRUE(allZero(reinterpret_cast<const std::uint64_t*>(p.get()), 4 * kMiB));
    std::memset(p.get(), 1, 4 * kMiB);
}

}  // namespace
}  // namespace ravmo
