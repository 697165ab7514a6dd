#pragma once
// Lines as the result will hold them. Saved in another encoding than the source's, a line the
// save encoding cannot hold (an invalid byte of the source, a character GBK lacks) is written as
// that encoding's replacement, so distinct lines could become identical records. Counting every
// line as what its saved bytes read back as merges such lines, and the changes are tallied for
// the summary.
#include <cstdint>
#include <string>

#include "platform/runtime/text.h"

namespace ravmo {

class SavedForms {
public:
    SavedForms() = default;
    // Lines read in `source` and saved in `target`.
    SavedForms(Encoding source, Encoding target) : source_(source), target_(target) {}

    // Whether any line can change: never when the result is saved in the source's encoding,
    // whose lossless escapes give back every byte.
    bool active() const { return source_ != target_; }

    // The line as saved: `line` itself, or its saved form, built in `scratch`. A change is
    // tallied with `lineNumber`.
    TextView apply(TextView line, std::int64_t lineNumber, Text& scratch);

    // Lines changed so far, and the number of the first of them (0: none).
    std::int64_t changedLines() const { return changed_; }
    std::int64_t firstChangedLine() const { return firstChanged_; }
    // Adds the tally of `other` (a part of the same source read by another reader).
    void add(const SavedForms& other);

private:
    Encoding source_ = Encoding::Utf8;
    Encoding target_ = Encoding::Utf8;
    std::string bytes_;  // the saved bytes of the line in hand
    std::int64_t changed_ = 0;
    std::int64_t firstChanged_ = 0;
};

}  // namespace ravmo
