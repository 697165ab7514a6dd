#pragma once
// Copies of a line's bytes in the hot loops: most lines are a few dozen bytes, and a call to
// memcpy for each (with the loop's state spilled around it) cost more than the copy.
#include <cstddef>
#include <cstring>

namespace ravmo {

// Copies n bytes, W <= n <= 2W, as the first W and the last W of them (overlapping).
template <std::size_t W>
inline void copyEnds(unsigned char* d, const unsigned char* s, std::size_t n) {
    unsigned char head[W];
    unsigned char tail[W];
    std::memcpy(head, s, W);
    std::memcpy(tail, s + n - W, W);
    std::memcpy(d, head, W);
    std::memcpy(d + n - W, tail, W);
}

// Copies n bytes from src to dst (not overlapping); up to 32 by two overlapping moves of
// fixed size, which touch no byte outside either range.
// Inline at every call: a call a line cost more than the copy in the loops that use it.
__attribute__((always_inline)) inline void copyShort(void* dst, const void* src, std::size_t n) {
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    if (n > 32) {
        std::memcpy(d, s, n);
    } else if (n >= 16) {
        copyEnds<16>(d, s, n);
    } else if (n >= 8) {
        copyEnds<8>(d, s, n);
    } else if (n >= 4) {
        copyEnds<4>(d, s, n);
    } else if (n > 0) {
        const unsigned char first = s[0];
        const unsigned char middle = s[n / 2];
        const unsigned char last = s[n - 1];
        d[0] = first;
        d[n / 2] = middle;
        d[n - 1] = last;
    }
}

}  // namespace ravmo
