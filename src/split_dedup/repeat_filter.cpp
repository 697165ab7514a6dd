/*
 * Recognises lines whose exact bytes were added before, using an open-addressed slot table over an
 * append-only arena. Both isRepeat and add locate a line through find, and add stores only what
 * find did not meet. Entries are never removed, so once either store is full, new lines are not
 * held.
 */
#include "split_dedup/repeat_filter.h"

#include <cstring>

namespace ravmo::split {

namespace {
constexpr std::size_t kEntryHead = 12;
}

RepeatFilter::RepeatFilter() : slots_(new Slot[kSlots]) {
    for (std::size_t i = 0; i < kSlots; ++i) slots_[i] = {0, kEmpty};
}

RepeatFilter::~RepeatFilter() = default;

// Probes linearly, wrapping by the mask; it ends because add stops at 49152 of 65536 slots,
// leaving free ones. Equal hashes still need equal length and bytes.
std::size_t RepeatFilter::find(std::uint32_t hash, std::string_view bytes) const {
    for (std::size_t i = slotOf(hash);; i = (i + 1) & (kSlots - 1)) {
        const Slot& s = slots_[i];
        if (s.at == kEmpty) return i;
        if (s.hash != hash) continue;
        const char* entry = arena_.get() + s.at;
        std::uint32_t length;
        std::memcpy(&length, entry + 8, 4);
        if (length == bytes.size() && std::memcmp(entry + kEntryHead, bytes.data(), length) == 0)
            return i;
    }
}

bool RepeatFilter::isRepeat(std::uint32_t hash, std::string_view bytes, std::uint64_t& load) {
    if (!active_) return false;
    bool hit = false;
    if (held_ > 0 && bytes.size() <= kMaxLineBytes) {
        const Slot& s = slots_[find(hash, bytes)];
        if (s.at != kEmpty) {
            std::memcpy(&load, arena_.get() + s.at, 8);
            hit = true;
        }
    }
    hits_ += hit ? 1 : 0;
    // After 262144 look-ups, fewer than 65536 hits switch the filter off for good; otherwise both
    // counters restart.
    if (++looked_ == kWindow) {
        // A filter full of lines that no longer come back only costs a look-up a line.
        if (hits_ * 4 < kWindow) active_ = false;
        looked_ = 0;
        hits_ = 0;
    }
    return hit;
}

void RepeatFilter::add(std::uint32_t hash, std::string_view bytes, std::uint64_t load) {
    if (!active_ || held_ >= kMaxHeld || bytes.size() > kMaxLineBytes) return;
    if (arenaUsed_ + kEntryHead + bytes.size() > kArenaBytes) return;
    // Its pages are touched only as lines come in.
    if (!arena_) arena_.reset(new char[kArenaBytes]);
    const std::size_t i = find(hash, bytes);
    if (slots_[i].at != kEmpty) return;
    char* entry = arena_.get() + arenaUsed_;
    const auto length = static_cast<std::uint32_t>(bytes.size());
    // Entries are packed without padding, so a 5-byte line takes 17 bytes and the next entry may
    // be unaligned; hence memcpy.
    std::memcpy(entry, &load, 8);
    std::memcpy(entry + 8, &length, 4);
    if (length > 0) std::memcpy(entry + kEntryHead, bytes.data(), length);
    slots_[i] = {hash, static_cast<std::uint32_t>(arenaUsed_)};
    arenaUsed_ += kEntryHead + length;
    ++held_;
}

}  // namespace ravmo::split
