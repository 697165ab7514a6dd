// Lines as the result will hold them in its save encoding.
#include "support/saved_forms.h"

#include <algorithm>

#include "platform/runtime/text_codec.h"

namespace ravmo {

namespace {

// Whether `line` surely comes back unchanged from `target`: every character is representable
// in UTF-8 and UTF-16 except lone surrogates (the escapes of invalid source bytes among them);
// GBK holds every ASCII character.
bool surelyUnchanged(TextView line, Encoding target) {
    if (target == Encoding::Gbk)
        return std::all_of(line.begin(), line.end(), [](char16_t c) { return c < 0x80; });
    return std::none_of(line.begin(), line.end(),
                        [](char16_t c) { return c >= 0xD800 && c <= 0xDFFF; });
}

}  // namespace

TextView SavedForms::apply(TextView line, std::int64_t lineNumber, Text& scratch) {
    if (!active() || surelyUnchanged(line, target_)) return line;
    // Exactly what writing the result does: encoded with the source's escapes restored (only
    // an encoding the same as the source's restores them), then read back.
    bytes_.clear();
    platform::encodeAppend(line, target_, source_, bytes_);
    scratch.clear();
    platform::decodeAppend(bytes_, target_, scratch);
    if (scratch == line) return line;
    ++changed_;
    if (firstChanged_ == 0) firstChanged_ = lineNumber;
    return scratch;
}

void SavedForms::add(const SavedForms& other) {
    changed_ += other.changed_;
    if (other.firstChanged_ != 0 && (firstChanged_ == 0 || other.firstChanged_ < firstChanged_))
        firstChanged_ = other.firstChanged_;
}

}  // namespace ravmo
