#pragma once
// Copies of a line's bytes in the hot loops: most lines are a few dozen bytes, and a call to
// memcpy for each (with the loop's state spilled around it) cost more than the copy.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ravmo {

// Copies n bytes from src to dst (not overlapping); up to 32 by two overlapping moves of
// fixed size, which touch no byte outside either range.
inline void copyShort(void* dst, const void* src, std::size_t n) {
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    if (n > 32) {
        std::memcpy(d, s, n);
    } else if (n >= 16) {
        unsigned char a[16];
        unsigned char b[16];
        std::memcpy(a, s, 16);
        std::memcpy(b, s + n - 16, 16);
        std::memcpy(d, a, 16);
        std::memcpy(d + n - 16, b, 16);
    } else if (n >= 8) {
        std::uint64_t a;
        std::uint64_t b;
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + n - 8, 8);
        std::memcpy(d, &a, 8);
        std::memcpy(d + n - 8, &b, 8);
    } else if (n >= 4) {
        std::uint32_t a;
        std::uint32_t b;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + n - 4, 4);
        std::memcpy(d, &a, 4);
        std::memcpy(d + n - 4, &b, 4);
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
