/*
 * Converts between bytes and UTF-16 text in three encodings and keeps undecodable bytes as lone
 * surrogates that can be written back. decodeAppend() and encodeAppend() choose the route by
 * encoding. UTF-8 and code page 936 go through convertSliced(), which sizes the output for the
 * worst case of one slice, lets a slice function write through a raw pointer and then trims.
 * UTF-16 is copied whole and rebuilt or patched where escapes call for it. The state shared
 * between calls is the code page 936 tables, built on first use and read-only afterwards.
 */
#include "platform/runtime/text_codec.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <bit>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ravmo::platform {

// The three-byte mask test on load32() depends on this order as well: it expects the lead byte in
// the lowest eight bits.
static_assert(std::endian::native == std::endian::little, "UTF-16LE units are copied as they are");

namespace {

using Byte = unsigned char;

constexpr char16_t kEscapeBase = 0xDC00;  // invalid byte b decodes to kEscapeBase + b
constexpr char16_t kReplacement = 0xFFFD;
// Input is converted in slices so the part of the output buffer that is zero-filled by
// resize() and then overwritten stays in cache.
constexpr std::size_t kSlice = 64 * 1024;
// Room the fast paths may write past the last unit they keep.
constexpr std::size_t kSlack = 32;

// Starts at 0xDC80 because the UTF-8 and code page 936 decoders take bytes below 0x80 as ASCII and
// so never escape them. UTF-16 escapes any byte value and has its own wider test,
// isByteEscapeRange().
inline bool isEscape(char16_t c) {
    return c >= 0xDC80 && c <= 0xDCFF;
}
inline bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
inline bool isLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}
inline bool isContinuation(Byte b) {
    return (b & 0xC0) == 0x80;
}

// Goes through memcpy because p may have any alignment. Four bytes must be readable at p.
inline std::uint32_t load32(const Byte* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// ---------------------------------------------------------------------------------------------
// ASCII runs

// Copies the leading ASCII bytes of [p, end) as units; returns how many were copied. May write
// up to 16 units past the copied ones.
inline std::size_t widenAscii(const Byte* p, const Byte* end, char16_t* w) {
    const Byte* start = p;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // Each round stores 16 units before it looks for a non-ASCII byte, so the output needs that
    // much room beyond the units kept; kSlack in convertSliced() provides it.
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w + 8), _mm_unpackhi_epi8(v, zero));
        // The mask holds the top bit of each byte, so its lowest set bit is the index of the first
        // non-ASCII byte. A mask of 0x0008 means three ASCII bytes came first, and n is 3.
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v));
        if (mask != 0) {
            unsigned n = static_cast<unsigned>(std::countr_zero(mask));
            return static_cast<std::size_t>(p - start) + n;
        }
        p += 16;
        w += 16;
    }
#endif
    while (p < end && *p < 0x80) *w++ = *p++;
    return static_cast<std::size_t>(p - start);
}

// Copies the leading units of [s, end) that are below 0x80 as bytes; returns how many. May
// write up to 16 bytes past the copied ones.
inline std::size_t narrowAscii(const char16_t* s, const char16_t* end, char* w) {
    const char16_t* start = s;
#if defined(__SSE2__)
    // A unit has one of these bits set exactly when it is 0x80 or more.
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    while (end - s >= 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8));
        // The pack saturates larger units, so the stored bytes are right only for a block that
        // passes the test below. For a block that fails, w stays where it is and the bytes are
        // overwritten later.
        __m128i packed = _mm_packus_epi16(a, b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w), packed);
        __m128i nonAscii = _mm_or_si128(_mm_and_si128(a, high), _mm_and_si128(b, high));
        // This says only that some unit of the block is not ASCII, not which one. The plain loop
        // below goes over the block again and stops at the exact place.
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(nonAscii, zero)) != 0xFFFF) break;
        s += 16;
        w += 16;
    }
#endif
    while (s < end && *s < 0x80) *w++ = static_cast<char>(*s++);
    return static_cast<std::size_t>(s - start);
}

// ---------------------------------------------------------------------------------------------
// Slice driver: grows `out` by an upper bound for one slice, converts, trims.

template <typename Out, typename In, typename Step>
void convertSliced(const In* p, const In* end, std::size_t maxOutPerIn, Out& out, Step step) {
    // A guess of one output element per input element. Output that turns out longer, such as CJK
    // text going to UTF-8, makes the string grow in the loop.
    out.reserve(out.size() + static_cast<std::size_t>(end - p) + kSlack);
    while (p < end) {
        // A sequence that begins just before sliceEnd may finish behind it, so step gets both
        // limits and returns where it stopped. It has to advance p, or this loop would not end.
        const In* sliceEnd = (static_cast<std::size_t>(end - p) > kSlice) ? p + kSlice : end;
        std::size_t base = out.size();
        // The extra 4 covers a sequence that crosses the slice edge. A full slice with a factor of
        // 1 gets 65536 + 4 + 32 = 65572 elements.
        out.resize(base + (static_cast<std::size_t>(sliceEnd - p) + 4) * maxOutPerIn + kSlack);
        auto* w = out.data() + base;
        auto* w0 = w;
        p = step(p, sliceEnd, end, w);
        // w points into the string's own memory, so step must not resize `out`; the distance from
        // w0 is what it really wrote.
        out.resize(base + static_cast<std::size_t>(w - w0));
    }
}

// ---------------------------------------------------------------------------------------------
// UTF-8

// Decodes sequences starting in [p, sliceEnd); a sequence may reach up to `end`.
const Byte* decodeUtf8Slice(const Byte* p, const Byte* sliceEnd, const Byte* end, char16_t*& w) {
    // A round takes an ASCII run, then a run of three-byte sequences, then one sequence of two to
    // four bytes or a single escaped byte.
    while (p < sliceEnd) {
        if (*p < 0x80) {
            std::size_t n = widenAscii(p, sliceEnd, w);
            p += n;
            w += n;
            continue;
        }
        // Runs of three-byte sequences (most CJK text).
        while (end - p >= 4 && p < sliceEnd) {
            // Four bytes are loaded to test three, hence the bound of 4 above. A three-byte
            // sequence at the very end of the input is left to the general branch below.
            std::uint32_t v = load32(p);
            // With the first byte lowest, the mask checks for a lead byte E0..EF and two
            // continuation bytes in one comparison; the fourth byte is ignored.
            if ((v & 0xC0C0F0u) != 0x8080E0u) break;
            // E4 B8 AD gives 0x4000 from the lead byte, 0xE00 from the second and 0x2D from the
            // third, together U+4E2D.
            std::uint32_t cp = ((v & 0x0Fu) << 12) | ((v & 0x3F00u) >> 2) | ((v & 0x3F0000u) >> 16);
            // Overlong forms and encoded surrogates leave the fast loop here; the general branch
            // refuses them too and escapes the lead byte.
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) break;
            *w++ = static_cast<char16_t>(cp);
            p += 3;
        }
        // p may have reached `end`, where there is no byte to read.
        if (p >= sliceEnd) break;
        Byte b0 = *p;
        // ASCII after a CJK run goes back to the top, where widenAscii() takes the whole run.
        if (b0 < 0x80) continue;
        std::size_t left = static_cast<std::size_t>(end - p);
        // C0 and C1 are left out because they could only start overlong forms of ASCII. Together
        // with stray continuation bytes they fall through to the escape.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            if (left >= 2 && isContinuation(p[1])) {
                *w++ = static_cast<char16_t>(((b0 & 0x1F) << 6) | (p[1] & 0x3F));
                p += 2;
                continue;
            }
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            if (left >= 3 && isContinuation(p[1]) && isContinuation(p[2])) {
                std::uint32_t cp = ((b0 & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
                // ED A0 80 would decode to the surrogate U+D800. Refused here, it becomes the
                // three escapes U+DCED U+DCA0 U+DC80, so a lone surrogate decoded from UTF-8 can
                // only be an escape.
                if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
                    *w++ = static_cast<char16_t>(cp);
                    p += 3;
                    continue;
                }
            }
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            if (left >= 4 && isContinuation(p[1]) && isContinuation(p[2]) && isContinuation(p[3])) {
                std::uint32_t cp = ((b0 & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) |
                                   ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
                // F0 9F 98 80 gives 0x1F600. Less 0x10000 that is 0xF600, whose upper bits make
                // U+D83D and whose lower ten bits make U+DE00.
                if (cp >= 0x10000 && cp <= 0x10FFFF) {
                    cp -= 0x10000;
                    *w++ = static_cast<char16_t>(0xD800 + (cp >> 10));
                    *w++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
                    p += 4;
                    continue;
                }
            }
        }
        // Not the start of a valid sequence: keep the byte as an escape and resynchronise.
        *w++ = static_cast<char16_t>(kEscapeBase + b0);
        // Just one byte is skipped, so a character that starts at the next byte is still found: E4
        // 41 decodes to U+DCE4 and then "A".
        ++p;
    }
    // May lie up to three bytes behind sliceEnd; convertSliced() starts the next slice there.
    return p;
}

// Has no one-byte form: cp must be at least 0x80, which the caller ensures by taking ASCII first.
// 0x41 would come out as the overlong C1 81.
inline void putUtf8(char*& w, std::uint32_t cp) {
    if (cp < 0x800) {
        *w++ = static_cast<char>(0xC0 | (cp >> 6));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *w++ = static_cast<char>(0xE0 | (cp >> 12));
        *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *w++ = static_cast<char>(0xF0 | (cp >> 18));
        *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
}

const char16_t* encodeUtf8Slice(const char16_t* s, const char16_t* sliceEnd, const char16_t* end,
                                bool restoreEscapes, char*& w) {
    while (s < sliceEnd) {
        char16_t c = *s;
        if (c < 0x80) {
            std::size_t n = narrowAscii(s, sliceEnd, w);
            s += n;
            w += n;
            continue;
        }
        if (c < 0xD800 || c > 0xDFFF) {
            putUtf8(w, c);
            ++s;
            continue;
        }
        // Tested before the escapes, because the low half of a real pair can lie in U+DC80..U+DCFF
        // too. Looking up to `end` keeps a pair together across a slice edge.
        if (isHighSurrogate(c) && end - s >= 2 && isLowSurrogate(s[1])) {
            putUtf8(w,
                    0x10000 + ((static_cast<std::uint32_t>(c) - 0xD800) << 10) + (s[1] - 0xDC00));
            s += 2;
            continue;
        }
        // What is left are lone surrogates. Those that stand for no byte of the target encoding
        // become U+FFFD, three bytes, which still fits the bound of three per unit.
        if (restoreEscapes && isEscape(c))
            *w++ = static_cast<char>(c - kEscapeBase);
        else
            putUtf8(w, kReplacement);
        ++s;
    }
    return s;
}

// ---------------------------------------------------------------------------------------------
// Code page 936

// Lookup tables built once from ICU's Windows code page 936. Only mappings that survive the round
// trip bytes -> character -> same bytes are kept; every other byte sequence is invalid.
struct Cp936Tables {
    // Zero can mean invalid in these tables because the zero byte and the zero unit are ASCII and
    // are handled before any lookup.
    char16_t pair[65536] = {};          // (lead << 8 | trail) -> character, 0 when invalid
    char16_t single[256] = {};          // byte >= 0x80 -> character, 0 when invalid or a lead byte
    std::uint16_t toBytes[65536] = {};  // character -> byte (< 0x100) or byte pair, 0 when none
};

// Asks ICU once about each possible code, so that the slice functions need only array lookups. The
// caller takes over the raw pointer; cp936() keeps it until the process ends.
Cp936Tables* buildCp936Tables() {
    auto tables = std::make_unique<Cp936Tables>();
    UErrorCode status = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open("windows-936-2000", &status);
    // With tables of zeros each byte from 0x80 up decodes to an escape, and each non-ASCII
    // character encodes to "?" unless it is an escape being restored.
    if (U_FAILURE(status) || cnv == nullptr) return tables.release();  // ASCII only
    status = U_ZERO_ERROR;
    // ICU's default callbacks put in a substitute character for invalid input and report success.
    // The stop callbacks turn it into an error that roundTrips() can see.
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);

    auto roundTrips = [&](const char* bytes, int len, char16_t& result) {
        UChar u[4];
        char back[8];
        UErrorCode st = U_ZERO_ERROR;
        int32_t n = ucnv_toUChars(cnv, u, 4, bytes, len, &st);
        if (U_FAILURE(st) || n != 1) return false;
        st = U_ZERO_ERROR;
        int32_t m = ucnv_fromUChars(cnv, back, sizeof back, u, 1, &st);
        // Some characters can be reached from more than one byte sequence. Just the sequence ICU
        // itself writes for the character passes; the others decode to escapes and so keep their
        // own bytes.
        if (U_FAILURE(st) || m != len ||
            std::memcmp(back, bytes, static_cast<std::size_t>(len)) != 0)
            return false;
        // A surrogate from the table could be mistaken for an escape or for half of a pair.
        if (u[0] >= 0xD800 && u[0] <= 0xDFFF) return false;
        result = u[0];
        return true;
    };

    for (int b = 0x80; b <= 0xFF; ++b) {
        char bytes[1] = {static_cast<char>(b)};
        char16_t c;
        if (roundTrips(bytes, 1, c)) {
            tables->single[b] = c;
            tables->toBytes[c] = static_cast<std::uint16_t>(b);
        }
    }
    // Codes outside this grid keep their zero and are invalid. The grid has 126 lead bytes times
    // 191 trail bytes, 24066 ICU round trips.
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            char16_t c;
            if (roundTrips(bytes, 2, c)) {
                std::uint16_t code = static_cast<std::uint16_t>((lead << 8) | trail);
                tables->pair[code] = c;
                tables->toBytes[c] = code;
            }
        }
    }
    ucnv_close(cnv);
    return tables.release();
}

// The first caller pays for building the tables. Initialising a local static is thread-safe, so
// other threads calling meanwhile wait for it.
const Cp936Tables& cp936() {
    static const Cp936Tables* tables = buildCp936Tables();  // lives for the whole run
    return *tables;
}

const Byte* decodeCp936Slice(const Byte* p, const Byte* sliceEnd, const Byte* end, char16_t*& w,
                             const Cp936Tables& t) {
    while (p < sliceEnd) {
        Byte b = *p;
        if (b < 0x80) {
            std::size_t n = widenAscii(p, sliceEnd, w);
            p += n;
            w += n;
            continue;
        }
        // The pair is tried before the single byte, and up to `end`, so a pair split by the slice
        // edge is still read whole.
        if (end - p >= 2) {
            char16_t c = t.pair[(b << 8) | p[1]];
            if (c != 0) {
                *w++ = c;
                p += 2;
                continue;
            }
        }
        // Reached when no valid pair starts here, for example with a lead byte at the end of the
        // input. Just this byte is used up, so the one after it may still be ASCII or start a
        // pair.
        char16_t c = t.single[b];
        *w++ = c != 0 ? c : static_cast<char16_t>(kEscapeBase + b);
        ++p;
    }
    return p;
}

const char16_t* encodeCp936Slice(const char16_t* s, const char16_t* sliceEnd, const char16_t* end,
                                 bool restoreEscapes, char*& w, const Cp936Tables& t) {
    while (s < sliceEnd) {
        char16_t c = *s;
        if (c < 0x80) {
            std::size_t n = narrowAscii(s, sliceEnd, w);
            s += n;
            w += n;
            continue;
        }
        // Surrogates can be looked up as well: roundTrips() refuses them, so their entries are 0
        // and they reach the branches below.
        std::uint16_t code = t.toBytes[c];
        if (code >= 0x100) {
            *w++ = static_cast<char>(code >> 8);
            *w++ = static_cast<char>(code & 0xFF);
        } else if (code != 0) {
            *w++ = static_cast<char>(code);
        } else if (restoreEscapes && isEscape(c)) {
            *w++ = static_cast<char>(c - kEscapeBase);
        } else {
            // A surrogate pair is one character, so one '?'.
            if (isHighSurrogate(c) && end - s >= 2 && isLowSurrogate(s[1])) ++s;
            *w++ = '?';
        }
        // For a replaced surrogate pair s has already moved by one, so this step passes the low
        // half. s may then end one unit behind sliceEnd.
        ++s;
    }
    return s;
}

// ---------------------------------------------------------------------------------------------
// UTF-16LE

// UTF-16 has no invalid bytes but two kinds of leftovers: an odd final byte, and units that
// would be mistaken for escapes (lone U+DC00..U+DCFF). Both become byte escapes, one unit
// U+DC00 + byte per byte, here from the full range 0..0xFF. So the odd byte comes back as
// itself, is never equal to a real unit, and the run of high surrogates right before it is
// escaped as well: an escape after a high surrogate would read as a pair with it.
inline bool isByteEscapeRange(char16_t c) {
    return c >= 0xDC00 && c <= 0xDCFF;
}

// Copies the units first and rebuilds the text just when the scan finds something to escape, so
// ordinary text costs one copy and one pass.
void decodeUtf16Append(std::string_view bytes, Text& out) {
    const std::size_t units = bytes.size() / 2;
    const bool odd = (bytes.size() & 1) != 0;
    const std::size_t base = out.size();
    out.resize(base + units);
    if (units != 0) std::memcpy(out.data() + base, bytes.data(), units * 2);
    const char16_t* u = out.data() + base;
    bool escapesNeeded = false;
    // Also triggered by a valid pair whose low half lies in this range, such as D800 DC00 for
    // U+10000. That costs a rebuild, which leaves the pair as it is.
    for (std::size_t i = 0; i < units; ++i) escapesNeeded |= isByteEscapeRange(u[i]);
    // Stays equal to `units` when there is no odd byte or no high surrogate right before it.
    std::size_t highRunStart = units;
    if (odd)
        while (highRunStart != 0 && isHighSurrogate(u[highRunStart - 1])) --highRunStart;
    if (highRunStart != units) escapesNeeded = true;
    if (escapesNeeded) {
        // The rebuild needs a copy because it writes to `out` again from `base`, and an escaped
        // unit takes two places there.
        const Text copied(out, base);
        out.resize(base);
        // Low byte first, as in the file: a lone U+DC41, bytes 41 DC, becomes U+DC41 U+DCDC, and
        // encoding turns these back into 41 DC.
        const auto escapeUnit = [&out](char16_t c) {
            out.push_back(static_cast<char16_t>(kEscapeBase + (c & 0xFF)));
            out.push_back(static_cast<char16_t>(kEscapeBase + (c >> 8)));
        };
        for (std::size_t i = 0; i < units; ++i) {
            const char16_t c = copied[i];
            if (isHighSurrogate(c) && i + 1 < units && isLowSurrogate(copied[i + 1])) {
                out.push_back(c);
                out.push_back(copied[++i]);
            } else if (isByteEscapeRange(c) || i >= highRunStart) {
                escapeUnit(c);
            } else {
                out.push_back(c);
            }
        }
    }
    if (odd) out.push_back(static_cast<char16_t>(kEscapeBase + static_cast<Byte>(bytes.back())));
}

void encodeUtf16Append(TextView text, bool keepEscapes, std::string& out) {
    std::size_t base = out.size();
    out.resize(base + text.size() * 2);
    if (!text.empty()) std::memcpy(out.data() + base, text.data(), text.size() * 2);
    if (keepEscapes) {
        // Byte escapes (see decodeUtf16Append) go back to their single bytes.
        bool any = false;
        for (const char16_t c : text) any |= isByteEscapeRange(c);
        if (!any) return;
        // Each escape shrinks to one byte, so the output is built anew from `base` and may have an
        // odd length, as the decoded bytes had.
        out.resize(base);
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char16_t c = text[i];
            // Has to come before the escape test, or the low half of a valid pair would be written
            // as one byte.
            if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
                out.push_back(static_cast<char>(c & 0xFF));
                out.push_back(static_cast<char>(c >> 8));
                const char16_t low = text[++i];
                out.push_back(static_cast<char>(low & 0xFF));
                out.push_back(static_cast<char>(low >> 8));
            } else if (isByteEscapeRange(c)) {
                out.push_back(static_cast<char>(c - kEscapeBase));
            } else {
                out.push_back(static_cast<char>(c & 0xFF));
                out.push_back(static_cast<char>(c >> 8));
            }
        }
        return;
    }
    // Escapes of another encoding's bytes mean nothing here; a surrogate pair stays intact.
    char* w = out.data() + base;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c < 0xD800 || c > 0xDFFF) continue;
        if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            ++i;
            continue;
        }
        // The replacement is one unit like the escape, so it is patched in place at byte 2 * i.
        // Other lone surrogates stay as they were copied.
        if (isEscape(c)) {
            w[2 * i] = static_cast<char>(kReplacement & 0xFF);
            w[2 * i + 1] = static_cast<char>(kReplacement >> 8);
        }
    }
}

}  // namespace

void decodeAppend(std::string_view bytes, Encoding enc, Text& out) {
    if (bytes.empty()) return;
    const Byte* p = reinterpret_cast<const Byte*>(bytes.data());
    const Byte* end = p + bytes.size();
    switch (enc) {
        case Encoding::Utf16:
            decodeUtf16Append(bytes, out);
            return;
        case Encoding::Utf8:
            // A factor of 1 is enough: four bytes make at most two units, and an invalid byte
            // makes one.
            convertSliced(p, end, 1, out,
                          [](const Byte* s, const Byte* se, const Byte* e, char16_t*& w) {
                              return decodeUtf8Slice(s, se, e, w);
                          });
            return;
        case Encoding::Gbk: {
            const Cp936Tables& t = cp936();
            convertSliced(p, end, 1, out,
                          [&t](const Byte* s, const Byte* se, const Byte* e, char16_t*& w) {
                              return decodeCp936Slice(s, se, e, w, t);
                          });
            return;
        }
    }
}

Text decode(std::string_view bytes, Encoding enc) {
    Text out;
    decodeAppend(bytes, enc, out);
    return out;
}

void encodeAppend(TextView text, Encoding target, Encoding escapesFrom, std::string& out) {
    if (text.empty()) return;
    // Escapes are bytes of one particular encoding. U+DCFF from GBK text goes back to FF in GBK,
    // but written as UTF-8 it becomes the three bytes of U+FFFD.
    const bool restore = target == escapesFrom;
    const char16_t* s = text.data();
    const char16_t* end = s + text.size();
    switch (target) {
        case Encoding::Utf16:
            encodeUtf16Append(text, restore, out);
            return;
        case Encoding::Utf8:
            // A unit takes at most three bytes, and a surrogate pair takes four for its two units.
            convertSliced(s, end, 3, out,
                          [restore](const char16_t* a, const char16_t* ae, const char16_t* e,
                                    char*& w) { return encodeUtf8Slice(a, ae, e, restore, w); });
            return;
        case Encoding::Gbk: {
            const Cp936Tables& t = cp936();
            convertSliced(
                s, end, 2, out,
                [restore, &t](const char16_t* a, const char16_t* ae, const char16_t* e, char*& w) {
                    return encodeCp936Slice(a, ae, e, restore, w, t);
                });
            return;
        }
    }
}

std::string encode(TextView text, Encoding target, Encoding escapesFrom) {
    std::string out;
    encodeAppend(text, target, escapesFrom, out);
    return out;
}

Text fromUtf8(std::string_view bytes) {
    return decode(bytes, Encoding::Utf8);
}

// Naming UTF-8 as the source of the escapes makes this the exact inverse of fromUtf8(), even for a
// path with invalid bytes.
std::string toUtf8(TextView text) {
    return encode(text, Encoding::Utf8, Encoding::Utf8);
}

// The comparison is case-sensitive, so u"utf-8" gives GBK.
Encoding encodingFromName(TextView name) {
    if (name == u"UTF-8") return Encoding::Utf8;
    if (name == u"UTF-16") return Encoding::Utf16;
    return Encoding::Gbk;
}

// `out` keeps its value when the code is unknown.
bool encodingFromSaveCode(std::int32_t code, Encoding& out) {
    switch (code) {
        case 0:
            out = Encoding::Utf16;
            return true;
        case 1:
            out = Encoding::Utf8;
            return true;
        case 2:
            out = Encoding::Gbk;
            return true;
        default:
            return false;
    }
}

}  // namespace ravmo::platform
