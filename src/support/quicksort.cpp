#include "support/quicksort.h"

namespace rg_PelinMoKuai_SuanFa {

// Hoare partition around the middle element's key, larger keys first. The two parts of a
// partition are disjoint, so the order in which they are sorted does not change the result;
// recursing into the smaller one and looping on the larger keeps the stack depth logarithmic.
// The owner's keys must not change during the sort: the scans rely on them as sentinels.
void rg_p_KuaiSuPaiXuLei::sort(std::int64_t left, std::int64_t right, void* contextA,
                               void* contextB, void* contextC) {
    auto key = [&](std::int64_t index) -> std::int64_t {
        return keyAt ? keyAt(index, contextA, contextB, contextC) : 0;
    };

    for (;;) {
        // Read once per partition, before any swap.
        const std::int64_t pivot = key((left + right) / 2);
        std::int64_t i = left;
        std::int64_t j = right;
        for (;;) {
            while (key(i) > pivot) ++i;
            while (key(j) < pivot) --j;
            if (i > j) break;
            if (swap) swap(i, j, contextA, contextB, contextC);
            ++i;
            --j;
            if (i > j) break;
        }

        const bool hasLeft = left < j;
        const bool hasRight = i < right;
        if (hasLeft && hasRight) {
            if (j - left < right - i) {
                sort(left, j, contextA, contextB, contextC);
                left = i;
            } else {
                sort(i, right, contextA, contextB, contextC);
                right = j;
            }
        } else if (hasLeft) {
            right = j;
        } else if (hasRight) {
            left = i;
        } else {
            return;
        }
    }
}

}  // namespace rg_PelinMoKuai_SuanFa
