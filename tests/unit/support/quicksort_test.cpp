/*
 * Checks a sorter that reaches its data only through keyAt and swap callbacks and leaves positions
 * in descending key order. The sort is not stable, so the tests pin the exact order of equal keys,
 * either as letters worked out by hand or against referenceSort, a plain recursive form of the
 * same partitioning. Elements carry their starting index as id, which makes the final permutation
 * visible. The remaining tests cover the exact swap calls, unbound callbacks, context pointers, a
 * million elements, and stack use on an input built to make the plain recursion nest deeply.
 */
#include "support/quicksort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

using rg_PelinMoKuai_SuanFa::rg_p_KuaiSuPaiXuLei;

namespace {

struct Item {
    std::int64_t id;
    std::int64_t key;
};
using Items = std::vector<Item>;

// The scheme as a plain recursion into the left part and a loop on the right part, to compare
// orders with. `pivotKey` reads the pivot; other reads go through `key`.
template <class Key, class PivotKey, class Swap>
void referenceSort(std::int64_t left, std::int64_t right, Key& key, PivotKey& pivotKey,
                   Swap& swap) {
    for (;;) {
        // The pivot is held by value because the swaps below may move the element it came from.
        // The midpoint rounds down, and a different choice would change the order of equal keys.
        const std::int64_t p = pivotKey((left + right) / 2);
        std::int64_t i = left;
        std::int64_t j = right;
        // Both scans stop at keys equal to the pivot, so equal elements are swapped too. Keys 1,
        // 2, 1, 2 for A to D have pivot 2: A and D swap, then B with itself, giving D B C A; the
        // loop then takes positions 2 and 3 and swaps C with A, giving D B A C.
        for (;;) {
            while (key(i) > p) ++i;
            while (key(j) < p) --j;
            if (i > j) break;
            swap(i, j);
            ++i;
            --j;
            // Leaving here keeps the scans inside the range. With a single element, i is now 1 and
            // j is -1, and another pass would read both.
            if (i > j) break;
        }
        // Only the left part costs a stack frame; the right part reuses this one. Parts of a
        // single element are dropped.
        if (left < j) referenceSort(left, j, key, pivotKey, swap);
        if (i < right) {
            left = i;
        } else {
            return;
        }
    }
}

void referenceSort(Items& items) {
    auto key = [&](std::int64_t i) { return items[static_cast<std::size_t>(i)].key; };
    auto swap = [&](std::int64_t i, std::int64_t j) {
        std::swap(items[static_cast<std::size_t>(i)], items[static_cast<std::size_t>(j)]);
    };
    // With no items the right bound would be -1, the midpoint (0 + -1) / 2 would be 0, and the
    // pivot read would touch a missing element.
    if (!items.empty())
        referenceSort(0, static_cast<std::int64_t>(items.size()) - 1, key, key, swap);
}

// A sorter working on the Items passed as context A.
rg_p_KuaiSuPaiXuLei itemSorter() {
    rg_p_KuaiSuPaiXuLei sorter;
    sorter.keyAt = [](std::int64_t i, void* a, void*, void*) {
        return (*static_cast<Items*>(a))[static_cast<std::size_t>(i)].key;
    };
    sorter.swap = [](std::int64_t i, std::int64_t j, void* a, void*, void*) {
        auto& items = *static_cast<Items*>(a);
        std::swap(items[static_cast<std::size_t>(i)], items[static_cast<std::size_t>(j)]);
    };
    return sorter;
}

void sortItems(Items& items) {
    itemSorter().sort(0, static_cast<std::int64_t>(items.size()) - 1, &items);
}

Items itemsWithKeys(const std::vector<std::int64_t>& keys) {
    Items items;
    for (std::size_t i = 0; i < keys.size(); ++i)
        items.push_back({static_cast<std::int64_t>(i), keys[i]});
    return items;
}

// One letter per id, so it suits only short lists: id 0 is A, and ids past 25 run beyond Z.
std::string namesOf(const Items& items) {
    std::string out;
    for (const auto& item : items) out += static_cast<char>('A' + item.id);
    return out;
}

std::vector<std::int64_t> idsOf(const Items& items) {
    std::vector<std::int64_t> out;
    for (const auto& item : items) out.push_back(item.id);
    return out;
}

// Equal neighbours pass, so this says nothing about their order; tests that care compare ids as
// well.
bool descending(const Items& items) {
    for (std::size_t i = 1; i < items.size(); ++i) {
        if (items[i - 1].key < items[i].key) return false;
    }
    return true;
}

}  // namespace

TEST(Quicksort, OrdersOfEqualKeys) {
    const struct {
        std::vector<std::int64_t> keys;  // for A, B, C, ...
        std::string expected;
    } cases[] = {
        {{1, 3, 2}, "BCA"},
        {{1, 2, 1, 2}, "DBAC"},
        {{5, 5, 5}, "CBA"},
        {{1, 1, 2, 2, 3, 3}, "EFDCAB"},
        {{-1, 0}, "BA"},  // negative keys below zero
        {{3, 2, 1}, "ABC"},
        {{0, -5, 7, -5, 0}, "CEABD"},
        {{INT64_MIN, INT64_MAX, 0}, "BCA"},  // full 64-bit keys, no overflow in comparisons
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        Items items = itemsWithKeys(c.keys);
        sortItems(items);
        EXPECT_EQ(namesOf(items), c.expected);
    }
}

TEST(Quicksort, AllEqualKeysSwapMirrorElements) {
    using Swaps = std::vector<std::pair<std::int64_t, std::int64_t>>;
    const struct {
        std::int64_t right;
        Swaps firstPartition;
    } cases[] = {
        {2, {{0, 2}, {1, 1}}},
        {4, {{0, 4}, {1, 3}, {2, 2}}},
        {5, {{0, 5}, {1, 4}, {2, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.right);
        Swaps swaps;
        rg_p_KuaiSuPaiXuLei sorter;
        sorter.keyAt = [](std::int64_t, void*, void*, void*) { return std::int64_t{7}; };
        sorter.swap = [&](std::int64_t i, std::int64_t j, void*, void*, void*) {
            swaps.emplace_back(i, j);
        };
        sorter.sort(0, c.right);
        // Later partitions add more swaps, so only the leading ones are compared. This check must
        // stop the test, as the iterator range below would otherwise run past the end of a short
        // list.
        ASSERT_GE(swaps.size(), c.firstPartition.size());
        EXPECT_EQ(Swaps(swaps.begin(),
                        swaps.begin() + static_cast<std::ptrdiff_t>(c.firstPartition.size())),
                  c.firstPartition);
    }
}

TEST(Quicksort, UnboundKeyCountsAsZero) {
    Items items = itemsWithKeys({9, 1, 5});
    rg_p_KuaiSuPaiXuLei sorter = itemSorter();
    sorter.keyAt = nullptr;
    sorter.sort(0, 2, &items);
    // With each key read as zero, the positions swap as mirror pairs, 0 with 2 and 1 with itself,
    // which reverses the three items.
    EXPECT_EQ(namesOf(items), "CBA");

    rg_p_KuaiSuPaiXuLei nothingBound;
    nothingBound.sort(0, 100);  // reads no data, moves nothing
}

TEST(Quicksort, SingleElementAndSubrange) {
    Items items = itemsWithKeys({1, 2, 3, 4, 5});
    std::vector<std::pair<std::int64_t, std::int64_t>> swaps;
    rg_p_KuaiSuPaiXuLei sorter = itemSorter();
    // A copy of the original callback is needed, since calling sorter.swap from inside its
    // replacement would recurse without end.
    auto inner = sorter.swap;
    sorter.swap = [&](std::int64_t i, std::int64_t j, void* a, void* b, void* c) {
        swaps.emplace_back(i, j);
        inner(i, j, a, b, c);
    };
    sorter.sort(2, 2, &items);
    EXPECT_EQ(swaps, (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 2}}));
    EXPECT_EQ(namesOf(items), "ABCDE");

    // The bounds are inclusive. Keys 2, 3, 4 at positions 1 to 3 become 4, 3, 2, while A and E
    // outside the range stay put.
    sorter.sort(1, 3, &items);
    EXPECT_EQ(namesOf(items), "ADCBE");
}

TEST(Quicksort, PassesContextsThrough) {
    int a = 0, b = 0, c = 0;
    int calls = 0;
    rg_p_KuaiSuPaiXuLei sorter;
    sorter.keyAt = [&](std::int64_t i, void* ca, void* cb, void* cc) {
        ++calls;
        EXPECT_EQ(ca, &a);
        EXPECT_EQ(cb, &b);
        EXPECT_EQ(cc, &c);
        return i;
    };
    // Moves nothing, which is fine here because the keys depend on position alone and the order is
    // not checked.
    sorter.swap = [&](std::int64_t, std::int64_t, void* ca, void* cb, void* cc) {
        EXPECT_EQ(ca, &a);
        EXPECT_EQ(cb, &b);
        EXPECT_EQ(cc, &c);
    };
    sorter.sort(0, 9, &a, &b, &c);
    EXPECT_GT(calls, 0);
}

TEST(Quicksort, SameOrderAsPlainRecursion) {
    std::mt19937_64 rng(20240611);
    for (int round = 0; round < 3000; ++round) {
        const auto n = static_cast<std::size_t>(rng() % 300 + 1);
        // Small spreads give many equal keys, where the permutation depends on each partition
        // step. A spread of 3 gives keys -1 to 1, and a spread of 1 makes them all zero.
        const std::int64_t spread =
            std::vector<std::int64_t>{1, 2, 3, 10, 1000, 1LL << 40}[rng() % 6];
        std::vector<std::int64_t> keys(n);
        for (auto& k : keys)
            k = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(spread)) - spread / 2;
        // One round in ten starts ascending, the reverse of the wanted order, and another starts
        // already descending.
        if (round % 10 == 0) std::sort(keys.begin(), keys.end());
        if (round % 10 == 1) std::sort(keys.rbegin(), keys.rend());

        Items expected = itemsWithKeys(keys);
        referenceSort(expected);
        Items actual = itemsWithKeys(keys);
        sortItems(actual);
        ASSERT_TRUE(descending(actual)) << "round " << round;
        ASSERT_EQ(idsOf(actual), idsOf(expected)) << "round " << round << ", n " << n;
    }
}

TEST(Quicksort, MillionElementsSortedOrEqual) {
    const std::int64_t n = 1000000;
    for (const bool allEqual : {true, false}) {
        SCOPED_TRACE(allEqual ? "all equal" : "already sorted");
        Items items(static_cast<std::size_t>(n));
        for (std::int64_t i = 0; i < n; ++i)
            items[static_cast<std::size_t>(i)] = {i, allEqual ? 1 : n - i};
        sortItems(items);
        ASSERT_TRUE(descending(items));
        // Nothing lost or doubled by the swaps.
        std::vector<char> seen(items.size(), 0);
        // There are n items and n slots, so if every slot is marked, each id occurs exactly once.
        for (const auto& item : items) seen[static_cast<std::size_t>(item.id)] = 1;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), n);
    }
}

// Builds keys that make every partition split off a single element (McIlroy's adversary:
// unread elements are "gas" above every key; a pivot is frozen when read). The plain
// recursion then nests once per element; the sorter must not.
TEST(Quicksort, WorstCaseInputKeepsStackShallow) {
    const std::int64_t n = 4000;
    const std::int64_t gas = INT64_MAX;
    std::vector<std::int64_t> value(static_cast<std::size_t>(n), gas);
    // Maps a position to an element id. Swaps move ids only, so value stays indexed by starting
    // position and can serve as the input keys afterwards.
    std::vector<std::int64_t> at(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) at[static_cast<std::size_t>(i)] = i;
    std::int64_t nextSolid = 0;
    auto key = [&](std::int64_t pos) {
        return value[static_cast<std::size_t>(at[static_cast<std::size_t>(pos)])];
    };
    auto pivotKey = [&](std::int64_t pos) {
        auto& v = value[static_cast<std::size_t>(at[static_cast<std::size_t>(pos)])];
        // Frozen values count up from 0, so each new pivot is the smallest key in its range. It is
        // swapped to the right end, and the left part, one element shorter, is sorted by a nested
        // call.
        if (v == gas) v = nextSolid++;
        return v;
    };
    auto swapAt = [&](std::int64_t i, std::int64_t j) {
        std::swap(at[static_cast<std::size_t>(i)], at[static_cast<std::size_t>(j)]);
    };
    referenceSort(0, n - 1, key, pivotKey, swapAt);
    // Gives the element that was never a pivot its key. Pivots took 0 to 3998, so it gets 3999 and
    // all keys are distinct.
    for (auto& v : value) {
        if (v == gas) v = nextSolid++;
    }
    const Items input = itemsWithKeys(value);

    // Stack reach of each version, seen from inside the key callback.
    auto stackReach = [](auto&& run) {
        // Assumes a stack that grows towards lower addresses, so the deepest point is the lowest
        // one seen and the difference is a positive byte count.
        const auto* top = static_cast<const char*>(__builtin_frame_address(0));
        const char* deepest = top;
        run(deepest);
        return top - deepest;
    };
    auto note = [](const char*& deepest) {
        const auto* here = static_cast<const char*>(__builtin_frame_address(0));
        if (here < deepest) deepest = here;
    };

    Items expected = input;
    const std::ptrdiff_t plainReach = stackReach([&](const char*& deepest) {
        auto k = [&](std::int64_t i) {
            note(deepest);
            return expected[static_cast<std::size_t>(i)].key;
        };
        auto s = [&](std::int64_t i, std::int64_t j) {
            std::swap(expected[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(j)]);
        };
        referenceSort(0, n - 1, k, k, s);
    });

    Items actual = input;
    const std::ptrdiff_t sorterReach = stackReach([&](const char*& deepest) {
        rg_p_KuaiSuPaiXuLei sorter = itemSorter();
        auto inner = sorter.keyAt;
        sorter.keyAt = [&](std::int64_t i, void* a, void* b, void* c) {
            note(deepest);
            return inner(i, a, b, c);
        };
        sorter.sort(0, n - 1, &actual);
    });

    ASSERT_TRUE(descending(actual));
    EXPECT_EQ(idsOf(actual), idsOf(expected));
    // The input really is the bad case: the plain recursion went about n frames deep.
    EXPECT_GT(plainReach, n * 32) << "plain recursion used " << plainReach << " bytes";
    // The two limits do not overlap: the plain recursion must exceed 4000 * 32 = 128000 bytes,
    // while the sorter must stay below 65536 on the same input.
    EXPECT_LT(sorterReach, 64 * 1024) << "sorter used " << sorterReach << " bytes";
}
