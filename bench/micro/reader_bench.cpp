// The line reader's own cost: cutting 64 MB in memory into lines, as raw bytes (the file
// engine's UTF-8 path) and as decoded text (every other path), for short ASCII lines, Chinese
// keyword lines in UTF-8, the same in GBK and in UTF-16.
// Reported: bytes per second of source and ns_per_line.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "platform/runtime/text_codec.h"
#include "support/line_reader.h"
#include "support/line_source.h"

namespace {

using ravmo::Encoding;
namespace rd = ravmo;

constexpr std::size_t kSourceBytes = 64u << 20;
constexpr std::size_t kBlock = 10'485'760;

std::uint64_t next(std::uint64_t& s) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

// 0: ids (10-25 ASCII characters), 1: Chinese keywords in UTF-8, 2: the same in GBK,
// 3: the same in UTF-16. Lines end with CR LF.
const std::string& source(int kind) {
    static std::string cache[4];
    std::string& s = cache[kind];
    if (!s.empty()) return s;
    std::uint64_t r = 0x9E3779B97F4A7C15ull;
    std::string utf8;
    while (utf8.size() < kSourceBytes) {
        if (kind == 0) {
            const std::size_t len = 10 + next(r) % 16;
            for (std::size_t i = 0; i < len; ++i)
                utf8.push_back("abcdefghijklmnopqrstuvwxyz0123456789@._"[next(r) % 39]);
        } else {
            const std::size_t len = 4 + next(r) % 10;
            for (std::size_t i = 0; i < len; ++i) {
                const char32_t c = 0x4E00 + next(r) % 0x51A5;
                utf8.push_back(static_cast<char>(0xE0 | (c >> 12)));
                utf8.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
                utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
            if (next(r) % 3 == 0) utf8 += "Python";
        }
        utf8 += "\r\n";
    }
    if (kind <= 1) {
        s = std::move(utf8);
    } else {
        const Encoding enc = kind == 2 ? Encoding::Gbk : Encoding::Utf16;
        s = ravmo::platform::encode(ravmo::platform::fromUtf8(utf8), enc, enc);
    }
    return s;
}

Encoding encodingOf(int kind) {
    return kind == 2 ? Encoding::Gbk : kind == 3 ? Encoding::Utf16 : Encoding::Utf8;
}

const char* labelOf(int kind) {
    static const char* const labels[] = {"ascii utf-8", "chinese utf-8", "chinese gbk",
                                         "chinese utf-16"};
    return labels[kind];
}

rd::ByteSource memorySource(const std::string& bytes, std::size_t& offset) {
    rd::ByteSource src;
    src.size = static_cast<std::int64_t>(bytes.size());
    src.read = [&bytes, &offset](char* dst, std::size_t max) -> std::int64_t {
        const std::size_t n = std::min(max, bytes.size() - offset);
        std::memcpy(dst, bytes.data() + offset, n);
        offset += n;
        return static_cast<std::int64_t>(n);
    };
    return src;
}

void report(benchmark::State& state, const std::string& bytes, std::int64_t lines) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    // An inverted rate: CPU seconds per line, printed with its unit (e.g. "7.6ns").
    state.counters["ns_per_line"] =
        benchmark::Counter(static_cast<double>(lines) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Lines as bytes, in batches: what the file and split engines take from a UTF-8 source.
void BM_CutLineBatches(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const std::string& bytes = source(kind);
    const Encoding enc = encodingOf(kind);
    const std::string sep = ravmo::platform::encode(u"\r\n", enc, enc);
    std::int64_t lines = 0;
    for (auto _ : state) {
        std::size_t offset = 0;
        lines = 0;
        rd::cutLines(memorySource(bytes, offset), kBlock, rd::LineCut{sep, enc == Encoding::Utf16},
                     [&](const rd::LineBatch& b) {
                         lines += static_cast<std::int64_t>(b.count);
                         benchmark::DoNotOptimize(b.lines);
                         return true;
                     });
    }
    report(state, bytes, lines);
    state.SetLabel(labelOf(kind));
}
BENCHMARK(BM_CutLineBatches)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Lines decoded one by one, as readFileLines hands them to a handler.
void BM_ReadDecodedLines(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const std::string& bytes = source(kind);
    std::int64_t lines = 0;
    for (auto _ : state) {
        std::size_t offset = 0;
        lines = 0;
        rg_PelinMoKuai_WenBenCaoZuo::rg_p_WenBenFenGeLei reader;
        reader.onPiece = [&](ravmo::TextView line, std::int64_t, double) {
            ++lines;
            benchmark::DoNotOptimize(line.data());
            return true;
        };
        reader.readLines(memorySource(bytes, offset), kBlock, u"\r\n", encodingOf(kind));
    }
    report(state, bytes, lines);
    state.SetLabel(labelOf(kind));
}
BENCHMARK(BM_ReadDecodedLines)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
