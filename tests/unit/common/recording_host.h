#pragma once
// A run host that records what an engine reports; `stopWhen` decides stopRequested.
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/runtime/text.h"
#include "support/run_host.h"

namespace ravmo::testutil {

class RecordingHost : public RunHost {
public:
    std::vector<ProgressEvent> progressEvents;
    std::vector<ResultEvent> results;
    std::vector<Text> texts;  // every text shown, events as the window shows them
    std::int64_t pumps = 0;
    std::int64_t stopChecks = 0;
    std::int64_t checksAfterStop = 0;
    std::function<bool(RecordingHost&)> stopWhen;

    void showText(TextView text) override { texts.emplace_back(text); }
    void progress(const ProgressEvent& event) override {
        progressEvents.push_back(event);
        RunHost::progress(event);
    }
    void result(const ResultEvent& event) override {
        results.push_back(event);
        RunHost::result(event);
    }
    // The progress events of one stage.
    std::vector<ProgressEvent> progressOf(ProgressEvent::Stage stage) const {
        std::vector<ProgressEvent> out;
        for (const auto& e : progressEvents)
            if (e.stage == stage) out.push_back(e);
        return out;
    }
    void pump() override { ++pumps; }
    bool stopRequested() override {
        ++stopChecks;
        const bool stop = stopWhen && stopWhen(*this);
        if (stop) ++checksAfterStop;
        return stop;
    }
};

}  // namespace ravmo::testutil
