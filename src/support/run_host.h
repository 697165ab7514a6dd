#pragma once
// What an engine needs from whoever drives it: the window (pages) or the terminal (CLI).
// Engines never print and never show dialogs; they report events through this interface.
#include "platform/runtime/text.h"
#include "support/run_events.h"
#include "support/run_texts.h"

namespace ravmo {

class RunHost {
public:
    virtual ~RunHost() = default;
    // Show a text in the progress label (the page's label; stderr for the CLI).
    virtual void showText(TextView text) = 0;
    // Progress and the summary of a run; shown as their texts unless a host wants more.
    virtual void progress(const ProgressEvent& event) { showText(progressText(event)); }
    virtual void result(const ResultEvent& event) { showText(resultText(event)); }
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
    void progress(const ProgressEvent&) override {}
    void result(const ResultEvent&) override {}
    void pump() override {}
    bool stopRequested() override { return false; }
};

}  // namespace ravmo
