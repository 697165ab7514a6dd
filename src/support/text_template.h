#pragma once
// Splits a template such as "耗时:{耗时} {单位}" into literal pieces and placeholder names.
#include <cstdint>
#include <vector>

#include "platform/runtime/text.h"

namespace rg_PelinMoKuai_WenBenCaoZuo {

class rg_p_WenBenMoBanLei {
public:
    std::vector<ravmo::Text> pieces;
    std::vector<std::int32_t> pieceIsName;  // 1: placeholder name, 0: literal
    std::int32_t trimNames = 1;

    // Returns the number of pieces (0 for an empty template).
    int parse(ravmo::TextView templateText);
    // Empty when index is out of range.
    ravmo::Text pieceAt(std::int64_t index) const;
};

}  // namespace rg_PelinMoKuai_WenBenCaoZuo
