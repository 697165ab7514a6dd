#pragma once
// Shared pieces of the fuzz targets: reading structured values from the fuzz input, and a
// property check that aborts (libFuzzer keeps the input; the replay test fails).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/runtime/text.h"

#define FUZZ_CHECK(cond)                                             \
    do {                                                             \
        if (!(cond)) ::ravmo::fuzz::fail(#cond, __FILE__, __LINE__); \
    } while (0)

namespace ravmo::fuzz {

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

// Takes values from the front of the input; past its end every value is 0.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}

    std::uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    std::uint16_t unit() {
        const std::uint16_t lo = byte();
        return static_cast<std::uint16_t>(lo | (byte() << 8));
    }
    // A value in [0, n); n > 0.
    std::size_t below(std::size_t n) { return n <= 256 ? byte() % n : unit() % n; }
    bool flag() { return (byte() & 1) != 0; }
    std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
    // The rest of the input as bytes.
    std::string rest() {
        std::string s(reinterpret_cast<const char*>(p_), left());
        p_ = end_;
        return s;
    }
    // Up to `max` bytes.
    std::string bytes(std::size_t max) {
        const std::size_t n = max < left() ? max : left();
        std::string s(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        return s;
    }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

// Units that matter to the text rules, so short inputs reach the interesting cases often:
// bytes below 0x60 pick from this list, the others stand for themselves or a wide unit.
inline char16_t ruleUnit(Input& in) {
    static constexpr char16_t kUnits[] = {
        u'\\',
        u'\\',
        u'\\',
        u'{',
        u'}',
        u'n',
        u'r',
        u't',
        u'N',
        u'R',
        u'T',
        u'"',
        u' ',
        u'\t',
        u'\n',
        u'\r',
        u'a',
        u'b',
        u'A',
        u'B',
        u'x',
        u'0',
        u'\0',
        u'\u00A0',
        u'\u3000',
        u'\u8017',
        u'\u65F6',
        u'\uFEFF',
        char16_t{0xD800},
        char16_t{0xDC80},
        u'=',
        u'|',
    };
    const std::uint8_t b = in.byte();
    if (b < 0x60) return kUnits[b % (sizeof kUnits / sizeof kUnits[0])];
    if (b < 0xF0) return static_cast<char16_t>(b);
    return static_cast<char16_t>(in.unit());
}

}  // namespace ravmo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
