// Counting table against std::unordered_map on the same 10 million lines: 5 million distinct
// ASCII lines of 16-40 characters, each added twice, in shuffled order.
// Reported: ns_per_line (wall time of the adding loop) and bytes_per_distinct (growth of
// malloc's in-use bytes, mapped blocks included, over the fill).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/hash_table_array.h"

namespace {

using rg_PelinMoKuai_JiBen::rg_p_HaXiBiaoShuZu;

constexpr std::size_t kDistinct = 5'000'000;
constexpr std::size_t kLines = 2 * kDistinct;

// The input as a reader hands it over: the 10 million lines one after another in memory.
struct Lines {
    // Nothing separates the lines here, so only the offsets in start tell where one ends.
    std::vector<char16_t> units;
    std::vector<std::uint64_t> start;  // kLines + 1 offsets into units

    // The end of line i is the start of line i + 1, and the extra last offset makes this hold for
    // the final line too. The view points into units, so it lives no longer than this object.
    ravmo::TextView line(std::size_t i) const {
        return {units.data() + start[i], static_cast<std::size_t>(start[i + 1] - start[i])};
    }
};

// Xorshift step; the state must be nonzero, or it stays zero for good.
std::uint64_t next(std::uint64_t& s) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

// Builds the distinct lines, shuffles an index list that names each one twice, then copies the
// lines out in that order. The input is therefore read sequentially while the repeats come at
// random distances. The result is static: the first caller pays for it, before its timing loop,
// and the benchmarks share the same data.
const Lines& lines() {
    static const Lines data = [] {
        static const char kChars[] =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _-.:/";
        std::uint64_t s = 0x9E3779B97F4A7C15ull;
        std::vector<char16_t> distinct;
        std::vector<std::uint32_t> from;
        // 28 is the mean of the lengths 16 to 40.
        distinct.reserve(kDistinct * 28);
        from.reserve(kDistinct + 1);
        for (std::size_t i = 0; i < kDistinct; ++i) {
            // 32 bits are enough here: 5 million lines of at most 40 units make 200 million.
            from.push_back(static_cast<std::uint32_t>(distinct.size()));
            const std::size_t len = 16 + next(s) % 25;
            // A line number in front keeps the lines distinct.
            std::size_t v = i;
            for (int k = 0; k < 5; ++k, v /= 62)
                distinct.push_back(static_cast<char16_t>(kChars[v % 62]));
            // The rest draws on all 68 characters; the - 1 leaves out the terminating NUL.
            for (std::size_t k = 5; k < len; ++k)
                distinct.push_back(static_cast<char16_t>(kChars[next(s) % (sizeof(kChars) - 1)]));
        }
        from.push_back(static_cast<std::uint32_t>(distinct.size()));
        std::vector<std::uint32_t> order(kLines);
        // Halving the position names each line twice: 0, 0, 1, 1, 2, 2 and so on.
        for (std::size_t i = 0; i < kLines; ++i) order[i] = static_cast<std::uint32_t>(i / 2);
        // Fisher-Yates shuffle from the end: position i swaps with one from 0 to i, itself
        // included.
        for (std::size_t i = kLines - 1; i > 0; --i) std::swap(order[i], order[next(s) % (i + 1)]);
        Lines d;
        d.units.reserve(2 * distinct.size());
        d.start.reserve(kLines + 1);
        for (const std::uint32_t k : order) {
            d.start.push_back(d.units.size());
            d.units.insert(d.units.end(), distinct.begin() + from[k],
                           distinct.begin() + from[k + 1]);
        }
        d.start.push_back(d.units.size());
        return d;
    }();
    return data;
}

// glibc counts blocks mapped on their own in hblkhd, not in uordblks, so large arrays would be
// missed without the second term. The figure covers the whole process, and only a difference
// between two readings means something.
std::int64_t heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<std::int64_t>(m.uordblks + m.hblkhd);
}

// seconds is the total over all iterations, while heapBytes comes from the last one. Two
// iterations taking 2 s together give 2e9 / 10,000,000 / 2 = 100 ns per line.
void report(benchmark::State& state, double seconds, std::int64_t heapBytes) {
    state.counters["ns_per_line"] =
        seconds * 1e9 / static_cast<double>(kLines) / static_cast<double>(state.iterations());
    state.counters["bytes_per_distinct"] =
        static_cast<double>(heapBytes) / static_cast<double>(kDistinct);
}

double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_TableAddText(benchmark::State& state) {
    const Lines& d = lines();
    std::int64_t heapBytes = 0;
    double seconds = 0;
    for (auto _ : state) {
        // Setup, checks and teardown run with the timer paused. ns_per_line does not rely on that
        // timer: it comes from the steady clock read around the adding loop alone.
        state.PauseTiming();
        auto table = std::make_unique<rg_p_HaXiBiaoShuZu>();
        table->initialize();
        table->caseSensitive = static_cast<std::int32_t>(state.range(0));
        // Read after initialize, so memory taken there is not part of bytes_per_distinct.
        const std::int64_t before = heapInUse();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < kLines; ++i)
            benchmark::DoNotOptimize(table->addText(d.line(i)));
        seconds += since(t0);
        state.PauseTiming();
        // Must come before the table is released, or the growth would be gone.
        heapBytes = heapInUse() - before;
        // A table that loses lines or counts a repeat as new reports an error instead of a figure.
        if (table->memberCount() != static_cast<std::int64_t>(kDistinct))
            state.SkipWithError("wrong distinct count");
        table.reset();
        state.ResumeTiming();
    }
    report(state, seconds, heapBytes);
}
BENCHMARK(BM_TableAddText)
    ->ArgName("caseSensitive")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// The same lines handed over in batches of 4096, as the engines do.
void BM_TableAddTexts(benchmark::State& state) {
    const Lines& d = lines();
    // The views are built before the first heap reading and outside the clock, so neither their
    // memory nor their making is charged to the table.
    std::vector<ravmo::TextView> views(kLines);
    for (std::size_t i = 0; i < kLines; ++i) views[i] = d.line(i);
    std::int64_t heapBytes = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto table = std::make_unique<rg_p_HaXiBiaoShuZu>();
        table->initialize();
        table->caseSensitive = static_cast<std::int32_t>(state.range(0));
        const std::int64_t before = heapInUse();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        // 10 million is not a multiple of 4096: the last of the 2,442 batches holds 1,664 lines,
        // which the min below takes care of.
        for (std::size_t i = 0; i < kLines; i += 4096)
            benchmark::DoNotOptimize(
                table->addTexts(views.data() + i, std::min<std::size_t>(4096, kLines - i)));
        seconds += since(t0);
        state.PauseTiming();
        heapBytes = heapInUse() - before;
        if (table->memberCount() != static_cast<std::int64_t>(kDistinct))
            state.SkipWithError("wrong distinct count");
        table.reset();
        state.ResumeTiming();
    }
    report(state, seconds, heapBytes);
}
BENCHMARK(BM_TableAddTexts)
    ->ArgName("caseSensitive")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// The baseline reuses one key string, so a repeat costs no allocation.
void BM_UnorderedMapAdd(benchmark::State& state) {
    const Lines& d = lines();
    std::int64_t heapBytes = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto map = std::make_unique<std::unordered_map<std::u16string, std::int64_t>>();
        std::u16string key;
        const std::int64_t before = heapInUse();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < kLines; ++i) {
            key.assign(d.line(i));
            // A new line is searched for twice, here and again inside emplace, which also copies
            // the key. That happens for half of the lines.
            auto it = map->find(key);
            if (it != map->end())
                benchmark::DoNotOptimize(++it->second);
            else
                map->emplace(key, 1);
        }
        seconds += since(t0);
        state.PauseTiming();
        heapBytes = heapInUse() - before;
        if (map->size() != kDistinct) state.SkipWithError("wrong distinct count");
        map.reset();
        state.ResumeTiming();
    }
    report(state, seconds, heapBytes);
}
BENCHMARK(BM_UnorderedMapAdd)->Iterations(2)->Unit(benchmark::kMillisecond);

// A full walk of the 5 million entries (the counting sort runs at its start).
void BM_TableWalk(benchmark::State& state) {
    // The fill runs before the loop and is not measured.
    const Lines& d = lines();
    rg_p_HaXiBiaoShuZu table;
    table.initialize();
    for (std::size_t i = 0; i < kLines; ++i) table.addText(d.line(i));
    // The generated lines contain no '+', and the probe grows by one in each iteration, so it
    // never equals a line already in the table.
    std::u16string probe = u"walk probe ";
    for (auto _ : state) {
        probe.push_back(u'+');
        table.addText(probe);  // a new entry: the walk order is rebuilt
        ravmo::TextView view;
        std::int64_t count = 0;
        // Adding up the counts keeps the walk's output in use. The walk ends when nextEntryView
        // returns 0.
        std::int64_t total = 0;
        while (table.nextEntryView(view, count) != 0) total += count;
        benchmark::DoNotOptimize(total);
    }
    // This counter kind multiplies by the iterations and divides by the time, so it shows entries
    // walked per second. The member count is read after the loop and includes the probes.
    state.counters["entries"] = benchmark::Counter(static_cast<double>(table.memberCount()),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TableWalk)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
