#include "support/line_counter.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <type_traits>

#include "platform/runtime/text_codec.h"
#include "support/crc32.h"
#include "support/short_copy.h"
#include "support/text_order.h"
#include "support/utf8_units.h"

namespace ravmo {

namespace {

// Chunks of the result: records are gathered until this many units, then written.
constexpr std::size_t kChunkUnits = 1'048'576;
// Records are read in walk order, scattered over the arena: fetch this far ahead.
constexpr std::uint64_t kWalkAhead = 16;
// routeLines spreads a batch of at most this many bytes of lines (a batch of short lines is
// 8192 lines of a few dozen bytes).
constexpr std::size_t kRoutedBytes = std::size_t{512} << 10;

std::uint32_t crcOfUtf8(const char* bytes, std::size_t n, bool fold) {
    return crc32Utf8AsUtf16(0, bytes, n, fold);
}

std::uint32_t crcOfUtf16(const char16_t* units, std::size_t n, bool fold) {
    return crc32Utf16(0, units, n, fold);
}

std::uint32_t bucketOfUtf8(const char* bytes, std::size_t n, bool fold, std::uint32_t buckets) {
    return crcOfUtf8(bytes, n, fold) % buckets;
}

std::uint32_t bucketOfUtf16(const char16_t* units, std::size_t n, bool fold,
                            std::uint32_t buckets) {
    return crcOfUtf16(units, n, fold) % buckets;
}

template <typename Unit>
struct UnitTraits;

// UTF-16 units from..from+3 of a line in one number, zeros after its end: of two lines whose
// units before `from` agree, the one whose number is smaller is smaller by text.
template <>
struct UnitTraits<char> {
    static constexpr LineIndex<char>::BucketFn bucketOf = bucketOfUtf8;
    static constexpr LineIndex<char>::CrcFn crcOf = crcOfUtf8;
    static bool less(std::string_view a, std::string_view b) { return utf8LessAsUtf16(a, b); }
    static std::uint64_t prefixOf(std::string_view line, std::size_t from) {
        const auto* p = reinterpret_cast<const unsigned char*>(line.data());
        const auto* end = p + line.size();
        char16_t units[2];
        std::size_t seen = 0;
        std::uint64_t key = 0;
        int got = 0;
        while (got < 4 && p < end) {
            const int n = nextUtf16Units(p, end, units);
            for (int i = 0; i < n; ++i, ++seen) {
                if (seen >= from && got < 4) {
                    key = (key << 16) | units[i];
                    ++got;
                }
            }
        }
        for (; got < 4; ++got) key <<= 16;
        return key;
    }
    // The units of the bytes both lines begin with, up to the last step of the decoder they
    // both start at (as in utf8LessAsUtf16).
    static std::size_t commonUnits(std::string_view a, std::string_view b) {
        const auto* pa = reinterpret_cast<const unsigned char*>(a.data());
        const auto* pb = reinterpret_cast<const unsigned char*>(b.data());
        std::size_t start = commonPrefixBytes(pa, pb, std::min(a.size(), b.size()));
        const auto startsStep = [](const unsigned char* p, std::size_t n, std::size_t j) {
            return j >= n || !isUtf8Continuation(p[j]);
        };
        while (start > 0 && !(startsStep(pa, a.size(), start) && startsStep(pb, b.size(), start)))
            --start;
        return utf16LengthOf(a.data(), start);
    }
};

template <>
struct UnitTraits<char16_t> {
    static constexpr LineIndex<char16_t>::BucketFn bucketOf = bucketOfUtf16;
    static constexpr LineIndex<char16_t>::CrcFn crcOf = crcOfUtf16;
    static bool less(std::u16string_view a, std::u16string_view b) {
        return compareUtf16(a, b) < 0;
    }
    static std::uint64_t prefixOf(std::u16string_view line, std::size_t from) {
        std::uint64_t key = 0;
        for (std::size_t i = from; i < from + 4; ++i)
            key = (key << 16) | (i < line.size() ? line[i] : 0u);
        return key;
    }
    static std::size_t commonUnits(std::u16string_view a, std::u16string_view b) {
        return commonPrefixBytes(a.data(), b.data(), 2 * std::min(a.size(), b.size())) / 2;
    }
};

// "=" and the count at `out` (at most 21 bytes); the end of what was written.
char* putCount(char* out, std::int64_t count) {
    *out++ = '=';
    return std::to_chars(out, out + 20, count).ptr;
}

// "=" and the count, in whatever unit the record is gathered in.
template <typename Out>
void appendCount(Out& out, std::int64_t count) {
    char digits[24];
    const char* end = putCount(digits, count);
    for (const char* p = digits; p != end; ++p)
        out.push_back(static_cast<typename Out::value_type>(*p));
}

}  // namespace

bool utf8LessAsUtf16(std::string_view a, std::string_view b) {
    const auto* pa = reinterpret_cast<const unsigned char*>(a.data());
    const auto* pb = reinterpret_cast<const unsigned char*>(b.data());
    const auto* ea = pa + a.size();
    const auto* eb = pb + b.size();
    // Every byte that is not a continuation byte starts a step of the decoder (a sequence or
    // an escape), since a sequence is a lead byte and continuation bytes only. So the decoded
    // units of two lines can first differ only from the last such byte at or before their
    // first differing byte: decoding starts there, in both lines alike.
    const std::size_t same = commonPrefixBytes(pa, pb, std::min(a.size(), b.size()));
    auto startsStep = [](const unsigned char* p, std::size_t n, std::size_t j) {
        return j >= n || !isUtf8Continuation(p[j]);
    };
    std::size_t start = same;
    while (start > 0 && !(startsStep(pa, a.size(), start) && startsStep(pb, b.size(), start)))
        --start;
    pa += start;
    pb += start;
    char16_t ua[2];
    char16_t ub[2];
    int na = 0;
    int nb = 0;
    int ia = 0;
    int ib = 0;
    for (;;) {
        if (ia == na) {
            if (pa == ea) break;
            na = nextUtf16Units(pa, ea, ua);
            ia = 0;
        }
        if (ib == nb) {
            if (pb == eb) return false;  // b is a prefix of a (or equal)
            nb = nextUtf16Units(pb, eb, ub);
            ib = 0;
        }
        if (ua[ia] != ub[ib]) return ua[ia] < ub[ib];
        ++ia;
        ++ib;
    }
    // a ran out: it is less when b has units left.
    return ib < nb || pb != eb;
}

// ---------------------------------------------------------------------------------------------
// LineCounter

namespace {

// A part's number rides in the low bits of the hashes a counter in parts hands out: the index
// uses only their top bits (slot and tag), and a part's index never sees another part's lines.
constexpr std::uint64_t kPartMask = LineCounter<char>::kPartBits;
static_assert(LineCounter<char>::kMaxParts - 1 <= kPartMask);
// The lines held back for all parts together when the caller names no amount (the split's
// parts by piece), and for one part at least. Fewer, larger flushes let a part's memory serve
// more of its lines while it is in cache.
constexpr std::size_t kStageBytes = std::size_t{32} << 20;
constexpr std::size_t kMinStageUnits = std::size_t{16} << 10;
// A part of fewer distinct lines than this, and than an eighth of the units it holds back,
// counts its lines at once instead of holding them back.
constexpr std::uint64_t kDirectEntries = 16384;
// A part projects its new lines to come at this share of those its last stage had. For lines
// that each come twice at random places this gives their final number exactly: after a share s
// is read, new lines come at a rate of 1 - s, which falls evenly to 0 by the end, so the lines
// still to come hold half that rate of new ones. Lines repeated more often make it high, lines
// that come once low. A list followed by its own lines again makes it high too: 1 GB of that
// held 1162 MB at its peak instead of 963 MB.
constexpr double kNewShareAhead = 0.5;
// A table that may become parts decides after this many lines, and does when at least this
// share of them (in percent) are distinct, with a distinct line to at most so many units: the
// CRC and the copy a part takes of every line grow with its length, what a part saves with
// the distinct lines.
constexpr std::uint64_t kPartsSampleLines = std::uint64_t{1} << 16;
constexpr std::uint64_t kPartsDistinctShare = 40;
constexpr std::uint64_t kPartsUnitsPerDistinct = 64;
// Marks a hash made for the one table of a counter that may become parts: hashes for parts
// never have it (the CRC's hash above, the part number in the low 12 bits), and an index reads
// only the top 28 bits and those of its slot.
constexpr std::uint64_t kOneTableHash = std::uint64_t{1} << 31;

// Part p holds the buckets [firstBucketOf(p), firstBucketOf(p + 1)): those whose b * parts /
// buckets rounds down to p.
std::uint32_t firstBucketOf(std::uint32_t p, std::uint32_t parts, std::uint32_t buckets) {
    return static_cast<std::uint32_t>((std::uint64_t{p} * buckets + parts - 1) / parts);
}

}  // namespace

namespace {

// Units appended a line at a time by copyShort: a vector's insert called memmove for each.
template <typename Unit>
struct UnitBuffer {
    std::unique_ptr<Unit[]> units;
    std::size_t used = 0;
    std::size_t room = 0;

    std::size_t size() const { return used; }
    std::size_t capacity() const { return room; }
    const Unit* data() const { return units.get(); }
    void clear() { used = 0; }
    void reserve(std::size_t n) {
        if (n <= room) return;
        auto grown = std::make_unique_for_overwrite<Unit[]>(n);
        if (used > 0) std::memcpy(grown.get(), units.get(), used * sizeof(Unit));
        units = std::move(grown);
        room = n;
    }
    void append(const Unit* from, std::size_t n) {
        if (used + n > room) reserve(std::max(used + n, 2 * room));
        copyShort(units.get() + used, from, n * sizeof(Unit));
        used += n;
    }
};

}  // namespace

template <typename Unit>
struct LineCounter<Unit>::Stage {
    UnitBuffer<Unit> units;
    // Of every line in units: its length, and its hash's top half, which is all the index
    // reads of it (the low half names the part): 8 bytes a line, not 16.
    std::vector<std::uint32_t> lengths;
    std::vector<std::uint32_t> hashTops;
    std::vector<std::int64_t> numbers;  // kept with first numbers only
};

template <typename Unit>
struct LineCounter<Unit>::Helper {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<std::size_t, Stage>> full;  // stages to count, with their part
    std::vector<Stage> emptied;                      // counted: to be filled again
    std::vector<std::uint32_t> pending;              // a part's stages queued or being counted
    bool finish = false;                             // no more stages come
    bool failed = false;                             // memory ran out
    std::thread thread;
};

// The thread of prepareRecordsAhead and what it has prepared.
template <typename Unit>
struct LineCounter<Unit>::Preparer {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint32_t ready = 0;     // parts [0, ready) are prepared
    std::exception_ptr failure;  // of part `ready`, whose preparation threw
    std::atomic<bool> stop{false};
    std::thread thread;
};

namespace {
// Full stages waiting for the helper: the adding thread waits when there are more.
constexpr std::size_t kMaxHandedOff = 4;
// How often a wait for a part's preparation calls its caller back.
constexpr std::chrono::milliseconds kPartWaitSlice{20};

// Waits on `changed` until `ready()`, calling `whileWaiting` (unlocked) every kPartWaitSlice
// meanwhile.
template <typename Ready>
void waitCallingBack(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                     const Ready& ready, const std::function<void()>& whileWaiting) {
    while (!changed.wait_for(lock, kPartWaitSlice, ready)) {
        if (whileWaiting) {
            lock.unlock();
            whileWaiting();
            lock.lock();
        }
    }
}
}  // namespace

template <typename Unit>
LineCounter<Unit>::~LineCounter() {
    stopPreparer();
    stopHelper(false);
}

template <typename Unit>
LineCounter<Unit>::LineCounter(bool caseSensitive, bool keepFirstNumbers, std::uint32_t parts,
                               std::size_t heldUnits, PartRule rule)
    : rule_(rule),
      keepFirstNumbers_(keepFirstNumbers),
      caseSensitive_(caseSensitive),
      walkStarts_(2, 0) {
    parts = std::clamp<std::uint32_t>(parts, 1, kMaxParts);
    // Counted at once, parts by CRC are one table whose walk goes piece by piece: a line's
    // CRC is then taken once, when the walk is made, and never for a repeat.
    std::uint32_t walkPieces = 1;
    if (rule == PartRule::CrcModulo && heldUnits == kCountAtOnce && parts > 1) {
        walkPieces = parts;
        parts = 1;
    }
    hashParts_ = parts;
    parts_ = makeParts(parts);
    if (walkPieces > 1) parts_[0]->setWalkPieces(walkPieces);
    if (parts > 1) setUpStages(heldUnits);
}

template <typename Unit>
std::vector<std::unique_ptr<LineIndex<Unit>>> LineCounter<Unit>::makeParts(std::uint32_t parts) {
    std::vector<std::unique_ptr<LineIndex<Unit>>> made;
    made.reserve(parts);
    if (parts > 1) pagePool_ = std::make_unique<PagePool>();
    const bool ranges = rule_ == PartRule::BucketRanges;
    for (std::uint32_t p = 0; p < parts; ++p) {
        const std::uint32_t first = ranges ? firstBucketOf(p, parts, kBucketCount) : 0;
        const std::uint32_t end = ranges ? firstBucketOf(p + 1, parts, kBucketCount) : kBucketCount;
        made.push_back(std::make_unique<LineIndex<Unit>>(UnitTraits<Unit>::bucketOf, end - first,
                                                         false, keepFirstNumbers_, first,
                                                         kBucketCount));
        made.back()->setCaseSensitive(caseSensitive_);
        made.back()->setPagePool(pagePool_.get());
        // A line's part comes from its CRC: its hash then does too, with one pass over it, and
        // the CRC kept gives the walk its bucket (4 bytes an entry, which a sealed part reuses
        // for its bucket numbers; taking the CRC again was a fifth of the writing).
        if (parts > 1) made.back()->setHashFromCrc(UnitTraits<Unit>::crcOf, true);
    }
    walkStarts_.assign(parts + 1, 0);
    return made;
}

template <typename Unit>
void LineCounter<Unit>::setUpStages(std::size_t heldUnits) {
    const std::size_t parts = parts_.size();
    stages_.clear();
    stages_.resize(parts);
    paces_.assign(parts, Pace{});
    if (heldUnits == kCountAtOnce) heldUnits = 0;
    stageUnits_ = heldUnits != 0
                      ? heldUnits
                      : std::max<std::size_t>(kStageBytes / sizeof(Unit) / parts, kMinStageUnits);
    directEntries_ = std::min<std::uint64_t>(kDirectEntries, stageUnits_ / 8);
    direct_.assign(parts, directEntries_ > 0 ? 1 : 0);
    holdsBack_.store(directEntries_ == 0, std::memory_order_relaxed);
}

template <typename Unit>
void LineCounter<Unit>::allowParts(std::uint32_t parts, std::size_t heldUnits, PartRule rule) {
    if (parts_.size() != 1 || parts < 2 || distinctLines() != 0 || !std::is_same_v<Unit, char>)
        return;
    mayBecomeParts_ = true;
    later_ = LaterParts{std::min(parts, kMaxParts), heldUnits, rule};
    rule_ = rule;
    hashParts_ = later_->parts;
}

template <typename Unit>
bool LineCounter<Unit>::worthParts(const View* lines, std::size_t n) const {
    // Mostly repeats: one table stays in cache. Long lines, or text other than ASCII: the CRC a
    // part needs of every line costs more than the one table's hash.
    const std::uint64_t distinct = parts_[0]->size();
    if (distinct * 100 < linesSeen_ * kPartsDistinctShare ||
        distinct * kPartsUnitsPerDistinct < unitsSeen_)
        return false;
    std::size_t wide = 0;
    for (std::size_t i = 0; i < n; ++i)
        for (const Unit u : lines[i])
            if (static_cast<std::make_unsigned_t<Unit>>(u) >= 0x80) {
                ++wide;
                break;
            }
    return wide * 16 <= n;
}

template <typename Unit>
void LineCounter<Unit>::switchToParts() {
    const LaterParts later = *later_;
    std::unique_ptr<LineIndex<Unit>> one = std::move(parts_[0]);
    std::unique_ptr<PagePool> onePool = std::move(pagePool_);
    try {
        std::vector<std::unique_ptr<LineIndex<Unit>>> made = makeParts(later.parts);
        for (auto& part : made)
            if (!part->initialize()) throw std::bad_alloc();
        // In creation order, so every part's entries keep the order of their first
        // occurrences, their first spelling and their counts.
        bool ok = true;
        const bool fold = !caseSensitive_;
        one->forEachEntry([&](View key, std::int64_t count, std::int64_t number) {
            if (!ok) return;
            const std::uint32_t crc = UnitTraits<Unit>::crcOf(key.data(), key.size(), fold);
            const std::uint32_t p = partOfCrc(crc);
            ok = made[p]->addCounted(key, LineIndex<Unit>::hashOfCrc(crc) | p, count, number);
        });
        if (!ok) throw std::bad_alloc();
        parts_ = std::move(made);
        setUpStages(later.heldUnits);
    } catch (const std::bad_alloc&) {
        // Goes on as one table.
        parts_.clear();
        parts_.push_back(std::move(one));
        pagePool_ = std::move(onePool);
        walkStarts_.assign(2, 0);
        return;
    }
    one.reset();
    partHashes_.store(true, std::memory_order_release);
}

template <typename Unit>
void LineCounter<Unit>::afterOneTableBatch(const View* lines, std::size_t n) {
    linesSeen_ += n;
    for (std::size_t i = 0; i < n; ++i) unitsSeen_ += lines[i].size();
    if (linesSeen_ < kPartsSampleLines) return;
    if (worthParts(lines, n)) switchToParts();
    later_.reset();
}

template <typename Unit>
void LineCounter<Unit>::hashFromCrcs() {
    for (auto& part : parts_) part->setHashFromCrc(UnitTraits<Unit>::crcOf, true);
}

template <typename Unit>
bool LineCounter<Unit>::initialize() {
    for (auto& part : parts_)
        if (!part->initialized() && !part->initialize()) return false;
    return true;
}

template <typename Unit>
std::uint64_t LineCounter<Unit>::distinctLines() const {
    std::uint64_t n = 0;
    for (const auto& part : parts_) n += part->size();
    return n;
}

template <typename Unit>
std::uint64_t LineCounter<Unit>::unitsStored() const {
    std::uint64_t n = 0;
    for (const auto& part : parts_) n += part->unitsStored();
    return n;
}

template <typename Unit>
std::uint64_t LineCounter<Unit>::bytesHeld() const {
    std::uint64_t n = pagePool_ ? pagePool_->bytesHeld() : 0;
    for (const auto& part : parts_) n += part->bytesHeld();
    return n;
}

template <typename Unit>
std::uint32_t LineCounter<Unit>::partOfRecord(std::uint64_t i) const {
    if (parts_.size() == 1) return 0;
    const auto it = std::upper_bound(walkStarts_.begin(), walkStarts_.end(), i);
    return static_cast<std::uint32_t>(it - walkStarts_.begin()) - 1;
}

template <typename Unit>
std::uint32_t LineCounter<Unit>::partOfCrc(std::uint32_t crc) const {
    const std::uint32_t parts = hashParts_;
    if (rule_ == PartRule::CrcModulo) return crc % parts;
    return static_cast<std::uint32_t>(std::uint64_t{crc % kBucketCount} * parts / kBucketCount);
}

template <typename Unit>
void LineCounter<Unit>::hashLines(const View* lines, std::size_t n, std::uint64_t* out) const {
    if (mayBecomeParts_) {
        // The table may become parts meanwhile: a hash made for the one table says so.
        if (partHashes_.load(std::memory_order_acquire)) {
            hashWithParts(lines, n, out);
            return;
        }
        for (std::size_t i = 0; i < n; ++i)
            out[i] = lines[i].empty()
                         ? 0
                         : LineIndex<Unit>::plainHashOf(lines[i], caseSensitive_) | kOneTableHash;
        return;
    }
    if (hashParts_ == 1) {
        const LineIndex<Unit>& index = *parts_[0];
        for (std::size_t i = 0; i < n; ++i) out[i] = lines[i].empty() ? 0 : index.hashOf(lines[i]);
        return;
    }
    hashWithParts(lines, n, out);
}

template <typename Unit>
void LineCounter<Unit>::hashWithParts(const View* lines, std::size_t n, std::uint64_t* out) const {
    const bool fold = !caseSensitive_;
    if constexpr (std::is_same_v<Unit, char>) {
        // The CRCs a slice at a time, in one call.
        std::uint32_t crcs[256];
        for (std::size_t from = 0; from < n; from += 256) {
            const std::size_t k = std::min<std::size_t>(256, n - from);
            crc32Utf8AsUtf16Lines(lines + from, k, fold, crcs);
            for (std::size_t i = 0; i < k; ++i)
                out[from + i] = lines[from + i].empty()
                                    ? 0
                                    : LineIndex<Unit>::hashOfCrc(crcs[i]) | partOfCrc(crcs[i]);
        }
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (lines[i].empty()) {
            out[i] = 0;
            continue;
        }
        const std::uint32_t crc = UnitTraits<Unit>::crcOf(lines[i].data(), lines[i].size(), fold);
        out[i] = LineIndex<Unit>::hashOfCrc(crc) | partOfCrc(crc);
    }
}

template <typename Unit>
void LineCounter<Unit>::route(const View* lines, const std::uint64_t* hashes, std::size_t n) {
    const std::size_t parts = parts_.size();
    partStarts_.assign(parts + 1, 0);
    std::uint64_t* starts = partStarts_.data();
    for (std::size_t i = 0; i < n; ++i)
        if (!lines[i].empty()) ++starts[(hashes[i] & kPartMask) + 1];
    for (std::size_t p = 0; p < parts; ++p) starts[p + 1] += starts[p];
    const std::size_t routed = starts[parts];
    if (routedLines_.size() < routed) {
        routedLines_.resize(routed);
        routedHashes_.resize(routed);
    }
    // Filled from the front: starts[p] ends as the end of part p, so shift back afterwards.
    for (std::size_t i = 0; i < n; ++i) {
        if (lines[i].empty()) continue;
        const std::uint64_t at = starts[hashes[i] & kPartMask]++;
        routedLines_[at] = lines[i];
        routedHashes_[at] = hashes[i];
    }
    for (std::size_t p = parts; p > 0; --p) starts[p] = starts[p - 1];
    starts[0] = 0;
}

template <typename Unit>
std::size_t LineCounter<Unit>::addRouted(const View* lines, const std::uint64_t* hashes,
                                         const std::int64_t* numbers, std::size_t n,
                                         std::int64_t firstNumber) {
    std::uint64_t own[256];
    if (hashes == nullptr) {
        // Hashed here, a slice at a time.
        for (std::size_t from = 0; from < n; from += 256) {
            const std::size_t k = std::min<std::size_t>(256, n - from);
            hashLines(lines + from, k, own);
            const std::size_t added =
                addRouted(lines + from, own, numbers != nullptr ? numbers + from : nullptr, k,
                          firstNumber + static_cast<std::int64_t>(from));
            if (added < k) return from + added;
        }
        return n;
    }
    if (stageFailed_) return 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (lines[i].empty()) continue;
        const std::int64_t number =
            numbers != nullptr ? numbers[i] : firstNumber + static_cast<std::int64_t>(i);
        if (!addToPart(hashes[i] & kPartMask, lines[i], hashes[i], number)) return i;
    }
    return n;
}

template <typename Unit>
typename LineCounter<Unit>::Stage& LineCounter<Unit>::stageOf(std::size_t p) {
    Stage& stage = stages_[p];
    if (stage.units.capacity() == 0) {
        stage.units.reserve(stageUnits_);
        stage.lengths.reserve(stageUnits_ / 8);
        stage.hashTops.reserve(stageUnits_ / 8);
    }
    return stage;
}

template <typename Unit>
bool LineCounter<Unit>::addToPart(std::size_t p, View line, std::uint64_t hash,
                                  std::int64_t number) {
    try {
        if (direct_[p] != 0) {
            // A part this small stays in cache: its lines are counted at once, saving their
            // copies (a log of a few thousand distinct lines is never held back).
            if (!addAtOnce(p, line, hash, number)) return false;
            if (parts_[p]->size() >= directEntries_) {
                direct_[p] = 0;
                holdsBack_.store(true, std::memory_order_relaxed);
            }
            return true;
        }
        if (line.size() > stageUnits_ / 4 && (helperOff_ || p % 2 == 0)) {
            // A long line is counted at once, after the lines held back before it, saving
            // its copy. Every second part's are held back like the others, so the helper
            // shares a file of long lines too.
            return flushPart(p) && awaitHelper(p) && addAtOnce(p, line, hash, number);
        }
        if (!stages_[p].lengths.empty() && stages_[p].units.size() + line.size() > stageUnits_ &&
            !flushPart(p))
            return false;
        Stage& stage = stageOf(p);
        stage.units.append(line.data(), line.size());
        stage.lengths.push_back(static_cast<std::uint32_t>(line.size()));
        stage.hashTops.push_back(static_cast<std::uint32_t>(hash >> 32));
        if (keepFirstNumbers_) stage.numbers.push_back(number);
        return true;
    } catch (const std::bad_alloc&) {
        stageFailed_ = true;
        return false;
    }
}

template <typename Unit>
struct LineCounter<Unit>::RoutedLines : PreparedRoom {
    std::uint32_t parts = 0;  // 0: the batch was not spread
    std::size_t count = 0;    // lines in the batch
    // Part p's lines are [lineStarts[p], lineStarts[p + 1]) of lengths and hashTops (the
    // top halves of their hashes), their units [unitStarts[p], unitStarts[p + 1]) of units.
    std::vector<std::uint32_t> lineStarts;
    std::vector<std::size_t> unitStarts;
    std::vector<std::uint32_t> longest;  // a part's longest line
    std::vector<std::uint32_t> lengths;
    std::vector<std::uint32_t> hashTops;
    std::unique_ptr<Unit[]> units;
    std::size_t unitRoom = 0;
    // Where the next line of a part goes, while spreading.
    std::vector<std::uint32_t> lineAt;
    std::vector<std::size_t> unitAt;
};

template <typename Unit>
std::unique_ptr<PreparedRoom> LineCounter<Unit>::makeRoutedRoom() {
    return std::make_unique<RoutedLines>();
}

template <typename Unit>
void LineCounter<Unit>::routeLines(const View* lines, std::size_t n, const std::uint64_t* hashes,
                                   PreparedRoom* room) const {
    if (room == nullptr) return;
    auto& r = static_cast<RoutedLines&>(*room);
    r.parts = 0;
    try {
        spread(lines, n, hashes, r);
    } catch (const std::bad_alloc&) {
        r.parts = 0;  // the batch goes line by line
    }
}

template <typename Unit>
void LineCounter<Unit>::spread(const View* lines, std::size_t n, const std::uint64_t* hashes,
                               RoutedLines& r) const {
    // First numbers are held back with every line: those batches go line by line. While
    // every part counts its lines at once (a log of few distinct lines), nothing is held back.
    if (hashParts_ <= 1 || keepFirstNumbers_ || !holdsBack_.load(std::memory_order_relaxed) ||
        !madeForParts(hashes, n))
        return;
    const std::uint32_t parts = hashParts_;
    r.lineStarts.assign(parts + 1, 0);
    r.unitStarts.assign(parts + 1, 0);
    r.longest.assign(parts, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t length = lines[i].size();
        if (length == 0) continue;
        if (length > std::numeric_limits<std::uint32_t>::max()) return;
        const std::size_t p = hashes[i] & kPartMask;
        ++r.lineStarts[p + 1];
        r.unitStarts[p + 1] += length;
        r.longest[p] = std::max(r.longest[p], static_cast<std::uint32_t>(length));
    }
    for (std::uint32_t p = 0; p < parts; ++p) {
        r.lineStarts[p + 1] += r.lineStarts[p];
        r.unitStarts[p + 1] += r.unitStarts[p];
    }
    const std::size_t count = r.lineStarts[parts];
    const std::size_t units = r.unitStarts[parts];
    // Long lines gain nothing, and their copies would stay in every slot's room.
    if (units * sizeof(Unit) > kRoutedBytes) return;
    if (r.lengths.size() < count) {
        r.lengths.resize(count);
        r.hashTops.resize(count);
    }
    if (r.unitRoom < units) {
        r.units.reset();
        r.unitRoom = 0;
        r.units = std::make_unique_for_overwrite<Unit[]>(units);
        r.unitRoom = units;
    }
    r.lineAt.assign(r.lineStarts.begin(), r.lineStarts.end() - 1);
    r.unitAt.assign(r.unitStarts.begin(), r.unitStarts.end() - 1);
    std::uint32_t* lengths = r.lengths.data();
    std::uint32_t* tops = r.hashTops.data();
    Unit* to = r.units.get();
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t length = lines[i].size();
        if (length == 0) continue;
        const std::size_t p = hashes[i] & kPartMask;
        const std::uint32_t j = r.lineAt[p]++;
        lengths[j] = static_cast<std::uint32_t>(length);
        tops[j] = static_cast<std::uint32_t>(hashes[i] >> 32);
        copyShort(to + r.unitAt[p], lines[i].data(), length * sizeof(Unit));
        r.unitAt[p] += length;
    }
    r.count = n;
    r.parts = parts;
}

template <typename Unit>
std::size_t LineCounter<Unit>::addLines(const View* lines, const std::uint64_t* hashes,
                                        std::size_t n, std::int64_t firstNumber,
                                        const PreparedRoom* room) {
    const auto* routed = static_cast<const RoutedLines*>(room);
    if (routed == nullptr || routed->parts == 0 || routed->parts != parts_.size() ||
        routed->count != n)
        return addLines(lines, hashes, n, firstNumber);
    return addSpread(lines, hashes, n, *routed);
}

template <typename Unit>
std::size_t LineCounter<Unit>::addSpread(const View* lines, const std::uint64_t* hashes,
                                         std::size_t n, const RoutedLines& routed) {
    if (stageFailed_) return 0;
    // The batch position of part p's k-th line, for a failure.
    const auto positionOf = [&](std::size_t p, std::size_t k) {
        for (std::size_t i = 0; i < n; ++i)
            if (!lines[i].empty() && (hashes[i] & kPartMask) == p && k-- == 0) return i;
        return n;
    };
    const Unit* units = routed.units.get();
    for (std::size_t p = 0; p < routed.parts; ++p) {
        const std::uint32_t from = routed.lineStarts[p];
        const std::uint32_t to = routed.lineStarts[p + 1];
        if (from == to) continue;
        const std::size_t unitFrom = routed.unitStarts[p];
        const std::size_t unitCount = routed.unitStarts[p + 1] - unitFrom;
        if (direct_[p] != 0 || routed.longest[p] > stageUnits_ / 4 || unitCount > stageUnits_) {
            // As a line at a time would go.
            std::size_t at = unitFrom;
            for (std::uint32_t j = from; j < to; ++j) {
                const View line(units + at, routed.lengths[j]);
                at += routed.lengths[j];
                if (!addToPart(p, line, std::uint64_t{routed.hashTops[j]} << 32 | p, 0))
                    return positionOf(p, j - from);
            }
            continue;
        }
        try {
            if (!stages_[p].lengths.empty() && stages_[p].units.size() + unitCount > stageUnits_ &&
                !flushPart(p))
                return positionOf(p, 0);
            Stage& stage = stageOf(p);
            stage.units.append(units + unitFrom, unitCount);
            stage.lengths.insert(stage.lengths.end(), routed.lengths.begin() + from,
                                 routed.lengths.begin() + to);
            stage.hashTops.insert(stage.hashTops.end(), routed.hashTops.begin() + from,
                                  routed.hashTops.begin() + to);
        } catch (const std::bad_alloc&) {
            stageFailed_ = true;
            return positionOf(p, 0);
        }
    }
    return n;
}

template <typename Unit>
bool LineCounter<Unit>::addAtOnce(std::size_t p, View line, std::uint64_t hash,
                                  std::int64_t number) {
    const std::size_t added = keepFirstNumbers_
                                  ? parts_[p]->addManyNumbered(&line, &hash, &number, 1)
                                  : parts_[p]->addManyHashed(&line, &hash, 1);
    if (added == 0) stageFailed_ = true;
    return added != 0;
}

template <typename Unit>
bool LineCounter<Unit>::countStage(std::size_t p, Stage& stage, StageScratch& scratch) {
    const std::size_t k = stage.lengths.size();
    if (k == 0) return true;
    if (scratch.views.size() < k) {
        scratch.views.resize(k);
        scratch.hashes.resize(k);
    }
    View* views = scratch.views.data();
    std::uint64_t* hashes = scratch.hashes.data();
    std::size_t start = 0;
    for (std::size_t j = 0; j < k; ++j) {
        views[j] = View(stage.units.data() + start, stage.lengths[j]);
        start += stage.lengths[j];
        hashes[j] = (std::uint64_t{stage.hashTops[j]} << 32) | p;
    }
    LineIndex<Unit>& part = *parts_[p];
    Pace& pace = paces_[p];
    const double share = shareRead_.load(std::memory_order_relaxed);
    if (share > 0 && pace.lines > 0) {
        // The part's lines in the whole source at the pace read so far, and new lines among
        // those to come at a share of the last stage's: repeats of the lines counted grow more
        // common as more of the source is read.
        const double lines = static_cast<double>(pace.lines + k) / std::min(share, 1.0);
        const double toCome = std::max(0.0, lines - static_cast<double>(pace.lines));
        part.expectEntries(part.size() +
                           static_cast<std::uint64_t>(toCome * pace.newShare * kNewShareAhead));
    }
    const std::uint64_t before = part.size();
    const std::size_t added = keepFirstNumbers_
                                  ? part.addManyNumbered(views, hashes, stage.numbers.data(), k)
                                  : part.addManyHashed(views, hashes, k);
    pace.lines += k;
    pace.newShare = static_cast<double>(part.size() - before) / static_cast<double>(k);
    stage.units.clear();
    stage.lengths.clear();
    stage.hashTops.clear();
    stage.numbers.clear();
    return added == k;
}

template <typename Unit>
void LineCounter<Unit>::helperLoop(Helper& h) {
    StageScratch scratch;
    for (;;) {
        std::pair<std::size_t, Stage> job;
        {
            std::unique_lock<std::mutex> lock(h.mutex);
            h.changed.wait(lock, [&h] { return !h.full.empty() || h.finish; });
            if (h.full.empty()) return;
            job = std::move(h.full.front());
            h.full.pop_front();
        }
        h.changed.notify_all();
        bool ok;
        try {
            ok = countStage(job.first, job.second, scratch);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        {
            std::lock_guard<std::mutex> lock(h.mutex);
            if (!ok) h.failed = true;
            --h.pending[job.first];
            try {
                h.emptied.push_back(std::move(job.second));
            } catch (const std::bad_alloc&) {
                // The stage is simply not used again.
            }
        }
        h.changed.notify_all();
    }
}

template <typename Unit>
void LineCounter<Unit>::stopHelper(bool finish) {
    if (!helper_) return;
    {
        std::lock_guard<std::mutex> lock(helper_->mutex);
        if (!finish) helper_->full.clear();
        helper_->finish = true;
    }
    helper_->changed.notify_all();
    helper_->thread.join();
    if (helper_->failed) stageFailed_ = true;
    helper_.reset();
}

template <typename Unit>
bool LineCounter<Unit>::flushPart(std::size_t p) {
    Stage& stage = stages_[p];
    if (stage.lengths.empty()) return !stageFailed_;
    if (!helper_ && !helperOff_) {
        try {
            helper_ = std::make_unique<Helper>();
            helper_->pending.assign(parts_.size(), 0);
            helper_->thread = std::thread([this, h = helper_.get()] { helperLoop(*h); });
        } catch (const std::system_error&) {
            helper_.reset();
            helperOff_ = true;  // no thread to be had: count every part here
        }
    }
    if (helper_) {
        // Handed off while the helper has room; counted here when it has none, unless the
        // helper still holds lines of this part, which must be counted first.
        Helper& h = *helper_;
        Stage spare;
        bool handed = false;
        {
            std::unique_lock<std::mutex> lock(h.mutex);
            if (h.failed) stageFailed_ = true;
            if (h.full.size() < kMaxHandedOff || h.pending[p] != 0) {
                h.changed.wait(lock, [&h] { return h.full.size() < kMaxHandedOff; });
                h.full.emplace_back(p, std::move(stage));
                ++h.pending[p];
                if (!h.emptied.empty()) {
                    spare = std::move(h.emptied.back());
                    h.emptied.pop_back();
                }
                handed = true;
            }
        }
        if (handed) {
            h.changed.notify_all();
            stages_[p] = std::move(spare);
            return !stageFailed_;
        }
    }
    if (!countStage(p, stage, scratch_)) stageFailed_ = true;
    return !stageFailed_;
}

template <typename Unit>
bool LineCounter<Unit>::awaitHelper(std::size_t p) {
    if (!helper_) return !stageFailed_;
    Helper& h = *helper_;
    std::unique_lock<std::mutex> lock(h.mutex);
    h.changed.wait(lock, [&h, p] { return h.pending[p] == 0; });
    if (h.failed) stageFailed_ = true;
    return !stageFailed_;
}

template <typename Unit>
bool LineCounter<Unit>::finishAdding() {
    if (parts_.size() == 1) return true;
    try {
        for (std::size_t p = 0; p < stages_.size(); ++p) flushPart(p);
    } catch (const std::bad_alloc&) {
        stageFailed_ = true;
    }
    stopHelper(true);
    return !stageFailed_;
}

template <typename Unit>
std::size_t LineCounter<Unit>::addLines(const View* lines, std::size_t n,
                                        std::int64_t firstNumber) {
    return addLines(lines, nullptr, n, firstNumber);
}

template <typename Unit>
std::size_t LineCounter<Unit>::addLines(const View* lines, const std::uint64_t* hashes,
                                        std::size_t n, std::int64_t firstNumber) {
    for (std::size_t i = 0; i < n; ++i)
        if (lines[i].size() > std::numeric_limits<std::uint32_t>::max()) {
            n = i;  // such a line cannot be stored
            break;
        }
    if (parts_.size() > 1)
        return addRouted(lines, madeForParts(hashes, n) ? hashes : nullptr, nullptr, n,
                         firstNumber);
    const std::size_t added = hashes != nullptr
                                  ? parts_[0]->addManyHashed(lines, hashes, n, firstNumber)
                                  : parts_[0]->addMany(lines, n, firstNumber);
    if (later_ && added == n) afterOneTableBatch(lines, n);
    return added;
}

template <typename Unit>
std::size_t LineCounter<Unit>::addNumberedLines(const View* lines, const std::uint64_t* hashes,
                                                const std::int64_t* numbers, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (lines[i].size() > std::numeric_limits<std::uint32_t>::max()) {
            n = i;
            break;
        }
    if (parts_.size() > 1)
        return addRouted(lines, madeForParts(hashes, n) ? hashes : nullptr, numbers, n, 0);
    const std::size_t added = parts_[0]->addManyNumbered(lines, hashes, numbers, n);
    if (later_ && added == n) afterOneTableBatch(lines, n);
    return added;
}

template <typename Unit>
bool LineCounter<Unit>::madeForParts(const std::uint64_t* hashes, std::size_t n) const {
    if (hashes == nullptr || !mayBecomeParts_) return hashes != nullptr;
    // A batch is hashed at once: its first line's hash tells for all.
    for (std::size_t i = 0; i < n; ++i)
        if (hashes[i] != 0) return (hashes[i] & kOneTableHash) == 0;
    return true;
}

template <typename Unit>
void LineCounter<Unit>::excludeLines(const View* lines, const std::uint64_t* hashes,
                                     std::size_t n) {
    excluded_ = true;
    finishAdding();
    if (hashes == nullptr) {
        std::uint64_t own[256];
        for (std::size_t from = 0; from < n; from += 256) {
            const std::size_t k = std::min<std::size_t>(256, n - from);
            hashLines(lines + from, k, own);
            excludeHashed(lines + from, own, k);
        }
        return;
    }
    if (!madeForParts(hashes, n) && parts_.size() > 1) {
        excludeLines(lines, nullptr, n);
        return;
    }
    excludeHashed(lines, hashes, n);
}

template <typename Unit>
void LineCounter<Unit>::excludeHashed(const View* lines, const std::uint64_t* hashes,
                                      std::size_t n) {
    if (parts_.size() == 1) {
        parts_[0]->excludeManyHashed(lines, hashes, n);
        return;
    }
    // Spread over the parts like added lines; a batch that cannot be spread for lack of
    // memory goes line by line.
    try {
        route(lines, hashes, n);
    } catch (const std::bad_alloc&) {
        for (std::size_t i = 0; i < n; ++i)
            if (!lines[i].empty())
                parts_[hashes[i] & kPartMask]->excludeManyHashed(lines + i, hashes + i, 1);
        return;
    }
    for (std::size_t p = 0; p < parts_.size(); ++p) {
        const std::size_t from = partStarts_[p];
        const std::size_t k = partStarts_[p + 1] - from;
        if (k != 0)
            parts_[p]->excludeManyHashed(routedLines_.data() + from, routedHashes_.data() + from,
                                         k);
    }
}

template <typename Unit>
void LineCounter<Unit>::endAdding() {
    if (!finishAdding()) throw std::bad_alloc();
    stages_.clear();
    scratch_ = StageScratch();
    // The batch spread is done with: its memory goes back before the walk.
    std::vector<View>().swap(routedLines_);
    std::vector<std::uint64_t>().swap(routedHashes_);
}

template <typename Unit>
std::uint64_t LineCounter<Unit>::prepareRecordsAhead(OutputOrder order, LineSelection selection,
                                                     const std::function<void()>& pump) {
    if (parts_.size() == 1 || order != OutputOrder::Unordered || selection != LineSelection::All ||
        excluded_)
        return prepareRecords(order, selection, pump);
    stopPreparer();
    endAdding();
    // Every line is a record: the parts' record counts are known before their walks.
    walkStarts_[0] = 0;
    for (std::size_t p = 0; p < parts_.size(); ++p)
        walkStarts_[p + 1] = walkStarts_[p] + parts_[p]->size();
    const auto prepare = [this](std::size_t p) {
        parts_[p]->seal();
        parts_[p]->prepareWalk();
    };
    prepare(0);
    auto preparer = std::make_unique<Preparer>();
    preparer->ready = 1;
    Preparer& s = *preparer;
    try {
        s.thread = std::thread([this, &s, prepare] {
            for (std::size_t p = 1; p < parts_.size() && !s.stop.load(std::memory_order_relaxed);
                 ++p) {
                std::exception_ptr failure;
                try {
                    prepare(p);
                } catch (...) {
                    failure = std::current_exception();
                }
                {
                    const std::lock_guard<std::mutex> lock(s.mutex);
                    if (failure)
                        s.failure = failure;
                    else
                        s.ready = static_cast<std::uint32_t>(p + 1);
                }
                s.changed.notify_all();
                if (failure) return;
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had: every part here.
        for (std::size_t p = 1; p < parts_.size(); ++p) {
            prepare(p);
            if (pump) pump();
        }
        return walkStarts_.back();
    }
    preparer_ = std::move(preparer);
    return walkStarts_.back();
}

template <typename Unit>
void LineCounter<Unit>::awaitPart(std::uint32_t p,
                                  const std::function<void()>& whileWaiting) const {
    if (!preparer_) return;
    Preparer& s = *preparer_;
    std::unique_lock<std::mutex> lock(s.mutex);
    waitCallingBack(
        lock, s.changed, [&s, p] { return s.ready > p || s.failure; }, whileWaiting);
    if (s.ready <= p) std::rethrow_exception(s.failure);
}

template <typename Unit>
void LineCounter<Unit>::stopPreparer() {
    if (!preparer_) return;
    preparer_->stop.store(true, std::memory_order_relaxed);
    if (preparer_->thread.joinable()) preparer_->thread.join();
    preparer_.reset();
}

template <typename Unit>
std::uint64_t LineCounter<Unit>::prepareRecords(OutputOrder order, LineSelection selection,
                                                const std::function<void()>& pump) {
    if (pieceCount() > 1 && order != OutputOrder::Unordered)
        throw std::logic_error("a table in parts has only the table order");
    stopPreparer();
    endAdding();
    walkStarts_[0] = 0;
    for (std::size_t p = 0; p < parts_.size(); ++p) {
        LineIndex<Unit>& index = *parts_[p];
        // From here on the lines are only read: the walk may live in the memory of the index.
        index.seal();
        switch (order) {
            case OutputOrder::InputOrder:
            case OutputOrder::ByCount:
            case OutputOrder::ByText:
                // Entries are created in input order, so the creation walk is the input order,
                // and the tie order of a stable count sort.
                index.prepareCreationWalk();
                break;
            case OutputOrder::Unordered:
            default:
                index.prepareWalk();
                break;
        }
        // Excluded lines have the count 0.
        switch (selection) {
            case LineSelection::Repeated:
                index.retainWalk(2, std::numeric_limits<std::int64_t>::max());
                break;
            case LineSelection::Once:
                index.retainWalk(1, 1);
                break;
            case LineSelection::All:
            default:
                if (excluded_) index.retainWalk(1, std::numeric_limits<std::int64_t>::max());
                break;
        }
        if (order == OutputOrder::ByCount) index.sortWalkByCount(pump);
        if (order == OutputOrder::ByText)
            index.sortWalk(&UnitTraits<Unit>::less, &UnitTraits<Unit>::prefixOf,
                           &UnitTraits<Unit>::commonUnits, pump);
        walkStarts_[p + 1] = walkStarts_[p] + index.walkSize();
        if (pump && parts_.size() > 1) pump();
    }
    return walkStarts_.back();
}

template <typename Unit>
void LineCounter<Unit>::clear(bool keepMemory) {
    // The case rule stays as it is: the next piece may already be hashed under it on the
    // reading thread.
    excluded_ = false;
    stopPreparer();
    stopHelper(false);
    for (auto& part : parts_) part->clear(keepMemory);
    if (pagePool_ && !keepMemory) pagePool_->release();
    std::fill(walkStarts_.begin(), walkStarts_.end(), 0);
    if (parts_.size() > 1) {
        stages_.clear();
        stages_.resize(parts_.size());
        paces_.assign(parts_.size(), Pace{});
        direct_.assign(parts_.size(), directEntries_ > 0 ? 1 : 0);
        holdsBack_.store(directEntries_ == 0, std::memory_order_relaxed);
    }
    stageFailed_ = false;
    shareRead_.store(0, std::memory_order_relaxed);
}

template class LineCounter<char>;
template class LineCounter<char16_t>;

// ---------------------------------------------------------------------------------------------
// RecordWriter

template <typename Unit>
RecordWriter<Unit>::RecordWriter(const OutputOptions& options, Encoding decodedFrom, ByteSink sink)
    : showCounts_(options.showCounts),
      decodedFrom_(std::is_same_v<Unit, char> ? Encoding::Utf8 : decodedFrom),
      sink_(std::move(sink)),
      recordEnd_(options.recordEnd) {
    known_ = platform::encodingFromSaveCode(options.saveEncodingCode, target_);
    rawBytes_ = std::is_same_v<Unit, char> && target_ == Encoding::Utf8;
    if (rawBytes_) {
        recordEndBytes_ = platform::encode(recordEnd_, Encoding::Utf8, Encoding::Utf8);
        growChunk(kChunkUnits + kChunkUnits / 2);
    } else {
        text_.reserve(kChunkUnits + kChunkUnits / 2);
    }
}

template <typename Unit>
typename RecordWriter<Unit>::Added RecordWriter<Unit>::add(View line, std::int64_t count) {
    if (!known_) return Added::Buffered;
    if (rawBytes_) {
        if constexpr (std::is_same_v<Unit, char>) {
            // The line, "=" and at most 20 digits, and the record end, without a call.
            const std::size_t need = chunkUsed_ + line.size() + 21 + recordEndBytes_.size();
            if (need > chunkRoom_) growChunk(std::max(need, chunkRoom_ + chunkRoom_ / 2));
            char* out = chunk_.get() + chunkUsed_;
            copyShort(out, line.data(), line.size());
            out += line.size();
            if (showCounts_) out = putCount(out, count);
            copyShort(out, recordEndBytes_.data(), recordEndBytes_.size());
            chunkUsed_ = static_cast<std::size_t>(out - chunk_.get()) + recordEndBytes_.size();
        }
        if (chunkUsed_ < kChunkUnits) return Added::Buffered;
        const bool ok = sink_(std::string_view(chunk_.get(), chunkUsed_));
        chunkUsed_ = 0;
        return ok ? Added::ChunkWritten : Added::WriteFailed;
    }
    if constexpr (std::is_same_v<Unit, char>) {
        platform::decodeAppend(line, Encoding::Utf8, text_);
    } else {
        text_.append(line);
    }
    if (showCounts_) appendCount(text_, count);
    text_.append(recordEnd_);
    if (text_.size() < kChunkUnits) return Added::Buffered;
    return writeText() ? Added::ChunkWritten : Added::WriteFailed;
}

template <typename Unit>
void RecordWriter<Unit>::growChunk(std::size_t room) {
    auto grown = std::make_unique_for_overwrite<char[]>(room);
    if (chunkUsed_ > 0) std::memcpy(grown.get(), chunk_.get(), chunkUsed_);
    chunk_ = std::move(grown);
    chunkRoom_ = room;
}

template <typename Unit>
bool RecordWriter<Unit>::writeText() {
    bytes_.clear();
    platform::encodeAppend(text_, target_, decodedFrom_, bytes_);
    text_.clear();
    const bool ok = sink_(bytes_);
    bytes_.clear();
    return ok;
}

template <typename Unit>
bool RecordWriter<Unit>::flush() {
    if (!known_) return true;
    if (rawBytes_) {
        if (chunkUsed_ == 0) return true;
        const bool ok = sink_(std::string_view(chunk_.get(), chunkUsed_));
        chunkUsed_ = 0;
        return ok;
    }
    return text_.empty() || writeText();
}

template class RecordWriter<char>;
template class RecordWriter<char16_t>;

namespace {

// A shared walk is cut into stretches of this many records, every second one written aside: a
// stretch's chunks are all that waits in memory, and the two threads stay even.
constexpr std::uint64_t kStretchRecords = std::uint64_t{1} << 16;

// Records [from, end) of part `part`'s walk; the first stretch of piece `piece` has `opens`.
struct Stretch {
    std::uint32_t part = 0;
    std::uint32_t piece = 0;
    bool opens = false;
    std::uint64_t from = 0;
    std::uint64_t end = 0;
};

// One stretch's records written aside, on a second thread, for the writing thread to pass on
// in order.
struct AsideStretch {
    std::size_t index = 0;
    std::vector<std::string> chunks;
    // The part's walk position after the last record of each chunk.
    std::vector<std::uint64_t> recordsAfter;
    std::exception_ptr failure;
};

// Writes every second stretch (1, 3, 5, ...) aside while the calling thread writes the others,
// holding at most one written stretch besides the one it writes.
template <typename Unit>
class AsideWriter {
public:
    AsideWriter(const LineCounter<Unit>& counter, const OutputOptions& options,
                Encoding decodedFrom, const std::vector<Stretch>& stretches)
        : counter_(counter),
          stretches_(stretches),
          writer_(options, decodedFrom, [this](std::string_view bytes) {
              out_->chunks.emplace_back(bytes);
              return true;
          }) {
        thread_ = std::thread([this] { run(); });
    }
    ~AsideWriter() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    AsideWriter(const AsideWriter&) = delete;
    AsideWriter& operator=(const AsideWriter&) = delete;

    // Stretch s once written aside, calling `whileWaiting` every few milliseconds meanwhile.
    AsideStretch take(std::size_t s, const std::function<void()>& whileWaiting) {
        std::unique_lock<std::mutex> lock(mutex_);
        waitCallingBack(
            lock, changed_, [this, s] { return ready_ && ready_->index == s; }, whileWaiting);
        AsideStretch taken = std::move(*ready_);
        ready_.reset();
        lock.unlock();
        changed_.notify_all();
        return taken;
    }

private:
    void run() {
        for (std::size_t s = 1; s < stretches_.size(); s += 2) {
            AsideStretch stretch;
            stretch.index = s;
            try {
                write(stretches_[s], stretch);
            } catch (...) {
                stretch.failure = std::current_exception();
            }
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return stop_ || !ready_; });
            if (stop_) return;
            ready_ = std::move(stretch);
            lock.unlock();
            changed_.notify_all();
        }
    }
    void write(const Stretch& stretch, AsideStretch& out) {
        counter_.awaitPart(stretch.part, {});
        out_ = &out;
        const LineIndex<Unit>& part = counter_.part(stretch.part);
        std::int64_t count = 0;
        for (std::uint64_t i = stretch.from; i < stretch.end; ++i) {
            if ((i & 0xFFF) == 0 && stopped()) return;
            if (i + kWalkAhead < stretch.end) part.prefetchWalk(i + kWalkAhead);
            const auto line = part.walkEntry(i, count);
            if (writer_.add(line, count) == RecordWriter<Unit>::Added::ChunkWritten)
                out.recordsAfter.push_back(i + 1);
        }
        writer_.flush();
        if (out.recordsAfter.size() < out.chunks.size()) out.recordsAfter.push_back(stretch.end);
    }
    bool stopped() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stop_;
    }

    const LineCounter<Unit>& counter_;
    const std::vector<Stretch>& stretches_;
    AsideStretch* out_ = nullptr;  // where writer_'s chunks go
    RecordWriter<Unit> writer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<AsideStretch> ready_;
    bool stop_ = false;
    std::thread thread_;
};

// The walk piece after piece, a piece being a part or a piece of one table's walk; each piece
// in stretches of `most` records (an empty piece as one empty stretch).
template <typename Unit>
std::vector<Stretch> stretchesOf(const LineCounter<Unit>& counter, std::uint64_t most) {
    std::vector<Stretch> stretches;
    const bool onePart = counter.partCount() == 1;
    for (std::uint32_t q = 0; q < counter.pieceCount(); ++q) {
        Stretch s;
        s.part = onePart ? 0 : q;
        s.piece = q;
        s.opens = true;
        // Positions in the part's walk.
        const std::uint64_t from = onePart ? counter.firstRecordOfPiece(q) : 0;
        const std::uint64_t end = onePart ? counter.firstRecordOfPiece(q + 1)
                                          : counter.firstRecordOf(q + 1) - counter.firstRecordOf(q);
        s.from = from;
        do {
            s.end = s.from + std::min(most, end - s.from);
            stretches.push_back(s);
            s.opens = false;
            s.from = s.end;
        } while (s.from < end);
    }
    return stretches;
}

}  // namespace

template <typename Unit>
WriteStatus writeRecords(const LineCounter<Unit>& counter, const OutputOptions& options,
                         Encoding decodedFrom, const ByteSink& sink, const WriteHooks& hooks) {
    RecordWriter<Unit> writer(options, decodedFrom, sink);
    // Every second stretch of the walk is written aside on another thread meanwhile, as the
    // walk's reads of scattered records wait on memory more than they compute: always for a
    // table in parts, on request for a long walk of one table.
    const bool share =
        writer.writes() && (counter.partCount() > 1 ||
                            (hooks.shareWalk && counter.recordCount() >= 2 * kStretchRecords));
    const std::vector<Stretch> stretches =
        stretchesOf(counter, share ? kStretchRecords : UINT64_MAX);
    std::unique_ptr<AsideWriter<Unit>> aside;
    if (share) {
        try {
            aside = std::make_unique<AsideWriter<Unit>>(counter, options, decodedFrom, stretches);
        } catch (const std::system_error&) {
            // No thread to be had: every stretch is written here.
        }
    }
    std::int64_t count = 0;
    for (std::size_t s = 0; s < stretches.size(); ++s) {
        const Stretch& stretch = stretches[s];
        if (stretch.opens && hooks.beforePart && !hooks.beforePart(stretch.piece))
            return WriteStatus::Stopped;
        if (!writer.writes()) continue;
        // Record numbers count on from the part's first.
        const std::uint64_t first = counter.firstRecordOf(stretch.part);
        if (aside && s % 2 == 1) {
            // What this thread gathered goes first, as a chunk of its own.
            if (!writer.flush()) return WriteStatus::WriteFailed;
            if (hooks.stopRequested && hooks.stopRequested()) return WriteStatus::Stopped;
            const AsideStretch written = aside->take(s, hooks.pump);
            if (written.failure) std::rethrow_exception(written.failure);
            for (std::size_t c = 0; c < written.chunks.size(); ++c) {
                if (!sink(written.chunks[c])) return WriteStatus::WriteFailed;
                if (hooks.progress) hooks.progress(first + written.recordsAfter[c]);
                if (hooks.stopRequested && hooks.stopRequested()) return WriteStatus::Stopped;
                if (hooks.pump) hooks.pump();
            }
            continue;
        }
        counter.awaitPart(stretch.part, hooks.pump);
        const LineIndex<Unit>& part = counter.part(stretch.part);
        const std::uint64_t end = stretch.end;
        for (std::uint64_t i = stretch.from; i < end; ++i) {
            if (i + kWalkAhead < end) part.prefetchWalk(i + kWalkAhead);
            const auto line = part.walkEntry(i, count);
            const auto added = writer.add(line, count);
            if (added == RecordWriter<Unit>::Added::Buffered) continue;
            if (added == RecordWriter<Unit>::Added::WriteFailed) return WriteStatus::WriteFailed;
            if (hooks.progress) hooks.progress(first + i + 1);
            if (hooks.stopRequested && hooks.stopRequested()) return WriteStatus::Stopped;
            if (hooks.pump) hooks.pump();
        }
    }
    return writer.flush() ? WriteStatus::Done : WriteStatus::WriteFailed;
}

template WriteStatus writeRecords<char>(const LineCounter<char>&, const OutputOptions&, Encoding,
                                        const ByteSink&, const WriteHooks&);
template WriteStatus writeRecords<char16_t>(const LineCounter<char16_t>&, const OutputOptions&,
                                            Encoding, const ByteSink&, const WriteHooks&);

}  // namespace ravmo
