#pragma once
// A progress bar drawn as text ("■■■□□□ 33.33%") with a refresh-rate limit.
#include <cstdint>
#include <mutex>

#include "platform/runtime/text.h"
#include "support/clock.h"

namespace rg_PelinMoKuai_WenBenCaoZuo {

class rg_p_WenBenJinDuTiao {
public:
    std::int32_t barWidth = 38;
    std::int32_t refreshIntervalMs = 50;
    std::int64_t total = 1;
    std::int64_t lastRefreshTick = 0;
    std::mutex lock;
    std::int32_t useLock = 0;
    // What isRefreshDue reads.
    const ravmo::Clock* clock = &ravmo::Clock::system();

    // True for the last item, or when refreshIntervalMs have passed since the last refresh.
    bool isRefreshDue(std::int64_t current);
    ravmo::Text render(std::int64_t current) const;
};

}  // namespace rg_PelinMoKuai_WenBenCaoZuo
