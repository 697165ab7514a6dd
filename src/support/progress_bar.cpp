#include "support/progress_bar.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/runtime/numbers.h"

namespace rg_PelinMoKuai_WenBenCaoZuo {

namespace {

// "%.15G" of percentages below 0.0001 (or absurdly large ones) uses exponent notation, which
// the two-decimal cut cannot handle; such values are written in plain notation instead, so
// a tiny non-zero share shows as "0.00%" (and its sign, if any) rather than "5E-05%".
ravmo::Text percentText(double percent) {
    if (std::fabs(percent) <= 0.000001) return u"0";
    ravmo::Text text = ravmo::platform::formatG15(percent);
    if (text.find(u'E') != ravmo::Text::npos) {
        char plain[400];
        std::snprintf(plain, sizeof plain, "%.6f", percent);
        text.assign(plain, plain + std::char_traits<char>::length(plain));
    }
    const auto dot = text.find(u'.');
    if (dot != ravmo::Text::npos && text.size() > dot + 3) text.resize(dot + 3);
    return text;
}

}  // namespace

bool rg_p_WenBenJinDuTiao::isRefreshDue(std::int64_t current) {
    if (current == total) return true;
    std::unique_lock<std::mutex> guard(lock, std::defer_lock);
    if (useLock != 0) guard.lock();
    if (clock->nowMs() - lastRefreshTick < refreshIntervalMs) return false;
    lastRefreshTick = clock->nowMs();
    return true;
}

ravmo::Text rg_p_WenBenJinDuTiao::render(std::int64_t current) const {
    const double percent = static_cast<double>(current) / static_cast<double>(total) * 100;

    double cells = static_cast<double>(barWidth) / 100 * percent;
    double whole = 0;
    const double fraction = std::modf(cells, &whole);
    // 38 / 100 * 50 may land a hair below 19; such near-integers count as whole.
    if (std::fabs(fraction) >= 0.999999) cells = whole + 1;
    double floored = std::floor(cells);
    // Out-of-range items (current beyond total or negative) must not overflow the cast.
    if (floored > std::numeric_limits<std::int32_t>::max())
        floored = std::numeric_limits<std::int32_t>::max();
    if (floored < 0) floored = 0;
    const auto filled = static_cast<std::int32_t>(floored);

    ravmo::Text out(static_cast<std::size_t>(filled), u'■');
    if (barWidth - filled > 0) out.append(static_cast<std::size_t>(barWidth - filled), u'□');
    out += u' ';
    out += percentText(percent);
    out += u'%';
    return out;
}

}  // namespace rg_PelinMoKuai_WenBenCaoZuo
