#pragma once
// Writing result records.
#include <cstdint>
#include <string>

#include "platform/runtime/files.h"
#include "platform/runtime/text.h"

namespace ravmo {

// Converts `text` to the encoding of `saveEncodingCode` (0 UTF-16LE, 1 UTF-8, 2 GBK) and writes
// it with one write. `escapesFrom` is the encoding the text was read in (its lossless escapes
// are restored when it equals the save encoding). True when the file is open and every byte was
// written (an empty text counts as written); false for an unknown code or a failed write.
// `scratch` holds the encoded bytes; a writer of many chunks passes the same one every time so
// its memory serves them all.
bool writeEncodedText(platform::RuntimeFile& file, TextView text, std::int32_t saveEncodingCode,
                      Encoding escapesFrom, std::string& scratch);
bool writeEncodedText(platform::RuntimeFile& file, TextView text, std::int32_t saveEncodingCode,
                      Encoding escapesFrom);

// Appends one result record: the line, "=" + count when counts are shown, then `terminator`.
void appendRecord(Text& out, TextView line, bool showCounts, std::int64_t count,
                  TextView terminator);

}  // namespace ravmo
