#pragma once
// Conversions between bytes and UTF-16 text.
//
// Decoding never loses a byte: a byte that is not valid in the encoding becomes the lone
// surrogate U+DC00 + byte (such bytes are always >= 0x80, so U+DC80..U+DCFF). Encoding back to
// the encoding the text was decoded from restores those bytes exactly; encoding to another
// encoding writes that encoding's replacement ("?" for GBK, U+FFFD for UTF-8 and UTF-16).
// UTF-16 escapes an odd final byte and lone U+DC00..U+DCFF units byte by byte (U+DC00 + byte,
// any byte), a lone high surrogate before the odd byte too: so the odd byte comes back as
// itself, and no text read from UTF-16 equals another unless their bytes do.
// Zero bytes and zero units are ordinary characters.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/runtime/text.h"

namespace ravmo::platform {

// Decodes `bytes` in `enc` and appends the result to `out`.
void decodeAppend(std::string_view bytes, Encoding enc, Text& out);
Text decode(std::string_view bytes, Encoding enc);

// Encodes `text` to `target` and appends the bytes to `out`. `escapesFrom` names the encoding
// whose invalid bytes the text's U+DC80..U+DCFF units stand for (usually the source file's).
void encodeAppend(TextView text, Encoding target, Encoding escapesFrom, std::string& out);
std::string encode(TextView text, Encoding target, Encoding escapesFrom);
inline std::string encode(TextView text, Encoding target) {
    return encode(text, target, target);
}

// Convenience forms for UTF-8 (used for paths, messages and the command line).
Text fromUtf8(std::string_view bytes);
std::string toUtf8(TextView text);

// Encoding name as the encoding lists show it: exactly "GBK", "UTF-8" or "UTF-16"; any other
// text counts as GBK.
Encoding encodingFromName(TextView name);
// The item data of the save-encoding lists: 0 UTF-16, 1 UTF-8, 2 GBK. Returns false otherwise.
bool encodingFromSaveCode(std::int32_t code, Encoding& out);

}  // namespace ravmo::platform
