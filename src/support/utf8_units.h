#pragma once
// UTF-8 bytes as the UTF-16 units the text codec decodes them to, one sequence at a time,
// without building the text: an invalid byte becomes the unit U+DC00 + byte and decoding goes
// on at the next byte.
#include <cstddef>
#include <cstdint>

namespace ravmo {

inline bool isUtf8Continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Decodes the sequence at p (p < end) into out[0] or out[0..1], advances p past it and
// returns the number of units (1 or 2). Always inlined: it runs once a character in the
// hashing loops, where a call costs as much as the decoding.
[[gnu::always_inline]] inline int nextUtf16Units(const unsigned char*& p, const unsigned char* end,
                                                 char16_t out[2]) {
    const unsigned char b0 = *p;
    const std::size_t left = static_cast<std::size_t>(end - p);
    if (b0 < 0x80) {
        out[0] = b0;
        ++p;
        return 1;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (left >= 2 && isUtf8Continuation(p[1])) {
            out[0] = static_cast<char16_t>(((b0 & 0x1F) << 6) | (p[1] & 0x3F));
            p += 2;
            return 1;
        }
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left >= 3 && isUtf8Continuation(p[1]) && isUtf8Continuation(p[2])) {
            const std::uint32_t cp = ((b0 & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
            if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
                out[0] = static_cast<char16_t>(cp);
                p += 3;
                return 1;
            }
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left >= 4 && isUtf8Continuation(p[1]) && isUtf8Continuation(p[2]) &&
            isUtf8Continuation(p[3])) {
            std::uint32_t cp = ((b0 & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) |
                               ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
            if (cp >= 0x10000 && cp <= 0x10FFFF) {
                cp -= 0x10000;
                out[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
                out[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
                p += 4;
                return 2;
            }
        }
    }
    out[0] = static_cast<char16_t>(0xDC00 + b0);
    ++p;
    return 1;
}

// The number of UTF-16 units the text codec decodes `n` UTF-8 bytes to.
inline std::size_t utf16LengthOf(const char* bytes, std::size_t n) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    const auto* end = p + n;
    std::size_t units = 0;
    char16_t out[2];
    while (p < end) units += static_cast<std::size_t>(nextUtf16Units(p, end, out));
    return units;
}

}  // namespace ravmo
