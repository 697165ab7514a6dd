#pragma once
// The lines the split has already written to the pieces, in a table small enough to stay in
// the cache: a line that repeats one of them exactly need not be written again when the run
// writes no counts. Logs and lists with a few thousand distinct lines then write each of them
// once instead of millions of times.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace ravmo::split {

class RepeatFilter {
public:
    // Lines longer than this are never held: their copies are rare and costly to compare.
    static constexpr std::size_t kMaxLineBytes = 1024;
    // Lines looked up between two judgements of whether the filter pays.
    static constexpr std::uint64_t kWindow = std::uint64_t{1} << 18;

    RepeatFilter();
    ~RepeatFilter();
    RepeatFilter(const RepeatFilter&) = delete;
    RepeatFilter& operator=(const RepeatFilter&) = delete;

    // False once the filter has given up: when fewer than a quarter of the lines of a window
    // were repeats of lines it held, so looking them up costs more than it saves.
    bool active() const { return active_; }
    // Whether `bytes` (with `hash`, equal for equal bytes) is exactly a line held: then
    // `load` is what was given when it was added.
    bool isRepeat(std::uint32_t hash, std::string_view bytes, std::uint64_t& load);
    // Holds a line that was not a repeat, while there is room.
    void add(std::uint32_t hash, std::string_view bytes, std::uint64_t load);

    std::size_t heldLines() const { return held_; }

private:
    static constexpr unsigned kSlotBits = 16;
    static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
    static constexpr std::size_t kMaxHeld = kSlots / 4 * 3;
    static constexpr std::size_t kArenaBytes = std::size_t{4} << 20;
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

    struct Slot {
        std::uint32_t hash;
        std::uint32_t at;  // where its entry starts in the arena; kEmpty when free
    };
    static std::size_t slotOf(std::uint32_t hash) {
        return (hash * 0x9E3779B1u) >> (32 - kSlotBits);
    }
    // The slot holding the line, or the free slot where it would go.
    std::size_t find(std::uint32_t hash, std::string_view bytes) const;

    std::unique_ptr<Slot[]> slots_;
    // Entries: the load (8 bytes), the length (4 bytes), then the line's bytes.
    std::unique_ptr<char[]> arena_;
    std::size_t arenaUsed_ = 0;
    std::size_t held_ = 0;
    std::uint64_t looked_ = 0;
    std::uint64_t hits_ = 0;
    bool active_ = true;
};

}  // namespace ravmo::split
