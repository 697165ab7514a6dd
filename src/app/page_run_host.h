#pragma once
// The engines' host on a page: texts go to the page's label, waiting window events are let
// through every ~16 ms, and a stop is asked for once the main window is closing.
#include <QString>
#include <chrono>
#include <cstdint>

#include "platform/gui/event.h"
#include "support/clock.h"
#include "support/run_host.h"

namespace ravmo::gui {
class Label;
}

namespace ravmo::pages {

class PageRunHost : public RunHost {
public:
    // How often waiting events are really dispatched while a run pumps.
    static constexpr std::chrono::milliseconds kPumpInterval{16};

    PageRunHost() = default;
    PageRunHost(const PageRunHost&) = delete;
    PageRunHost& operator=(const PageRunHost&) = delete;

    // The label that shows the run's texts (none: texts are only raised).
    void setLabel(gui::Label* label) { label_ = label; }
    // The clock that paces the pumping (the system's unless a test sets another).
    void setClock(const Clock& clock) { clock_ = &clock; }

    // Called by the page before it starts an engine: the first pump of the run dispatches.
    void beginRun();
    // Before a pass whose calls come much further apart than the last one's (pieces of
    // milliseconds after lines of nanoseconds): the clock is read at the next call again
    // instead of after as many calls as the last pass made between reads.
    void resetPace();

    void showText(TextView text) override;
    void pump() override;
    bool stopRequested() override { return stopRequested_; }

    // The main window is closing: every run on this page stops at its next check.
    void requestStop() { stopRequested_ = true; }

    // Raised after a text has been shown, with that text (for observers such as tests).
    gui::Event<const QString&> onTextShown;

private:
    // A clock read costs about as much as counting a line; the engines pump once per line,
    // so the clock is read only every `stride_` calls, tuned to about once a millisecond.
    static constexpr std::int64_t kMaxStride = 1 << 16;

    gui::Label* label_ = nullptr;
    const Clock* clock_ = &Clock::system();
    bool stopRequested_ = false;
    std::int64_t stride_ = 1;
    std::int64_t countdown_ = 1;
    std::chrono::nanoseconds lastClockRead_{};
    std::chrono::nanoseconds lastPump_{};
};

}  // namespace ravmo::pages
