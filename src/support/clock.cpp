/*
 * Reads std::chrono::steady_clock through one shared, stateless object, built on first use, and
 * offers the same time in whole milliseconds.
 */
#include "support/clock.h"

namespace ravmo {

namespace {

class SteadyClock final : public Clock {
public:
    std::chrono::nanoseconds now() const override {
        return std::chrono::steady_clock::now().time_since_epoch();
    }
};

}  // namespace

const Clock& Clock::system() {
    static const SteadyClock clock;
    return clock;
}

std::int64_t tickCountMs() {
    return Clock::system().nowMs();
}

}  // namespace ravmo
