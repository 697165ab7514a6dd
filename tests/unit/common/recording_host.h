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
    std::vector<Text> texts;
    std::int64_t pumps = 0;
    std::int64_t stopChecks = 0;
    std::int64_t checksAfterStop = 0;
    std::function<bool(RecordingHost&)> stopWhen;

    void showText(TextView text) override { texts.emplace_back(text); }
    void pump() override { ++pumps; }
    bool stopRequested() override {
        ++stopChecks;
        const bool stop = stopWhen && stopWhen(*this);
        if (stop) ++checksAfterStop;
        return stop;
    }
    std::size_t countStartingWith(TextView prefix) const {
        std::size_t n = 0;
        for (const auto& t : texts) n += t.starts_with(prefix) ? 1 : 0;
        return n;
    }
};

}  // namespace ravmo::testutil
