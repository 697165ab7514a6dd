#pragma once
// What an engine needs from whoever drives it: the window (pages) or the terminal (CLI).
// Engines never print and never show dialogs; they report through this interface.
#include "platform/runtime/text.h"

namespace ravmo {

class RunHost {
public:
    virtual ~RunHost() = default;
    // Show a progress or summary text (the page's progress label; stderr for the CLI).
    virtual void showText(TextView text) = 0;
    // Let waiting window events through. Engines call it as often as the page would pump;
    // the host decides how often it really does work (it may throttle).
    virtual void pump() = 0;
    // Whether the run should stop (the window is closing, the user cancelled).
    virtual bool stopRequested() = 0;
};

// A host that shows nothing and never stops; for tests and batch use.
class NullHost : public RunHost {
public:
    void showText(TextView) override {}
    void pump() override {}
    bool stopRequested() override { return false; }
};

}  // namespace ravmo
