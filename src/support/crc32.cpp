#include "support/crc32.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define RAVMO_CRC_CARRYLESS 1
#include <immintrin.h>
#else
#define RAVMO_CRC_CARRYLESS 0
#endif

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
std::uint32_t tableUnits(std::uint32_t reg, const char16_t* p, std::size_t n) {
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

#if RAVMO_CRC_CARRYLESS
// Carry-less multiplication folds the text 16 CRC bytes (8 units) at a time: the state is 128
// bits whose CRC from a zero register is the CRC so far, and folding multiplies its halves by
// x^(128+32) and x^(128-32) modulo the polynomial (bit-reflected) before the next 16 bytes go
// in. Two blocks a step halve the chain of dependent multiplications. Measured here: about 1.6
// times the tables' speed on 70-character lines and 1.8 on long ones, no faster below 32.
#define RAVMO_CARRYLESS_TARGET __attribute__((target("pclmul,sse4.1")))

// The constants are x^k modulo the polynomial, bit-reflected and shifted left by one: for one
// block x^(128+32) (low half) and x^(128-32), for two x^(256+32) and x^(256-32).
RAVMO_CARRYLESS_TARGET inline __m128i foldBy1() {
    return _mm_set_epi64x(0xccaa009e, 0x1751997d0);
}

RAVMO_CARRYLESS_TARGET inline __m128i fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// The register from a zero one over the 16 bytes of x: folded to 64 bits, then to 32, then
// Barrett's reduction modulo the polynomial.
RAVMO_CARRYLESS_TARGET inline std::uint32_t reduce(__m128i x) {
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(x, foldBy1(), 0x10));
    const __m128i high = _mm_srli_si128(x, 4);
    x = _mm_xor_si128(
        _mm_clmulepi64_si128(_mm_and_si128(x, low32), _mm_set_epi64x(0, 0x163cd6124), 0x00), high);
    const __m128i barrett = _mm_set_epi64x(0x1f7011641, 0x1db710641);
    __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10);
    q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x00);
    return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(q, x), 1));
}

// `Block(i)` gives the i-th 16 bytes; `blocks` >= 1. Starts from register `reg`.
template <typename BlockFn>
RAVMO_CARRYLESS_TARGET inline std::uint32_t foldBlocks(std::uint32_t reg, std::size_t blocks,
                                                       BlockFn block) {
    const __m128i by1 = foldBy1();
    const __m128i by2 = _mm_set_epi64x(0x15a546366, 0xf1da05aa);
    // The register goes into the first four message bytes.
    __m128i x = _mm_xor_si128(block(0), _mm_cvtsi32_si128(static_cast<int>(reg)));
    std::size_t i = 1;
    if (blocks % 2 == 0) x = _mm_xor_si128(fold(x, by1), block(i++));
    for (; i < blocks; i += 2)
        x = _mm_xor_si128(_mm_xor_si128(fold(x, by2), fold(block(i), by1)), block(i + 1));
    return reduce(x);
}

// ASCII 'A'..'Z' lowered in eight 16-bit units.
RAVMO_CARRYLESS_TARGET inline __m128i foldUnits(__m128i v) {
    const __m128i d = _mm_sub_epi16(v, _mm_set1_epi16(0x41));
    const __m128i capital = _mm_cmpeq_epi16(_mm_min_epu16(d, _mm_set1_epi16(25)), d);
    return _mm_add_epi16(v, _mm_and_si128(capital, _mm_set1_epi16(32)));
}

// The units' bytes, 8 units a block.
template <bool Fold>
struct UnitBlocks {
    const char16_t* p;
    RAVMO_CARRYLESS_TARGET __m128i operator()(std::size_t i) const {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8 * i));
        return Fold ? foldUnits(v) : v;
    }
};

template <bool Fold>
RAVMO_CARRYLESS_TARGET std::uint32_t carrylessUnits(std::uint32_t reg, const char16_t* p,
                                                    std::size_t blocks) {
    return foldBlocks(reg, blocks, UnitBlocks<Fold>{p});
}

template <bool Fold>
struct AsciiBlocks {
    const unsigned char* p;
    RAVMO_CARRYLESS_TARGET __m128i operator()(std::size_t i) const {
        std::uint64_t w;
        std::memcpy(&w, p + 8 * i, 8);
        if (Fold) w = foldAscii8(w);
        return _mm_cvtepu8_epi16(_mm_cvtsi64_si128(static_cast<long long>(w)));
    }
};

// ASCII bytes widened to units, 8 a block. False (at once, register unchanged) at a byte of
// 0x80 or above.
template <bool Fold>
RAVMO_CARRYLESS_TARGET bool carrylessAscii(std::uint32_t& reg, const unsigned char* p,
                                           std::size_t blocks) {
    std::uint64_t high = 0;
    for (std::size_t i = 0; i < blocks; ++i) {
        std::uint64_t w;
        std::memcpy(&w, p + 8 * i, 8);
        high |= w;
    }
    if ((high & kHighBits) != 0) return false;
    reg = foldBlocks(reg, blocks, AsciiBlocks<Fold>{p});
    return true;
}

// The register from all ones over 2n zero bytes, n < 32: what the starting register adds to a
// line of n units (the CRC is linear), so a short line can be folded from a zero register with
// zero units in front, which leave a zero register as it is.
struct OnesThroughZeros {
    std::uint32_t r[32];
    constexpr OnesThroughZeros() : r{} {
        std::uint32_t reg = 0xFFFFFFFFu;
        for (int n = 0; n < 32; ++n) {
            r[n] = reg;
            for (int b = 0; b < 2; ++b) reg = (reg >> 8) ^ kCrc.t[0][reg & 0xFFu];
        }
    }
};
constexpr OnesThroughZeros kOnesThroughZeros;

// Short lines (below 32 units) are read by masked loads, which touch no byte outside the line
// and need AVX-512: each is then four blocks, the line at their end, with no branch on its
// length. The tables take a dependent step for each 8, 4, 2 and 1 units and mispredict their
// branches on lines of mixed lengths: about 18 ns an id of 10-25 characters against 10.
#define RAVMO_MASKED_TARGET __attribute__((target("pclmul,sse4.1,avx2,avx512f,avx512bw,avx512vl")))

RAVMO_MASKED_TARGET inline std::uint32_t foldFour(__m128i b0, __m128i b1, __m128i b2, __m128i b3,
                                                  std::size_t n) {
    const __m128i by2 = _mm_set_epi64x(0x15a546366, 0xf1da05aa);
    const __m128i x = _mm_xor_si128(fold(b0, foldBy1()), b1);
    return reduce(_mm_xor_si128(_mm_xor_si128(fold(x, by2), fold(b2, foldBy1())), b3)) ^
           kOnesThroughZeros.r[n];
}

// The bytes before `p`, as an address only: the masked loads below read none of them.
inline const void* before(const void* p, std::size_t bytes) {
    return reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) - bytes);
}

// ASCII 'A'..'Z' lowered in 32 bytes.
RAVMO_MASKED_TARGET inline __m256i foldBytes(__m256i v) {
    const __m256i d = _mm256_sub_epi8(v, _mm256_set1_epi8(0x41));
    const __m256i capital = _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(25)), d);
    return _mm256_add_epi8(v, _mm256_and_si256(capital, _mm256_set1_epi8(32)));
}

// The CRC register, from all ones, of 1 to 31 ASCII bytes. False (at once) at a byte of 0x80 or
// above.
template <bool Fold>
RAVMO_MASKED_TARGET inline bool maskedShortAscii(std::uint32_t& reg, const unsigned char* p,
                                                 std::size_t n) {
    const std::size_t pad = 32 - n;
    __m256i v = _mm256_maskz_loadu_epi8(((1ull << n) - 1u) << pad, before(p, pad));
    if (_mm256_movemask_epi8(v) != 0) return false;
    if (Fold) v = foldBytes(v);
    const __m128i low = _mm256_castsi256_si128(v);
    const __m128i high = _mm256_extracti128_si256(v, 1);
    reg = foldFour(_mm_cvtepu8_epi16(low), _mm_cvtepu8_epi16(_mm_srli_si128(low, 8)),
                   _mm_cvtepu8_epi16(high), _mm_cvtepu8_epi16(_mm_srli_si128(high, 8)), n);
    return true;
}

bool haveCarryless() {
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return have;
}

// The folding's own instructions and AVX-512's masked byte loads.
bool haveMaskedLoads() {
    static const bool have = haveCarryless() && __builtin_cpu_supports("avx512f") &&
                             __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vl");
    return have;
}
#endif

// The register over the UTF-16LE bytes of ASCII text. Returns false (at once, register
// unchanged) when a byte is 0x80 or above.
template <bool Fold>
bool tableAscii(std::uint32_t& regInOut, const unsigned char* p, std::size_t n) {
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
    // The last units four, two and one at a time: at most three steps that wait on the one
    // before, not seven.
    if (n - i >= 4) {
        std::uint32_t w;
        std::memcpy(&w, p + i, 4);
        if ((w & 0x80808080u) != 0) return false;
        if (Fold) w = static_cast<std::uint32_t>(foldAscii8(w));
        const std::uint32_t a = reg ^ ((w & 0xFFu) | ((w & 0xFF00u) << 8));
        reg = t[7][a & 0xFFu] ^ t[6][(a >> 8) & 0xFFu] ^ t[5][(a >> 16) & 0xFFu] ^ t[4][a >> 24] ^
              t[3][(w >> 16) & 0xFFu] ^ t[1][w >> 24];
        i += 4;
    }
    if (n - i >= 2) {
        std::uint32_t b0 = p[i];
        std::uint32_t b1 = p[i + 1];
        if ((b0 | b1) >= 0x80) return false;
        if (Fold) {
            b0 = foldLower(b0);
            b1 = foldLower(b1);
        }
        const std::uint32_t a = reg ^ (b0 | (b1 << 16));
        reg = t[3][a & 0xFFu] ^ t[2][(a >> 8) & 0xFFu] ^ t[1][(a >> 16) & 0xFFu] ^ t[0][a >> 24];
        i += 2;
    }
    if (i < n) {
        std::uint32_t b = p[i];
        if (b >= 0x80) return false;
        if (Fold) b = foldLower(b);
        const std::uint32_t a = reg ^ b;
        reg = (reg >> 16) ^ t[1][a & 0xFFu] ^ t[0][(a >> 8) & 0xFFu];
    }
    regInOut = reg;
    return true;
}

// How a CRC is worked out on this processor.
enum class Way { Tables, Carryless, Masked };

// Below this many units the tables are as fast as folding (the units before the first whole
// block go by the tables, and the 128 bits are reduced at the end); masked loads take the
// short lines from all ones.
constexpr std::size_t kCarrylessFrom = 32;

// The units before the whole blocks by the tables, the blocks by carry-less multiplication.
template <bool Fold>
std::uint32_t crcUnits(std::uint32_t reg, const char16_t* p, std::size_t n, Way way) {
#if RAVMO_CRC_CARRYLESS
    if (way != Way::Tables && n >= kCarrylessFrom) {
        const std::size_t head = n % 8;
        return carrylessUnits<Fold>(tableUnits<Fold>(reg, p, head), p + head, n / 8);
    }
#else
    (void)way;
#endif
    return tableUnits<Fold>(reg, p, n);
}

template <bool Fold>
bool crcAscii(std::uint32_t& regInOut, const unsigned char* p, std::size_t n, Way way) {
#if RAVMO_CRC_CARRYLESS
    if (way == Way::Masked && regInOut == 0xFFFFFFFFu && n > 0 && n < kCarrylessFrom)
        return maskedShortAscii<Fold>(regInOut, p, n);
    if (way != Way::Tables && n >= kCarrylessFrom) {
        const std::size_t head = n % 8;
        std::uint32_t reg = regInOut;
        if (!tableAscii<Fold>(reg, p, head) || !carrylessAscii<Fold>(reg, p + head, n / 8))
            return false;
        regInOut = reg;
        return true;
    }
#else
    (void)way;
#endif
    return tableAscii<Fold>(regInOut, p, n);
}

// Runs the register over the units UTF-8 decodes to (utf8_units.h), a few dozen at a time,
// without allocating.
template <bool Fold>
std::uint32_t crcDecodedUtf8(std::uint32_t reg, const unsigned char* p, std::size_t n, Way way) {
    constexpr std::size_t kBuffer = 64;
    char16_t units[kBuffer + 1];
    std::size_t used = 0;
    const unsigned char* end = p + n;
    while (p < end) {
        if (used >= kBuffer - 1) {
            reg = crcUnits<Fold>(reg, units, used, way);
            used = 0;
        }
        used += static_cast<std::size_t>(nextUtf16Units(p, end, units + used));
    }
    return crcUnits<Fold>(reg, units, used, way);
}

Way wayOf(CrcMethod method) {
#if RAVMO_CRC_CARRYLESS
    if (method == CrcMethod::Tables) return Way::Tables;
    static const Way fastest = haveMaskedLoads() ? Way::Masked
                               : haveCarryless() ? Way::Carryless
                                                 : Way::Tables;
    return fastest;
#else
    (void)method;
    return Way::Tables;
#endif
}

// The register run over the units `n` UTF-8 bytes decode to; `ascii`: every byte is ASCII,
// as the first pass finds out (it leaves the register as it was otherwise).
template <bool Fold>
std::uint32_t utf8Register(std::uint32_t reg, const char* bytes, std::size_t n, Way way,
                           bool& ascii) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    ascii = crcAscii<Fold>(reg, p, n, way);
    return ascii ? reg : crcDecodedUtf8<Fold>(reg, p, n, way);
}

// One line of crc32Utf8AsUtf16Lines: its CRC, and in `ascii` whether it is ASCII.
template <bool Fold>
std::uint32_t crcOfLine(std::string_view line, Way way, bool& ascii) {
    return ~utf8Register<Fold>(0xFFFFFFFFu, line.data(), line.size(), way, ascii);
}

template <bool Fold>
void crcOfLines(const std::string_view* lines, std::size_t n, std::uint32_t* crcs,
                std::uint8_t* ascii, Way way) {
    for (std::size_t i = 0; i < n; ++i) {
        bool a = true;
        crcs[i] = lines[i].empty() ? 0 : crcOfLine<Fold>(lines[i], way, a);
        if (ascii != nullptr) ascii[i] = a ? 1 : 0;
    }
}

#if RAVMO_CRC_CARRYLESS
// crcOfLines with masked loads, the short lines' folding in the loop.
template <bool Fold>
RAVMO_MASKED_TARGET void maskedCrcOfLines(const std::string_view* lines, std::size_t n,
                                          std::uint32_t* crcs, std::uint8_t* ascii) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t len = lines[i].size();
        const auto* p = reinterpret_cast<const unsigned char*>(lines[i].data());
        bool a = true;
        std::uint32_t crc = 0;
        if (len != 0) {
            std::uint32_t reg = 0xFFFFFFFFu;
            if (len < kCarrylessFrom && maskedShortAscii<Fold>(reg, p, len))
                crc = ~reg;
            else
                crc = crcOfLine<Fold>(lines[i], Way::Masked, a);
        }
        crcs[i] = crc;
        if (ascii != nullptr) ascii[i] = a ? 1 : 0;
    }
}
#endif

}  // namespace

void crc32Utf8AsUtf16Lines(const std::string_view* lines, std::size_t n, bool fold,
                           std::uint32_t* crcs, std::uint8_t* ascii, CrcMethod method) {
    const Way way = wayOf(method);
#if RAVMO_CRC_CARRYLESS
    if (way == Way::Masked) {
        if (fold)
            maskedCrcOfLines<true>(lines, n, crcs, ascii);
        else
            maskedCrcOfLines<false>(lines, n, crcs, ascii);
        return;
    }
#endif
    if (fold)
        crcOfLines<true>(lines, n, crcs, ascii, way);
    else
        crcOfLines<false>(lines, n, crcs, ascii, way);
}

std::uint32_t crc32Utf16(std::uint32_t crc, const char16_t* units, std::size_t n, bool fold,
                         CrcMethod method) {
    const std::uint32_t reg = ~crc;
    const Way way = wayOf(method);
    return ~(fold ? crcUnits<true>(reg, units, n, way) : crcUnits<false>(reg, units, n, way));
}

std::uint32_t crc32Utf8AsUtf16(std::uint32_t crc, const char* bytes, std::size_t n, bool fold,
                               bool& ascii, CrcMethod method) {
    const Way way = wayOf(method);
    return ~(fold ? utf8Register<true>(~crc, bytes, n, way, ascii)
                  : utf8Register<false>(~crc, bytes, n, way, ascii));
}

std::uint32_t crc32Utf8AsUtf16(std::uint32_t crc, const char* bytes, std::size_t n, bool fold,
                               CrcMethod method) {
    bool ascii = false;
    return crc32Utf8AsUtf16(crc, bytes, n, fold, ascii, method);
}

}  // namespace ravmo
