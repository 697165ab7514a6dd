#pragma once
// Numbers to text as the runtime writes them.
#include <cstdint>

#include "platform/runtime/text.h"

namespace ravmo::platform {

// Signed decimal without grouping ("%d", also for 64-bit values).
Text formatInteger(std::int64_t value);
// printf's "%.15G".
Text formatG15(double value);
// Round to 2 decimals: magnitude x 100 plus 0.000001, cut to an integer, one up when the cut-off
// fraction is at least 0.5, divided by 100, sign restored. Magnitudes of at most 0.000001 stay
// as they are.
double roundTo2(double value);
// roundTo2, then "0" when the magnitude is at most 0.000001, else "%.15G".
Text formatRounded2(double value);

}  // namespace ravmo::platform
