#pragma once
// What a run writes: which distinct lines, in which order, how each record looks and in which
// encoding. Shared by the text, file and split engines and the command line.
#include <cstdint>
#include <string>

#include "platform/runtime/text.h"

namespace ravmo {

// The order of the records. Unordered is the table order: ascending bucket of the line,
// first occurrence first within a bucket.
enum class OutputOrder : std::int32_t { Unordered = 0, InputOrder = 1, ByCount = 2, ByText = 3 };

// Which distinct lines become records.
enum class LineSelection : std::int32_t {
    All = 0,       // every distinct line
    Repeated = 1,  // lines that occur more than once, one record each
    Once = 2,      // lines that occur exactly once
};

struct OutputOptions {
    bool showCounts = false;
    std::int32_t saveEncodingCode = 1;  // 0 UTF-16, 1 UTF-8, 2 GBK
    OutputOrder order = OutputOrder::Unordered;
    LineSelection selection = LineSelection::All;
    // What every record ends with.
    Text recordEnd = u"\r\n";
};

}  // namespace ravmo
