/*
 * Turns integers and doubles into the runtime's text, with rounding to two decimals as a step of
 * its own.
 */
#include "platform/runtime/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace ravmo::platform {

namespace {

Text widenAscii(const char* s, std::size_t n) {
    return Text(s, s + n);
}

}  // namespace

Text formatInteger(std::int64_t value) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    return widenAscii(buf, static_cast<std::size_t>(res.ptr - buf));
}

Text formatG15(double value) {
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%.15G", value);
    if (n < 0) return Text();
    return widenAscii(buf, static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n)
                                                                    : sizeof buf - 1);
}

double roundTo2(double value) {
    double magnitude = std::fabs(value);
    // Written as a negated comparison so that NaN is returned unchanged too.
    if (!(magnitude > 0.000001)) return value;
    // The small addend lifts products that land just under a half: 1.005 gives about 100.500001
    // and so 1.01.
    double scaled = magnitude * 100.0 + 0.000001;
    double whole = std::trunc(scaled);
    if (scaled - whole >= 0.5) whole += 1.0;
    double result = whole / 100.0;
    return value < 0 ? -result : result;
}

Text formatRounded2(double value) {
    double rounded = roundTo2(value);
    // -0.004 rounds to negative zero, which "%.15G" would print as "-0".
    if (std::fabs(rounded) <= 0.000001) return Text(u"0");
    return formatG15(rounded);
}

}  // namespace ravmo::platform
