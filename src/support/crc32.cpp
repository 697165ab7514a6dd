#include "support/crc32.h"

#include <cstring>

#include "support/utf8_units.h"

namespace ravmo {

namespace {

constexpr std::uint32_t kCrcPolynomial = 0xEDB88320u;

// Slicing-by-16 tables: t[0] is the usual byte-at-a-time table, t[s] advances a byte by s more zero
// bytes. Measured on 16-40 unit lines (32-80 bytes): slicing-by-8 over units takes about
// 25 ns a line, the system zlib's crc32 about 80 ns (its braided loop only pays off on long
// buffers) and a 65536-entry table stepping one unit at a time about 60 ns (its 256 KB table
// does not stay in cache). ASCII text goes 8 characters (16 CRC bytes, 6 of them zero) at a
// time, which needs 10 lookups instead of 16.
struct CrcTables {
    std::uint32_t t[16][256];
    constexpr CrcTables() : t{} {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ kCrcPolynomial : c >> 1;
            t[0][i] = c;
        }
        for (int s = 1; s < 16; ++s)
            for (std::uint32_t i = 0; i < 256; ++i)
                t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFFu];
    }
};
constexpr CrcTables kCrc;

// 'A'..'Z' to 'a'..'z'; every other unit unchanged.
inline std::uint32_t foldLower(std::uint32_t v) {
    return v + ((v - 0x41u < 26u) ? 32u : 0u);
}

template <bool Fold>
inline std::uint32_t foldIf(char16_t u) {
    return Fold ? foldLower(u) : u;
}

// Runs the inverted CRC register over the little-endian bytes of `n` units.
template <bool Fold>
std::uint32_t crcUnits(std::uint32_t reg, const char16_t* p, std::size_t n) {
    const auto& t = kCrc.t;
    while (n >= 4) {
        const std::uint32_t a = (foldIf<Fold>(p[0]) | (foldIf<Fold>(p[1]) << 16)) ^ reg;
        const std::uint32_t b = foldIf<Fold>(p[2]) | (foldIf<Fold>(p[3]) << 16);
        reg = t[7][a & 0xFFu] ^ t[6][(a >> 8) & 0xFFu] ^ t[5][(a >> 16) & 0xFFu] ^ t[4][a >> 24] ^
              t[3][b & 0xFFu] ^ t[2][(b >> 8) & 0xFFu] ^ t[1][(b >> 16) & 0xFFu] ^ t[0][b >> 24];
        p += 4;
        n -= 4;
    }
    while (n-- > 0) {
        const std::uint32_t a = foldIf<Fold>(*p++) ^ reg;
        reg = (reg >> 16) ^ t[1][a & 0xFFu] ^ t[0][(a >> 8) & 0xFFu];
    }
    return reg;
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Lowers the ASCII capitals among 8 bytes that are all below 0x80.
inline std::uint64_t foldAscii8(std::uint64_t w) {
    const std::uint64_t atLeastA = w + 0x3F3F3F3F3F3F3F3Full;  // high bit: byte >= 'A'
    const std::uint64_t pastZ = w + 0x2525252525252525ull;     // high bit: byte > 'Z'
    return w | ((atLeastA & ~pastZ & kHighBits) >> 2);
}

// The register over the UTF-16LE bytes of ASCII text. Returns false (at once, register
// unchanged) when a byte is 0x80 or above.
template <bool Fold>
bool crcAscii(std::uint32_t& regInOut, const unsigned char* p, std::size_t n) {
    const auto& t = kCrc.t;
    std::uint32_t reg = regInOut;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if ((w & kHighBits) != 0) return false;
        if (Fold) w = foldAscii8(w);
        const std::uint32_t a =
            reg ^ static_cast<std::uint32_t>((w & 0xFFu) | ((w & 0xFF00u) << 8));
        reg = t[15][a & 0xFFu] ^ t[14][(a >> 8) & 0xFFu] ^ t[13][(a >> 16) & 0xFFu] ^
              t[12][a >> 24] ^ t[11][(w >> 16) & 0xFFu] ^ t[9][(w >> 24) & 0xFFu] ^
              t[7][(w >> 32) & 0xFFu] ^ t[5][(w >> 40) & 0xFFu] ^ t[3][(w >> 48) & 0xFFu] ^
              t[1][w >> 56];
    }
    for (; i < n; ++i) {
        std::uint32_t b = p[i];
        if (b >= 0x80) return false;
        if (Fold) b = foldLower(b);
        const std::uint32_t a = reg ^ b;
        reg = (reg >> 16) ^ t[1][a & 0xFFu] ^ t[0][(a >> 8) & 0xFFu];
    }
    regInOut = reg;
    return true;
}

// Runs the register over the units UTF-8 decodes to (utf8_units.h), a few dozen at a time,
// without allocating.
template <bool Fold>
std::uint32_t crcDecodedUtf8(std::uint32_t reg, const unsigned char* p, std::size_t n) {
    constexpr std::size_t kBuffer = 64;
    char16_t units[kBuffer + 1];
    std::size_t used = 0;
    const unsigned char* end = p + n;
    while (p < end) {
        if (used >= kBuffer - 1) {
            reg = crcUnits<Fold>(reg, units, used);
            used = 0;
        }
        used += static_cast<std::size_t>(nextUtf16Units(p, end, units + used));
    }
    return crcUnits<Fold>(reg, units, used);
}

}  // namespace

std::uint32_t crc32Utf16(std::uint32_t crc, const char16_t* units, std::size_t n, bool fold) {
    const std::uint32_t reg = ~crc;
    return ~(fold ? crcUnits<true>(reg, units, n) : crcUnits<false>(reg, units, n));
}

std::uint32_t crc32Utf8AsUtf16(std::uint32_t crc, const char* bytes, std::size_t n, bool fold) {
    std::uint32_t reg = ~crc;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    if (fold ? crcAscii<true>(reg, p, n) : crcAscii<false>(reg, p, n)) return ~reg;
    return ~(fold ? crcDecodedUtf8<true>(reg, p, n) : crcDecodedUtf8<false>(reg, p, n));
}

}  // namespace ravmo
