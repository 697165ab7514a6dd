// The pool through which a table's parts pass the pages of their old indexes on.
#include "support/page_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace ravmo {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

bool allZero(const std::uint64_t* p, std::size_t bytes) {
    return std::all_of(p, p + bytes / 8, [](std::uint64_t v) { return v == 0; });
}

// Pages given back are moved into the next array taken, which still reads as zeros, and the
// pool keeps no more than the largest array it was given.
TEST(PagePool, PagesGivenBackComeBackAsZeros) {
    PagePool pool;
    std::uint64_t* a = pool.take(4 * kMiB);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % PagePool::kMinBytes, 0u);
    EXPECT_TRUE(allZero(a, 4 * kMiB));
    std::memset(a, 0xAB, 4 * kMiB);
    pool.give(a, 4 * kMiB);
    EXPECT_EQ(pool.bytesHeld(), 4 * kMiB);

    // Twice the size: the 4 MiB given back and 4 MiB fresh.
    std::uint64_t* b = pool.take(8 * kMiB);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(pool.bytesHeld(), 0u);
    EXPECT_TRUE(allZero(b, 8 * kMiB));
    std::memset(b, 0xCD, 8 * kMiB);
    pool.give(b, 8 * kMiB);

    // Part of a kept array: the rest stays kept.
    std::uint64_t* c = pool.take(2 * kMiB);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(pool.bytesHeld(), 6 * kMiB);
    EXPECT_TRUE(allZero(c, 2 * kMiB));
    std::memset(c, 0xEF, 2 * kMiB);
    // 6 + 2 MiB is not more than the largest given (8 MiB): both kept.
    pool.give(c, 2 * kMiB);
    EXPECT_EQ(pool.bytesHeld(), 8 * kMiB);
    std::uint64_t* d = pool.take(4 * kMiB);
    ASSERT_NE(d, nullptr);
    pool.give(d, 4 * kMiB);
    // 4 + 4 MiB kept and 4 more: the oldest go until at most 8 MiB are kept.
    std::uint64_t* e = pool.take(4 * kMiB);
    std::memset(e, 0x11, 4 * kMiB);
    pool.give(e, 4 * kMiB);
    EXPECT_LE(pool.bytesHeld(), 8 * kMiB);
    std::uint64_t* f = pool.take(16 * kMiB);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(allZero(f, 16 * kMiB));
    PageRelease{16 * kMiB}(f);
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

}  // namespace
}  // namespace ravmo
