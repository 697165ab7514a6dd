#pragma once
// The time source of whatever measures or paces a run (the run timer, the progress bar's
// refresh limit, the page's pumping): the system's monotonic clock in the program; tests hand
// those objects a clock they move by hand.
#include <chrono>
#include <cstdint>

namespace ravmo {

class Clock {
public:
    virtual ~Clock() = default;
    // Time since an arbitrary origin; never goes back.
    virtual std::chrono::nanoseconds now() const = 0;
    std::int64_t nowMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now()).count();
    }
    // The system's steady clock.
    static const Clock& system();
};

// Milliseconds of the system's steady clock.
std::int64_t tickCountMs();

}  // namespace ravmo
