#pragma once
// The counting table of all three engines: distinct non-empty lines with their counts.
//
// The walk order is the order of every unsorted result, so it stays what users have always
// got: entries by ascending bucket, in creation order within a bucket, the bucket of a line
// being the CRC-32 of its UTF-16LE bytes (ASCII A-Z lowered unless case-sensitive) modulo
// 166666. The buckets exist only for that order: lookups go through a hash index
// (support/line_index.h) and never scan a bucket.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/runtime/text.h"

namespace rg_PelinMoKuai_JiBen {

class rg_p_HaXiBiaoShuZu {
public:
    static constexpr std::int32_t kBucketCount = 166666;

    rg_p_HaXiBiaoShuZu();
    ~rg_p_HaXiBiaoShuZu();
    rg_p_HaXiBiaoShuZu(const rg_p_HaXiBiaoShuZu&) = delete;
    rg_p_HaXiBiaoShuZu& operator=(const rg_p_HaXiBiaoShuZu&) = delete;

    // Nonzero: exact match; 0: the 26 ASCII letters match regardless of case.
    // Set by the owner before lines are added; the table reads it when its first entry is
    // added, and a change while it holds entries takes effect after the next clear.
    std::int32_t caseSensitive = 0;

    // Empties the table and sets up the 166666 buckets. Returns 1 (0 when memory runs out).
    int initialize();
    // Number of buckets: 0 before initialize, 166666 after.
    std::int32_t bucketCount() const;
    // Counts one occurrence. Returns the new count (1 for a new entry); 0 for an empty text,
    // before initialize, or when memory runs out (nothing changes then).
    std::int64_t addText(ravmo::TextView text);
    // addText for texts[0..n) in order (empty texts are skipped), looking ahead so the memory
    // of the next texts is on its way while one is added. Returns n, or the position of the
    // text that could not be stored (nothing changed for it or after it).
    std::size_t addTexts(const ravmo::TextView* texts, std::size_t n);
    // Fixes the comparison now (caseSensitive) when the table is empty; otherwise it stays
    // what the first entry found. Needed before hashTexts runs on another thread.
    void applyCaseSetting();
    // The hashes addTextsHashed takes (empty texts get 0), under the comparison in force.
    // Reads only the comparison, which adding never writes: once applyCaseSetting has run,
    // another thread may call it while texts are added.
    void hashTexts(const ravmo::TextView* texts, std::size_t n, std::uint64_t* out) const;
    // addTexts with the hashes of hashTexts, taken after applyCaseSetting; leaves the
    // comparison as applyCaseSetting fixed it.
    std::size_t addTextsHashed(const ravmo::TextView* texts, const std::uint64_t* hashes,
                               std::size_t n);
    // The count of `text`, 0 when empty or absent.
    std::int64_t countOf(ravmo::TextView text) const;
    // Walk: the entry under the cursor, then advance. Returns 1 while entries remain; at the
    // end the cursor goes back to 0 and 0 is returned. `outCount` may be null.
    int nextEntry(ravmo::Text& outText, std::int64_t* outCount = nullptr);
    // The same walk without copying: the view stays valid until the table changes.
    int nextEntryView(ravmo::TextView& outText, std::int64_t& outCount);
    // Readies the walk (entries ordered by bucket), calling `tick` every few dozen entries on
    // this thread; the first nextEntry does it otherwise, in one step. A throwing tick leaves
    // the walk unprepared.
    void prepareWalk(const std::function<void()>& tick);
    // Called now and then on the adding thread while the table's index grows (a few hundred
    // milliseconds at millions of entries), so a window can keep painting. When it throws,
    // the text being added is not added, the table stays as it was and the exception passes
    // on. Empty: not called.
    void setGrowTick(std::function<void()> tick);
    // Frees every entry; the buckets stay. The walk cursor is not reset. Large arenas are
    // released, a few megabytes are kept for the next run.
    void clear();
    // clear, keeping all the memory for a next fill of about the same size (pieces of a
    // split, one after another): no fresh pages, no index regrowth. The walk cursor is not reset.
    void clearKeepingMemory();
    // Exchanges the entries, buckets and walk cursor with `other` (not caseSensitive): a
    // full table can be handed on whole, to be freed elsewhere.
    void swapEntries(rg_p_HaXiBiaoShuZu& other) noexcept;

    std::int64_t memberCount() const;
    // 2 * length + 10 bytes for every entry.
    std::int64_t bytesUsed() const;

    // CRC-32 (IEEE, reflected 0xEDB88320) of the UTF-16LE bytes of `text`, ASCII A-Z lowered
    // when caseSensitive is 0. `seed`: 0 for the standard CRC, or the CRC of the bytes before
    // to continue it; another seed gives an independent partition.
    static std::uint32_t crc32Of(ravmo::TextView text, int caseSensitive, std::uint32_t seed = 0);
    // crc32Of(text) modulo bucketCount; 0 for an empty text or bucketCount <= 0.
    static std::int32_t bucketIndexOf(ravmo::TextView text, std::int64_t bucketCount,
                                      int caseSensitive);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace rg_PelinMoKuai_JiBen
