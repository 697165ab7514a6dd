/*
 * Counts distinct texts in a line index and walks them in bucket order, a bucket being the text's
 * CRC-32 modulo the bucket count. After initialize(), texts come in through addText(), addTexts(),
 * or hashTexts() followed by addTextsHashed(); that last pair needs applyCaseSetting() first,
 * because it does not set the comparison itself. The walk keeps its cursor beside the index, and
 * clearing leaves the cursor alone, so a walk broken off midway resumes from its old place.
 */
#include "support/hash_table_array.h"

#include <limits>

#include "support/crc32.h"
#include "support/line_index.h"

namespace rg_PelinMoKuai_JiBen {

namespace {

std::uint32_t bucketOfUnits(const char16_t* units, std::size_t n, bool fold,
                            std::uint32_t bucketCount) {
    // With 166666 buckets, a CRC of 500000 lands in bucket 2, as 500000 = 3 * 166666 + 2.
    return ravmo::crc32Utf16(0, units, n, fold) % bucketCount;
}

}  // namespace

struct rg_p_HaXiBiaoShuZu::Impl {
    ravmo::LineIndex<char16_t> index{bucketOfUnits, static_cast<std::uint32_t>(kBucketCount)};
    std::int64_t cursorBucket = 0;
    std::int64_t cursorPosition = 0;
};

rg_p_HaXiBiaoShuZu::rg_p_HaXiBiaoShuZu() : impl_(std::make_unique<Impl>()) {}

rg_p_HaXiBiaoShuZu::~rg_p_HaXiBiaoShuZu() = default;

int rg_p_HaXiBiaoShuZu::initialize() {
    impl_->index.clear();
    return impl_->index.initialize() ? 1 : 0;
}

std::int32_t rg_p_HaXiBiaoShuZu::bucketCount() const {
    return impl_->index.initialized() ? kBucketCount : 0;
}

std::int64_t rg_p_HaXiBiaoShuZu::addText(ravmo::TextView text) {
    auto& index = impl_->index;
    if (text.empty() || !index.initialized() ||
        text.size() > std::numeric_limits<std::uint32_t>::max())
        return 0;
    // The index is keyed by one comparison; the flag is taken when the first entry arrives.
    if (index.size() == 0) index.setCaseSensitive(caseSensitive != 0);
    return index.add(text);
}

std::size_t rg_p_HaXiBiaoShuZu::addTexts(const ravmo::TextView* texts, std::size_t n) {
    auto& index = impl_->index;
    if (n == 0) return 0;
    if (!index.initialized()) return 0;
    if (index.size() == 0) index.setCaseSensitive(caseSensitive != 0);
    // Lengths are checked before anything is added. An oversized text at position 5 leaves texts 0
    // to 4 to be added, and when all of them are stored the result is 5, the position of the
    // refused text.
    for (std::size_t i = 0; i < n; ++i)
        if (texts[i].size() > std::numeric_limits<std::uint32_t>::max()) {
            // Such a text is refused: add the ones before it only.
            const std::size_t done = index.addMany(texts, i);
            return done;
        }
    return index.addMany(texts, n);
}

void rg_p_HaXiBiaoShuZu::applyCaseSetting() {
    if (impl_->index.size() == 0) impl_->index.setCaseSensitive(caseSensitive != 0);
}

void rg_p_HaXiBiaoShuZu::hashTexts(const ravmo::TextView* texts, std::size_t n,
                                   std::uint64_t* out) const {
    const auto& index = impl_->index;
    for (std::size_t i = 0; i < n; ++i) out[i] = texts[i].empty() ? 0 : index.hashOf(texts[i]);
}

std::size_t rg_p_HaXiBiaoShuZu::addTextsHashed(const ravmo::TextView* texts,
                                               const std::uint64_t* hashes, std::size_t n) {
    auto& index = impl_->index;
    if (n == 0) return 0;
    if (!index.initialized()) return 0;
    // The comparison was fixed by applyCaseSetting before the hashes were taken, possibly on
    // a thread that is still hashing: it must not be written here, even with the same value.
    for (std::size_t i = 0; i < n; ++i)
        if (texts[i].size() > std::numeric_limits<std::uint32_t>::max())
            return index.addManyHashed(texts, hashes, i);  // such a text is refused
    return index.addManyHashed(texts, hashes, n);
}

std::int64_t rg_p_HaXiBiaoShuZu::countOf(ravmo::TextView text) const {
    return impl_->index.countOf(text);
}

int rg_p_HaXiBiaoShuZu::nextEntryView(ravmo::TextView& outText, std::int64_t& outCount) {
    Impl& t = *impl_;
    const std::int64_t buckets = bucketCount();
    std::int64_t b = t.cursorBucket;
    std::int64_t p = t.cursorPosition;
    // With no entries every bucket is empty: the walk ends at once.
    if (b < 0 || b >= buckets || t.index.size() == 0) {
        t.cursorBucket = 0;
        t.cursorPosition = 0;
        return 0;
    }
    // Must come before bucketEnd() is read, as the entries are ordered by bucket only once the
    // walk is ready.
    t.index.prepareWalk();
    std::int64_t start = 0;
    std::int64_t size = 0;
    for (; b < buckets; ++b, p = 0) {
        // Bucket ends are running totals over the ordered entries. With ends 0, 3, 3, 5, bucket 1
        // covers positions 0 to 2, bucket 2 is empty and skipped, and place 1 in bucket 3 is
        // position 3 + 1 = 4.
        start = b == 0 ? 0 : t.index.bucketEnd(static_cast<std::uint32_t>(b - 1));
        size = t.index.bucketEnd(static_cast<std::uint32_t>(b)) - start;
        // A cursor past the end of its bucket, possible when the table was cleared and refilled
        // during a walk, moves on to the start of the next bucket.
        if (p >= 0 && p < size) break;
    }
    if (b >= buckets) {
        t.cursorBucket = 0;
        t.cursorPosition = 0;
        return 0;
    }
    const std::uint64_t pos = static_cast<std::uint64_t>(start + p);
    // The walk jumps through memory: ask for the records a few steps ahead.
    if (pos + 8 < t.index.size()) t.index.prefetchWalk(pos + 8);
    outText = t.index.walkEntry(pos, outCount);
    // After the last entry of the last bucket, b equals buckets, so the next call returns 0 and
    // resets the cursor.
    if (++p >= size) {
        p = 0;
        ++b;
    }
    t.cursorBucket = b;
    t.cursorPosition = p;
    return 1;
}

void rg_p_HaXiBiaoShuZu::setGrowTick(std::function<void()> tick) {
    impl_->index.setGrowTick(std::move(tick));
}

void rg_p_HaXiBiaoShuZu::prepareWalk(const std::function<void()>& tick) {
    impl_->index.prepareWalk(tick);
}

int rg_p_HaXiBiaoShuZu::nextEntry(ravmo::Text& outText, std::int64_t* outCount) {
    ravmo::TextView view;
    std::int64_t count = 0;
    if (nextEntryView(view, count) == 0) return 0;
    outText.assign(view);
    if (outCount != nullptr) *outCount = count;
    return 1;
}

void rg_p_HaXiBiaoShuZu::clear() {
    impl_->index.clear();
}

void rg_p_HaXiBiaoShuZu::clearKeepingMemory() {
    impl_->index.clear(true);
}

void rg_p_HaXiBiaoShuZu::swapEntries(rg_p_HaXiBiaoShuZu& other) noexcept {
    // Only the pointers change hands: no entry is copied, and the cursor goes along because it
    // lives in Impl.
    impl_.swap(other.impl_);
}

std::int64_t rg_p_HaXiBiaoShuZu::memberCount() const {
    return static_cast<std::int64_t>(impl_->index.size());
}

std::int64_t rg_p_HaXiBiaoShuZu::bytesUsed() const {
    // Two entries of 3 and 5 units give 2 * 8 + 10 * 2 = 36.
    return 2 * static_cast<std::int64_t>(impl_->index.unitsStored()) + 10 * memberCount();
}

std::uint32_t rg_p_HaXiBiaoShuZu::crc32Of(ravmo::TextView text, int caseSensitive,
                                          std::uint32_t seed) {
    // The CRC's flag asks for folding, the opposite of caseSensitive, hence the comparison with 0.
    return ravmo::crc32Utf16(seed, text.data(), text.size(), caseSensitive == 0);
}

std::int32_t rg_p_HaXiBiaoShuZu::bucketIndexOf(ravmo::TextView text, std::int64_t bucketCount,
                                               int caseSensitive) {
    if (bucketCount <= 0 || text.empty()) return 0;
    // The modulo is taken in 64 bits, so a large bucketCount is not cut to 32 bits first.
    return static_cast<std::int32_t>(crc32Of(text, caseSensitive) %
                                     static_cast<std::uint64_t>(bucketCount));
}

}  // namespace rg_PelinMoKuai_JiBen
