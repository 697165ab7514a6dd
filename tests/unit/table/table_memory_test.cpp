// Allocation faults and memory release, observed through a replaced global operator new.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <unordered_map>

#include "support/hash_table_array.h"
#include "table_reference.h"

namespace {

// Armed: the n-th allocation from now throws. live: bytes currently held through operator new.
long g_failAfter = -1;
std::int64_t g_liveBytes = 0;

// What a block really costs: its usable size plus the allocator's header word.
std::int64_t footprint(void* p) {
    return static_cast<std::int64_t>(malloc_usable_size(p) + sizeof(std::size_t));
}

void* allocate(std::size_t size) {
    if (g_failAfter >= 0 && g_failAfter-- == 0) throw std::bad_alloc();
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    g_liveBytes += footprint(p);
    return p;
}

void release(void* p) {
    if (p == nullptr) return;
    g_liveBytes -= footprint(p);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}

namespace {

using ravmo::Text;
using rg_PelinMoKuai_JiBen::rg_p_HaXiBiaoShuZu;
using table_test::ReferenceTable;

Text lineNo(int i, std::size_t extra) {
    Text t = u"Row";
    for (int v = i; v > 0; v /= 26) t.push_back(static_cast<char16_t>(u'a' + v % 26));
    t.append(extra, u'x');
    return t;
}

void expectSameWalk(rg_p_HaXiBiaoShuZu& table, ReferenceTable& model) {
    for (std::size_t step = 0;; ++step) {
        Text a, b;
        std::int64_t ca = -1, cb = -1;
        const int ra = table.nextEntry(a, &ca);
        ASSERT_EQ(ra, model.nextEntry(b, &cb)) << "step " << step;
        if (ra == 0) return;
        ASSERT_EQ(a, b) << "step " << step;
        ASSERT_EQ(ca, cb) << "step " << step;
    }
}

// Every allocation an adding call makes is failed in turn: the call must then return 0 and
// leave counts, bytes and the later walk exactly as if it had not happened.
TEST(TableMemory, FailedAllocationLeavesTableUnchanged) {
    for (const int cs : {0, 1}) {
        rg_p_HaXiBiaoShuZu table;
        ASSERT_EQ(table.initialize(), 1);
        table.caseSensitive = cs;
        ReferenceTable model(cs);
        int refusals = 0;
        // Past the first entry chunk, a text block and several index doublings.
        for (int i = 0; i < 70000; ++i) {
            Text t = lineNo(i, 10 + static_cast<std::size_t>(i % 5));
            if (i % 10 == 9) t = lineNo(i / 2, 10 + static_cast<std::size_t>((i / 2) % 5));
            if (i % 20 == 19) {  // an upper-case spelling of a line seen before
                for (auto& u : t)
                    if (u >= u'a' && u <= u'z') u = static_cast<char16_t>(u - 32);
            }
            if (i == 500) t.append(200000, u'L');  // a text with a block of its own
            for (long k = 0;; ++k) {
                ASSERT_LT(k, 10) << "line " << i << " never stored";
                g_failAfter = k;
                const std::int64_t r = table.addText(t);
                g_failAfter = -1;
                if (r != 0) {
                    ASSERT_EQ(r, model.addText(t)) << "line " << i;
                    break;
                }
                ++refusals;
                ASSERT_EQ(table.memberCount(), model.memberCount()) << "line " << i;
                ASSERT_EQ(table.bytesUsed(), model.bytesUsed()) << "line " << i;
                ASSERT_EQ(table.countOf(t), model.countOf(t)) << "line " << i;
            }
        }
        EXPECT_GT(refusals, 3);  // the faults did reach the table
        expectSameWalk(table, model);
    }
}

// A run's table must cost no more per distinct line than a plain unordered_map would.
TEST(TableMemory, PerLineCostAndReleaseOnClear) {
    constexpr int kLines = 300000;
    std::int64_t tableBytes = 0;
    std::int64_t kept = 0;
    {
        rg_p_HaXiBiaoShuZu table;
        table.initialize();
        const std::int64_t before = g_liveBytes;
        for (int i = 0; i < kLines; ++i) ASSERT_EQ(table.addText(lineNo(i, 12 + i % 20)), 1);
        tableBytes = g_liveBytes - before;
        table.clear();
        kept = g_liveBytes - before;
        // The table still works after the release.
        EXPECT_EQ(table.addText(lineNo(7, 3)), 1);
        EXPECT_EQ(table.addText(lineNo(7, 3)), 2);
        EXPECT_EQ(table.memberCount(), 1);
    }
    std::int64_t mapBytes = 0;
    {
        const std::int64_t before = g_liveBytes;
        std::unordered_map<std::u16string, std::int64_t> map;
        for (int i = 0; i < kLines; ++i) ++map[lineNo(i, 12 + i % 20)];
        mapBytes = g_liveBytes - before;
    }
    EXPECT_LE(tableBytes, mapBytes)
        << "table " << tableBytes / kLines << " B/line, map " << mapBytes / kLines << " B/line";
    EXPECT_GT(tableBytes, 20 << 20);
    EXPECT_LT(kept, 8 << 20) << "clear kept " << kept << " bytes";
}

}  // namespace
