#include "support/line_index.h"

#include <sys/mman.h>
#include <xxhash.h>

// 16 bytes at a time in SSE2 registers, which every x86-64 processor has.
#if defined(__SSE2__) && defined(__x86_64__)
#define RAVMO_KEY_LANES 1
#include <emmintrin.h>
#else
#define RAVMO_KEY_LANES 0
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "support/short_copy.h"

namespace ravmo {

namespace {

constexpr unsigned kTagBits = 28;
constexpr unsigned kRefBits = 36;
constexpr std::uint64_t kRefMask = (std::uint64_t{1} << kRefBits) - 1;
// A reference is block index above the record's offset in 4-byte steps (records are 4-byte
// aligned: aligned to 8, a large table of short lines was 8% padding).
constexpr unsigned kOffsetBits = 21;
constexpr std::size_t kBlockBytes = std::size_t{8} << 20;
// The parts of a table map their blocks from this many on (LineIndex::newRecord).
constexpr std::size_t kHeapBlocks = 2;
// A table's first block is small, so a small table stays small; clear keeps it.
constexpr std::size_t kFirstBlockBytes = std::size_t{1} << 20;
constexpr std::uint64_t kMaxBlocks = std::uint64_t{1} << (kRefBits - kOffsetBits);
// Entry ids are 32-bit in the walk.
constexpr std::uint64_t kMaxEntries = 0xFFFFFFFEull;
// A record's count takes the 24 bits above its length byte; from this count on, the rest is in
// the overflow map.
constexpr std::uint32_t kSaturated = 0xFFFFFFu;
// A length byte of this value: the key is this long or longer, its length in the next 4 bytes.
constexpr std::uint32_t kLongLength = 0xFFu;

constexpr unsigned kMinIndexBits = 12;
// Indexes up to this many slots (1 MiB) are kept and zeroed by clear; larger ones are released.
constexpr std::uint64_t kKeptIndexSlots = std::uint64_t{1} << 17;
constexpr std::size_t kKeptWalkEntries = std::size_t{1} << 14;
// Keys hashed ahead of the one being added: enough to cover a memory access, few enough that
// their slots are still in cache when their turn comes.
constexpr std::size_t kLookahead = 16;
// Slots the look-ahead passes over to find a key's record.
constexpr unsigned kRecordSearchSlots = 4;
// The text sort orders by numbers of four units up to this many units of a line, then by the
// lines themselves.
constexpr std::size_t kKeyedUnits = 1024;
// From this many new entries on, the buckets of a walk are computed on two threads, an arena
// block (a few milliseconds) at a time.
constexpr std::uint64_t kParallelBuckets = std::uint64_t{1} << 16;
// The walk's arrays grow by this many entries between ticks: zeroing them takes about as long
// as counting a line, so a host paced by the counting reads its clock often enough (at 32 Ki
// entries a slice it read it not once in 0.2 s of zeroing at millions of entries).
constexpr std::size_t kGrowSlice = std::size_t{1} << 8;
// While the index grows, the grow tick is called every this many slots, about as often as
// lines are counted, which is what a host pacing its clock reads by calls expects. Moving a
// slot misses the cache (some 20 ns): at 512 slots a tick was 50 times a line's time, and a
// host paced by the counting read its clock 0.2 s apart at millions of lines.
constexpr std::uint64_t kGrowTickSlots = 32;

// The walk's preparation calls its tick once every this many entries (plus one): some
// microseconds of work, so that a host that counts its calls stays close to its clock.
constexpr std::uint64_t kPrepareTickMask = 63;

// Sorts call their tick once every this many comparisons (plus one).
constexpr std::uint64_t kTickEvery = (std::uint64_t{1} << 18) - 1;
// Passes over a walk that read a record at every position, once every this many positions.
constexpr std::uint64_t kPassTickEvery = (std::uint64_t{1} << 14) - 1;

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

// Indexes from this size on are zeroed on two threads; a smaller one costs next to nothing.
constexpr std::size_t kParallelZeroBytes = std::size_t{4} << 20;

// Offers the whole 2 MiB pages inside a fresh allocation to the kernel as huge pages: the
// index is read at random over hundreds of megabytes, and so are the records, by the walk and
// wherever a slot's tag matches; with 4 KiB pages most of those reads would also miss the TLB.
// Only a hint; nothing depends on it.
void adviseHugePages(void* p, std::size_t bytes) {
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (start + bytes) & ~(kHugePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Asks for the cache lines of a record at p: records are 4-byte aligned, so a short one may
// cross into the next line, which one prefetch of its start would leave to miss. Any record of
// up to 61 bytes lies within the lines of p and p + 60.
inline void prefetchRecord(const void* p) {
    __builtin_prefetch(p);
    __builtin_prefetch(static_cast<const unsigned char*>(p) + 60);
}

inline std::uint64_t load64(const void* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline std::uint32_t load32(const void* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Lowering A-Z in every lane of a word, lanes being units (bytes or UTF-16 units): a lane is
// a capital when its top bit is clear and its low bits lie in 0x41..0x5A; no carry can cross
// a lane because the top bit is masked off before adding.
template <typename Unit>
struct Lanes;

template <>
struct Lanes<char> {
    static constexpr std::uint64_t kLow = 0x7F7F7F7F7F7F7F7Full;
    static constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    static constexpr std::uint64_t kToA = 0x3F3F3F3F3F3F3F3Full;    // top bit: lane >= 'A'
    static constexpr std::uint64_t kPastZ = 0x2525252525252525ull;  // top bit: lane > 'Z'
    static constexpr unsigned kShift = 2;                           // top bit down to 0x20
};

template <>
struct Lanes<char16_t> {
    static constexpr std::uint64_t kLow = 0x7FFF7FFF7FFF7FFFull;
    static constexpr std::uint64_t kHigh = 0x8000800080008000ull;
    static constexpr std::uint64_t kToA = 0x7FBF7FBF7FBF7FBFull;
    static constexpr std::uint64_t kPastZ = 0x7FA57FA57FA57FA5ull;
    static constexpr unsigned kShift = 10;
};

template <typename Unit, typename Word>
inline Word foldWord(Word w) {
    using L = Lanes<Unit>;
    const Word x = w & static_cast<Word>(L::kLow);
    const Word capitals = (x + static_cast<Word>(L::kToA)) & ~(x + static_cast<Word>(L::kPastZ)) &
                          ~w & static_cast<Word>(L::kHigh);
    return w | (capitals >> L::kShift);
}

template <typename Unit>
inline Unit foldUnit(Unit u) {
    const auto v = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Unit>>(u));
    return (v - 0x41u < 26u) ? static_cast<Unit>(v + 32u) : u;
}

template <typename Unit, bool Fold>
inline std::uint64_t word64(const Unit* p) {
    const std::uint64_t w = load64(p);
    return Fold ? foldWord<Unit>(w) : w;
}

template <typename Unit, bool Fold>
inline std::uint32_t word32(const Unit* p) {
    const std::uint32_t w = load32(p);
    return Fold ? foldWord<Unit>(w) : w;
}

#if RAVMO_KEY_LANES
// 16 bytes of units with A-Z lowered, as foldWord does.
template <typename Unit>
inline __m128i foldLanes(__m128i v) {
    if constexpr (sizeof(Unit) == 1) {
        const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8(0x41));
        const __m128i capital = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(25)), d);
        return _mm_or_si128(v, _mm_and_si128(capital, _mm_set1_epi8(0x20)));
    } else {
        // Signed lanes: units from 0x8000 on are negative, never capitals.
        const __m128i capital = _mm_and_si128(_mm_cmpgt_epi16(v, _mm_set1_epi16(0x40)),
                                              _mm_cmplt_epi16(v, _mm_set1_epi16(0x5B)));
        return _mm_or_si128(v, _mm_and_si128(capital, _mm_set1_epi16(0x20)));
    }
}

template <typename Unit, bool Fold>
inline bool equalLanes(const Unit* a, const Unit* b) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    if (Fold) {
        x = foldLanes<Unit>(x);
        y = foldLanes<Unit>(y);
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) == 0xFFFF;
}
#endif

// Keys of n units, compared 16 bytes at a time where the processor has the registers (a line of
// 70 characters in five steps instead of nine words, each of them folded), else in words; the
// last 16 bytes, or word, overlap the ones before.
template <typename Unit, bool Fold>
bool equalKeys(const Unit* a, const Unit* b, std::size_t n) {
#if RAVMO_KEY_LANES
    constexpr std::size_t kPerLanes = 16 / sizeof(Unit);
    if (n >= kPerLanes) {
        const std::size_t last = n - kPerLanes;
        for (std::size_t i = 0; i < last; i += kPerLanes)
            if (!equalLanes<Unit, Fold>(a + i, b + i)) return false;
        return equalLanes<Unit, Fold>(a + last, b + last);
    }
#endif
    constexpr std::size_t kPerWord = 8 / sizeof(Unit);
    if (n >= kPerWord) {
        const std::size_t last = n - kPerWord;
        for (std::size_t i = 0; i < last; i += kPerWord)
            if (word64<Unit, Fold>(a + i) != word64<Unit, Fold>(b + i)) return false;
        return word64<Unit, Fold>(a + last) == word64<Unit, Fold>(b + last);
    }
    constexpr std::size_t kPerHalf = 4 / sizeof(Unit);
    if (n >= kPerHalf) {
        const std::size_t last = n - kPerHalf;
        return word32<Unit, Fold>(a) == word32<Unit, Fold>(b) &&
               word32<Unit, Fold>(a + last) == word32<Unit, Fold>(b + last);
    }
    for (std::size_t i = 0; i < n; ++i)
        if ((Fold ? foldUnit(a[i]) : a[i]) != (Fold ? foldUnit(b[i]) : b[i])) return false;
    return true;
}

// The key hash. Exact keys go to XXH3 as they are (faster than the hash below on keys of
// 10-70 bytes: bench/micro/key_hash_bench.cpp). Keys compared regardless of letter case are
// hashed here: wyhash's construction over the key's words, each word folded in a register.
// A folded copy of the key would be cheap to write, but hashing it back would load from fresh
// stores, and such loads wait for the stores to reach the cache, that is for every cache miss
// before them: it made a case-insensitive add twice as slow as an exact one.
constexpr std::uint64_t kSecret0 = 0xa0761d6478bd642full;
constexpr std::uint64_t kSecret1 = 0xe7037ed1a0b428dbull;

inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

template <typename Unit>
std::uint64_t hashFoldedKey(const Unit* key, std::size_t n) {
    const auto* p = reinterpret_cast<const unsigned char*>(key);
    const std::size_t len = n * sizeof(Unit);
    std::uint64_t seed = mix(kSecret0, kSecret1);
    std::uint64_t a;
    std::uint64_t b;
    if (len <= 16) {
        if (len >= 4) {
            const std::size_t mid = (len >> 3) << 2;
            a = (static_cast<std::uint64_t>(word32<Unit, true>(reinterpret_cast<const Unit*>(p)))
                 << 32) |
                word32<Unit, true>(reinterpret_cast<const Unit*>(p + mid));
            b = (static_cast<std::uint64_t>(
                     word32<Unit, true>(reinterpret_cast<const Unit*>(p + len - 4)))
                 << 32) |
                word32<Unit, true>(reinterpret_cast<const Unit*>(p + len - 4 - mid));
        } else {
            // One to three bytes, or one UTF-16 unit.
            std::uint32_t units[3];
            for (std::size_t i = 0; i < n; ++i)
                units[i] = static_cast<std::make_unsigned_t<Unit>>(foldUnit(key[i]));
            a = sizeof(Unit) == 1 ? (std::uint64_t{units[0]} << 16) |
                                        (std::uint64_t{units[n >> 1]} << 8) | units[n - 1]
                                  : units[0];
            b = 0;
        }
    } else {
        std::size_t i = len;
        while (i > 16) {
#if RAVMO_KEY_LANES
            // Both words folded at once.
            const __m128i v = foldLanes<Unit>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
            const auto w0 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(v));
            const auto w1 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
#else
            const std::uint64_t w0 = word64<Unit, true>(reinterpret_cast<const Unit*>(p));
            const std::uint64_t w1 = word64<Unit, true>(reinterpret_cast<const Unit*>(p + 8));
#endif
            seed = mix(w0 ^ kSecret1, w1 ^ seed);
            p += 16;
            i -= 16;
        }
        a = word64<Unit, true>(reinterpret_cast<const Unit*>(p + i - 16));
        b = word64<Unit, true>(reinterpret_cast<const Unit*>(p + i - 8));
    }
    a ^= kSecret1;
    b ^= seed;
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return mix(static_cast<std::uint64_t>(r) ^ kSecret0 ^ len,
               static_cast<std::uint64_t>(r >> 64) ^ kSecret1);
}

// A record: 4 bytes of length and count (and 4 of length for a long key), then the units. With
// 8 bytes for every key, the headers were more than a quarter of a table of short lines.
inline std::size_t recordBytes(std::size_t units, std::size_t unitSize) {
    return (units < kLongLength ? 4 : 8) + ((units * unitSize + 3) & ~std::size_t{3});
}

}  // namespace

template <typename Unit>
struct LineIndex<Unit>::Record {
    // The low byte: the length in units, or kLongLength; above it, the count (kSaturated: the
    // rest is in the overflow map). Keys longer than 2^32 - 1 units are refused.
    std::uint32_t head;
    std::uint32_t length() const {
        const std::uint32_t n = head & 0xFF;
        return n != kLongLength ? n : load32(reinterpret_cast<const unsigned char*>(this) + 4);
    }
    std::uint32_t count() const { return head >> 8; }
    void setCount(std::uint32_t c) { head = (head & 0xFF) | (c << 8); }
    void setLengthAndCount(std::uint32_t n, std::uint32_t c) {
        head = (n < kLongLength ? n : kLongLength) | (c << 8);
        if (n >= kLongLength) std::memcpy(reinterpret_cast<unsigned char*>(this) + 4, &n, 4);
    }
    Unit* units() {
        return reinterpret_cast<Unit*>(reinterpret_cast<unsigned char*>(this) +
                                       ((head & 0xFF) != kLongLength ? 4 : 8));
    }
};

template <typename Unit>
struct LineIndex<Unit>::Block {
    PageBytes data;
    std::size_t bytes = 0;
    std::size_t used = 0;
    std::uint64_t firstId = 0;  // id of the block's first record
};

template <typename Unit>
struct LineIndex<Unit>::Overflow {
    std::unordered_map<std::uint64_t, std::uint64_t> extra;
};

template <typename Unit>
LineIndex<Unit>::LineIndex(BucketFn bucketOf, std::uint32_t bucketCount, bool reserveWalk,
                           bool keepFirstNumbers, std::uint32_t firstBucket,
                           std::uint32_t allBuckets)
    : bucketFn_(bucketOf),
      bucketCount_(bucketCount),
      firstBucket_(firstBucket),
      allBuckets_(allBuckets == 0 ? bucketCount : allBuckets),
      numberBytes_(keepFirstNumbers ? sizeof(std::int64_t) : 0),
      reserveWalk_(reserveWalk) {}

template <typename Unit>
void LineIndex<Unit>::setMemoryAhead(bool on) {
    memoryAhead_ = on;
    if (!on) blockAhead_.drop();
}

template <typename Unit>
std::size_t LineIndex<Unit>::recordSize(std::size_t units) const {
    // The first number, when kept, follows the units.
    return recordBytes(units, sizeof(Unit)) + numberBytes_;
}

template <typename Unit>
LineIndex<Unit>::~LineIndex() = default;

template <typename Unit>
void LineIndex<Unit>::setWalkPieces(std::uint32_t pieces) {
    // Every piece's buckets must fit the 32-bit bucket numbers of the walk.
    if (pieces == 0 || pieces > 4096 || firstBucket_ != 0 || allBuckets_ != bucketCount_ ||
        initialized())
        throw std::invalid_argument("walk pieces");
    walkPieces_ = pieces;
}

template <typename Unit>
bool LineIndex<Unit>::initialize() {
    try {
        bucketEnds_.assign(std::size_t{bucketCount_} * walkPieces_, 0u);
        pieceStarts_.assign(std::size_t{walkPieces_} + 1, 0);
    } catch (const std::bad_alloc&) {
        bucketEnds_.clear();
        return false;
    }
    walkReady_ = false;
    return true;
}

template <typename Unit>
typename LineIndex<Unit>::Record* LineIndex<Unit>::recordAt(std::uint64_t ref) const {
    const Block& b = blocks_[ref >> kOffsetBits];
    return reinterpret_cast<Record*>(b.data.get() + ((ref & ((1u << kOffsetBits) - 1)) << 2));
}

template <typename Unit>
std::uint64_t LineIndex<Unit>::bytesHeld() const {
    std::uint64_t bytes = slotCount_ * sizeof(std::uint64_t);
    for (const Block& b : blocks_) bytes += b.bytes;
    for (const Block& b : spare_) bytes += b.bytes;
    bytes += bucketOfEntry_.capacity() * sizeof(std::uint32_t);
    bytes += crcOfEntry_.capacity() * sizeof(std::uint32_t);
    bytes += walkOrder_.capacity() * sizeof(std::uint64_t);
    bytes += bucketEnds_.capacity() * sizeof(std::uint32_t);
    bytes += blockAhead_.bytesHeld();
    return bytes;
}

template <typename Unit>
std::uint64_t LineIndex<Unit>::hashOf(View key) const {
    if (crcFn_ != nullptr) return hashOfCrc(crcFn_(key.data(), key.size(), !caseSensitive_));
    return plainHashOf(key, caseSensitive_);
}

template <typename Unit>
std::uint64_t LineIndex<Unit>::plainHashOf(View key, bool caseSensitive) {
    return caseSensitive ? XXH3_64bits(key.data(), key.size() * sizeof(Unit))
                         : hashFoldedKey<Unit>(key.data(), key.size());
}

template <typename Unit>
std::uint64_t LineIndex<Unit>::probe(std::uint64_t hash, View key) const {
    const std::uint64_t mask = slotCount_ - 1;
    const std::uint64_t tag = hash >> kRefBits;
    const std::size_t n = key.size();
    std::uint64_t i = hash >> (64 - indexBits_);
    for (;;) {
        const std::uint64_t s = slots_[i];
        if (s == 0) return i;
        if ((s >> kRefBits) == tag) {
            Record* r = recordAt((s & kRefMask) - 1);
            if (r->length() == n &&
                (caseSensitive_ ? equalKeys<Unit, false>(r->units(), key.data(), n)
                                : equalKeys<Unit, true>(r->units(), key.data(), n)))
                return i;
        }
        i = (i + 1) & mask;
    }
}

template <typename Unit>
std::int64_t LineIndex<Unit>::countOfRecord(const Record* r, std::uint64_t ref) const {
    if (r->count() != kSaturated) return r->count();
    return static_cast<std::int64_t>(kSaturated + overflow_->extra.at(ref));
}

template <typename Unit>
std::int64_t LineIndex<Unit>::bump(std::uint64_t slot) {
    const std::uint64_t ref = (slots_[slot] & kRefMask) - 1;
    Record* r = recordAt(ref);
    // The count is below kSaturated - 1 exactly when the head is below it shifted.
    if (r->head < ((kSaturated - 1) << 8)) {
        r->head += 1u << 8;
        return r->count();
    }
    if (r->count() == kSaturated - 1) {
        // Allocate first: a failure leaves the count as it was.
        if (!overflow_) overflow_ = std::make_unique<Overflow>();
        overflow_->extra.emplace(ref, 0);
        r->setCount(kSaturated);
        return kSaturated;
    }
    return static_cast<std::int64_t>(kSaturated + ++overflow_->extra.at(ref));
}

namespace {
// The home of a slot in an index of 2^bits slots (bits up to the tag's): its tag's top bits.
inline std::uint64_t homeOfSlot(std::uint64_t s, unsigned bits) {
    return (s >> kRefBits) >> (kTagBits - bits);
}

// Puts s at its home or the first free slot past it.
inline void placeSlot(std::uint64_t* slots, std::uint64_t mask, std::uint64_t home,
                      std::uint64_t s) {
    while (slots[home] != 0) home = (home + 1) & mask;
    slots[home] = s;
}
}  // namespace

template <typename Unit>
void LineIndex<Unit>::moveSlotsOnTwoThreads(std::uint64_t* fresh, unsigned bits) const {
    // A slot goes to its home or just past it: the old index's first half fills the new one's
    // first half, its second half the second. A slot whose home is in the other half, or whose
    // probe would cross into it, is left for a last pass here, after both. Any order of
    // insertion keeps every slot reachable from its home.
    const std::uint64_t count = std::uint64_t{1} << bits;
    const std::uint64_t half = count / 2;
    const std::uint64_t* old = slots_.get();
    const auto spread = [old, fresh, bits](std::uint64_t from, std::uint64_t to, std::uint64_t lo,
                                           std::uint64_t hi, std::vector<std::uint64_t>& left) {
        for (std::uint64_t j = from; j < to; ++j) {
            const std::uint64_t s = old[j];
            if (s == 0) continue;
            std::uint64_t i = homeOfSlot(s, bits);
            if (i >= lo && i < hi) {
                while (i < hi && fresh[i] != 0) ++i;
                if (i < hi) {
                    fresh[i] = s;
                    continue;
                }
            }
            left.push_back(s);
        }
    };
    std::vector<std::uint64_t> leftHere;
    std::vector<std::uint64_t> leftThere;
    bool thereFailed = false;
    onTwoThreads([&] { spread(0, slotCount_ / 2, 0, half, leftHere); },
                 [&] {
                     try {
                         spread(slotCount_ / 2, slotCount_, half, count, leftThere);
                     } catch (const std::bad_alloc&) {
                         thereFailed = true;
                     }
                 });
    if (thereFailed) throw std::bad_alloc();
    const std::uint64_t mask = count - 1;
    for (const auto* left : {&leftHere, &leftThere}) {
        for (const std::uint64_t s : *left) placeSlot(fresh, mask, homeOfSlot(s, bits), s);
    }
}

template <typename Unit>
void LineIndex<Unit>::growIndex() {
    const unsigned bits = slotCount_ == 0 ? kMinIndexBits : indexBits_ + 1;
    // Twice the size would soon be too small for the entries expected: four times it, which
    // saves a move of every slot, and the probes of a fuller index meanwhile.
    if (slotCount_ != 0 && expectedEntries_ > growAtOf(bits) && bits + 1 <= 40) {
        try {
            growIndexTo(bits + 1);
            return;
        } catch (const std::bad_alloc&) {
            // Twice the size may still be had.
        }
    }
    growIndexTo(bits);
}

template <typename Unit>
void LineIndex<Unit>::growIndexTo(unsigned bits) {
    if (bits > 40) throw std::bad_alloc();
    const std::uint64_t count = std::uint64_t{1} << bits;
    const std::size_t bytes = count * sizeof(std::uint64_t);
    // A table no budget bounds, grown with no tick to call, zeroes and fills a large index on
    // two threads.
    const bool twoThreads = memoryAhead_ && !growTick_ && bytes >= kParallelZeroBytes;
    std::unique_ptr<std::uint64_t[], PageRelease> fresh;
    // Zeros already when they come from the pool.
    if (pagePool_ != nullptr && bytes >= PagePool::kMinBytes)
        fresh = {pagePool_->take(bytes), PageRelease{bytes}};
    if (!fresh) {
        fresh = {new std::uint64_t[count], PageRelease{}};
        adviseHugePages(fresh.get(), bytes);
        if (twoThreads) {
            zeroOnTwoThreads(fresh.get(), bytes);
        } else {
            // Without a tick, in one call.
            const std::uint64_t slice = growTick_ ? kGrowTickSlots : count;
            for (std::uint64_t from = 0; from < count; from += slice) {
                std::memset(fresh.get() + from, 0,
                            std::min(slice, count - from) * sizeof(std::uint64_t));
                if (growTick_) growTick_();
            }
        }
    }
    const std::uint64_t mask = count - 1;
    if (twoThreads && bits <= kTagBits) {
        moveSlotsOnTwoThreads(fresh.get(), bits);
    } else {
        for (std::uint64_t j = 0; j < slotCount_; ++j) {
            if (growTick_ && (j & (kGrowTickSlots - 1)) == kGrowTickSlots - 1) growTick_();
            const std::uint64_t s = slots_[j];
            if (s == 0) continue;
            std::uint64_t home;
            if (bits <= kTagBits) {
                home = homeOfSlot(s, bits);
            } else {
                // The tag has run out of bits: hash the key again.
                Record* r = recordAt((s & kRefMask) - 1);
                home = hashOf(View(r->units(), r->length())) >> (64 - bits);
            }
            placeSlot(fresh.get(), mask, home, s);
        }
    }
    // Only the pool maps an index: its pages go back there.
    const std::size_t oldMapped = slots_.get_deleter().mappedBytes;
    if (oldMapped != 0 && pagePool_ != nullptr) pagePool_->give(slots_.release(), oldMapped);
    slots_ = std::move(fresh);
    indexBits_ = bits;
    slotCount_ = count;
    growAt_ = growAtOf(bits);
}

template <typename Unit>
std::uint64_t LineIndex<Unit>::growAtOf(unsigned bits) {
    // Three quarters: probing over tagged slots still ends within a cache line or two, and
    // a large table holds less index than at five eighths: fewer fresh pages to fault in,
    // fewer to miss in.
    return (std::uint64_t{1} << bits) / 4 * 3;
}

template <typename Unit>
typename LineIndex<Unit>::Record* LineIndex<Unit>::newRecord(std::size_t n, std::uint64_t& ref) {
    const std::size_t bytes = recordSize(n);
    if (bytes > blockLeft_) {
        if (blocks_.size() >= kMaxBlocks) throw std::bad_alloc();
        if (blocks_.size() == blocks_.capacity()) blocks_.reserve(blocks_.size() * 2 + 8);
        Block b;
        if (!spare_.empty() && spare_.back().bytes >= bytes) {
            b = std::move(spare_.back());
            spare_.pop_back();
        } else {
            const std::size_t size =
                std::max(blocks_.empty() ? kFirstBlockBytes : kBlockBytes, bytes);
            if (size == kBlockBytes) b.data = blockAhead_.take();
            // The large parts of a table: blocks in huge pages from the first byte to the
            // last, where a block from the heap had a quarter in small pages, each faulted in
            // on its own (2 GB of ids: 4.16 s against 3.99 s, with the CRCs mapped). The first
            // blocks come from the heap: a small table of many parts would have its peak raised
            // by a seventh by partly filled huge pages.
            if (!b.data && size == kBlockBytes && pagePool_ != nullptr &&
                blocks_.size() >= kHeapBlocks) {
                b.data = mapHugePages(size);
                if (!b.data) throw std::bad_alloc();
            }
            if (!b.data) {
                b.data.reset(new unsigned char[size]);
                // A table bounded by a budget (a split's piece) fills the same blocks piece
                // after piece: its huge pages measured no faster, and cost the kernel more.
                if (memoryAhead_ || pagePool_ != nullptr) adviseHugePages(b.data.get(), size);
            }
            b.bytes = size;
            // Past the small first block, the next block is made ready meanwhile.
            if (memoryAhead_ && size == kBlockBytes && !blocks_.empty())
                blockAhead_.prepare(kBlockBytes, adviseHugePages);
        }
        b.used = 0;
        b.firstId = count_;
        blockLeft_ = b.bytes;
        blocks_.push_back(std::move(b));
    }
    Block& b = blocks_.back();
    ref = (static_cast<std::uint64_t>(blocks_.size() - 1) << kOffsetBits) | (b.used >> 2);
    auto* r = reinterpret_cast<Record*>(b.data.get() + b.used);
    b.used += bytes;
    blockLeft_ -= bytes;
    return r;
}

template <typename Unit>
std::int64_t LineIndex<Unit>::insertAt(std::uint64_t at, std::uint64_t hash, View key,
                                       std::int64_t number) {
    // Take every piece of memory first, so a failure changes nothing.
    if (count_ >= kMaxEntries || key.size() > 0xFFFFFFFFu) return 0;
    if (count_ + 1 > growAt_) {
        try {
            growIndex();
        } catch (const std::bad_alloc&) {
            // Denser probing still beats dropping the line.
            if (slotCount_ == 0 || count_ + 1 > slotCount_ - slotCount_ / 16) return 0;
        }
        at = probe(hash, key);
    }
    if (keepCrcs_ && crcOfEntry_.size() == crcOfEntry_.capacity())
        crcOfEntry_.reserve(std::max<std::size_t>(1024, crcOfEntry_.capacity() * 2));
    // The walk's memory is taken with the entries, so walking never needs to allocate.
    if (reserveWalk_ && walkOrder_.capacity() < count_ + 1) {
        const std::size_t want = std::max<std::size_t>(1024, walkOrder_.capacity() * 2);
        bucketOfEntry_.reserve(want);
        walkOrder_.reserve(want);
        adviseHugePages(walkOrder_.data(), want * sizeof(std::uint64_t));
    }
    std::uint64_t ref = 0;
    Record* r = newRecord(key.size(), ref);
    r->setLengthAndCount(static_cast<std::uint32_t>(key.size()), 1);
    copyShort(r->units(), key.data(), key.size() * sizeof(Unit));
    if (numberBytes_ != 0)
        std::memcpy(reinterpret_cast<unsigned char*>(r) + recordBytes(key.size(), sizeof(Unit)),
                    &number, sizeof number);
    slots_[at] = ((hash >> kRefBits) << kRefBits) | (ref + 1);
    if (keepCrcs_) crcOfEntry_.push_back(crcOfHash(hash));
    ++count_;
    units_ += key.size();
    walkReady_ = false;
    return 1;
}

template <typename Unit>
bool LineIndex<Unit>::addCounted(View key, std::uint64_t hash, std::int64_t count,
                                 std::int64_t number) {
    if (key.empty() || sealed_ || count < 1 || count >= 0xFFFFFFFF) return false;
    try {
        std::uint64_t at = 0;
        if (slotCount_ != 0) {
            at = probe(hash, key);
            if (slots_[at] != 0) return false;
        }
        // Allocate first: a failure changes nothing.
        if (count >= kSaturated && !overflow_) overflow_ = std::make_unique<Overflow>();
        if (insertAt(at, hash, key, number) == 0) return false;
        // A grown index has moved the key's slot.
        const std::uint64_t ref = (slots_[probe(hash, key)] & kRefMask) - 1;
        Record* r = recordAt(ref);
        if (count < kSaturated) {
            r->setCount(static_cast<std::uint32_t>(count));
        } else {
            overflow_->extra[ref] = static_cast<std::uint64_t>(count) - kSaturated;
            r->setCount(kSaturated);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

template <typename Unit>
void LineIndex<Unit>::forEachEntry(
    const std::function<void(View, std::int64_t, std::int64_t)>& fn) const {
    forEachRecord(0, count_, [&](std::uint64_t, std::uint64_t ref, Record* r) {
        std::int64_t number = 0;
        if (numberBytes_ != 0)
            std::memcpy(
                &number,
                reinterpret_cast<const unsigned char*>(r) + recordBytes(r->length(), sizeof(Unit)),
                sizeof number);
        fn(View(r->units(), r->length()), countOfRecord(r, ref), number);
    });
}

template <typename Unit>
std::int64_t LineIndex<Unit>::add(View key, std::int64_t number) {
    if (key.empty() || sealed_) return 0;
    try {
        const std::uint64_t h = hashOf(key);
        std::uint64_t at = 0;
        if (slotCount_ != 0) {
            at = probe(h, key);
            if (slots_[at] != 0) return bump(at);
        }
        return insertAt(at, h, key, number);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

template <typename Unit>
std::size_t LineIndex<Unit>::addMany(const View* keys, std::size_t n, std::int64_t firstNumber) {
    return addManyImpl<false>(keys, nullptr, n, firstNumber, nullptr);
}

template <typename Unit>
std::size_t LineIndex<Unit>::addManyHashed(const View* keys, const std::uint64_t* hashes,
                                           std::size_t n, std::int64_t firstNumber) {
    return addManyImpl<true>(keys, hashes, n, firstNumber, nullptr);
}

template <typename Unit>
std::size_t LineIndex<Unit>::addManyNumbered(const View* keys, const std::uint64_t* hashes,
                                             const std::int64_t* numbers, std::size_t n) {
    return hashes != nullptr ? addManyImpl<true>(keys, hashes, n, 0, numbers)
                             : addManyImpl<false>(keys, nullptr, n, 0, numbers);
}

template <typename Unit>
template <bool Given>
std::size_t LineIndex<Unit>::addManyImpl(const View* keys, const std::uint64_t* given,
                                         std::size_t n, std::int64_t firstNumber,
                                         const std::int64_t* numbers) {
    if (sealed_) return 0;
    std::uint64_t hashes[kLookahead];
    std::size_t i = 0;
    try {
        auto start = [&](std::size_t j) {
            if (keys[j].empty()) return;
            const std::uint64_t h = Given ? given[j] : hashOf(keys[j]);
            hashes[j % kLookahead] = h;
            if (slotCount_ != 0) __builtin_prefetch(&slots_[h >> (64 - indexBits_)]);
        };
        const std::size_t primed = std::min(n, kLookahead);
        for (std::size_t j = 0; j < primed; ++j) start(j);
        for (; i < n; ++i) {
            const std::uint64_t h = hashes[i % kLookahead];
            if (i + kLookahead < n) start(i + kLookahead);
            // The slot of a key half-way ahead should have arrived: fetch its record on a
            // tag match, so a repeated line finds its record in cache too. The match is looked
            // for over the next few slots: in an index up to three quarters full, a key often
            // lies a slot or two past its own.
            const std::size_t k = i + kLookahead / 2;
            if (k < n && slotCount_ != 0 && !keys[k].empty()) {
                const std::uint64_t hk = hashes[k % kLookahead];
                std::uint64_t at = hk >> (64 - indexBits_);
                for (unsigned step = 0; step < kRecordSearchSlots; ++step) {
                    const std::uint64_t s = slots_[at];
                    if (s == 0) break;
                    if ((s >> kRefBits) == (hk >> kRefBits)) {
                        prefetchRecord(recordAt((s & kRefMask) - 1));
                        break;
                    }
                    at = (at + 1) & (slotCount_ - 1);
                }
            }
            const View key = keys[i];
            if (key.empty()) continue;
            std::uint64_t at = 0;
            if (slotCount_ != 0) {
                at = probe(h, key);
                if (slots_[at] != 0) {
                    bump(at);
                    continue;
                }
            }
            const std::int64_t number =
                numbers != nullptr ? numbers[i] : firstNumber + static_cast<std::int64_t>(i);
            if (insertAt(at, h, key, number) == 0) return i;
        }
    } catch (const std::bad_alloc&) {
        return i;
    }
    return n;
}

template <typename Unit>
std::int64_t LineIndex<Unit>::countOf(View key) const {
    if (key.empty() || slotCount_ == 0 || count_ == 0 || sealed_) return 0;
    try {
        const std::uint64_t s = slots_[probe(hashOf(key), key)];
        return s == 0 ? 0 : countOfRecord(recordAt((s & kRefMask) - 1), (s & kRefMask) - 1);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

template <typename Unit>
template <typename Fn>
void LineIndex<Unit>::forEachRecord(std::uint64_t from, std::uint64_t to, Fn&& fn) const {
    if (from >= to) return;
    // The block holding entry `from`.
    auto it = std::upper_bound(blocks_.begin(), blocks_.end(), from,
                               [](std::uint64_t id, const Block& b) { return id < b.firstId; });
    std::size_t bi = static_cast<std::size_t>(it - blocks_.begin()) - 1;
    std::uint64_t id = blocks_[bi].firstId;
    for (; bi < blocks_.size() && id < to; ++bi) {
        const Block& b = blocks_[bi];
        std::size_t off = 0;
        while (off < b.used && id < to) {
            auto* r = reinterpret_cast<Record*>(b.data.get() + off);
            const std::uint64_t ref = (static_cast<std::uint64_t>(bi) << kOffsetBits) | (off >> 2);
            if (id >= from) fn(id, ref, r);
            off += recordSize(r->length());
            ++id;
        }
    }
}

template <typename Unit>
void LineIndex<Unit>::computeBuckets(std::uint64_t from, std::uint64_t to,
                                     const std::function<void()>& tick) {
    std::uint32_t* out = bucketOf_;
    const bool fold = !caseSensitive_;
    const BucketFn fn = bucketFn_;
    const std::uint32_t buckets = allBuckets_;
    const std::uint32_t first = firstBucket_;
    const std::uint32_t pieces = walkPieces_;
    if (keepCrcs_ && !crcsSpent_) {
        // As fn would take them from the records.
        if (out == crcOfEntry_.data()) crcsSpent_ = true;
        for (std::uint64_t id = from; id < to; ++id) {
            const std::uint32_t crc = crcOfEntry_[id];
            out[id] = pieces > 1 ? crc % pieces * buckets + crc % buckets : crc % buckets - first;
            if (tick && (id & kPrepareTickMask) == 0) tick();
        }
        return;
    }
    if (pieces > 1) {
        // Both moduli divide their product: one CRC gives the piece and the bucket.
        forEachRecord(from, to, [&](std::uint64_t id, std::uint64_t, Record* r) {
            const std::uint32_t x = fn(r->units(), r->length(), fold, buckets * pieces);
            out[id] = x % pieces * buckets + x % buckets;
            if (tick && (id & kPrepareTickMask) == 0) tick();
        });
        return;
    }
    forEachRecord(from, to, [&](std::uint64_t id, std::uint64_t, Record* r) {
        out[id] = fn(r->units(), r->length(), fold, buckets) - first;
        if (tick && (id & kPrepareTickMask) == 0) tick();
    });
}

template <typename Unit>
void LineIndex<Unit>::prepareWalk(const std::function<void()>& tick) {
    if (walkReady_ || !initialized()) return;
    if (!sealed_) {
        // Within the capacity reserved by insertAt: no allocation. Zeroing the new part
        // touches fresh pages (tens of megabytes at millions of entries): a slice at a time.
        const std::size_t slice = tick ? kGrowSlice : count_;
        for (std::size_t size = std::min(walkOrder_.size(), bucketOfEntry_.size());
             size < count_;) {
            size = std::min<std::size_t>(count_, size + slice);
            bucketOfEntry_.resize(std::max(bucketOfEntry_.size(), size));
            walkOrder_.resize(std::max(walkOrder_.size(), size));
            if (tick) tick();
        }
        bucketOfEntry_.resize(count_);
        walkOrder_.resize(count_);
        bucketOf_ = bucketOfEntry_.data();
        order_ = walkOrder_.data();
    }
    if (bucketsDone_ < count_) {
        const std::uint64_t from = bucketsDone_;
        const std::uint64_t to = count_;
        if (to - from >= kParallelBuckets && (!keepCrcs_ || crcsSpent_)) {
            // Both threads take arena blocks until none are left, so the caller (which ticks)
            // never waits for more than the block the helper is on, however slow the helper's
            // core. Whole blocks: a record is only found by walking its block from the start.
            const auto firstBlock = static_cast<std::size_t>(
                std::upper_bound(blocks_.begin(), blocks_.end(), from,
                                 [](std::uint64_t id, const Block& b) { return id < b.firstId; }) -
                blocks_.begin() - 1);
            const std::size_t blockCount = blocks_.size();
            std::atomic<std::size_t> next{firstBlock};
            const auto work = [this, &next, from, to, blockCount](const std::function<void()>& t) {
                for (;;) {
                    const std::size_t bi = next.fetch_add(1);
                    if (bi >= blockCount) return;
                    const std::uint64_t lo = std::max(from, blocks_[bi].firstId);
                    const std::uint64_t hi =
                        bi + 1 < blockCount ? std::min(to, blocks_[bi + 1].firstId) : to;
                    if (lo < hi) computeBuckets(lo, hi, t);
                }
            };
            onTwoThreads(
                [&] {
                    try {
                        work(tick);
                    } catch (...) {
                        // A throwing tick stops the helper at its next block before passing on.
                        next.store(blockCount);
                        throw;
                    }
                },
                [&] { work({}); });
        } else {
            computeBuckets(from, to, tick);
        }
        bucketsDone_ = to;
    }
    if (!sortByPieceThenBucket(tick)) sortByBucket(tick);
    // Every bucket's end is where its run stops now: a piece starts where the last bucket of
    // the piece before ends.
    pieceStarts_[0] = 0;
    for (std::uint32_t p = 1; p <= walkPieces_; ++p)
        pieceStarts_[p] = bucketEnds_[std::size_t{p} * bucketCount_ - 1];
    walkReady_ = true;
    walkSize_ = count_;
}

template <typename Unit>
std::uint64_t LineIndex<Unit>::laterHalfStart() const {
    if (!memoryAhead_ || count_ < kParallelBuckets) return count_;
    for (const Block& b : blocks_)
        if (b.firstId >= count_ / 2) return b.firstId;
    return count_;
}

template <typename Unit>
void LineIndex<Unit>::sortByBucket(const std::function<void()>& tick) {
    // Stable counting sort by bucket. A large table of its own spreads its entries on two
    // threads, the later half's after the earlier half's in every bucket.
    std::fill(bucketEnds_.begin(), bucketEnds_.end(), 0u);
    const std::uint32_t* bucketOf = bucketOf_;
    std::uint64_t* order = order_;
    std::uint32_t* ends = bucketEnds_.data();
    std::uint64_t split = laterHalfStart();
    std::vector<std::uint32_t> later;
    try {
        if (split < count_) later.assign(bucketEnds_.size(), 0);
    } catch (const std::bad_alloc&) {
        // One thread then: a walk needs no memory beyond what its entries reserved.
    }
    if (later.empty()) split = count_;
    for (std::uint64_t id = 0; id < split; ++id) {
        ++ends[bucketOf[id]];
        if (tick && (id & kPrepareTickMask) == 0) tick();
    }
    for (std::uint64_t id = split; id < count_; ++id) {
        ++later[bucketOf[id]];
        if (tick && (id & kPrepareTickMask) == 0) tick();
    }
    std::uint32_t start = 0;
    for (std::size_t b = 0; b < bucketEnds_.size(); ++b) {
        const std::uint32_t earlier = ends[b];
        ends[b] = start;
        start += earlier;
        if (!later.empty()) {
            const std::uint32_t after = later[b];
            later[b] = start;
            start += after;
        }
    }
    const auto spread = [this, order, bucketOf](std::uint64_t from, std::uint64_t to,
                                                std::uint32_t* next,
                                                const std::function<void()>& t) {
        forEachRecord(from, to, [&](std::uint64_t id, std::uint64_t ref, Record*) {
            order[next[bucketOf[id]]++] = ref;
            if (t && (id & kPrepareTickMask) == 0) t();
        });
    };
    if (later.empty()) {
        spread(0, count_, ends, tick);
        return;
    }
    onTwoThreads([&] { spread(0, split, ends, tick); },
                 [&] { spread(split, count_, later.data(), {}); });
    // Every bucket's end is where the later entries' run stops.
    std::copy(later.begin(), later.end(), bucketEnds_.begin());
}

template <typename Unit>
bool LineIndex<Unit>::sortByPieceThenBucket(const std::function<void()>& tick) {
    // With pieces there are pieces times all buckets runs: one scatter into all of them misses the
    // cache at every entry (their ends alone are megabytes). Entries are spread by piece
    // first (few runs), then every piece by bucket, its runs' ends and its share of the walk
    // both in cache. The second pass needs a piece's share of 8-byte room: the bucket
    // numbers' memory, free once the first pass has read it, when the largest piece fits.
    // A large table of its own makes both passes on two threads: the first as sortByBucket
    // does, the second taking every second piece in room of its own, when two pieces fit.
    const std::uint32_t pieces = walkPieces_;
    const std::uint32_t buckets = bucketCount_;
    const std::uint64_t n = count_;
    if (pieces < 2 || n < 2 || buckets > (std::uint64_t{1} << (64 - kRefBits))) return false;
    const std::uint64_t split = laterHalfStart();
    // Per piece: its start, then how many of its entries come before the split.
    std::vector<std::uint64_t> pieceEnds(std::size_t{pieces} + 1, 0);
    std::vector<std::uint64_t> earlier(pieces, 0);
    const std::uint32_t* bucketOf = bucketOf_;
    const auto countPieces = [&](std::uint64_t from, std::uint64_t to) {
        for (std::uint64_t id = from; id < to; ++id) {
            ++pieceEnds[bucketOf[id] / buckets + 1];
            if (tick && (id & kPrepareTickMask) == 0) tick();
        }
    };
    countPieces(0, split);
    for (std::uint32_t p = 0; p < pieces; ++p) earlier[p] = pieceEnds[p + 1];
    countPieces(split, n);
    std::uint64_t largest = 0;
    for (std::uint32_t p = 1; p <= pieces; ++p) {
        largest = std::max(largest, pieceEnds[p]);
        pieceEnds[p] += pieceEnds[p - 1];
    }
    if (largest * sizeof(std::uint64_t) > n * sizeof(std::uint32_t)) return false;

    // First pass: by piece, the bucket carried above the reference.
    std::vector<std::uint64_t> next(pieceEnds.begin(), pieceEnds.end() - 1);
    std::vector<std::uint64_t> nextLater;
    if (split < n) {
        nextLater = next;
        for (std::uint32_t p = 0; p < pieces; ++p) nextLater[p] += earlier[p];
    }
    std::uint64_t* order = order_;
    const auto spread = [this, order, bucketOf, buckets](std::uint64_t from, std::uint64_t to,
                                                         std::uint64_t* at,
                                                         const std::function<void()>& t) {
        forEachRecord(from, to, [&](std::uint64_t id, std::uint64_t ref, Record*) {
            const std::uint32_t key = bucketOf[id];
            const std::uint32_t piece = key / buckets;
            order[at[piece]++] = ref | (std::uint64_t{key - piece * buckets} << kRefBits);
            if (t && (id & kPrepareTickMask) == 0) t();
        });
    };
    if (split < n) {
        onTwoThreads([&] { spread(0, split, next.data(), tick); },
                     [&] { spread(split, n, nextLater.data(), {}); });
    } else {
        spread(0, n, next.data(), tick);
    }
    // From here on the bucket numbers are overwritten: a later prepare computes them again.
    bucketsDone_ = 0;
    auto* scratch = reinterpret_cast<unsigned char*>(bucketOf_);

    // Second pass: every piece by bucket, through the scratch room.
    const auto byBucket = [this, order, pieceEnds = pieceEnds.data(), buckets](
                              std::uint32_t first, std::uint32_t step, unsigned char* room,
                              const std::function<void()>& t) {
        std::uint64_t done = 0;
        for (std::uint32_t p = first; p < walkPieces_; p += step) {
            const std::uint64_t start = pieceEnds[p];
            const std::uint64_t end = pieceEnds[p + 1];
            std::uint32_t* ends = bucketEnds_.data() + std::size_t{p} * buckets;
            std::fill(ends, ends + buckets, 0u);
            for (std::uint64_t i = start; i < end; ++i) ++ends[order[i] >> kRefBits];
            std::exclusive_scan(ends, ends + buckets, ends, static_cast<std::uint32_t>(start));
            for (std::uint64_t i = start; i < end; ++i) {
                const std::uint64_t v = order[i];
                const std::uint64_t ref = v & kRefMask;
                std::memcpy(room + (ends[v >> kRefBits]++ - start) * sizeof(ref), &ref,
                            sizeof(ref));
                if (t && (++done & kPrepareTickMask) == 0) t();
            }
            std::memcpy(order + start, room, (end - start) * sizeof(std::uint64_t));
        }
    };
    if (split < n && 2 * largest * sizeof(std::uint64_t) <= n * sizeof(std::uint32_t)) {
        onTwoThreads([&] { byBucket(0, 2, scratch, tick); },
                     [&] { byBucket(1, 2, scratch + largest * sizeof(std::uint64_t), {}); });
    } else {
        byBucket(0, 1, scratch, tick);
    }
    return true;
}

template <typename Unit>
void LineIndex<Unit>::prepareCreationWalk() {
    if (!sealed_) {
        walkOrder_.resize(count_);
        order_ = walkOrder_.data();
    }
    std::uint64_t* order = order_;
    forEachRecord(0, count_,
                  [order](std::uint64_t id, std::uint64_t ref, Record*) { order[id] = ref; });
    walkSize_ = count_;
    walkReady_ = false;  // the bucket walk has to be built again
}

template <typename Unit>
void LineIndex<Unit>::retainWalk(std::int64_t minCount, std::int64_t maxCount) {
    std::uint64_t kept = 0;
    const std::uint64_t n = walkSize_;
    // The pieces' starts move down with the positions kept before them.
    const std::uint32_t pieces = walkPieces_ > 1 ? walkPieces_ : 0;
    std::uint32_t piece = 1;
    for (std::uint64_t pos = 0; pos < n; ++pos) {
        if (pos + kLookahead < n) prefetchWalk(pos + kLookahead);
        for (; piece <= pieces && pieceStarts_[piece] == pos; ++piece) pieceStarts_[piece] = kept;
        const std::uint64_t ref = order_[pos];
        const std::int64_t count = countOfRecord(recordAt(ref), ref);
        if (count >= minCount && count <= maxCount) order_[kept++] = ref;
    }
    for (; piece <= pieces; ++piece) pieceStarts_[piece] = kept;
    walkSize_ = kept;
    walkReady_ = false;
}

template <typename Unit>
void LineIndex<Unit>::sortWalkByCount(const std::function<void()>& tick) {
    const std::uint64_t n = walkSize_;
    if (n < 2) return;
    // A counting sort: the counts are read twice, the first time to count how many records
    // have each, the second to put every position after the larger counts; a walk position
    // after the ones of its count before it, so equal counts keep their walk order. Counts
    // from kCountClasses - 1 on share the first class and are ordered among themselves after.
    constexpr std::uint64_t kCountClasses = std::uint64_t{1} << 16;
    const auto classOf = [this](std::uint64_t ref) {
        const auto count = static_cast<std::uint64_t>(countOfRecord(recordAt(ref), ref));
        return std::min<std::uint64_t>(count, kCountClasses - 1);
    };
    std::vector<std::uint64_t> starts;
    for (std::uint64_t pos = 0; pos < n; ++pos) {
        if (pos + kLookahead < n) prefetchWalk(pos + kLookahead);
        const std::uint64_t c = classOf(order_[pos]);
        if (c >= starts.size()) starts.resize(c + 1, 0);
        ++starts[c];
        if ((pos & kPassTickEvery) == kPassTickEvery && tick) tick();
    }
    // Largest count first.
    const std::uint64_t capped = starts.size() == kCountClasses ? starts.back() : 0;
    std::uint64_t at = 0;
    for (std::size_t c = starts.size(); c-- > 0;) at += std::exchange(starts[c], at);
    std::vector<std::uint64_t> sorted(n);
    for (std::uint64_t pos = 0; pos < n; ++pos) {
        if (pos + kLookahead < n) prefetchWalk(pos + kLookahead);
        const std::uint64_t ref = order_[pos];
        sorted[starts[classOf(ref)]++] = ref;
        if ((pos & kPassTickEvery) == kPassTickEvery && tick) tick();
    }
    std::copy(sorted.begin(), sorted.end(), order_);
    if (capped > 1) {
        // Counts past the classes lead the walk: order them among themselves.
        std::stable_sort(order_, order_ + capped, [this](std::uint64_t a, std::uint64_t b) {
            return countOfRecord(recordAt(a), a) > countOfRecord(recordAt(b), b);
        });
    }
    walkReady_ = false;
}

template <typename Unit>
void LineIndex<Unit>::sortWalk(bool (*less)(View a, View b),
                               std::uint64_t (*prefixOf)(View key, std::size_t from),
                               std::size_t (*commonUnits)(View a, View b),
                               const std::function<void()>& tick) {
    const std::uint64_t n = walkSize_;
    if (n < 2) return;
    // The records lie scattered over the arena: a sort that read them for every comparison
    // would wait on memory most of the time. So the positions are sorted by a number made of
    // four units, and the ones that tie (sorted neighbours often share long beginnings) by the
    // next four, read once for each, and so on; only ties past kKeyedUnits compare records.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> keyed(n);
    for (std::uint64_t pos = 0; pos < n; ++pos) {
        if (pos + kLookahead < n) prefetchWalk(pos + kLookahead);
        Record* r = recordAt(order_[pos]);
        keyed[pos] = {prefixOf(View(r->units(), r->length()), 0), order_[pos]};
    }
    std::uint64_t calls = 0;
    const auto ticked = [&] {
        if ((++calls & kTickEvery) == 0 && tick) tick();
    };
    using Iter = decltype(keyed.begin());
    const auto sortByRecords = [&](Iter first, Iter last) {
        std::sort(first, last, [&](const auto& a, const auto& b) {
            ticked();
            Record* ra = recordAt(a.second);
            Record* rb = recordAt(b.second);
            return less(View(ra->units(), ra->length()), View(rb->units(), rb->length()));
        });
    };
    // Sorts [first, last), whose keys agree in their first `from` units, by the four after.
    const auto sortFrom = [&](auto&& self, Iter first, Iter last, std::size_t from) -> void {
        if (std::all_of(first, last, [&](const auto& k) { return k.first == first->first; })) {
            // All alike (lines that share a long beginning, as addresses or dated log lines
            // do): on from where the first of them parts from another, not four units on,
            // where they would most likely tie again.
            Record* head = recordAt(first->second);
            const View headKey(head->units(), head->length());
            std::size_t shared = std::numeric_limits<std::size_t>::max();
            for (Iter it = first + 1; it != last; ++it) {
                if (last - it > static_cast<std::ptrdiff_t>(kLookahead))
                    __builtin_prefetch(recordAt((it + kLookahead)->second));
                Record* r = recordAt(it->second);
                shared = std::min(shared, commonUnits(headKey, View(r->units(), r->length())));
            }
            const std::size_t next = std::max(from + 4, shared / 4 * 4);
            if (next >= kKeyedUnits) {
                sortByRecords(first, last);
                return;
            }
            for (Iter it = first; it != last; ++it) {
                if (last - it > static_cast<std::ptrdiff_t>(kLookahead))
                    __builtin_prefetch(recordAt((it + kLookahead)->second));
                Record* r = recordAt(it->second);
                it->first = prefixOf(View(r->units(), r->length()), next);
            }
            self(self, first, last, next);
            return;
        }
        std::sort(first, last, [&](const auto& a, const auto& b) {
            ticked();
            return a.first < b.first;
        });
        for (Iter group = first; group != last;) {
            Iter end = group + 1;
            while (end != last && end->first == group->first) ++end;
            if (end - group > 1) {
                if (from + 4 < kKeyedUnits) {
                    for (Iter it = group; it != end; ++it) {
                        if (end - it > static_cast<std::ptrdiff_t>(kLookahead))
                            __builtin_prefetch(recordAt((it + kLookahead)->second));
                        Record* r = recordAt(it->second);
                        it->first = prefixOf(View(r->units(), r->length()), from + 4);
                    }
                    self(self, group, end, from + 4);
                } else {
                    sortByRecords(group, end);
                }
            }
            group = end;
        }
    };
    sortFrom(sortFrom, keyed.begin(), keyed.end(), 0);
    for (std::uint64_t pos = 0; pos < n; ++pos) order_[pos] = keyed[pos].second;
    walkReady_ = false;
}

template <typename Unit>
void LineIndex<Unit>::excludeManyHashed(const View* keys, const std::uint64_t* hashes,
                                        std::size_t n) {
    if (sealed_ || slotCount_ == 0 || count_ == 0) return;
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kLookahead < n && !keys[i + kLookahead].empty())
            __builtin_prefetch(&slots_[hashes[i + kLookahead] >> (64 - indexBits_)]);
        if (keys[i].empty()) continue;
        const std::uint64_t s = slots_[probe(hashes[i], keys[i])];
        if (s != 0) recordAt((s & kRefMask) - 1)->setCount(0);
    }
}

template <typename Unit>
std::int64_t LineIndex<Unit>::walkFirstNumber(std::uint64_t pos) const {
    if (numberBytes_ == 0) return 0;
    Record* r = recordAt(order_[pos]);
    std::int64_t number;
    std::memcpy(&number,
                reinterpret_cast<const unsigned char*>(r) + recordBytes(r->length(), sizeof(Unit)),
                sizeof number);
    return number;
}

template <typename Unit>
typename LineIndex<Unit>::View LineIndex<Unit>::walkEntry(std::uint64_t pos,
                                                          std::int64_t& count) const {
    const std::uint64_t ref = order_[pos];
    Record* r = recordAt(ref);
    count = countOfRecord(r, ref);
    return View(r->units(), r->length());
}

template <typename Unit>
void LineIndex<Unit>::prefetchWalk(std::uint64_t pos) const {
    prefetchRecord(recordAt(order_[pos]));
}

template <typename Unit>
void LineIndex<Unit>::clear(bool keepMemory) {
    if (keepMemory) {
        // Blocks larger than the standard size hold one long key each: not worth keeping.
        for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it)
            if (it->bytes <= kBlockBytes) spare_.push_back(std::move(*it));
        blocks_.clear();
        blockLeft_ = 0;
        if (slotCount_ > 0) std::fill_n(slots_.get(), slotCount_, std::uint64_t{0});
        walkOrder_.clear();
        bucketOfEntry_.clear();
        crcOfEntry_.clear();
    } else {
        // Keep the small first block for the next run; release the rest.
        Block keep;
        if (!blocks_.empty() && blocks_.front().bytes == kFirstBlockBytes)
            keep = std::move(blocks_.front());
        blocks_.clear();
        spare_.clear();
        blockLeft_ = 0;
        if (keep.data) {
            keep.used = 0;
            keep.firstId = 0;
            blockLeft_ = keep.bytes;
            blocks_.push_back(std::move(keep));
        }

        if (slotCount_ > kKeptIndexSlots) {
            slots_.reset();
            indexBits_ = 0;
            slotCount_ = 0;
            growAt_ = 0;
        } else if (slotCount_ > 0) {
            std::fill_n(slots_.get(), slotCount_, std::uint64_t{0});
        }

        if (walkOrder_.capacity() > kKeptWalkEntries) {
            std::vector<std::uint64_t>().swap(walkOrder_);
            std::vector<std::uint32_t>().swap(bucketOfEntry_);
        } else {
            walkOrder_.clear();
            bucketOfEntry_.clear();
        }
        if (crcOfEntry_.capacity() > kKeptWalkEntries)
            crcOfEntry_.release();
        else
            crcOfEntry_.clear();
    }
    overflow_.reset();
    blockAhead_.drop();

    count_ = 0;
    units_ = 0;
    expectedEntries_ = 0;
    bucketsDone_ = 0;
    crcsSpent_ = false;
    walkReady_ = false;
    walkSize_ = 0;
    sealed_ = false;
    bucketOf_ = nullptr;
    order_ = nullptr;
}

template <typename Unit>
void LineIndex<Unit>::seal() {
    if (sealed_) return;
    // Nothing is added any more.
    blockAhead_.drop();
    const std::uint64_t n = count_;
    if (n != 0 && slotCount_ >= n && keepCrcs_ && !crcsSpent_ && crcOfEntry_.size() == n) {
        // The bucket numbers take the CRCs' place.
        bucketOf_ = crcOfEntry_.data();
        order_ = slots_.get();
    } else if (n != 0 && slotCount_ * sizeof(std::uint64_t) >=
                             n * (sizeof(std::uint64_t) + sizeof(std::uint32_t))) {
        auto* base = reinterpret_cast<unsigned char*>(slots_.get());
        order_ = reinterpret_cast<std::uint64_t*>(base);
        bucketOf_ = reinterpret_cast<std::uint32_t*>(base + n * sizeof(std::uint64_t));
    } else if (n != 0 && slotCount_ >= n) {
        // An index filled past two thirds holds the walk order but not the bucket numbers.
        bucketOfEntry_.resize(n);
        bucketOf_ = bucketOfEntry_.data();
        order_ = slots_.get();
    } else {
        bucketOfEntry_.resize(n);
        walkOrder_.resize(n);
        bucketOf_ = bucketOfEntry_.data();
        order_ = walkOrder_.data();
        slots_.reset();
        indexBits_ = 0;
        slotCount_ = 0;
        growAt_ = 0;
    }
    sealed_ = true;
    bucketsDone_ = 0;
    walkReady_ = false;
}

template class LineIndex<char>;
template class LineIndex<char16_t>;

}  // namespace ravmo
