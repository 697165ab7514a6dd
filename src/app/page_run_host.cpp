#include "app/page_run_host.h"

#include "platform/gui/application.h"
#include "platform/gui/label.h"
#include "platform/gui/text_convert.h"

namespace ravmo::pages {

namespace {
using std::chrono::microseconds;
constexpr microseconds kClockReadsTooClose{500};
constexpr microseconds kClockReadsTooFar{2000};
}  // namespace

void PageRunHost::beginRun() {
    stride_ = 1;
    countdown_ = 1;
    lastClockRead_ = clock_->now();
    // An interval ago: the run's first pump lets the disabled button and the first text show.
    lastPump_ = lastClockRead_ - kPumpInterval;
}

void PageRunHost::resetPace() {
    stride_ = 1;
    countdown_ = 1;
}

void PageRunHost::showText(TextView text) {
    const QString shown = gui::toQString(text);
    if (label_ != nullptr) {
        label_->setText(shown);
    }
    onTextShown.raise(shown);
}

void PageRunHost::pump() {
    if (--countdown_ > 0) {
        return;
    }
    const std::chrono::nanoseconds now = clock_->now();
    const std::chrono::nanoseconds sinceRead = now - lastClockRead_;
    if (sinceRead < kClockReadsTooClose && stride_ < kMaxStride) {
        stride_ *= 2;
    } else if (sinceRead > kClockReadsTooFar && stride_ > 1) {
        stride_ /= 2;
    }
    countdown_ = stride_;
    lastClockRead_ = now;
    if (now - lastPump_ < kPumpInterval) {
        return;
    }
    gui::pumpMessages();
    // Time spent in handlers (another page's whole run, say) is not the engine's pace.
    lastPump_ = clock_->now();
    lastClockRead_ = lastPump_;
}

}  // namespace ravmo::pages
