#pragma once
// Piece files of the split run: buffered appends over a bounded set of open files, streaming
// the lines of a piece back, piece names, and the process limits the split depends on.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/files.h"
#include "platform/runtime/text.h"
#include "support/job_thread.h"
#include "support/short_copy.h"
#include "support/utf8_units.h"

namespace ravmo::split {

// Total memory the piece buffers of one split may take.
inline constexpr std::size_t kPieceBufferBudget = 64u << 20;
// A piece buffer is never smaller than 5 KiB, so a write to a piece still carries many lines ...
inline constexpr std::size_t kMinPieceBuffer = 5120;
// ... nor larger than this, whatever the budget allows.
inline constexpr std::size_t kMaxPieceBuffer = 4u << 20;

// Buffer size per piece for `pieceCount` pieces within `budget` bytes.
std::size_t pieceBufferSize(std::size_t pieceCount, std::size_t budget = kPieceBufferBudget);

// "8-4-4-4-12 upper-case hex" + ".txt": the only names the clean-up deletes.
bool isPieceFileName(std::string_view name);

// Raises the soft limit of open files to the hard limit (best effort).
void raiseOpenFileLimit();
// How many more files this process can open now, judging by the soft limit and the
// descriptors already open; a few are kept in reserve for the rest of the program.
std::size_t availableFileSlots();

// Appends UTF-16LE code units to a byte buffer.
void appendUtf16le(std::string& out, TextView text);

// A piece file is a run of records, one per line, read back without any separator search.
// Most lines of a UTF-8 source take the short form:
//   first     one byte below 0x80: 0x40 for kind 2 (0 for kind 0) | payload bytes (below 64)
//   number    LEB128 of the line number minus the previous unmarked record's, minus 1
//   crc       the CRC-32 of the line's text (the one its piece is taken from), 4 bytes
//             little-endian
//   payload   the line
// every other record the long form:
//   header    LEB128 of (payload bytes << 5) | (crc << 4) | (counted << 3) | (marked << 2) |
//             kind, its first byte always 0x80 or above (two bytes for a value below 0x80)
//   number    LEB128 of the zigzag of the line number minus the previous unmarked record's
//             (none when marked)
//   count     LEB128 of the line's count, only when counted (the records of an ordered run)
//   crc       the CRC-32 of the line's text (the one its piece is taken from), 4 bytes
//             little-endian, only when given (lines of a UTF-8 source saved as they are)
//   payload   the line: kind 0 one byte per unit (all units below 0x100), kind 1 UTF-16LE
//             units, kind 2 UTF-8 bytes of the source, decoded when read back as text
// A marked line comes from the exclude file: it only tells that its text is to be left out.
// A piece of appendUtf8 records only (kinds 0 and 2, all ASCII in kind 0) is also read back
// as its bytes.
enum class PieceKind : std::uint8_t { Bytes = 0, Utf16 = 1, Utf8 = 2 };
// The most bytes a record's header takes.
inline constexpr std::size_t kMaxRecordHeader = 34;
// No CRC kept with a record.
inline constexpr std::int64_t kNoCrc = -1;

// N piece files, each with a byte buffer, of which at most `maxOpen` are open at a time
// (least recently written closed first, reopened for append when needed).
class PieceFileSet {
public:
    PieceFileSet() = default;
    ~PieceFileSet();
    PieceFileSet(const PieceFileSet&) = delete;
    PieceFileSet& operator=(const PieceFileSet&) = delete;

    // Chooses the device of every piece file opened from now on (null: the system's).
    void useFiles(platform::FileOpener* files) { files_ = files; }
    // From now on a full buffer is written on a thread of its own while the next lines are
    // appended (a few buffers at most on their way); a failed write is told by a later
    // append or by finish.
    void writeInBackground();
    // Creates `count` empty files named dir + GUID + ".txt" (dir ends with '/') and appends
    // their paths to `names`. On failure every file created here is removed again.
    bool create(const std::string& dir, std::size_t count, std::size_t maxOpen,
                std::size_t bufferSize, std::vector<std::string>& names);
    // Appends the record of a line to piece k; writes when the buffer is full. `count` > 0 is
    // kept with the record (a run's records). False on a write or reopen failure.
    bool append(std::size_t k, TextView line, std::int64_t lineNumber, bool marked = false,
                std::int64_t count = 0);
    // The same for a line given as UTF-8 bytes, kept as they are: read back as they are, or
    // decoded to text; with its CRC-32 when `crc` is one (0 to 0xFFFFFFFF). Inline: the split
    // calls it for every line of a UTF-8 source.
    bool appendUtf8(std::size_t k, std::string_view line, std::int64_t lineNumber,
                    bool marked = false, std::int64_t count = 0, std::int64_t crc = kNoCrc) {
        const bool ascii = isAsciiBytes(line);
        // The load counts the text the bytes decode to.
        const std::uint64_t units = ascii ? line.size() : utf16LengthOf(line.data(), line.size());
        const std::uint64_t load = 2 * units + lineLoad;
        const PieceKind kind = ascii ? PieceKind::Bytes : PieceKind::Utf8;
        const auto copy = [line](char* out, std::size_t from, std::size_t n) {
            copyShort(out, line.data() + from, n);
        };
        return appendInPlace(pieces_[k], line.size(), kind, lineNumber, marked, count, crc, load,
                             copy) ||
               appendUtf8Outside(k, line, lineNumber, marked, count, crc, kind, load);
    }
    // appendUtf8 for a line of the source, whose bytes were already found ASCII or not: the
    // short form of an ASCII line with room in its buffer is written here, inline, in the
    // splitter's loop over every line; anything else goes through appendUtf8.
    bool appendSourceLine(std::size_t k, std::string_view line, bool ascii, std::int64_t lineNumber,
                          std::uint32_t crc) {
        Piece& p = pieces_[k];
        const std::size_t n = line.size();
        const auto step = static_cast<std::uint64_t>(lineNumber - p.lastNumber - 1);
        if (!ascii || n >= 64 || step >= 0x4000 || !p.buffer ||
            bufferSize_ - p.used < kMaxRecordHeader + n ||
            writeFailed_.load(std::memory_order_relaxed))
            return appendUtf8(k, line, lineNumber, false, 0, crc);
        // The record header() would write: the payload's size, the step, the CRC. The step
        // takes one byte or two, with no branch on which: with a hundred pieces, steps around
        // 128 come in any order. A second byte not needed is where the CRC goes.
        char* out = p.buffer.get() + p.used;
        out[0] = static_cast<char>(n);
        const std::uint64_t two = step >= 0x80 ? 1 : 0;
        out[1] = static_cast<char>((step & 0x7F) | (two << 7));
        out[2] = static_cast<char>(step >> 7);
        const std::size_t h = 2 + two;
        putCrc(out + h, crc);
        copyShort(out + h + 4, line.data(), n);
        p.lastNumber = lineNumber;
        p.used += h + 4 + n;
        p.bytes += h + 4 + n;
        p.load += 2 * n + lineLoad;
        return true;
    }
    // Asks for the cache line piece k's next record will reach: with a hundred pieces written
    // at random, their buffers are more streams than the processor's prefetcher follows.
    void prefetchNext(std::size_t k) const {
        const Piece& p = pieces_[k];
        if (p.buffer) __builtin_prefetch(p.buffer.get() + p.used + 64, 1);
    }
    // Writes every buffer and closes every file. False when a write or close failed.
    bool finish();
    // Removes every file of the set from disk (closing them first).
    void removeFiles();

    std::size_t count() const { return pieces_.size(); }
    std::size_t openCount() const { return openCount_; }
    std::size_t maxOpen() const { return maxOpen_; }
    // Bytes written to piece k so far (buffered bytes included).
    std::uint64_t pieceBytes(std::size_t k) const;
    // What the lines of piece k take as text: two bytes a code unit plus `lineLoad` a line
    // (the size the piece would have as UTF-16 text with a separator of lineLoad / 2 units
    // after every line).
    std::uint64_t pieceLoad(std::size_t k) const;
    // Counts in piece k's load a line that was not written, a repeat of one that was: the
    // load still tells what the piece's lines would take had every copy been written.
    void addLoad(std::size_t k, std::uint64_t load) { pieces_[k].load += load; }
    // Bytes counted in pieceLoad for every line beyond its text.
    std::uint64_t lineLoad = 4;
    // Whether every record since create came as UTF-8 bytes (appendUtf8): then the pieces can
    // be read back as bytes.
    bool holdsOnlyUtf8() const { return !textAppended_; }
    // Number of times a piece file had to be reopened (for tests of the bounded pool).
    std::uint64_t reopenCount() const { return reopens_; }

private:
    struct Piece {
        platform::RuntimeFile file;
        // Not zeroed when taken: only `used` bytes of it are ever read.
        std::unique_ptr<char[]> buffer;
        std::size_t used = 0;
        std::uint64_t bytes = 0;
        std::uint64_t load = 0;
        std::int64_t lastNumber = 0;
        std::size_t prev = kNone;  // LRU list of open files, most recent at the head
        std::size_t next = kNone;
    };
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // LEB128 of v at out; its length.
    static std::size_t putVarint(char* out, std::uint64_t v) {
        // Most headers and line number steps take one or two bytes: no loop for them.
        if (v < 0x80) {
            out[0] = static_cast<char>(v);
            return 1;
        }
        if (v < 0x4000) {
            out[0] = static_cast<char>((v & 0x7F) | 0x80);
            out[1] = static_cast<char>(v >> 7);
            return 2;
        }
        std::size_t n = 0;
        while (v >= 0x80) {
            out[n++] = static_cast<char>((v & 0x7F) | 0x80);
            v >>= 7;
        }
        out[n++] = static_cast<char>(v);
        return n;
    }
    // The CRC's 4 bytes, little-endian, at out.
    static std::size_t putCrc(char* out, std::int64_t crc) {
        const auto c = static_cast<std::uint32_t>(crc);
        for (int b = 0; b < 4; ++b) out[b] = static_cast<char>(c >> (8 * b));
        return 4;
    }
    static bool isAsciiBytes(std::string_view bytes) {
        std::size_t i = 0;
        for (; i + 8 <= bytes.size(); i += 8) {
            std::uint64_t w;
            std::memcpy(&w, bytes.data() + i, 8);
            if ((w & 0x8080808080808080ull) != 0) return false;
        }
        for (; i < bytes.size(); ++i)
            if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
        return true;
    }
    // Appends the header of a record with `payload` bytes of `kind`.
    static std::size_t header(Piece& p, char* out, std::size_t payload, PieceKind kind,
                              std::int64_t lineNumber, bool marked, std::int64_t count,
                              std::int64_t crc) {
        std::size_t n = 0;
        if (payload < 64 && crc >= 0 && !marked && count == 0 && lineNumber > p.lastNumber &&
            kind != PieceKind::Utf16) {
            out[0] = static_cast<char>((kind == PieceKind::Utf8 ? 0x40u : 0u) | payload);
            n = 1 + putVarint(out + 1, static_cast<std::uint64_t>(lineNumber - p.lastNumber - 1));
            p.lastNumber = lineNumber;
            return n + putCrc(out + n, crc);
        }
        const std::uint64_t head = (static_cast<std::uint64_t>(payload) << 5) |
                                   (crc >= 0 ? 16u : 0u) | (count > 0 ? 8u : 0u) |
                                   (marked ? 4u : 0u) | static_cast<std::uint64_t>(kind);
        if (head < 0x80) {
            out[0] = static_cast<char>(head | 0x80);
            out[1] = 0;
            n = 2;
        } else {
            n = putVarint(out, head);
        }
        if (!marked) {
            // Zigzag: a run in count or text order steps back as well.
            const std::int64_t delta = lineNumber - p.lastNumber;
            const std::uint64_t zigzag =
                (static_cast<std::uint64_t>(delta) << 1) ^ static_cast<std::uint64_t>(delta >> 63);
            n += putVarint(out + n, zigzag);
            p.lastNumber = lineNumber;
        }
        if (count > 0) n += putVarint(out + n, static_cast<std::uint64_t>(count));
        if (crc >= 0) n += putCrc(out + n, crc);
        return n;
    }
    // Appends the record straight to the piece's buffer when it has room; false otherwise
    // (nothing done).
    template <typename Fill>
    bool appendInPlace(Piece& p, std::size_t payload, PieceKind kind, std::int64_t lineNumber,
                       bool marked, std::int64_t count, std::int64_t crc, std::uint64_t load,
                       const Fill& fill) {
        if (!p.buffer || bufferSize_ - p.used < kMaxRecordHeader + payload ||
            writeFailed_.load(std::memory_order_relaxed))
            return false;
        char* out = p.buffer.get() + p.used;
        const std::size_t h = header(p, out, payload, kind, lineNumber, marked, count, crc);
        fill(out + h, 0, payload);
        p.used += h + payload;
        p.bytes += h + payload;
        p.load += load;
        return true;
    }
    bool appendUtf8Outside(std::size_t k, std::string_view line, std::int64_t lineNumber,
                           bool marked, std::int64_t count, std::int64_t crc, PieceKind kind,
                           std::uint64_t load);
    // Appends a record whose payload `fill` writes (`payload` bytes, in parts of at most
    // `part` source units for a record larger than the buffer).
    template <typename Fill>
    bool appendRecord(std::size_t k, std::size_t payload, PieceKind kind, std::int64_t lineNumber,
                      bool marked, std::int64_t count, std::int64_t crc, std::uint64_t load,
                      const Fill& fill);
    bool flush(std::size_t k);
    bool writeBytes(std::size_t k, const void* data, std::size_t size);
    // Waits until every buffer handed to the writing thread is written; after it, the files
    // are this thread's again. False when a write failed.
    bool waitForWrites();
    std::unique_ptr<char[]> takeBuffer();
    bool ensureOpen(std::size_t k);
    bool closeOne(std::size_t k);
    void unlink(std::size_t k);
    void pushFront(std::size_t k);

    std::vector<Piece> pieces_;
    std::vector<std::string> paths_;
    std::size_t maxOpen_ = 1;
    std::size_t bufferSize_ = kMinPieceBuffer;
    std::size_t openCount_ = 0;
    std::size_t head_ = kNone;
    std::size_t tail_ = kNone;
    std::uint64_t reopens_ = 0;
    bool closeFailed_ = false;
    bool textAppended_ = false;
    platform::FileOpener* files_ = nullptr;
    std::string scratch_;
    // Buffers written, kept for the next ones to fill.
    std::mutex spareMutex_;
    std::vector<std::unique_ptr<char[]>> spare_;
    std::atomic<bool> writeFailed_{false};
    // Only this thread touches the files while it runs; ends first.
    std::unique_ptr<JobThread> writer_;
};

enum class StreamStatus { Ok, ReadFailed, Stopped };

// Consecutive lines of a piece, decoded to text (char16_t) or as the UTF-8 bytes the piece
// holds (char, for pieces of UTF-8 lines only); all valid until the next batch is read.
template <typename Unit>
struct BasicPieceBatch {
    std::vector<std::basic_string_view<Unit>> lines;
    std::vector<std::int64_t> numbers;  // line numbers (0 for marked lines)
    std::vector<std::uint8_t> marked;   // 1: a line of the exclude file
    std::vector<std::int64_t> counts;   // the counts of a run's records (0 when not given)
    // The CRC-32 of every line, when all of them came with theirs (bytes only); else empty.
    std::vector<std::uint32_t> crcs;
    std::basic_string<Unit> units;  // the text the views point into
    std::size_t count() const { return lines.size(); }
    void clear();
};
using PieceBatch = BasicPieceBatch<char16_t>;
using PieceByteBatch = BasicPieceBatch<char>;

// A record's header, in either form, as the reader finds it.
struct RecordHead {
    std::uint64_t payload = 0;
    std::uint64_t count = 0;
    std::int64_t step = 0;  // from the previous unmarked record's line number
    std::uint32_t crc = 0;
    PieceKind kind = PieceKind::Bytes;
    bool marked = false;
    bool hasCrc = false;
};

// Reads a piece's records back a batch at a time.
class PieceReader {
public:
    // Opens the piece without following links, to be read `blockSize` bytes at a time;
    // `files` chooses its device (null: the system's). False when it cannot be opened.
    bool open(const std::string& path, platform::FileOpener* files = nullptr,
              std::size_t blockSize = kBlockSize);
    // The next batch of lines, at most about `maxUnits` units of text (one line may exceed
    // it); an empty batch at the end of the piece.
    StreamStatus next(PieceBatch& batch, std::size_t maxUnits = kBatchUnits);
    // The same as bytes: a piece of UTF-8 lines only (appendUtf8), read without decoding; a
    // record of UTF-16 units fails the read.
    StreamStatus next(PieceByteBatch& batch, std::size_t maxUnits = kBatchUnits);
    // Size of the piece file.
    std::int64_t size() const { return size_; }

    static constexpr std::size_t kBatchUnits = std::size_t{2} << 20;
    static constexpr std::size_t kBlockSize = std::size_t{4} << 20;
    static constexpr std::size_t kBatchLines = 16384;

private:
    StreamStatus readText(PieceBatch& batch, std::size_t maxUnits);
    StreamStatus readBytes(PieceByteBatch& batch, std::size_t maxUnits);
    enum class RecordRead { Record, End, Failed };
    // The next record's header into h, its payload made available from pos_.
    RecordRead nextRecord(RecordHead& h);
    void shrinkAfterHugeLine();
    // Makes at least `need` bytes available from pos_; false at the end or on an error.
    bool fill(std::size_t need);
    // fill for a record's `bytes`; false at once when the file cannot hold them.
    bool fillRecord(std::size_t bytes);

    platform::RuntimeFile file_;
    std::int64_t size_ = 0;
    std::size_t blockSize_ = kBlockSize;
    std::string buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    bool failed_ = false;
    std::int64_t lastNumber_ = 0;
    std::uint64_t fileRead_ = 0;  // from the file since open
    std::vector<std::size_t> starts_;
    Text decoded_;  // a UTF-8 record's text, before it joins the batch's
};

// Reads a piece and hands every line to `onLine` with its line number and mark.
// The view is valid only during the call; return false to stop.
StreamStatus streamPieceLines(
    const std::string& path,
    const std::function<bool(TextView line, std::int64_t number, bool marked)>& onLine);
// The same lines, a batch at a time, so the counting can look ahead.
StreamStatus streamPieceBatches(const std::string& path,
                                const std::function<bool(const PieceBatch& batch)>& onBatch);
// Both with the piece's device chosen by `files`.
StreamStatus streamPieceLines(
    const std::string& path, platform::FileOpener* files,
    const std::function<bool(TextView line, std::int64_t number, bool marked)>& onLine);
StreamStatus streamPieceBatches(const std::string& path, platform::FileOpener* files,
                                const std::function<bool(const PieceBatch& batch)>& onBatch);
StreamStatus streamPieceBatches(const std::string& path, platform::FileOpener* files,
                                const std::function<bool(const PieceByteBatch& batch)>& onBatch);

// Reads pieces ahead on a second thread: the batches of piece after piece, in order, each
// with a value per line worked out on that thread (the table's hashes), while the caller
// counts and writes the piece before. At most about `aheadBytes` of batches wait at a time.
template <typename Unit>
class BasicPieceFeed {
public:
    using Batch = BasicPieceBatch<Unit>;
    using Prepare = std::function<void(const Batch& batch, std::uint64_t* values)>;
    struct Item {
        Batch batch;
        std::vector<std::uint64_t> values;
        StreamStatus status = StreamStatus::Ok;  // of the piece, on its end item
        bool end = false;                        // no lines: the piece is over
        std::size_t piece = 0;
        std::size_t bytes = 0;
    };

    // `files` chooses the devices of the pieces (null: the system's).
    BasicPieceFeed(std::vector<std::string> paths, Prepare prepare, std::size_t aheadBytes,
                   platform::FileOpener* files = nullptr);
    ~BasicPieceFeed();  // stops the reading thread
    BasicPieceFeed(const BasicPieceFeed&) = delete;
    BasicPieceFeed& operator=(const BasicPieceFeed&) = delete;

    // The next item, of the current piece; `keepWaiting` is asked every few milliseconds while
    // the item is not there yet (false: null is returned). Hand it back with done().
    Item* next(const std::function<bool()>& keepWaiting);
    void done(Item* item);

    // Bytes of the batches in memory at the worst moment so far (for tests of the bound).
    std::size_t peakBytes() const;

private:
    void run();
    // Reads the next item of the current piece into `item` (fresh when null); null after the
    // last piece.
    std::unique_ptr<Item> produce(std::unique_ptr<Item> item);

    struct State;
    std::unique_ptr<State> state_;
};
using PieceFeed = BasicPieceFeed<char16_t>;

// Reads the sorted runs of a merge ahead on a second thread: while the merge takes records from
// the batches it holds, the next batch of every run is decoded, the run just emptied first.
// Each run has at most `depth` batches read ahead besides the one the merge holds.
template <typename Unit>
class BasicRunFeed {
public:
    // `files` chooses the devices of the runs (null: the system's); every run is read
    // `blockSize` bytes and decoded about `batchUnits` units at a time.
    BasicRunFeed(std::vector<std::string> paths, std::size_t blockSize, std::size_t batchUnits,
                 platform::FileOpener* files = nullptr, std::size_t depth = 2);
    ~BasicRunFeed();  // stops the reading thread
    BasicRunFeed(const BasicRunFeed&) = delete;
    BasicRunFeed& operator=(const BasicRunFeed&) = delete;

    // False when a run could not be opened (then nothing is read).
    bool opened() const;
    // The next batch of run r, empty at its end; the batch handed out before for r is no
    // longer valid. `keepWaiting` is asked every few milliseconds while the batch is not
    // there yet (false: null is returned). A read failure gives null with `status` ReadFailed.
    const BasicPieceBatch<Unit>* next(std::size_t r, StreamStatus& status,
                                      const std::function<bool()>& keepWaiting);

private:
    void run();
    struct State;
    std::unique_ptr<State> state_;
};
// Runs of text, and runs of UTF-8 bytes merged without their text (orders other than text).
using RunFeed = BasicRunFeed<char16_t>;
using RunByteFeed = BasicRunFeed<char>;

// Whether a split directory keeps other users' hands off the pieces: not writable by others
// unless it has the sticky bit (there, only the owner of an entry may rename or remove it).
bool isSafeSplitDirectory(const std::string& dir);

// The directory of one run's pieces inside the split directory: "ravmo-run-<GUID>", mode 0700,
// locked while the run lives. Only such directories and the piece files in them are ever
// deleted, so a user's file in the split directory is never touched whatever its name.
class RunDirectory {
public:
    RunDirectory() = default;
    ~RunDirectory();
    RunDirectory(const RunDirectory&) = delete;
    RunDirectory& operator=(const RunDirectory&) = delete;

    // Creates and locks a fresh run directory in `splitDirectory` (ending with '/').
    bool create(const std::string& splitDirectory);
    // Its path, ending with '/'; empty before create.
    const std::string& path() const { return path_; }
    // Removes the piece files left in it and the directory itself, and lets it go.
    void remove();

private:
    int fd_ = -1;
    std::string path_;
};

// The prefix of run directory names.
inline constexpr std::string_view kRunDirectoryPrefix = "ravmo-run-";

// Removes the run directories in `splitDirectory` that no live run holds (left by a killed
// run): the piece files in them, then the directories. Other files, other directories and
// the paths in `keep` are never touched. False when something could not be deleted.
bool deleteStaleRunDirectories(const std::string& splitDirectory,
                               const std::vector<std::string>& keep);

}  // namespace ravmo::split
