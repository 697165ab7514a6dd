// Throughput of the byte <-> UTF-16 conversions the line reader and result writers use.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/runtime/text_codec.h"

namespace {

using ravmo::Encoding;
using ravmo::Text;
using namespace ravmo::platform;

// A lower bound, not the exact size: repeatTo adds whole pieces, and the GBK sample is converted
// after reaching it.
constexpr std::size_t kInputBytes = 1 << 20;

// Whole pieces are appended until size is reached, so no character or CR LF is cut in half. The
// 56-byte ASCII line gives 18,725 copies, 1,048,600 bytes. An empty piece would never end the
// loop.
std::string repeatTo(const std::string& piece, std::size_t size) {
    std::string s;
    while (s.size() < size) s += piece;
    return s;
}

std::string sample(int kind) {
    switch (kind) {
        case 0:
            return repeatTo("The quick brown fox jumps over the lazy dog 0123456789\r\n",
                            kInputBytes);
        case 1:
            return repeatTo("大数据去重复工具把重复的行删除只保留一行\r\n", kInputBytes);
        default:
            // The size is reached in UTF-8 and the conversion then shrinks it: 20 Chinese
            // characters and CR LF take 62 bytes in UTF-8 but 42 in GBK.
            return encode(
                fromUtf8(repeatTo("大数据去重复工具把重复的行删除只保留一行\r\n", kInputBytes)),
                Encoding::Gbk);
    }
}

Encoding encodingOf(int kind) {
    return kind == 2 ? Encoding::Gbk : Encoding::Utf8;
}

void BM_Decode(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const std::string bytes = sample(kind);
    const Encoding enc = encodingOf(kind);
    Text out;
    for (auto _ : state) {
        // decodeAppend adds to what is there, so without this the text would grow with every
        // iteration.
        out.clear();
        decodeAppend(bytes, enc, out);
        benchmark::DoNotOptimize(out.data());
    }
    // Uses the sample's real size, since the three kinds differ in length.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.SetLabel(kind == 0 ? "ascii utf-8" : kind == 1 ? "chinese utf-8" : "chinese gbk");
}

void BM_Encode(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const std::string bytes = sample(kind);
    const Encoding enc = encodingOf(kind);
    // Decoded once, ahead of the loop, so that only encoding is timed.
    const Text text = decode(bytes, enc);
    std::string out;
    for (auto _ : state) {
        out.clear();
        encodeAppend(text, enc, enc, out);
        benchmark::DoNotOptimize(out.data());
    }
    // Measured in encoded bytes, the same unit as decoding.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.SetLabel(kind == 0 ? "ascii utf-8" : kind == 1 ? "chinese utf-8" : "chinese gbk");
}

// Line-sized calls, as the line reader makes them.
void BM_DecodeLines(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const std::string bytes = sample(kind);
    const Encoding enc = encodingOf(kind);
    const std::string_view all(bytes);
    Text out;
    for (auto _ : state) {
        for (std::size_t pos = 0; pos < all.size();) {
            // Searching for the bare byte also works in GBK, whose trail bytes start at 0x40. The
            // search is part of the measured time, and the CR stays in the slice.
            std::size_t next = all.find('\n', pos);
            if (next == std::string_view::npos) next = all.size();
            out.clear();
            decodeAppend(all.substr(pos, next - pos), enc, out);
            benchmark::DoNotOptimize(out.data());
            pos = next + 1;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.SetLabel(kind == 0 ? "ascii utf-8" : kind == 1 ? "chinese utf-8" : "chinese gbk");
}

// Both ends are included: kinds 0, 1 and 2.
BENCHMARK(BM_Decode)->DenseRange(0, 2);
BENCHMARK(BM_Encode)->DenseRange(0, 2);
BENCHMARK(BM_DecodeLines)->DenseRange(0, 2);

}  // namespace
