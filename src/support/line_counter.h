#pragma once
// Counting lines and writing their records, one path for both kinds of code unit: the bytes
// of UTF-8 lines (char) and UTF-16 text (char16_t, what GBK and UTF-16 sources decode to).
//
//   LineCounter<Unit> counter(caseSensitive);
//   counter.initialize();
//   counter.addLines(lines, n, firstNumber);        // batch after batch
//   counter.excludeLines(lines, hashes, n);         // optional, after the last batch
//   counter.prepareRecords(order, selection);       // which records, in which order
//   writeRecords(counter, options, sourceEncoding, sink, hooks);
//
// A large table may be kept in parts, each holding the lines of one range of buckets in its own
// index and records: a batch is spread over the parts and every part counts its share, so the
// memory one add works on is a part's, not the whole table's; the walk in table order is the
// parts' walks one after another, each over its own records.
//
// Counting a line costs one hash and one probe. The table order (ascending bucket of the line,
// first occurrence first within a bucket; the bucket being the CRC-32 of the line's UTF-16LE
// bytes modulo 166666) is the same for both units, so a UTF-8 line counted as bytes lands
// where the same line counted as text does.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/text.h"
#include "support/line_index.h"
#include "support/line_source.h"
#include "support/output_options.h"
#include "support/page_pool.h"

namespace ravmo {

template <typename Unit>
class LineCounter {
public:
    using View = std::basic_string_view<Unit>;
    static constexpr std::uint32_t kBucketCount = 166666;

    // `caseSensitive` false: the 26 ASCII letters match regardless of case. It is fixed for
    // the counter's life, so hashLines may run on another thread from the start.
    // `keepFirstNumbers`: every distinct line keeps the number it first came with
    // (firstNumberOf); costs 8 bytes a distinct line.
    // `parts`: how many parts the table is kept in (1 to kMaxParts); with more than one, the
    // only order is the table order (prepareRecords). `heldUnits`: a part's lines are held
    // back until they reach this many units (0: 32 MiB over all parts, at least 16 Ki units);
    // a part of fewer distinct lines than an eighth of that (and than 16384) counts its lines
    // at once.
    // kCountAtOnce with parts by CRC: a table small enough to count at once is one table whose
    // walk goes piece by piece (pieceCount); with other parts, 0.
    // `rule`: which lines a part holds.
    enum class PartRule {
        // Part p holds one range of buckets: the parts' walks one after another are the
        // table order.
        BucketRanges,
        // Part p holds the lines whose CRC-32 (the one their bucket is taken from) modulo the
        // part count is p, and walks them in table order: the split engine's order of a
        // source cut into that many pieces.
        CrcModulo,
    };
    explicit LineCounter(bool caseSensitive, bool keepFirstNumbers = false, std::uint32_t parts = 1,
                         std::size_t heldUnits = 0, PartRule rule = PartRule::BucketRanges);
    static constexpr std::uint32_t kMaxParts = 4096;
    static constexpr std::size_t kCountAtOnce = static_cast<std::size_t>(-1);
    // A table in parts: the low bits of hashLines' hashes name the line's part.
    static constexpr std::uint64_t kPartBits = 0xFFF;
    ~LineCounter();
    LineCounter(const LineCounter&) = delete;
    LineCounter& operator=(const LineCounter&) = delete;

    // Before any line, and before another thread runs hashLines: a line's hash is made from
    // its CRC-32 (LineIndex::hashOfCrc), so lines that come with theirs need no hashing, and
    // every distinct line keeps its CRC (4 bytes) for the walk's buckets.
    void hashFromCrcs();
    // Before any line, and before another thread runs hashLines, on a table of one part of
    // UTF-8 bytes (char; elsewhere nothing): after its first 65,536 lines the table becomes
    // one of `parts` parts, as the constructor makes them with `heldUnits` and `rule`, when
    // many of those lines were distinct, and short, and nearly all ASCII. Its walk is the same
    // either way (the table order, or the one table's walk by piece being parts by CRC).
    // hashLines' hashes say which way they were made; the others are made again. Parts stay
    // parts after clear.
    void allowParts(std::uint32_t parts, std::size_t heldUnits, PartRule rule);
    // Sets up the buckets of the table order. False when memory runs out.
    bool initialize();
    // A table of one part prepares its next large memory on a helper thread
    // (LineIndex::setMemoryAhead): for a table bounded by nothing but its own growth. Parts
    // do not: every part would hold a block more, and they are counted a share at a time.
    void setMemoryAhead(bool on) {
        if (parts_.size() == 1) parts_[0]->setMemoryAhead(on);
    }

    // The hashes addLines and excludeLines take (0 for an empty line). Reads nothing that
    // adding changes: another thread may call it while lines are added.
    void hashLines(const View* lines, std::size_t n, std::uint64_t* out) const;
    // Counts lines[0..n), lines[i] being line number firstNumber + i; empty lines are not
    // stored. Returns n, or the position of the line that could not be stored for lack of
    // memory (nothing changed for it or after it in its part; other parts may have counted
    // later lines of the batch).
    std::size_t addLines(const View* lines, std::size_t n, std::int64_t firstNumber);
    std::size_t addLines(const View* lines, const std::uint64_t* hashes, std::size_t n,
                         std::int64_t firstNumber);
    // Room for routeLines (a cutLinesAhead's makeRoom).
    static std::unique_ptr<PreparedRoom> makeRoutedRoom();
    // After hashLines, on the same thread, into `room` (makeRoutedRoom's): the lines of a
    // table in parts, spread over the parts, when the hashes were made for them (else the
    // room says nothing). addLines given the room then holds a part's share of the batch
    // back with one copy, and reads no line that another core has just cut. Reads nothing
    // that adding changes.
    void routeLines(const View* lines, std::size_t n, const std::uint64_t* hashes,
                    PreparedRoom* room) const;
    // addLines of a batch that routeLines spread into `room` (when it did not, or `room` is
    // null: addLines as above). On a lack of memory, lines of later parts before the
    // position returned may not have been counted either.
    std::size_t addLines(const View* lines, const std::uint64_t* hashes, std::size_t n,
                         std::int64_t firstNumber, const PreparedRoom* room);
    // Lines that are not consecutive (a piece of a split): lines[i] is line number numbers[i].
    // `hashes` may be null.
    std::size_t addNumberedLines(const View* lines, const std::uint64_t* hashes,
                                 const std::int64_t* numbers, std::size_t n);
    // Leaves the lines equal to lines[i] (under the counter's case rule) out of the records.
    // After the last addLines and before prepareRecords. `hashes` may be null.
    void excludeLines(const View* lines, const std::uint64_t* hashes, std::size_t n);
    // A table in parts holds lines back and counts many of one part at once: this counts the
    // rest. False when memory ran out (then or during an earlier add: an add of a table in
    // parts may report a lack of memory late, for a line of an earlier batch; the counter is
    // then only good for clear). excludeLines and prepareRecords call it first.
    bool finishAdding();

    // The share of the source read so far (0 to 1), whenever it is known: a part about to
    // grow projects how many lines it will hold from it (LineIndex::expectEntries).
    void setShareRead(double share) { shareRead_.store(share, std::memory_order_relaxed); }

    // Of the lines counted so far (finishAdding for all of them).
    std::uint64_t distinctLines() const;
    // Sum of the lengths of the distinct lines, in units.
    std::uint64_t unitsStored() const;
    // Bytes of memory the counter's parts hold now.
    std::uint64_t bytesHeld() const;
    std::uint32_t partCount() const { return static_cast<std::uint32_t>(parts_.size()); }
    // The pieces the table order goes by: the parts, or those of one table's walk (parts by
    // CRC counted at once).
    std::uint32_t pieceCount() const {
        return parts_.size() > 1 ? partCount() : parts_[0]->walkPieces();
    }

    // Chooses the records and their order. Unordered: table order; InputOrder: where each
    // line first appears; ByCount: most frequent first, ties in input order; ByText: by
    // UTF-16 code units (a prefix first); a table in parts has only the table order (the
    // others throw std::logic_error). Lines left out by excludeLines are never records.
    // Nothing can be added or excluded afterwards, until clear. Throws bad_alloc. `pump` is
    // called now and then during a long sort.
    std::uint64_t prepareRecords(OutputOrder order, LineSelection selection,
                                 const std::function<void()>& pump = {});
    // prepareRecords for records that only writeRecords reads: the table order of all the
    // lines of a table in parts prepares the first part here and the others, in order, on a
    // thread of its own while the parts before them are written (writeRecords waits for each
    // part). Any other choice is prepareRecords. Until clear, read the records through
    // writeRecords only.
    std::uint64_t prepareRecordsAhead(OutputOrder order, LineSelection selection,
                                      const std::function<void()>& pump = {});
    // Waits until part p's records are prepared, calling `whileWaiting` every few
    // milliseconds meanwhile; throws what that part's preparation threw (bad_alloc).
    void awaitPart(std::uint32_t p, const std::function<void()>& whileWaiting) const;
    std::uint64_t recordCount() const { return walkStarts_.back(); }
    // Record i (i < recordCount) and its count; the view stays valid until clear.
    View record(std::uint64_t i, std::int64_t& count) const {
        const std::uint32_t p = partOfRecord(i);
        return parts_[p]->walkEntry(i - walkStarts_[p], count);
    }
    // The number record i's line first came with (0 without keepFirstNumbers).
    std::int64_t firstNumberOf(std::uint64_t i) const {
        const std::uint32_t p = partOfRecord(i);
        return parts_[p]->walkFirstNumber(i - walkStarts_[p]);
    }
    // Asks for record i to be brought into cache (walk a few records ahead).
    void prefetchRecord(std::uint64_t i) const {
        const std::uint32_t p = partOfRecord(i);
        parts_[p]->prefetchWalk(i - walkStarts_[p]);
    }
    // The records of part p are records [firstRecordOf(p), firstRecordOf(p + 1)), p <= partCount.
    std::uint64_t firstRecordOf(std::uint32_t p) const { return walkStarts_[p]; }
    // With one part: the records of piece q are [firstRecordOfPiece(q),
    // firstRecordOfPiece(q + 1)), q <= pieceCount.
    std::uint64_t firstRecordOfPiece(std::uint32_t q) const {
        return parts_[0]->walkPieces() > 1 ? parts_[0]->pieceStart(q) : walkStarts_[q];
    }
    // Part p's storage, to walk its records without looking up the part of every record.
    const LineIndex<Unit>& part(std::uint32_t p) const { return *parts_[p]; }

    // Forgets every line. `keepMemory`: the memory stays for a next fill of about the same
    // size (pieces of a split one after another).
    void clear(bool keepMemory = false);

private:
    // Part indexes as the constructor makes them (and their page pool).
    std::vector<std::unique_ptr<LineIndex<Unit>>> makeParts(std::uint32_t parts);
    void setUpStages(std::size_t heldUnits);
    struct LaterParts {
        std::uint32_t parts;
        std::size_t heldUnits;
        PartRule rule;
    };
    // The lines seen so far make parts worth it; `lines` are the last batch's.
    bool worthParts(const View* lines, std::size_t n) const;
    // Moves the one table's entries into parts; on a lack of memory it stays one table.
    void switchToParts();
    void afterOneTableBatch(const View* lines, std::size_t n);
    // `hashes` were made for the table as it is now.
    bool madeForParts(const std::uint64_t* hashes, std::size_t n) const;
    std::uint32_t partOfRecord(std::uint64_t i) const;
    // The part of a line with this CRC.
    std::uint32_t partOfCrc(std::uint32_t crc) const;
    // hashLines with the part of every line in its low bits.
    void hashWithParts(const View* lines, std::size_t n, std::uint64_t* out) const;
    // excludeLines with hashes of hashWithParts.
    void excludeHashed(const View* lines, const std::uint64_t* hashes, std::size_t n);
    // Spreads the non-empty lines[0..n) over the parts, each part's in input order:
    // routed*_[partStarts_[p] .. partStarts_[p + 1]) are part p's. Throws bad_alloc.
    void route(const View* lines, const std::uint64_t* hashes, std::size_t n);
    std::size_t addRouted(const View* lines, const std::uint64_t* hashes,
                          const std::int64_t* numbers, std::size_t n, std::int64_t firstNumber);
    struct RoutedLines;
    // routeLines into `r`; throws bad_alloc.
    void spread(const View* lines, std::size_t n, const std::uint64_t* hashes,
                RoutedLines& r) const;
    std::size_t addSpread(const View* lines, const std::uint64_t* hashes, std::size_t n,
                          const RoutedLines& routed);
    // One line for part p, after every earlier one of p: counted at once or held back.
    // False when memory runs out.
    bool addToPart(std::size_t p, View line, std::uint64_t hash, std::int64_t number);
    // Part p's stage, with its memory.
    struct Stage;
    Stage& stageOf(std::size_t p);
    struct Helper;
    struct Preparer;
    // The lines held back are counted and their memory goes: the last step before a walk.
    void endAdding();
    // Ends the thread of prepareRecordsAhead, after the part it is preparing.
    void stopPreparer();
    // Counts the lines held back for part p, here or on the helper thread. False when memory
    // runs out.
    bool flushPart(std::size_t p);
    // Counts one line into part p now, not held back. False when memory runs out.
    bool addAtOnce(std::size_t p, View line, std::uint64_t hash, std::int64_t number);
    // What countStage makes of a stage's lines, kept by each thread that counts.
    struct StageScratch {
        std::vector<View> views;
        std::vector<std::uint64_t> hashes;
    };
    // Counts `stage` into part p and empties it. False when memory runs out.
    bool countStage(std::size_t p, Stage& stage, StageScratch& scratch);
    // Waits until the helper thread holds no lines of part p. False when memory ran out.
    bool awaitHelper(std::size_t p);
    void helperLoop(Helper& h);
    // Ends the helper thread: after counting what it was given (`finish`), or at once.
    void stopHelper(bool finish);

    // The parts' indexes pass their pages on to each other as they grow (declared first: it
    // outlives them).
    std::unique_ptr<PagePool> pagePool_;
    std::vector<std::unique_ptr<LineIndex<Unit>>> parts_;
    PartRule rule_;
    bool keepFirstNumbers_;
    bool caseSensitive_;
    // The parts hashLines names (those a table that may become parts would have).
    std::uint32_t hashParts_ = 1;
    bool mayBecomeParts_ = false;
    std::optional<LaterParts> later_;  // until the table has decided
    std::uint64_t linesSeen_ = 0;
    std::uint64_t unitsSeen_ = 0;
    std::atomic<bool> partHashes_{false};  // the table has become parts
    bool excluded_ = false;                // excludeLines ran: some counts may be 0
    // Walk position of every part's first record; the last is the record count.
    std::vector<std::uint64_t> walkStarts_;
    // Lines held back for a part, copied (the batch's memory goes back to the reader), until
    // there are enough of them to count together in that part's memory.
    // Parts are independent: a second thread counts half of them, so counting uses both
    // cores while the reading thread waits on the disk or has little to do.
    std::vector<Stage> stages_;
    // Per part, what its stages have shown so far: the lines they held, and the share of new
    // lines among the last stage's.
    struct Pace {
        std::uint64_t lines = 0;
        double newShare = 0;
    };
    std::vector<Pace> paces_;
    std::atomic<double> shareRead_{0};
    // Per part: 1 while it is small enough to count its lines at once. Once it has grown,
    // all its later lines are held back, so none is counted ahead of one held back before it.
    std::vector<unsigned char> direct_;
    std::uint64_t directEntries_ = 0;  // a part counts at once while it has fewer lines
    // Some part holds its lines back (read by routeLines on the reading thread).
    std::atomic<bool> holdsBack_{false};
    std::unique_ptr<Helper> helper_;
    std::unique_ptr<Preparer> preparer_;
    bool helperOff_ = false;      // no thread could be had: every part is counted here
    std::size_t stageUnits_ = 0;  // a part's lines are counted when they reach this many units
    bool stageFailed_ = false;    // memory ran out while lines held back were counted
    StageScratch scratch_;
    // Excluded lines spread over the parts (route).
    std::vector<std::uint64_t> partStarts_;
    std::vector<View> routedLines_;
    std::vector<std::uint64_t> routedHashes_;
};

extern template class LineCounter<char>;
extern template class LineCounter<char16_t>;

// Where records go: bytes in order. False when they could not be written.
using ByteSink = std::function<bool(std::string_view bytes)>;

// Records in the save encoding, gathered into chunks of about a megabyte, each written to the
// sink with one call. A record is the line, "=" and its count when counts are shown, then
// options.recordEnd.
template <typename Unit>
class RecordWriter {
public:
    using View = std::basic_string_view<Unit>;
    enum class Added { Buffered, ChunkWritten, WriteFailed };

    // `decodedFrom`: the encoding char16_t lines were decoded from (their escapes of invalid
    // bytes come back as those bytes when saved in it); char lines are always UTF-8.
    RecordWriter(const OutputOptions& options, Encoding decodedFrom, ByteSink sink);
    // False for an unknown save encoding: such a writer writes nothing.
    bool writes() const { return known_; }
    Added add(View line, std::int64_t count);
    // Writes what is gathered. False when the write failed.
    bool flush();

private:
    bool writeText();

    bool showCounts_;
    bool known_ = false;
    Encoding target_ = Encoding::Utf8;
    Encoding decodedFrom_;
    ByteSink sink_;
    Text recordEnd_;
    std::string recordEndBytes_;  // the record end in UTF-8, for UTF-8 lines saved in UTF-8
    bool rawBytes_ = false;       // UTF-8 lines saved in UTF-8: the records are their bytes
    Text text_;
    std::string bytes_;
    // UTF-8 lines saved in UTF-8: the chunk's bytes, gathered with no call a record.
    void growChunk(std::size_t room);
    std::unique_ptr<char[]> chunk_;
    std::size_t chunkUsed_ = 0;
    std::size_t chunkRoom_ = 0;
};

extern template class RecordWriter<char>;
extern template class RecordWriter<char16_t>;

enum class WriteStatus { Done, WriteFailed, Stopped };

struct WriteHooks {
    // Asked after every chunk; true ends the writing with Stopped.
    std::function<bool()> stopRequested;
    // After every chunk, so a window keeps painting.
    std::function<void()> pump;
    // After every chunk: records written so far.
    std::function<void(std::uint64_t records)> progress;
    // Before the records of every part, an empty one too; false ends the writing with Stopped.
    std::function<bool(std::uint32_t part)> beforePart;
    // A table of one part shares a long walk with a second thread too, as a table in parts
    // always does. Off for a caller that already keeps both cores busy.
    bool shareWalk = false;
};

// Writes the prepared records of `counter` (prepareRecords first). An unknown save encoding
// writes nothing and is Done.
template <typename Unit>
WriteStatus writeRecords(const LineCounter<Unit>& counter, const OutputOptions& options,
                         Encoding decodedFrom, const ByteSink& sink, const WriteHooks& hooks = {});

// The text order of UTF-8 lines: their decoded UTF-16 code units compared as unsigned
// numbers, a prefix first. Differs from byte order where U+E000..U+FFFF meet supplementary
// characters, and for invalid bytes (their escapes are U+DC80..U+DCFF).
bool utf8LessAsUtf16(std::string_view a, std::string_view b);

}  // namespace ravmo
