/*
 * Fixes the exact text that numbers are shown as: whole integers, doubles with 15 significant
 * digits, and values rounded to two decimals.
 */
#include "platform/runtime/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace ravmo::platform {
namespace {

// Narrows unit by unit, which is right only because formatted numbers are plain ASCII.
std::string ascii(const Text& t) {
    return std::string(t.begin(), t.end());
}

TEST(Numbers, FormatInteger) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0"},
        {-5, "-5"},
        {1234567, "1234567"},
        {5'000'000'000LL, "5000000000"},
        {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    };
    for (auto [value, expected] : cases) EXPECT_EQ(ascii(formatInteger(value)), expected) << value;
}

TEST(Numbers, FormatG15) {
    // 99.99999999999999 has 16 digits, so rounding to 15 carries up to 100.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0"},
        {100.0, "100"},
        {0.5, "0.5"},
        {-2.25, "-2.25"},
        {1.0 / 3.0, "0.333333333333333"},
        {1e20, "1E+20"},
        {123456789012345678.0, "1.23456789012346E+17"},
        {0.00001, "1E-05"},
        {99.99999999999999, "100"},
    };
    for (auto [value, expected] : cases) EXPECT_EQ(ascii(formatG15(value)), expected) << value;
}

TEST(Numbers, RoundedToTwoDecimals) {
    // Trailing zeros are dropped, and a negative value that rounds to zero loses its sign.
    const std::pair<double, const char*> cases[] = {
        {12.3456, "12.35"},
        {50.0, "50"},
        // 123.49999... + 0.000001 reaches the half
        {1.235, "1.24"},
        {-1.235, "-1.24"},
        {2.675, "2.68"},
        {0.005, "0.01"},
        {0.004, "0"},
        {-0.004, "0"},
        {0.0000005, "0"},
        {0.0, "0"},
        {1234.5, "1234.5"},
        {0.1, "0.1"},
    };
    for (auto [value, expected] : cases) EXPECT_EQ(ascii(formatRounded2(value)), expected) << value;

    // Tiny magnitudes pass through unrounded.
    EXPECT_EQ(roundTo2(0.0000005), 0.0000005);
    EXPECT_EQ(roundTo2(-0.000001), -0.000001);
    // The small addition applies after scaling by 100: 99.4999 becomes 99.499901, still below the
    // half, and rounds down. An exact half goes away from zero, as -712.5 to -713 in the next
    // line.
    EXPECT_EQ(roundTo2(0.994999), 0.99);
    EXPECT_EQ(roundTo2(-7.125), -7.13);
}

}  // namespace
}  // namespace ravmo::platform
