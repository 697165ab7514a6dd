#pragma once
// Hoare quicksort over any indexable data through two callbacks; larger keys first.
#include <cstdint>
#include <functional>

namespace rg_PelinMoKuai_SuanFa {

class rg_p_KuaiSuPaiXuLei {
public:
    using KeyAt = std::function<std::int64_t(std::int64_t index, void* a, void* b, void* c)>;
    using Swap = std::function<void(std::int64_t i, std::int64_t j, void* a, void* b, void* c)>;

    // Unbound: key 0 / no swap.
    KeyAt keyAt;
    Swap swap;

    // Sorts indices left..right (inclusive) into descending key order. The order of equal
    // keys is the one Hoare's scheme with the middle pivot produces.
    void sort(std::int64_t left, std::int64_t right, void* contextA = nullptr,
              void* contextB = nullptr, void* contextC = nullptr);
};

}  // namespace rg_PelinMoKuai_SuanFa
