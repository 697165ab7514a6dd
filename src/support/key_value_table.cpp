/*
 * Texts are kept in heap blocks whose addresses sit as integers in an ordered map; the table owns
 * the blocks and frees them on replacement and in its destructor. Reading copies the units out, so
 * a returned text does not depend on later changes. The map is made on first use, and filling a
 * template looks up each name piece through the same reading path.
 */
#include "support/key_value_table.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "support/text_template.h"

namespace rg_PelinMoKuai_JianZhiLieBiao {

namespace {

constexpr unsigned char kTextTag = 6;

// A value block is one tag byte followed by the units and a zero unit; the map keeps the
// address just past the tag. The units are unaligned, so they are only ever copied bytewise.
std::intptr_t makeTextBlock(ravmo::TextView text) {
    // Two bytes per unit, one for the tag and two for the closing zero: "ab" takes 2 * 2 + 3 = 7
    // bytes.
    const std::size_t bytes = 2 * text.size() + 3;
    auto* block = static_cast<unsigned char*>(std::malloc(bytes));
    if (block == nullptr) return 0;
    block[0] = kTextTag;
    if (!text.empty()) std::memcpy(block + 1, text.data(), 2 * text.size());
    block[bytes - 2] = 0;
    block[bytes - 1] = 0;
    return reinterpret_cast<std::intptr_t>(block + 1);
}

void releaseBlock(std::intptr_t slot) {
    if (slot == 0) return;
    // The slot points one byte past the address malloc returned, so step back before freeing.
    std::free(reinterpret_cast<unsigned char*>(slot) - 1);
}

ravmo::Text textOfBlock(std::intptr_t slot) {
    const auto* units = reinterpret_cast<const unsigned char*>(slot);
    ravmo::Text out;
    for (std::size_t i = 0;; i += 2) {
        char16_t unit;
        std::memcpy(&unit, units + i, 2);
        if (unit == 0) break;
        out.push_back(unit);
    }
    return out;
}

}  // namespace

const std::intptr_t* rg_WenBenDaoBianZhengShuHaXiBiao::find(ravmo::TextView key) const {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
}

rg_HaXiBiao6::~rg_HaXiBiao6() {
    if (!entries) return;
    for (auto& [key, slot] : entries->items()) {
        releaseBlock(slot);
        slot = 0;
    }
}

int rg_HaXiBiao6::setText(ravmo::TextView key, ravmo::TextView text) {
    try {
        if (!entries) entries = std::make_unique<rg_WenBenDaoBianZhengShuHaXiBiao>();
        std::intptr_t& slot = (*entries)[ravmo::Text(key)];
        releaseBlock(slot);
        // When no block can be had the slot becomes 0: the old text is gone, but the key stays and
        // hasKey() still finds it.
        slot = makeTextBlock(text);
        return slot != 0 ? 1 : 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

ravmo::Text rg_HaXiBiao6::getText(ravmo::TextView key) {
    try {
        if (!entries) entries = std::make_unique<rg_WenBenDaoBianZhengShuHaXiBiao>();
        const std::intptr_t* slot = entries->find(key);
        if (slot == nullptr || *slot == 0) return {};
        return textOfBlock(*slot);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

bool rg_HaXiBiao6::hasKey(ravmo::TextView key) const {
    return entries && entries->find(key) != nullptr;
}

ravmo::Text rg_HaXiBiao6::fillTemplate(ravmo::TextView templateText) {
    rg_PelinMoKuai_WenBenCaoZuo::rg_p_WenBenMoBanLei parsed;
    const int count = parsed.parse(templateText);
    ravmo::Text out;
    for (int i = 0; i < count; ++i) {
        if (parsed.pieceIsName[i] == 1) {
            // A name without a stored value adds nothing to the result.
            out += getText(parsed.pieceAt(i));
        } else {
            out += parsed.pieceAt(i);
        }
    }
    return out;
}

}  // namespace rg_PelinMoKuai_JianZhiLieBiao
