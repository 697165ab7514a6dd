// The counting table's hash of exact-case keys (XXH3, through LineIndex::hashOf, and XXH3
// called directly) against a plain rewrite of the wyhash-style hash the table used before
// (below), on keys of 10-70 bytes: UTF-8 lines and UTF-16 lines of that size. The table's
// hash of keys that ignore letter case ("folded": wyhash's construction, folding in
// registers) is shown for comparison.
// Reported: ns_per_key, in two shapes. "throughput": 4096 independent keys hashed in a row,
// as the table hashes the keys ahead of the one it adds. "latency": the next key depends on
// the previous hash, so each hash waits for the one before it.
// Every hash is called through a function the compiler cannot inline. The machine is shared:
// run with --benchmark_repetitions and --benchmark_enable_random_interleaving.
#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The construction of the exact-case key hash the table used before XXH3 (wyhash's, over the
// key's words), written plainly for keys of 4 bytes or more, which are all this benchmark
// hashes.
constexpr std::uint64_t kSecret0 = 0xa0761d6478bd642full;
constexpr std::uint64_t kSecret1 = 0xe7037ed1a0b428dbull;

inline std::uint64_t load64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline std::uint64_t load32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

template <typename Unit>
std::uint64_t wyhashKey(const Unit* key, std::size_t n) {
    const auto* p = reinterpret_cast<const unsigned char*>(key);
    const std::size_t len = n * sizeof(Unit);
    std::uint64_t seed = mix(kSecret0, kSecret1);
    std::uint64_t a;
    std::uint64_t b;
    if (len <= 16) {
        if (len >= 4) {
            const std::size_t mid = (len >> 3) << 2;
            a = (load32(p) << 32) | load32(p + mid);
            b = (load32(p + len - 4) << 32) | load32(p + len - 4 - mid);
        } else {
            a = len == 0
                    ? 0
                    : (std::uint64_t{p[0]} << 16) | (std::uint64_t{p[len >> 1]} << 8) | p[len - 1];
            b = 0;
        }
    } else {
        std::size_t i = len;
        while (i > 16) {
            seed = mix(load64(p) ^ kSecret1, load64(p + 8) ^ seed);
            p += 16;
            i -= 16;
        }
        a = load64(p + i - 16);
        b = load64(p + i - 8);
    }
    a ^= kSecret1;
    b ^= seed;
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return mix(static_cast<std::uint64_t>(r) ^ kSecret0 ^ len,
               static_cast<std::uint64_t>(r >> 64) ^ kSecret1);
}

template <typename Unit>
std::uint32_t noBucket(const Unit*, std::size_t, bool, std::uint32_t) {
    return 0;
}

template <typename Unit>
using Index = ravmo::LineIndex<Unit>;

// The table's index with the comparison set: exact or regardless of letter case.
template <typename Unit>
const Index<Unit>& index(bool caseSensitive) {
    static Index<Unit> exact(noBucket<Unit>, 1);
    static Index<Unit> folded(noBucket<Unit>, 1);
    exact.setCaseSensitive(true);
    folded.setCaseSensitive(false);
    return caseSensitive ? exact : folded;
}

template <typename Unit>
__attribute__((noinline)) std::uint64_t tableHash(const Index<Unit>& idx,
                                                  std::basic_string_view<Unit> key) {
    return idx.hashOf(key);
}

template <typename Unit>
__attribute__((noinline)) std::uint64_t wyhashExact(const Index<Unit>&,
                                                    std::basic_string_view<Unit> key) {
    return wyhashKey(key.data(), key.size());
}

template <typename Unit>
__attribute__((noinline)) std::uint64_t xxh3Direct(const Index<Unit>&,
                                                   std::basic_string_view<Unit> key) {
    return XXH3_64bits(key.data(), key.size() * sizeof(Unit));
}

// Seconds per key, scaled to nanoseconds: the counter divides by the run time and inverts.
void reportPerKey(benchmark::State& state) {
    state.counters["ns_per_key"] = benchmark::Counter(
        static_cast<double>(kKeys) * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <typename Unit, std::uint64_t (*Hash)(const Index<Unit>&, std::basic_string_view<Unit>),
          bool Exact = true>
void BM_Throughput(benchmark::State& state) {
    const Keys<Unit>& k = keys<Unit>();
    const Index<Unit>& idx = index<Unit>(Exact);
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < kKeys; ++i) sum += Hash(idx, k.key(i));
        benchmark::DoNotOptimize(sum);
    }
    reportPerKey(state);
}

template <typename Unit, std::uint64_t (*Hash)(const Index<Unit>&, std::basic_string_view<Unit>),
          bool Exact = true>
void BM_Latency(benchmark::State& state) {
    const Keys<Unit>& k = keys<Unit>();
    const Index<Unit>& idx = index<Unit>(Exact);
    std::uint64_t h = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kKeys; ++i) h = Hash(idx, k.key((i + (h & 1)) % kKeys));
        benchmark::DoNotOptimize(h);
    }
    reportPerKey(state);
}

#define RAVMO_KEY_HASH_BENCH(Shape, shape)                                                       \
    BENCHMARK(BM_##Shape<char, tableHash<char>>)->Name("KeyHash/utf8/xxh3/" shape);              \
    BENCHMARK(BM_##Shape<char, xxh3Direct<char>>)->Name("KeyHash/utf8/xxh3-direct/" shape);      \
    BENCHMARK(BM_##Shape<char, wyhashExact<char>>)->Name("KeyHash/utf8/wyhash/" shape);          \
    BENCHMARK(BM_##Shape<char, tableHash<char>, false>)->Name("KeyHash/utf8/folded/" shape);     \
    BENCHMARK(BM_##Shape<char16_t, tableHash<char16_t>>)->Name("KeyHash/utf16/xxh3/" shape);     \
    BENCHMARK(BM_##Shape<char16_t, xxh3Direct<char16_t>>)                                        \
        ->Name("KeyHash/utf16/xxh3-direct/" shape);                                              \
    BENCHMARK(BM_##Shape<char16_t, wyhashExact<char16_t>>)->Name("KeyHash/utf16/wyhash/" shape); \
    BENCHMARK(BM_##Shape<char16_t, tableHash<char16_t>, false>)->Name("KeyHash/utf16/folded/" shape)
RAVMO_KEY_HASH_BENCH(Throughput, "throughput");
RAVMO_KEY_HASH_BENCH(Latency, "latency");

}  // namespace
