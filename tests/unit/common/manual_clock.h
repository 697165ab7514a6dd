#pragma once
// A clock that stands still until the test moves it, and counts how often it is read.
#include <chrono>
#include <cstdint>

#include "support/clock.h"

namespace ravmo::testutil {

class ManualClock : public Clock {
public:
    explicit ManualClock(std::chrono::nanoseconds start = std::chrono::hours(24)) : now_(start) {}

    std::chrono::nanoseconds now() const override {
        ++reads_;
        return now_;
    }
    void advance(std::chrono::nanoseconds by) { now_ += by; }
    void advanceMs(std::int64_t ms) { now_ += std::chrono::milliseconds(ms); }
    std::int64_t reads() const { return reads_; }

private:
    std::chrono::nanoseconds now_;
    mutable std::int64_t reads_ = 0;
};

}  // namespace ravmo::testutil
