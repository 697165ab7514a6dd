// Finding line ends and separators near the start of a source.
#include "support/line_ends.h"

#include <cstring>

// 16 bytes at a time in SSE2 registers, which every x86-64 processor has.
#if defined(__SSE2__) && defined(__x86_64__)
#define RAVMO_LINE_END_LANES 1
#include <emmintrin.h>
#else
#define RAVMO_LINE_END_LANES 0
#endif

#include "platform/runtime/files.h"
#include "support/line_source.h"

namespace ravmo {

namespace {

// Bytes read at a time when a whole file is searched (even, for UTF-16).
constexpr std::size_t kSearchBlock = std::size_t{1} << 16;

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Non-zero when one of the eight bytes of `w` is zero.
constexpr std::uint64_t anyZeroByte(std::uint64_t w) {
    return (w - kOnes) & ~w & kHighs;
}

// The first byte 0D or 0A in base[from, len), `len` when none; eight bytes at a time.
std::size_t findCrOrLfByte(const char* base, std::size_t len, std::size_t from) {
    std::size_t p = from;
    while (p + 8 <= len) {
        std::uint64_t w;
        std::memcpy(&w, base + p, 8);
        if (anyZeroByte(w ^ (kOnes * 0x0A)) | anyZeroByte(w ^ (kOnes * 0x0D))) break;
        p += 8;
    }
    for (; p < len; ++p) {
        const char c = base[p];
        if (c == '\n' || c == '\r') return p;
    }
    return len;
}

// Reads up to `want` bytes from the start of `path` into `out`; false when it cannot be opened
// or read.
bool readStart(const std::string& path, std::size_t want, std::string& out) {
    platform::RuntimeFile file;
    if (path.empty() || !file.openForReading(path)) return false;
    out.resize(want);
    std::size_t got = 0;
    while (got < want) {
        const std::int64_t n = file.read(out.data() + got, want - got);
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return true;
}

std::size_t unitOf(Encoding encoding) {
    return encoding == Encoding::Utf16 ? 2 : 1;
}

// How many bytes of `bytes` are the encoding's byte-order mark.
std::size_t markLength(std::string_view bytes, Encoding encoding) {
    const std::string_view mark = byteOrderMarkOf(encoding);
    return !mark.empty() && bytes.starts_with(mark) ? mark.size() : 0;
}

}  // namespace

TextView lineEndText(LineEnd end) {
    switch (end) {
        case LineEnd::CrLf:
            return u"\r\n";
        case LineEnd::Lf:
            return u"\n";
        case LineEnd::Cr:
            return u"\r";
        case LineEnd::None:
            break;
    }
    return {};
}

std::size_t findCrOrLf(const char* base, std::size_t len, std::size_t from, std::size_t unit) {
    if (unit != 2) return findCrOrLfByte(base, len, from);
    std::size_t p = from;
    for (;;) {
        p = findCrOrLfByte(base, len, p);
        if (p == len) return len;
        if ((p & 1u) == 0 && p + 1 < len && base[p + 1] == 0) return p;
        ++p;
    }
}

std::uint64_t ByteFinder::maskAt(const char* p) const {
    std::uint64_t found = 0;
#if RAVMO_LINE_END_LANES
    const __m128i a = _mm_set1_epi8(a_);
    const __m128i b = _mm_set1_epi8(b_);
    std::uint64_t zeros = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b));
        found |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(hit))} << (16 * k);
        if (zeroAfter_)
            zeros |= std::uint64_t{static_cast<std::uint16_t>(
                         _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())))}
                     << (16 * k);
    }
    // The byte after bit 63 lies beyond the chunk: it is never wanted when evenOnly.
    if (zeroAfter_) found &= zeros >> 1;
#else
    (void)p;
#endif
    if (evenOnly_) found &= 0x5555555555555555ull;
    return found;
}

std::size_t ByteFinder::findOneByOne(const char* base, std::size_t len, std::size_t from) const {
    // CR and LF: eight bytes at a time, as findCrOrLf finds them.
    if (a_ == '\r' && b_ == '\n' && evenOnly_ == zeroAfter_)
        return findCrOrLf(base, len, from, evenOnly_ ? 2 : 1);
    const std::size_t step = evenOnly_ ? 2 : 1;
    for (std::size_t p = from; p < len; p += step) {
        if (base[p] != a_ && base[p] != b_) continue;
        if (zeroAfter_ && (p + 1 >= len || base[p + 1] != 0)) continue;
        return p;
    }
    return len;
}

std::size_t ByteFinder::findInNextChunks(const char* base, std::size_t len, std::size_t from) {
#if RAVMO_LINE_END_LANES
    if (base != base_ || len != len_ || chunk_ == kNone || from < chunk_) {
        base_ = base;
        len_ = len;
        chunk_ = kNone;
    }
    std::size_t at = from;
    if (chunk_ != kNone && from < chunk_ + 64) {
        const std::uint64_t left = mask_ & (~std::uint64_t{0} << (from - chunk_));
        if (left != 0) return chunk_ + static_cast<std::size_t>(__builtin_ctzll(left));
        at = chunk_ + 64;
    }
    // Chunks start at `from` plus whole chunks: even when evenOnly, as `from` is.
    while (at + 64 <= len) {
        chunk_ = at;
        mask_ = maskAt(base + at);
        if (mask_ != 0) return at + static_cast<std::size_t>(__builtin_ctzll(mask_));
        at += 64;
    }
    chunk_ = kNone;
    return findOneByOne(base, len, at);
#else
    return findOneByOne(base, len, from);
#endif
}

LineEndAt findFirstLineEnd(std::string_view bytes, Encoding encoding) {
    const std::size_t unit = unitOf(encoding);
    const std::size_t start = markLength(bytes, encoding);
    const std::size_t p = findCrOrLf(bytes.data(), bytes.size(), start, unit);
    if (p == bytes.size()) return {};
    if (bytes[p] == '\n') return {LineEnd::Lf, p};
    const std::size_t next = p + unit;
    const bool lfFollows =
        next + unit <= bytes.size() && bytes[next] == '\n' && (unit == 1 || bytes[next + 1] == 0);
    return {lfFollows ? LineEnd::CrLf : LineEnd::Cr, p};
}

LineEnd firstLineEnd(const std::string& path, Encoding encoding, std::int64_t limit,
                     const std::function<bool()>& stopRequested) {
    const std::size_t unit = unitOf(encoding);
    if (limit >= 0) {
        std::string bytes;
        // A mark, the block, and one unit more to see what follows a CR at its end.
        const std::size_t mark = byteOrderMarkOf(encoding).size();
        if (!readStart(path, mark + static_cast<std::size_t>(limit) + unit, bytes))
            return LineEnd::None;
        const LineEndAt found = findFirstLineEnd(bytes, encoding);
        const std::size_t skipped = markLength(bytes, encoding);
        return found.end != LineEnd::None &&
                       found.offset - skipped < static_cast<std::size_t>(limit)
                   ? found.end
                   : LineEnd::None;
    }
    // Anywhere in the file: block by block; a CR at the end of a block waits for the next.
    // Small blocks: a line end is usually near the start.
    platform::RuntimeFile file;
    if (path.empty() || !file.openForReading(path)) return LineEnd::None;
    const std::size_t block = kSearchBlock;
    std::string buf;
    bool atStart = true;
    for (;;) {
        if (stopRequested && stopRequested()) return LineEnd::None;
        const std::size_t kept = buf.size();
        buf.resize(kept + block);
        std::size_t got = 0;
        while (got < block) {
            const std::int64_t n = file.read(buf.data() + kept + got, block - got);
            if (n < 0) return LineEnd::None;
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        buf.resize(kept + got);
        const bool atEnd = got < block;
        const std::size_t from = atStart ? markLength(buf, encoding) : 0;
        atStart = false;
        const std::size_t p = findCrOrLf(buf.data(), buf.size(), from, unit);
        if (p < buf.size()) {
            if (buf[p] == '\n') return LineEnd::Lf;
            if (p + unit < buf.size() || atEnd)
                return findFirstLineEnd(std::string_view(buf).substr(p), encoding).end;
            buf.erase(0, p);  // an even count: UTF-16 units stay at even offsets
            continue;
        }
        if (atEnd) return LineEnd::None;
        // Whole blocks are even, so what stays is an even count too.
        buf.clear();
    }
}

bool separatorOccursIn(std::string_view bytes, TextView separator, Encoding encoding) {
    if (separator.empty()) return false;
    const LineCut cut = lineCutFor(separator, encoding);
    const std::string_view sep = cut.separator;
    std::size_t p = markLength(bytes, encoding);
    for (;;) {
        p = bytes.find(sep, p);
        if (p == std::string_view::npos) return false;
        if (!cut.evenOnly || (p & 1u) == 0) return true;
        ++p;
    }
}

bool separatorInFirstBlock(const std::string& path, TextView separator, Encoding encoding) {
    std::string bytes;
    const std::size_t mark = byteOrderMarkOf(encoding).size();
    if (!readStart(path, mark + platform::kReadBlockSize, bytes)) return false;
    const std::size_t end = markLength(bytes, encoding) + platform::kReadBlockSize;
    return separatorOccursIn(std::string_view(bytes).substr(0, end), separator, encoding);
}

}  // namespace ravmo
