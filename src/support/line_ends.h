#pragma once
// Line ends as users mean them: CR LF, LF or CR. Finding which one a source file uses, and
// whether a chosen separator occurs near its start, so a run can follow the file's own line
// end or ask before cutting a file that would come out as one line.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/runtime/files.h"
#include "platform/runtime/text.h"

namespace ravmo {

enum class LineEnd { None, CrLf, Lf, Cr };

// The characters of a line end: "\r\n", "\n", "\r"; empty for None.
TextView lineEndText(LineEnd end);

// A line end and the byte offset where it starts in the bytes searched.
struct LineEndAt {
    LineEnd end = LineEnd::None;
    std::size_t offset = 0;
};

// The first CR LF, LF or CR in `bytes`, the start of a source in `encoding` (a leading
// byte-order mark of the encoding is skipped). In UTF-16 only whole little-endian code units
// at even offsets count; in GBK and UTF-8 the bytes 0D and 0A never occur inside a character.
// A CR that is the last unit of `bytes` counts as a lone CR.
LineEndAt findFirstLineEnd(std::string_view bytes, Encoding encoding);
inline LineEnd firstLineEndIn(std::string_view bytes, Encoding encoding) {
    return findFirstLineEnd(bytes, encoding).end;
}

// The first line end of the file at `path` that starts within its first `limit` bytes after
// a byte-order mark (the first block by default; kWholeFile: anywhere). None when there is
// none, the file cannot be read or `stopRequested` (asked once per block) says so. One code
// unit past the limit is read, so a CR at its end is told apart from CR LF.
inline constexpr std::int64_t kWholeFile = -1;
LineEnd firstLineEnd(const std::string& path, Encoding encoding,
                     std::int64_t limit = static_cast<std::int64_t>(platform::kReadBlockSize),
                     const std::function<bool()>& stopRequested = {});

// Whether `separator` (already decoded) occurs in `bytes`, the start of a source in `encoding`,
// as the line cutter would find it (its encoded bytes; in UTF-16 at an even offset; a leading
// byte-order mark skipped). An empty separator never occurs.
bool separatorOccursIn(std::string_view bytes, TextView separator, Encoding encoding);
// The same for the first block (platform::kReadBlockSize bytes) of the file at `path`; false
// when it cannot be read.
bool separatorInFirstBlock(const std::string& path, TextView separator, Encoding encoding);

// Where the next CR or LF starts in base[from, len): a byte 0D or 0A; with `unit` 2 (UTF-16)
// only at an even offset with a zero byte after it. `len` when there is none.
std::size_t findCrOrLf(const char* base, std::size_t len, std::size_t from, std::size_t unit);

// Finds the bytes a cutter looks for, one after another in the same buffer: those of 64 bytes
// are found at once and kept as a mask, so a short line costs a few instructions. A call with
// another buffer, or the same one grown or moved, starts afresh; so does the first call after
// forget(), which the buffer's owner calls whenever its bytes change.
class ByteFinder {
public:
    // Bytes equal to `a` or `b`; `evenOnly`: only at even offsets; `zeroAfter`: only with a
    // zero byte after them (a UTF-16 code unit below 0x100).
    ByteFinder(char a, char b, bool evenOnly, bool zeroAfter)
        : a_(a), b_(b), evenOnly_(evenOnly), zeroAfter_(zeroAfter) {}
    // A CR or LF as findCrOrLf finds it.
    static ByteFinder crOrLf(std::size_t unit) { return {'\r', '\n', unit == 2, unit == 2}; }
    void forget() { chunk_ = kNone; }
    // The first such byte in base[from, len), `len` when there is none. With `evenOnly`,
    // `from` is even.
    std::size_t find(const char* base, std::size_t len, std::size_t from) {
        // Most calls: the next one in the chunk found last.
        if (base == base_ && len == len_ && chunk_ != kNone && from >= chunk_ &&
            from < chunk_ + 64) {
            const std::uint64_t left = mask_ & (~std::uint64_t{0} << (from - chunk_));
            if (left != 0) return chunk_ + static_cast<std::size_t>(__builtin_ctzll(left));
        }
        return findInNextChunks(base, len, from);
    }

private:
    std::size_t findInNextChunks(const char* base, std::size_t len, std::size_t from);
    std::uint64_t maskAt(const char* p) const;
    // Without the masks: the bytes past the last whole chunk.
    std::size_t findOneByOne(const char* base, std::size_t len, std::size_t from) const;

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    char a_;
    char b_;
    bool evenOnly_;
    bool zeroAfter_;
    const char* base_ = nullptr;
    std::size_t len_ = 0;
    std::size_t chunk_ = kNone;  // where the 64 bytes `mask_` describes start
    std::uint64_t mask_ = 0;     // bit i: a byte found at chunk_ + i
};

}  // namespace ravmo
