/*
 * Measures a run as the difference between two readings of one clock and words such a span for
 * display. start has to come first, since startTick is otherwise 0 or left from an earlier run.
 */
#include "support/timer.h"

#include "platform/runtime/numbers.h"
#include "support/key_value_table.h"

namespace rg_PelinMoKuai_JiBen {

void rg_p_JiShiQi::start() {
    startTick = clock->nowMs();
}

std::int64_t rg_p_JiShiQi::elapsedMs() const {
    return clock->nowMs() - startTick;
}

ravmo::Text rg_p_JiShiQi::elapsedText(ravmo::TextView templateText) const {
    return elapsedTextFor(clock->nowMs() - startTick, templateText);
}

ravmo::Text rg_p_JiShiQi::elapsedTextFor(std::int64_t ms, ravmo::TextView templateText) {
    // For 90000 ms the value goes to 90 and then 1.5, with the unit 分钟. 59999 ms stays in 秒 at
    // 59.999, even though rounding then makes it 60.
    double value = static_cast<double>(ms);
    const char16_t* unit = u"毫秒";
    // Each larger unit is tried only after the smaller one was exceeded, on the unrounded value.
    if (value >= 1000) {
        value /= 1000;
        unit = u"秒";
        if (value >= 60) {
            value /= 60;
            unit = u"分钟";
            if (value >= 60) {
                value /= 60;
                unit = u"小时";
                if (value >= 24) {
                    value /= 24;
                    unit = u"天";
                }
            }
        }
    }

    rg_PelinMoKuai_JianZhiLieBiao::rg_HaXiBiao6 values;
    // The keys must equal the names inside the braces of kElapsedTemplate.
    values.setText(u"耗时", ravmo::platform::formatRounded2(value));
    values.setText(u"单位", unit);
    return values.fillTemplate(templateText);
}

}  // namespace rg_PelinMoKuai_JiBen
