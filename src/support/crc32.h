#pragma once
// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320) of a line's UTF-16LE bytes: the bucket
// of the counting table and the piece of the splitter. Letter folding lowers ASCII A-Z only.
#include <cstddef>
#include <cstdint>

namespace ravmo {

// Continues the CRC `crc` (0 to start, or the result over the bytes before) over the UTF-16LE
// bytes of `n` units.
std::uint32_t crc32Utf16(std::uint32_t crc, const char16_t* units, std::size_t n, bool fold);

// The same CRC over the UTF-16LE bytes of the text that `n` UTF-8 bytes decode to (with the
// codec's lossless escapes for invalid bytes), without building the text. Never allocates.
std::uint32_t crc32Utf8AsUtf16(std::uint32_t crc, const char* bytes, std::size_t n, bool fold);

}  // namespace ravmo
