#pragma once
// Line ends as users mean them: CR LF, LF or CR. Finding which one a source file uses, and
// whether a chosen separator occurs near its start, so a run can follow the file's own line
// end or ask before cutting a file that would come out as one line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// The first line end of the file at `path` that starts within its first `limit` bytes
// (platform::kReadBlockSize by default; -1: anywhere in the file). None when there is none or
// the file cannot be read. One code unit past the limit is read, so a CR at its end is told
// apart from CR LF.
LineEnd firstLineEnd(const std::string& path, Encoding encoding, std::int64_t limit = -2);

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

}  // namespace ravmo
