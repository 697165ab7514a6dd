#pragma once
// The text order of lines (UTF-16 code units compared as unsigned numbers, a prefix first),
// found a word at a time: sorted neighbours, the lines a merge compares, share long prefixes.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace ravmo {

// How many leading bytes a[0..n) and b[0..n) have in common.
inline std::size_t commonPrefixBytes(const void* a, const void* b, std::size_t n) {
    const auto* pa = static_cast<const unsigned char*>(a);
    const auto* pb = static_cast<const unsigned char*>(b);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, pa + i, 8);
        std::memcpy(&y, pb + i, 8);
        if (x != y) {
            // The first differing byte in memory order.
            const std::uint64_t d = x ^ y;
            const int bit = std::endian::native == std::endian::little ? std::countr_zero(d)
                                                                       : std::countl_zero(d);
            return i + static_cast<std::size_t>(bit) / 8;
        }
    }
    while (i < n && pa[i] == pb[i]) ++i;
    return i;
}

// Negative when a comes before b in text order, 0 when they are equal, positive after.
inline int compareUtf16(std::u16string_view a, std::u16string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    const std::size_t same = commonPrefixBytes(a.data(), b.data(), n * 2) / 2;
    if (same < n) return a[same] < b[same] ? -1 : 1;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace ravmo
