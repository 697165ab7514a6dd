#pragma once
// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320) of a line's UTF-16LE bytes: the bucket
// of the counting table and the piece of the splitter. Letter folding lowers ASCII A-Z only.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ravmo {

// How the CRC is worked out: by carry-less multiplication where the processor has it, else by
// tables. The CRC is the same either way.
enum class CrcMethod { Fastest, Tables };

// Continues the CRC `crc` (0 to start, or the result over the bytes before) over the UTF-16LE
// bytes of `n` units.
std::uint32_t crc32Utf16(std::uint32_t crc, const char16_t* units, std::size_t n, bool fold,
                         CrcMethod method = CrcMethod::Fastest);

// The same CRC over the UTF-16LE bytes of the text that `n` UTF-8 bytes decode to (with the
// codec's lossless escapes for invalid bytes), without building the text. Never allocates.
std::uint32_t crc32Utf8AsUtf16(std::uint32_t crc, const char* bytes, std::size_t n, bool fold,
                               CrcMethod method = CrcMethod::Fastest);
// The same, telling also whether every byte is ASCII (below 0x80), which the CRC finds out on
// the way.
std::uint32_t crc32Utf8AsUtf16(std::uint32_t crc, const char* bytes, std::size_t n, bool fold,
                               bool& ascii, CrcMethod method = CrcMethod::Fastest);

// crc32Utf8AsUtf16(0, ...) of lines[0..n): crcs[i], and when `ascii` is given, ascii[i] (1: every
// byte of line i is ASCII). An empty line's CRC is 0. One call for a batch of short lines, which
// would spend a good part of their time in the calls.
void crc32Utf8AsUtf16Lines(const std::string_view* lines, std::size_t n, bool fold,
                           std::uint32_t* crcs, std::uint8_t* ascii = nullptr,
                           CrcMethod method = CrcMethod::Fastest);

}  // namespace ravmo
