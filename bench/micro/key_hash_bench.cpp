// The counting table's key hash against xxHash's XXH3_64bits, on exact-case keys of 10-70
// bytes (UTF-8 lines and UTF-16 lines of that size).
// Reported: ns_per_key, in two shapes. "throughput": 4096 independent keys hashed in a row,
// as the table hashes the keys ahead of the one it adds. "latency": the next key depends on
// the previous hash, so each hash waits for the one before it.
// Both hashes are called through a function the compiler cannot inline, as the table's own
// hash is through LineIndex::hashOf.
#include <benchmark/benchmark.h>
#include <xxhash.h>

// The same functions again, compiled into this file (XXH_INLINE_ALL renames them).
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/line_index.h"

namespace {

constexpr std::size_t kKeys = 4096;

std::uint64_t next(std::uint64_t& s) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

template <typename Unit>
struct Keys {
    std::vector<Unit> units;
    std::vector<std::size_t> start;  // kKeys + 1 offsets into units

    std::basic_string_view<Unit> key(std::size_t i) const {
        return {units.data() + start[i], start[i + 1] - start[i]};
    }
};

template <typename Unit>
const Keys<Unit>& keys() {
    static const Keys<Unit> data = [] {
        static const char kChars[] =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _-.:/";
        std::uint64_t s = 0x9E3779B97F4A7C15ull;
        Keys<Unit> k;
        for (std::size_t i = 0; i < kKeys; ++i) {
            k.start.push_back(k.units.size());
            const std::size_t bytes = 10 + next(s) % 61;
            for (std::size_t b = 0; b < bytes / sizeof(Unit); ++b)
                k.units.push_back(static_cast<Unit>(kChars[next(s) % (sizeof(kChars) - 1)]));
        }
        k.start.push_back(k.units.size());
        return k;
    }();
    return data;
}

std::uint32_t noBucket(const char*, std::size_t, bool, std::uint32_t) {
    return 0;
}
std::uint32_t noBucket16(const char16_t*, std::size_t, bool, std::uint32_t) {
    return 0;
}

template <typename Unit>
ravmo::LineIndex<Unit>& exactIndex() {
    static ravmo::LineIndex<Unit> index = [] {
        if constexpr (sizeof(Unit) == 1)
            return ravmo::LineIndex<Unit>(noBucket, 1);
        else
            return ravmo::LineIndex<Unit>(noBucket16, 1);
    }();
    index.setCaseSensitive(true);
    return index;
}

// Seconds per key, scaled to nanoseconds: the counter divides by the run time and inverts.
void reportPerKey(benchmark::State& state) {
    state.counters["ns_per_key"] = benchmark::Counter(
        static_cast<double>(kKeys) * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <typename Unit>
__attribute__((noinline)) std::uint64_t ownHash(const ravmo::LineIndex<Unit>& index,
                                                std::basic_string_view<Unit> key) {
    return index.hashOf(key);
}

template <typename Unit>
__attribute__((noinline)) std::uint64_t xxh3Hash(const ravmo::LineIndex<Unit>&,
                                                 std::basic_string_view<Unit> key) {
    return XXH3_64bits(key.data(), key.size() * sizeof(Unit));
}

template <typename Unit>
__attribute__((noinline)) std::uint64_t xxh3InlineHash(const ravmo::LineIndex<Unit>&,
                                                       std::basic_string_view<Unit> key) {
    return XXH_INLINE_XXH3_64bits(key.data(), key.size() * sizeof(Unit));
}

template <typename Unit,
          std::uint64_t (*Hash)(const ravmo::LineIndex<Unit>&, std::basic_string_view<Unit>)>
void BM_Throughput(benchmark::State& state) {
    const Keys<Unit>& k = keys<Unit>();
    const auto& index = exactIndex<Unit>();
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < kKeys; ++i) sum += Hash(index, k.key(i));
        benchmark::DoNotOptimize(sum);
    }
    reportPerKey(state);
}

template <typename Unit,
          std::uint64_t (*Hash)(const ravmo::LineIndex<Unit>&, std::basic_string_view<Unit>)>
void BM_Latency(benchmark::State& state) {
    const Keys<Unit>& k = keys<Unit>();
    const auto& index = exactIndex<Unit>();
    std::uint64_t h = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kKeys; ++i) h = Hash(index, k.key((i + (h & 1)) % kKeys));
        benchmark::DoNotOptimize(h);
    }
    reportPerKey(state);
}

#define RAVMO_KEY_HASH_BENCH(Shape, shape)                                                      \
    BENCHMARK(BM_##Shape<char, ownHash<char>>)->Name("KeyHash/utf8/own/" shape);                \
    BENCHMARK(BM_##Shape<char, xxh3Hash<char>>)->Name("KeyHash/utf8/xxh3/" shape);              \
    BENCHMARK(BM_##Shape<char, xxh3InlineHash<char>>)->Name("KeyHash/utf8/xxh3-inline/" shape); \
    BENCHMARK(BM_##Shape<char16_t, ownHash<char16_t>>)->Name("KeyHash/utf16/own/" shape);       \
    BENCHMARK(BM_##Shape<char16_t, xxh3Hash<char16_t>>)->Name("KeyHash/utf16/xxh3/" shape);     \
    BENCHMARK(BM_##Shape<char16_t, xxh3InlineHash<char16_t>>)                                   \
        ->Name("KeyHash/utf16/xxh3-inline/" shape)
RAVMO_KEY_HASH_BENCH(Throughput, "throughput");
RAVMO_KEY_HASH_BENCH(Latency, "latency");

}  // namespace
