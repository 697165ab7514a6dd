#pragma once
// Named text values that a text template is filled from.
#include <cstdint>
#include <map>
#include <memory>

#include "platform/runtime/text.h"

namespace rg_PelinMoKuai_JianZhiLieBiao {

// Ordered map from text keys (compared unit by unit as unsigned 16-bit values) to integers.
class rg_WenBenDaoBianZhengShuHaXiBiao {
public:
    // Inserts the key with 0 when absent.
    std::intptr_t& operator[](const ravmo::Text& key) { return map_[key]; }
    const std::intptr_t* find(ravmo::TextView key) const;
    std::map<ravmo::Text, std::intptr_t, std::less<>>& items() { return map_; }

private:
    std::map<ravmo::Text, std::intptr_t, std::less<>> map_;
};

class rg_HaXiBiao6 {
public:
    rg_HaXiBiao6() = default;
    ~rg_HaXiBiao6();
    rg_HaXiBiao6(const rg_HaXiBiao6&) = delete;
    rg_HaXiBiao6& operator=(const rg_HaXiBiao6&) = delete;

    // Stores a copy of `text` under `key`. Returns 1, or 0 when memory runs out.
    int setText(ravmo::TextView key, ravmo::TextView text);
    // The value of `key`; empty when absent. Does not insert the key.
    ravmo::Text getText(ravmo::TextView key);
    // Fills a template such as "耗时:{耗时} {单位}" from the stored values.
    ravmo::Text fillTemplate(ravmo::TextView templateText);

    bool hasKey(ravmo::TextView key) const;

private:
    std::unique_ptr<rg_WenBenDaoBianZhengShuHaXiBiao> entries;
};

}  // namespace rg_PelinMoKuai_JianZhiLieBiao
