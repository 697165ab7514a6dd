#pragma once
// The storage behind the counting tables: distinct keys with their counts, and the walk in
// bucket order (ascending bucket, creation order within a bucket).
//
// Keys are sequences of units: UTF-16 code units (the table of texts) or the bytes of UTF-8
// lines (the file engine, whose lines never need to become UTF-16 unless written so). Each
// distinct key is one record in a block arena: its length and count (4 bytes for a short key),
// and its units, the spelling of its first occurrence. An open-addressing index of 64-bit slots
// (hash tag and record reference) finds them; a lookup touches the slot and, on a tag match, the
// record.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "support/memory_ahead.h"
#include "support/page_pool.h"

namespace ravmo {

template <typename Unit>
class LineIndex {
public:
    using View = std::basic_string_view<Unit>;
    // The bucket of a key (its first spelling) among `bucketCount`; `fold`: letter case is
    // ignored. Must not throw; may be called from two threads at once.
    using BucketFn = std::uint32_t (*)(const Unit* units, std::size_t n, bool fold,
                                       std::uint32_t bucketCount);

    // `reserveWalk`: memory for the walk is taken as entries are added, so a walk never
    // allocates; without it, a walk after seal() lives in the index's memory.
    // `keepFirstNumbers`: every entry also keeps the number given with its first occurrence.
    // `firstBucket`: the index holds only keys of the buckets [firstBucket, firstBucket +
    // bucketCount) among `allBuckets` (0: bucketCount), one part of a larger table; its walk
    // is that part of the larger table's walk.
    LineIndex(BucketFn bucketOf, std::uint32_t bucketCount, bool reserveWalk = true,
              bool keepFirstNumbers = false, std::uint32_t firstBucket = 0,
              std::uint32_t allBuckets = 0);
    ~LineIndex();
    LineIndex(const LineIndex&) = delete;
    LineIndex& operator=(const LineIndex&) = delete;

    // Before initialize, in an index of all buckets: the walk goes piece by piece, a key's
    // piece being the CRC its bucket is taken from modulo `pieces` (at most 4096), each piece
    // in bucket order: the split's order of a source cut into that many pieces.
    void setWalkPieces(std::uint32_t pieces);
    std::uint32_t walkPieces() const { return walkPieces_; }
    // After prepareWalk (and retainWalk): walk positions of piece p are
    // [pieceStart(p), pieceStart(p + 1)), p <= walkPieces.
    std::uint64_t pieceStart(std::uint32_t p) const { return pieceStarts_[p]; }

    // Sets up the bucket ends of the walk. False when memory runs out.
    bool initialize();
    bool initialized() const { return !bucketEnds_.empty(); }

    // The comparison: exact, or ASCII letters regardless of case. Only while empty, and
    // never while another thread runs hashOf: fix it before that thread starts.
    void setCaseSensitive(bool cs) {
        if (count_ == 0 && caseSensitive_ != cs) caseSensitive_ = cs;
    }
    bool caseSensitive() const { return caseSensitive_; }

    // Counts one occurrence of a non-empty key. Returns the new count (1 for a new entry);
    // 0 when memory runs out, and then nothing has changed. `number` is kept with a new entry
    // when the index keeps first numbers.
    std::int64_t add(View key, std::int64_t number = 0);
    // Adds keys[0..n) in order, looking ahead so the memory of the next keys is on its way
    // while one is handled. Empty keys are skipped. Returns how many keys were handled: n,
    // or the position of the key that could not be stored (nothing changed for it).
    // keys[i] carries the number firstNumber + i.
    std::size_t addMany(const View* keys, std::size_t n, std::int64_t firstNumber = 0);
    // addMany with every key's hashOf already computed (on another thread, say), under the
    // comparison in force now.
    std::size_t addManyHashed(const View* keys, const std::uint64_t* hashes, std::size_t n,
                              std::int64_t firstNumber = 0);
    // addMany (hashes null) or addManyHashed with keys[i] carrying numbers[i].
    std::size_t addManyNumbered(const View* keys, const std::uint64_t* hashes,
                                const std::int64_t* numbers, std::size_t n);
    // Stores a key the index does not hold with `count` occurrences (1 to 2^32 - 2), its hash
    // given (hashOf's, or any the index's other keys were given alike). False when the key is
    // there already or memory runs out; nothing has changed then.
    bool addCounted(View key, std::uint64_t hash, std::int64_t count, std::int64_t number = 0);
    // Calls fn(key, count, first number) for every entry, in creation order. Before seal.
    void forEachEntry(const std::function<void(View, std::int64_t, std::int64_t)>& fn) const;
    // hashOf of an index without a CRC function, under the comparison `caseSensitive`: what
    // any such index makes of the key.
    static std::uint64_t plainHashOf(View key, bool caseSensitive);
    // Takes the entries equal to keys[i] (hashes of hashOf) out of every walk narrowed by
    // retainWalk: their count becomes 0. Only before seal and after the last add.
    void excludeManyHashed(const View* keys, const std::uint64_t* hashes, std::size_t n);
    // The key's hash under the current comparison. Reads only the comparison flag, which
    // adding never writes, so another thread may call it while keys are added.
    std::uint64_t hashOf(View key) const;
    // The CRC-32 a key's bucket is taken from (`fold`: letter case ignored).
    using CrcFn = std::uint32_t (*)(const Unit* units, std::size_t n, bool fold);
    // Only while empty, and before another thread runs hashOf: a key's hash is made from its
    // CRC-32 (hashOfCrc), for the tables whose lines have it taken anyway.
    // `keepCrcs`: every entry also keeps its CRC (4 bytes), taken from the hash it came
    // with, so the walk's buckets need no pass over the records.
    void setHashFromCrc(CrcFn crc, bool keepCrcs = false) {
        if (count_ != 0) return;
        crcFn_ = crc;
        keepCrcs_ = crc != nullptr && keepCrcs;
    }
    // The hash made of a CRC-32: its bits mixed (a bijection), in the top half, which gives
    // the slot and the tag.
    static std::uint64_t hashOfCrc(std::uint32_t crc) {
        crc ^= crc >> 16;
        crc *= 0x85EBCA6Bu;
        crc ^= crc >> 13;
        crc *= 0xC2B2AE35u;
        crc ^= crc >> 16;
        return std::uint64_t{crc} << 32;
    }
    // The CRC hashOfCrc made a hash of (whatever the low half holds).
    static std::uint32_t crcOfHash(std::uint64_t hash) {
        auto h = static_cast<std::uint32_t>(hash >> 32);
        h ^= h >> 16;
        h *= 0x7ED1B41Du;
        h ^= (h >> 13) ^ (h >> 26);
        h *= 0xA5CB9243u;
        h ^= h >> 16;
        return h;
    }
    // The count of a key, 0 when absent or empty.
    std::int64_t countOf(View key) const;

    std::uint64_t size() const { return count_; }
    // Sum of the lengths of all keys, in units.
    std::uint64_t unitsStored() const { return units_; }
    // Bytes of memory the index holds now (its blocks, spare ones included, its slots and
    // its walk).
    std::uint64_t bytesHeld() const;

    // Sorts the entries by bucket when entries were added since the last sort; never
    // allocates (its memory is reserved as entries are added). Large tables use two threads.
    // `tick` is called every few dozen entries on the calling thread, so a window can keep
    // painting through a large table; when it throws, the exception passes on once the other
    // thread has stopped, and the walk is left unprepared (the next prepare starts over).
    void prepareWalk(const std::function<void()>& tick = {});
    // The entries are only walked from now on (no add or countOf until clear): the walk is
    // built in the memory of the index, so it touches no fresh memory, but for its bucket
    // numbers when the index is more than two thirds full and keeps no CRCs (kept CRCs give
    // way to them). Throws bad_alloc when memory for them runs out.
    void seal();
    // After prepareWalk: walk positions of bucket firstBucket + b are
    // [bucketEnd(b - 1), bucketEnd(b)).
    std::uint32_t bucketEnd(std::uint32_t b) const { return bucketEnds_[b]; }
    std::uint32_t bucketCount() const { return bucketCount_; }
    // The walk in creation order (first occurrence first) instead of bucket order. Allocates
    // only when neither seal nor reserveWalk has provided the memory (bad_alloc then).
    void prepareCreationWalk();
    // The walk's length: every entry after a prepare; fewer after retainWalk.
    std::uint64_t walkSize() const { return walkSize_; }
    // Keeps the walk positions whose count lies in [minCount, maxCount], in their order.
    // The bucket ends no longer describe the walk afterwards.
    void retainWalk(std::int64_t minCount, std::int64_t maxCount);
    // Sorts the walk by count, largest first; equal counts keep their walk order. Takes 8
    // bytes a position for the sort (bad_alloc when they cannot be had), and reads every
    // record twice. The sorts call `tick`
    // now and then, so a window can keep painting during a long one.
    void sortWalkByCount(const std::function<void()>& tick = {});
    // Sorts the walk by `less` on the keys (a strict weak order). `prefixOf(key, from)` maps a
    // key to a number whose order never contradicts `less` among keys whose first `from` units
    // agree (a < b when prefixOf(a, from) < prefixOf(b, from)), and agrees on four units more
    // when two numbers are equal; `commonUnits(a, b)` is a number of leading units two keys
    // surely share. Most comparisons are settled by these numbers, without reading the
    // records. Takes 16 bytes a position for the sort (bad_alloc when they cannot be had).
    void sortWalk(bool (*less)(View a, View b),
                  std::uint64_t (*prefixOf)(View key, std::size_t from),
                  std::size_t (*commonUnits)(View a, View b),
                  const std::function<void()>& tick = {});
    // The entry at walk position `pos` (after prepareWalk).
    View walkEntry(std::uint64_t pos, std::int64_t& count) const;
    // The number kept with the first occurrence of the entry at walk position `pos` (0 when
    // the index keeps none).
    std::int64_t walkFirstNumber(std::uint64_t pos) const;
    // Asks for the record at walk position `pos` to be brought into cache.
    void prefetchWalk(std::uint64_t pos) const;

    // About how many entries the index will hold once every key is added (0: unknown). A
    // growth that doubles the index to less than that makes it four times as large instead;
    // a wrong guess costs at most that one step of memory.
    void expectEntries(std::uint64_t n) { expectedEntries_ = n; }

    // Called now and then on the adding thread while the index grows (its slots are zeroed
    // and filled again: a few hundred milliseconds at millions of entries), so a window can
    // keep painting. When it throws, the index stays as it was, the key being added is not
    // added, and the exception passes on. Empty: not called.
    void setGrowTick(std::function<void()> tick) { growTick_ = std::move(tick); }

    // The next arena block is allocated and faulted in on a helper thread while the index
    // fills, and a large index grown without a grow tick is zeroed on two threads, so the
    // adding thread waits less for the kernel to zero fresh pages. Holds one block more (8 MiB)
    // than it would: for a table whose memory no budget bounds beyond its own growth.
    void setMemoryAhead(bool on);

    // Indexes of PagePool::kMinBytes and more come from `pool`, and go back to it when the
    // index grows: for the parts of one table, which grow one after another. Their kept CRCs
    // and record blocks are mapped too. Before the first add; the pool outlives the index.
    void setPagePool(PagePool* pool) {
        pagePool_ = pool;
        crcOfEntry_.mapLarge(pool != nullptr);
    }

    // Drops every entry. Large blocks are released; a few megabytes stay for the next run.
    // `keepMemory`: every block and the index stay for the next fill (a table filled again and
    // again to about the same size then faults no fresh pages in and never regrows its index).
    void clear(bool keepMemory = false);

private:
    struct Block;
    struct Record;

    template <bool Given>
    std::size_t addManyImpl(const View* keys, const std::uint64_t* given, std::size_t n,
                            std::int64_t firstNumber, const std::int64_t* numbers);
    std::size_t recordSize(std::size_t units) const;
    std::uint64_t probe(std::uint64_t hash, View key) const;
    std::int64_t bump(std::uint64_t slot);
    std::int64_t insertAt(std::uint64_t at, std::uint64_t hash, View key, std::int64_t number);
    void growIndex();
    void growIndexTo(unsigned bits);
    // The entry count at which an index of 2^bits slots grows.
    static std::uint64_t growAtOf(unsigned bits);
    // Moves every slot into `fresh`, zeroed, of 2^bits slots (bits up to the tag's), on this
    // and a second thread.
    void moveSlotsOnTwoThreads(std::uint64_t* fresh, unsigned bits) const;
    // Where a walk's sort hands the entries from on to a second thread: the first arena block
    // past the middle of a large table of its own; count_ for any other.
    std::uint64_t laterHalfStart() const;
    Record* recordAt(std::uint64_t ref) const;
    std::int64_t countOfRecord(const Record* r, std::uint64_t ref) const;
    Record* newRecord(std::size_t n, std::uint64_t& ref);
    void computeBuckets(std::uint64_t from, std::uint64_t to, const std::function<void()>& tick);
    void sortByBucket(const std::function<void()>& tick);
    bool sortByPieceThenBucket(const std::function<void()>& tick);
    template <typename Fn>
    void forEachRecord(std::uint64_t from, std::uint64_t to, Fn&& fn) const;

    BucketFn bucketFn_;
    std::uint32_t bucketCount_;
    std::uint32_t firstBucket_;
    std::uint32_t allBuckets_;
    bool caseSensitive_ = true;
    CrcFn crcFn_ = nullptr;  // set: hashes are made of CRCs
    bool keepCrcs_ = false;
    GrownArray<std::uint32_t> crcOfEntry_;  // with keepCrcs_, in creation order
    // A sealed index turns its kept CRCs into the bucket numbers in place; once begun, buckets
    // come from the records again.
    bool crcsSpent_ = false;
    std::size_t numberBytes_ = 0;  // 8 when every record keeps its first number

    // Arena: blocks in creation order; records never move. Spare blocks are emptied ones
    // kept by clear(true), used again before any new one is allocated.
    std::vector<Block> blocks_;
    std::vector<Block> spare_;
    std::size_t blockLeft_ = 0;  // room left in the last block
    std::uint64_t count_ = 0;
    std::uint64_t units_ = 0;

    // Slot: tag (the hash's top 28 bits) above reference + 1; 0 is an empty slot.
    std::unique_ptr<std::uint64_t[], PageRelease> slots_;
    PagePool* pagePool_ = nullptr;
    unsigned indexBits_ = 0;
    std::uint64_t slotCount_ = 0;
    std::uint64_t growAt_ = 0;
    std::uint64_t expectedEntries_ = 0;

    bool memoryAhead_ = false;
    MemoryAhead blockAhead_;

    // Walk: bucket of every entry in creation order (computed up to bucketsDone_), record
    // references in walk order, and the end of every bucket's run in it.
    std::vector<std::uint32_t> bucketOfEntry_;
    std::vector<std::uint64_t> walkOrder_;
    std::uint32_t* bucketOf_ = nullptr;  // the arrays the walk uses: the vectors' or the index's
    std::uint64_t* order_ = nullptr;
    bool reserveWalk_ = true;
    std::function<void()> growTick_;
    bool sealed_ = false;
    // With pieces, a bucket of the walk is a piece's bucket: piece * bucketCount_ + bucket.
    std::vector<std::uint32_t> bucketEnds_;
    std::uint32_t walkPieces_ = 1;
    std::vector<std::uint64_t> pieceStarts_;
    std::uint64_t bucketsDone_ = 0;
    bool walkReady_ = false;
    std::uint64_t walkSize_ = 0;

    // Counts past 0xFFFFFFFE, by record reference.
    struct Overflow;
    std::unique_ptr<Overflow> overflow_;
};

extern template class LineIndex<char>;
extern template class LineIndex<char16_t>;

}  // namespace ravmo
