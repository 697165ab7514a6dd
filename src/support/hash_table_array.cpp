#include "support/hash_table_array.h"

#include <xxhash.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace rg_PelinMoKuai_JiBen {

namespace {

constexpr std::uint32_t kCrcPolynomial = 0xEDB88320u;

// Slicing-by-8 tables. Measured on 16-40 unit lines (32-80 bytes): this routine takes about
// 25 ns a line, the system zlib's crc32 about 80 ns (its braided loop only pays off on long
// buffers) and a 65536-entry table stepping one UTF-16 unit at a time about 60 ns (its 256 KB
// table does not stay in cache). It also folds the letters on the fly, so no copy is needed.
struct CrcTables {
    std::uint32_t t[8][256];
    constexpr CrcTables() : t{} {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ kCrcPolynomial : c >> 1;
            t[0][i] = c;
        }
        for (int s = 1; s < 8; ++s)
            for (std::uint32_t i = 0; i < 256; ++i)
                t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFFu];
    }
};
constexpr CrcTables kCrc;

// 'A'..'Z' to 'a'..'z'; every other unit unchanged.
inline std::uint32_t foldLower(char16_t u) {
    const std::uint32_t v = u;
    return v + ((v - 0x41u < 26u) ? 32u : 0u);
}

inline std::uint32_t foldIf(bool fold, char16_t u) { return fold ? foldLower(u) : u; }

// Runs the inverted CRC register over the little-endian bytes of `n` units.
template <bool Fold>
std::uint32_t crcUpdate(std::uint32_t reg, const char16_t* p, std::size_t n) {
    const auto& t = kCrc.t;
    while (n >= 4) {
        const std::uint32_t a = (foldIf(Fold, p[0]) | (foldIf(Fold, p[1]) << 16)) ^ reg;
        const std::uint32_t b = foldIf(Fold, p[2]) | (foldIf(Fold, p[3]) << 16);
        reg = t[7][a & 0xFFu] ^ t[6][(a >> 8) & 0xFFu] ^ t[5][(a >> 16) & 0xFFu] ^ t[4][a >> 24] ^
              t[3][b & 0xFFu] ^ t[2][(b >> 8) & 0xFFu] ^ t[1][(b >> 16) & 0xFFu] ^ t[0][b >> 24];
        p += 4;
        n -= 4;
    }
    while (n-- > 0) {
        const std::uint32_t u = foldIf(Fold, *p++);
        reg = (reg >> 8) ^ t[0][(reg ^ u) & 0xFFu];
        reg = (reg >> 8) ^ t[0][(reg ^ (u >> 8)) & 0xFFu];
    }
    return reg;
}

#if defined(__SSE2__)
// Eight units at a time. Units above 0x7FFF compare as negative and fail the first test.
inline __m128i foldLower8(__m128i v) {
    const __m128i upper = _mm_and_si128(_mm_cmpgt_epi16(v, _mm_set1_epi16(0x40)),
                                        _mm_cmplt_epi16(v, _mm_set1_epi16(0x5B)));
    return _mm_add_epi16(v, _mm_and_si128(upper, _mm_set1_epi16(0x20)));
}

inline __m128i load8(const char16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The first `r` (1..7) units of `p`, zeros after them; reads nothing past p[r - 1].
inline __m128i loadPartial(const char16_t* p, std::size_t r) {
    __m128i v = _mm_setzero_si128();
    switch (r) {
        case 7: v = _mm_insert_epi16(v, p[6], 6); [[fallthrough]];
        case 6: v = _mm_insert_epi16(v, p[5], 5); [[fallthrough]];
        case 5: v = _mm_insert_epi16(v, p[4], 4); [[fallthrough]];
        case 4: v = _mm_insert_epi16(v, p[3], 3); [[fallthrough]];
        case 3: v = _mm_insert_epi16(v, p[2], 2); [[fallthrough]];
        case 2: v = _mm_insert_epi16(v, p[1], 1); [[fallthrough]];
        default: v = _mm_insert_epi16(v, p[0], 0);
    }
    return v;
}
#endif

// Units in the folded key, padded with zero units to whole blocks of eight.
inline std::size_t paddedUnits(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

// Writes the folded key in whole aligned 16-byte blocks. The hash then reads it back with
// loads that each fall inside one of those stores, so every load is forwarded from the store
// buffer. With narrower or unaligned stores a load has to wait until the store reaches the
// cache, which happens only after the previous line's cache misses have resolved: measured,
// that costs the case-insensitive path about 70% at 2 million distinct lines.
void foldPadded(const char16_t* in, char16_t* out, std::size_t n) {
#if defined(__SSE2__)
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm_store_si128(reinterpret_cast<__m128i*>(out + i), foldLower8(load8(in + i)));
    if (i < n)
        _mm_store_si128(reinterpret_cast<__m128i*>(out + i), foldLower8(loadPartial(in + i, n - i)));
#else
    const std::size_t padded = paddedUnits(n);
    for (std::size_t i = 0; i < padded; ++i)
        out[i] = i < n ? static_cast<char16_t>(foldLower(in[i])) : u'\0';
#endif
}

// A stored spelling against a key from foldPadded.
inline bool equalsFolded(const char16_t* stored, const char16_t* folded, std::size_t n) {
#if defined(__SSE2__)
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i eq = _mm_cmpeq_epi16(foldLower8(load8(stored + i)),
                                           _mm_load_si128(reinterpret_cast<const __m128i*>(folded + i)));
        if (_mm_movemask_epi8(eq) != 0xFFFF) return false;
    }
    if (i < n) {
        const __m128i eq = _mm_cmpeq_epi16(foldLower8(loadPartial(stored + i, n - i)),
                                           _mm_load_si128(reinterpret_cast<const __m128i*>(folded + i)));
        if (_mm_movemask_epi8(eq) != 0xFFFF) return false;
    }
    return true;
#else
    for (std::size_t i = 0; i < n; ++i)
        if (foldLower(stored[i]) != folded[i]) return false;
    return true;
#endif
}

struct Entry {
    const char16_t* text;
    std::uint32_t length;
    std::uint32_t bucket;
    std::int64_t count;
};

constexpr unsigned kChunkBits = 16;
constexpr std::uint32_t kChunkEntries = 1u << kChunkBits;
constexpr std::uint32_t kChunkMask = kChunkEntries - 1;

// Entries and the walk order live side by side, so a walk never needs to allocate: its
// memory is taken when the entries are.
struct Chunk {
    Entry entries[kChunkEntries];
    std::uint32_t walk[kChunkEntries];
};

// Entry ids are 32-bit; slot value 0 means empty, so id + 1 must fit.
constexpr std::uint64_t kMaxEntries = 0xFFFFFFFEull;

constexpr unsigned kMinIndexBits = 12;
// Indexes up to this many slots (1 MiB) are kept and zeroed by clear; larger ones are released.
constexpr std::uint64_t kKeptIndexSlots = 1ull << 17;

constexpr std::size_t kTextBlockUnits = std::size_t{1} << 20;  // 2 MiB
// Longer texts get a block of their own so a fresh standard block is not half wasted.
constexpr std::size_t kOwnBlockUnits = kTextBlockUnits / 16;
// Scratch buffers above this are released by clear.
constexpr std::size_t kKeptScratchUnits = std::size_t{1} << 20;

struct TextBlock {
    std::unique_ptr<char16_t[]> data;
    std::size_t units;
};

}  // namespace

struct rg_p_HaXiBiaoShuZu::Impl {
    // Walk support: after the counting sort, bucketEnds[b] is one past the last walk position
    // of bucket b. Empty until initialize.
    std::vector<std::uint32_t> bucketEnds;
    bool walkReady = false;
    std::int64_t cursorBucket = 0;
    std::int64_t cursorPosition = 0;

    std::vector<std::unique_ptr<Chunk>> chunks;
    std::uint64_t memberCount = 0;
    int caseSensitive = 0;  // the comparison of the entries held
    std::int64_t bytesUsed = 0;

    // Text arena: the current standard block is the last one with room.
    std::vector<TextBlock> textBlocks;
    char16_t* textNext = nullptr;
    std::size_t textLeft = 0;

    // Open addressing, linear probing. A slot holds the upper 32 bits of the 64-bit hash
    // (the tag) above id + 1. The home slot is taken from the tag's top bits, so growing
    // never has to look at an entry or hash a text again.
    std::unique_ptr<std::uint64_t[]> slots;
    unsigned indexBits = 0;
    std::uint64_t slotCount = 0;
    std::uint64_t growAt = 0;

    // Folded copy of the key when letter case is ignored, 16-byte aligned; reused across calls.
    struct alignas(16) Block16 {
        char16_t units[8];
    };
    std::vector<Block16> scratch;

    bool initialized() const { return !bucketEnds.empty(); }

    Entry& entry(std::uint32_t id) { return chunks[id >> kChunkBits]->entries[id & kChunkMask]; }
    std::uint32_t& walkAt(std::uint64_t pos) {
        return chunks[pos >> kChunkBits]->walk[pos & kChunkMask];
    }

    std::uint64_t homeOf(std::uint32_t tag) const { return tag >> (32 - indexBits); }

    // The key as the index sees it (the text itself, or its folded copy) and its hash.
    // Throws bad_alloc.
    const char16_t* keyOf(ravmo::TextView text, int caseSensitive, std::uint64_t& hash) {
        const std::size_t n = text.size();
        if (caseSensitive != 0) {
            hash = XXH3_64bits(text.data(), n * sizeof(char16_t));
            return text.data();
        }
        const std::size_t blocks = paddedUnits(n) / 8;
        if (scratch.size() < blocks) scratch.resize(blocks);
        char16_t* key = scratch.front().units;
        foldPadded(text.data(), key, n);
        // The seed keeps the padding apart from real zero units.
        hash = XXH3_64bits_withSeed(key, blocks * sizeof(Block16), n);
        return key;
    }

    bool matches(const Entry& e, const char16_t* key, std::size_t n, int caseSensitive) const {
        if (e.length != n) return false;
        if (caseSensitive != 0) return std::memcmp(e.text, key, n * sizeof(char16_t)) == 0;
        return equalsFolded(e.text, key, n);
    }

    // Slot index of the entry equal to `key`, or of the empty slot that ends its probe run.
    std::uint64_t probe(std::uint32_t tag, const char16_t* key, std::size_t n, int caseSensitive) {
        const std::uint64_t mask = slotCount - 1;
        std::uint64_t i = homeOf(tag);
        for (;;) {
            const std::uint64_t s = slots[i];
            if (s == 0) return i;
            if (static_cast<std::uint32_t>(s >> 32) == tag &&
                matches(entry(static_cast<std::uint32_t>(s) - 1), key, n, caseSensitive))
                return i;
            i = (i + 1) & mask;
        }
    }

    // Doubles the index (or creates it). Throws bad_alloc and then leaves the old one.
    void growIndex() {
        const unsigned bits = slotCount == 0 ? kMinIndexBits : indexBits + 1;
        if (bits > 32) throw std::bad_alloc();
        const std::uint64_t count = std::uint64_t{1} << bits;
        std::unique_ptr<std::uint64_t[]> fresh(new std::uint64_t[count]());
        const std::uint64_t mask = count - 1;
        const unsigned shift = 32 - bits;
        for (std::uint64_t j = 0; j < slotCount; ++j) {
            const std::uint64_t s = slots[j];
            if (s == 0) continue;
            std::uint64_t i = static_cast<std::uint32_t>(s >> 32) >> shift;
            while (fresh[i] != 0) i = (i + 1) & mask;
            fresh[i] = s;
        }
        slots = std::move(fresh);
        indexBits = bits;
        slotCount = count;
        growAt = count / 8 * 5;  // ~62% load
    }

    // Copies `n` units into the arena and returns where they went. Throws bad_alloc before
    // anything changes.
    const char16_t* storeText(const char16_t* text, std::size_t n) {
        if (n > textLeft) {
            const bool own = n > kOwnBlockUnits;
            const std::size_t units = own ? n : kTextBlockUnits;
            if (textBlocks.size() == textBlocks.capacity())
                textBlocks.reserve(textBlocks.size() * 2 + 8);
            textBlocks.push_back({std::unique_ptr<char16_t[]>(new char16_t[units]), units});
            char16_t* block = textBlocks.back().data.get();
            if (own) {
                std::memcpy(block, text, n * sizeof(char16_t));
                return block;
            }
            textNext = block;
            textLeft = units;
        }
        char16_t* at = textNext;
        std::memcpy(at, text, n * sizeof(char16_t));
        textNext += n;
        textLeft -= n;
        return at;
    }

    // Stable counting sort of the entry ids by bucket.
    void buildWalk() {
        std::fill(bucketEnds.begin(), bucketEnds.end(), 0u);
        const auto n = static_cast<std::uint32_t>(memberCount);
        for (std::uint32_t id = 0; id < n; ++id) ++bucketEnds[entry(id).bucket];
        std::uint32_t sum = 0;
        for (auto& c : bucketEnds) {
            const std::uint32_t c0 = c;
            c = sum;
            sum += c0;
        }
        for (std::uint32_t id = 0; id < n; ++id) walkAt(bucketEnds[entry(id).bucket]++) = id;
        walkReady = true;
    }

    void clear() {
        if (chunks.size() > 1) chunks.resize(1);

        // Keep one standard text block for the next run; release the rest.
        TextBlock keep{};
        for (auto& b : textBlocks)
            if (b.units == kTextBlockUnits) {
                keep = std::move(b);
                break;
            }
        textBlocks.clear();
        textNext = nullptr;
        textLeft = 0;
        if (keep.data) {
            textNext = keep.data.get();
            textLeft = keep.units;
            textBlocks.push_back(std::move(keep));
        }

        if (slotCount > kKeptIndexSlots) {
            slots.reset();
            indexBits = 0;
            slotCount = 0;
            growAt = 0;
        } else if (slotCount > 0) {
            std::fill_n(slots.get(), slotCount, std::uint64_t{0});
        }

        if (scratch.capacity() * 8 > kKeptScratchUnits) std::vector<Block16>().swap(scratch);

        memberCount = 0;
        bytesUsed = 0;
        walkReady = false;
    }
};

rg_p_HaXiBiaoShuZu::rg_p_HaXiBiaoShuZu() : impl_(std::make_unique<Impl>()) {}

rg_p_HaXiBiaoShuZu::~rg_p_HaXiBiaoShuZu() = default;

int rg_p_HaXiBiaoShuZu::initialize() {
    impl_->clear();
    try {
        impl_->bucketEnds.assign(static_cast<std::size_t>(kBucketCount), 0u);
    } catch (const std::bad_alloc&) {
        impl_->bucketEnds.clear();
        return 0;
    }
    return 1;
}

std::int32_t rg_p_HaXiBiaoShuZu::bucketCount() const {
    return impl_->initialized() ? kBucketCount : 0;
}

std::int64_t rg_p_HaXiBiaoShuZu::addText(ravmo::TextView text) {
    Impl& t = *impl_;
    const std::size_t n = text.size();
    if (n == 0 || !t.initialized() || n > std::numeric_limits<std::uint32_t>::max()) return 0;
    // The index is keyed by one comparison; the flag is taken when the first entry arrives.
    if (t.memberCount == 0) t.caseSensitive = caseSensitive != 0 ? 1 : 0;
    const int cs = t.caseSensitive;
    try {
        std::uint64_t h = 0;
        const char16_t* key = t.keyOf(text, cs, h);
        const auto tag = static_cast<std::uint32_t>(h >> 32);

        std::uint64_t at = 0;
        if (t.slotCount != 0) {
            at = t.probe(tag, key, n, cs);
            const std::uint64_t s = t.slots[at];
            if (s != 0) return ++t.entry(static_cast<std::uint32_t>(s) - 1).count;
        }

        // A new entry: take every piece of memory first, so a failure changes nothing.
        if (t.memberCount >= kMaxEntries) return 0;
        if (t.memberCount + 1 > t.growAt) {
            try {
                t.growIndex();
            } catch (const std::bad_alloc&) {
                // Denser probing still beats dropping the line.
                if (t.slotCount == 0 || t.memberCount + 1 > t.slotCount - t.slotCount / 16)
                    return 0;
            }
            at = t.probe(tag, key, n, cs);
        }
        const auto id = static_cast<std::uint32_t>(t.memberCount);
        if ((id >> kChunkBits) == t.chunks.size()) {
            if (t.chunks.size() == t.chunks.capacity()) t.chunks.reserve(t.chunks.size() * 2 + 8);
            t.chunks.emplace_back(new Chunk);
        }
        const char16_t* stored = t.storeText(text.data(), n);

        Entry& e = t.entry(id);
        e.text = stored;
        e.length = static_cast<std::uint32_t>(n);
        // key is already folded when letter case is ignored.
        e.bucket = (~crcUpdate<false>(0xFFFFFFFFu, key, n)) % static_cast<std::uint32_t>(kBucketCount);
        e.count = 1;
        t.slots[at] = (std::uint64_t{tag} << 32) | (std::uint64_t{id} + 1);
        ++t.memberCount;
        t.bytesUsed += 2 * static_cast<std::int64_t>(n) + 10;
        t.walkReady = false;
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

std::int64_t rg_p_HaXiBiaoShuZu::countOf(ravmo::TextView text) const {
    Impl& t = *impl_;
    const std::size_t n = text.size();
    if (n == 0 || t.slotCount == 0 || t.memberCount == 0) return 0;
    try {
        std::uint64_t h = 0;
        const char16_t* key = t.keyOf(text, t.caseSensitive, h);
        const std::uint64_t s =
            t.slots[t.probe(static_cast<std::uint32_t>(h >> 32), key, n, t.caseSensitive)];
        return s == 0 ? 0 : t.entry(static_cast<std::uint32_t>(s) - 1).count;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int rg_p_HaXiBiaoShuZu::nextEntryView(ravmo::TextView& outText, std::int64_t& outCount) {
    Impl& t = *impl_;
    const std::int64_t buckets = bucketCount();
    std::int64_t b = t.cursorBucket;
    std::int64_t p = t.cursorPosition;
    // With no entries every bucket is empty: the walk ends at once.
    if (b < 0 || b >= buckets || t.memberCount == 0) {
        t.cursorBucket = 0;
        t.cursorPosition = 0;
        return 0;
    }
    if (!t.walkReady) t.buildWalk();
    const auto& ends = t.bucketEnds;
    std::int64_t start = 0;
    std::int64_t size = 0;
    for (; b < buckets; ++b, p = 0) {
        start = b == 0 ? 0 : ends[static_cast<std::size_t>(b - 1)];
        size = ends[static_cast<std::size_t>(b)] - start;
        if (p >= 0 && p < size) break;
    }
    if (b >= buckets) {
        t.cursorBucket = 0;
        t.cursorPosition = 0;
        return 0;
    }
    const Entry& e = t.entry(t.walkAt(static_cast<std::uint64_t>(start + p)));
    outText = ravmo::TextView(e.text, e.length);
    outCount = e.count;
    if (++p >= size) {
        p = 0;
        ++b;
    }
    t.cursorBucket = b;
    t.cursorPosition = p;
    return 1;
}

int rg_p_HaXiBiaoShuZu::nextEntry(ravmo::Text& outText, std::int64_t* outCount) {
    ravmo::TextView view;
    std::int64_t count = 0;
    if (nextEntryView(view, count) == 0) return 0;
    outText.assign(view);
    if (outCount != nullptr) *outCount = count;
    return 1;
}

void rg_p_HaXiBiaoShuZu::clear() { impl_->clear(); }

std::int64_t rg_p_HaXiBiaoShuZu::memberCount() const {
    return static_cast<std::int64_t>(impl_->memberCount);
}

std::int64_t rg_p_HaXiBiaoShuZu::bytesUsed() const { return impl_->bytesUsed; }

std::uint32_t rg_p_HaXiBiaoShuZu::crc32Of(ravmo::TextView text, int caseSensitive,
                                          std::uint32_t seed) {
    const std::uint32_t reg = ~seed;
    return ~(caseSensitive != 0 ? crcUpdate<false>(reg, text.data(), text.size())
                                : crcUpdate<true>(reg, text.data(), text.size()));
}

std::int32_t rg_p_HaXiBiaoShuZu::bucketIndexOf(ravmo::TextView text, std::int64_t bucketCount,
                                               int caseSensitive) {
    if (bucketCount <= 0 || text.empty()) return 0;
    return static_cast<std::int32_t>(crc32Of(text, caseSensitive) %
                                     static_cast<std::uint64_t>(bucketCount));
}

std::int32_t rg_p_HaXiBiaoShuZu::entryHashOf(ravmo::TextView text, int caseSensitive) {
    if (text.empty()) return 0;
    std::uint32_t h = 0;
    for (const char16_t u : text) {
        std::uint32_t v = u;
        if (caseSensitive == 0 && v - 0x61u < 26u) v -= 32u;
        h = h * 5u + v;
    }
    return static_cast<std::int32_t>((h | 1u) & 0x7FFFFFFFu);
}

int rg_p_HaXiBiaoShuZu::textEquals(ravmo::TextView a, ravmo::TextView b, int caseSensitive) {
    if (a.size() != b.size()) return 0;
    if (caseSensitive != 0) return a == b ? 1 : 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldLower(a[i]) != foldLower(b[i])) return 0;
    return 1;
}

}  // namespace rg_PelinMoKuai_JiBen
