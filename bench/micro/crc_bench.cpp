// The CRC-32 that chooses a line's bucket and piece, per line: over UTF-16 units (the text
// table, the splitter of GBK and UTF-16 sources) and straight from UTF-8 bytes (the file
// engine's walk, the splitter of UTF-8 sources), against a plain byte-at-a-time table.
// Reported: ns_per_line over 1 million lines.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/runtime/text_codec.h"
#include "support/crc32.h"

namespace {

constexpr std::size_t kLines = 1'000'000;

// One xorshift step. The state must not be zero, because zero maps to itself and every later value
// would be zero too.
std::uint64_t next(std::uint64_t& s) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

// 0: ids of 10-25 ASCII characters, 1: Chinese keywords, 2: log lines of about 70 characters.
const std::vector<std::string>& lines(int kind) {
    // Each kind is generated on its first request and kept until the program ends, so the
    // benchmarks here hash the same strings and later calls cost nothing.
    static std::vector<std::string> cache[3];
    auto& v = cache[kind];
    if (!v.empty()) return v;
    // A fixed, nonzero seed per kind makes the data the same in every run.
    std::uint64_t r = 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(kind);
    for (std::size_t n = 0; n < kLines; ++n) {
        std::string s;
        if (kind == 1) {
            // 4 to 13 characters, which is 12 to 39 bytes in UTF-8.
            const std::size_t len = 4 + next(r) % 10;
            for (std::size_t i = 0; i < len; ++i) {
                // The range is U+4E00 to U+9FA4, where every character takes exactly three UTF-8
                // bytes, so the three pushes below need no length cases. U+4E00 becomes E4 B8 80.
                const char32_t c = 0x4E00 + next(r) % 0x51A5;
                s.push_back(static_cast<char>(0xE0 | (c >> 12)));
                s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
                s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
        } else {
            // The upper ends are 25 for ids and 79 for log lines. The alphabet below has 43
            // characters, which the modulo must match.
            const std::size_t len = kind == 0 ? 10 + next(r) % 16 : 60 + next(r) % 20;
            for (std::size_t i = 0; i < len; ++i)
                s.push_back("abcdefghijklmnopqrstuvwxyzABC0123456789 =[]"[next(r) % 43]);
        }
        v.push_back(std::move(s));
    }
    return v;
}

const char* labelOf(int kind) {
    return kind == 0 ? "ids" : kind == 1 ? "chinese" : "log lines";
}

// Call it after the timing loop, when the iteration count is final. With 20 iterations in 0.2 s of
// CPU time, 20 million lines were hashed and the counter shows 10 ns.
void perLine(benchmark::State& state) {
    // An inverted rate: CPU seconds per line, printed with its unit (e.g. "7.6ns").
    state.counters["ns_per_line"] =
        benchmark::Counter(static_cast<double>(kLines) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Crc32FromUtf8(benchmark::State& state) {
    const auto& v = lines(static_cast<int>(state.range(0)));
    const bool fold = state.range(1) != 0;
    const auto method = state.range(2) != 0 ? ravmo::CrcMethod::Tables : ravmo::CrcMethod::Fastest;
    for (auto _ : state) {
        // The sum only keeps the results in use. It can pass 32 bits over a million lines, and the
        // unsigned wrap does no harm.
        std::uint32_t sum = 0;
        for (const auto& s : v)
            sum += ravmo::crc32Utf8AsUtf16(0, s.data(), s.size(), fold, method) % 166666;
        benchmark::DoNotOptimize(sum);
    }
    perLine(state);
    state.SetLabel(labelOf(static_cast<int>(state.range(0))));
}
// Every combination runs, 3 x 2 x 2 = 12 cases. The lists stand in the order in which range(0),
// range(1) and range(2) read them.
BENCHMARK(BM_Crc32FromUtf8)
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {0, 1}})
    ->ArgNames({"kind", "fold", "tables"});

void BM_Crc32OfUnits(benchmark::State& state) {
    // Converted before the loop, so the UTF-8 to UTF-16 step is not in the measured time.
    std::vector<ravmo::Text> texts;
    for (const auto& s : lines(static_cast<int>(state.range(0))))
        texts.push_back(ravmo::platform::fromUtf8(s));
    const bool fold = state.range(1) != 0;
    const auto method = state.range(2) != 0 ? ravmo::CrcMethod::Tables : ravmo::CrcMethod::Fastest;
    for (auto _ : state) {
        std::uint32_t sum = 0;
        for (const auto& t : texts)
            sum += ravmo::crc32Utf16(0, t.data(), t.size(), fold, method) % 166666;
        benchmark::DoNotOptimize(sum);
    }
    perLine(state);
    state.SetLabel(labelOf(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_Crc32OfUnits)
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {0, 1}})
    ->ArgNames({"kind", "fold", "tables"});

// The textbook table, one byte a step, over the UTF-16LE bytes.
void BM_Crc32Bytewise(benchmark::State& state) {
    // Built once, on the first call. Each entry is the effect of eight bit steps on one byte
    // value: 0x80 is halved seven times to 1, and the eighth step turns that into 0xEDB88320.
    static const auto table = [] {
        std::vector<std::uint32_t> t(256);
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::vector<ravmo::Text> texts;
    for (const auto& s : lines(static_cast<int>(state.range(0))))
        texts.push_back(ravmo::platform::fromUtf8(s));
    for (auto _ : state) {
        std::uint32_t sum = 0;
        for (const auto& t : texts) {
            // CRC-32 starts from all ones and is inverted at the end. Each line starts afresh, so
            // its value does not depend on the lines before it.
            std::uint32_t c = 0xFFFFFFFFu;
            for (const char16_t u : t) {
                // Low byte first, then high byte, which gives UTF-16LE order on any host: u'A'
                // feeds 0x41, then 0x00.
                c = table[(c ^ (u & 0xFF)) & 0xFF] ^ (c >> 8);
                c = table[(c ^ (u >> 8)) & 0xFF] ^ (c >> 8);
            }
            sum += ~c % 166666;
        }
        benchmark::DoNotOptimize(sum);
    }
    perLine(state);
    state.SetLabel(labelOf(static_cast<int>(state.range(0))));
}
// Takes the kind alone. It does not fold case, so compare it with the fold = 0 cases above.
BENCHMARK(BM_Crc32Bytewise)->DenseRange(0, 2);

}  // namespace
