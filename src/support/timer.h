#pragma once
// Run timer and the elapsed-time text ("耗时:1.5 秒").
#include <cstdint>

#include "platform/runtime/text.h"
#include "support/clock.h"

namespace rg_PelinMoKuai_JiBen {

class rg_p_JiShiQi {
public:
    std::int64_t startTick = 0;
    // What start and elapsedText read.
    const ravmo::Clock* clock = &ravmo::Clock::system();

    void start();
    // Milliseconds since start.
    std::int64_t elapsedMs() const;
    // The template filled with the time since start: "{耗时}" the number, "{单位}" the unit.
    ravmo::Text elapsedText(ravmo::TextView templateText) const;
    // The same for a given number of milliseconds.
    static ravmo::Text elapsedTextFor(std::int64_t ms, ravmo::TextView templateText);
};

// The template every page uses.
inline constexpr char16_t kElapsedTemplate[] = u"耗时:{耗时} {单位}";

}  // namespace rg_PelinMoKuai_JiBen
