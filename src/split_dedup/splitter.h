#pragma once
// The file splitter: spreads a source file over piece files by the CRC-32 of each line, then
// de-duplicates each piece by itself, two at once where the budget allows, into the result
// file in piece order.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "file_dedup/run_messages.h"
#include "platform/runtime/files.h"
#include "platform/runtime/text.h"
#include "support/line_counter.h"
#include "support/line_source.h"
#include "support/output_options.h"
#include "support/run_host.h"
#include "support/saved_forms.h"

namespace ravmo {
struct LineBatch;
enum class ReadStatus;
class JobThread;
}  // namespace ravmo

namespace ravmo::split {
class PieceFileSet;
template <typename Unit>
class BasicPieceFeed;
class RepeatFilter;
class RunDirectory;
template <typename Unit>
struct BasicPieceBatch;
enum class StreamStatus;
}  // namespace ravmo::split

namespace rg_QuChongFu_ChaoDaWenJian {

// Totals of processPieces.
struct rg_ChuLiJieGuo1 {
    std::int64_t totalLines = 0;      // source lines, empty lines included
    std::int64_t remainingLines = 0;  // records written
};

// N = max(10, floor(S / 20,000,000)) pieces for a source of S bytes.
std::int64_t pieceCountFor(std::int64_t sourceSize);

// Bytes of memory a piece whose lines take `pieceLoad` bytes as text (PieceFileSet::pieceLoad)
// is assumed to need while it is processed: its lines in the table, the next piece's first
// batches read ahead on the second thread (at most an eighth of the budget, 32 MiB), and a
// chunk of output text with its encoded bytes.
std::uint64_t pieceMemoryNeed(std::uint64_t pieceLoad);

// Sub-piece files one run may create when pieces are split again: a tiny budget must not turn
// a small file into a million file creations. Pieces still too large then are processed as
// they are.
inline constexpr std::uint64_t kMaxTotalSubPieces = 4096;

class rg_WenJianCaFenLei {
public:
    rg_WenJianCaFenLei();
    ~rg_WenJianCaFenLei();
    rg_WenJianCaFenLei(const rg_WenJianCaFenLei&) = delete;
    rg_WenJianCaFenLei& operator=(const rg_WenJianCaFenLei&) = delete;

    std::int32_t caseSensitive = 0;
    std::int64_t lastLineNumber = 0;
    ravmo::Text separator;
    // Told the progress every 100,000 lines of the split and once per piece while processing;
    // pumped every 100 lines of the split, after every line this thread counts, and every few
    // milliseconds while it waits for the other threads (counting a second piece, writing the
    // records); its stopRequested ends the run with Cancelled. Null: never told, pumped or
    // stopped. Only this thread calls it.
    ravmo::RunHost* host = nullptr;
    // A piece needing more memory than this is split again (0: half of physical memory).
    std::uint64_t memoryBudget = 0;
    // Piece files open at once (0: as many as the process may open).
    std::size_t maxOpenPieceFiles = 0;
    // Total memory for the piece buffers.
    std::size_t pieceBufferBudget = 64u << 20;
    // Chooses the devices of the source and the piece files (null: the system's).
    ravmo::platform::FileOpener* files = nullptr;
    // Encoding the source was read in; its lossless escapes are restored in the result.
    ravmo::Encoding sourceEncoding = ravmo::Encoding::Utf8;
    // EveryLineEnd: the source's lines end at every CR LF, LF and CR.
    ravmo::CutMode cutMode = ravmo::CutMode::Separator;
    // The source and save encodings: lines go to the pieces as the result will hold them, so
    // lines the save encoding makes alike meet; tallies the lines it changed.
    ravmo::SavedForms savedForms;
    // Which records, in which order, ending how (an empty recordEnd: the separator). Counts
    // and the save encoding are processPieces' arguments.
    ravmo::OutputOptions output{.recordEnd = {}};
    // Lines that also occur in this file are left out. It is read like the source and spread
    // over the same pieces after it, marked. Empty: none.
    std::string excludePath;
    // A source line that exactly repeats a line already written to its piece is left out of
    // the piece (its load still counted, so a piece is split again exactly when it would be
    // with every copy written). Only for runs whose records need no counts: a count-ordered
    // run, counts shown, and the repeated or once-only lines all count copies.
    bool leaveOutRepeats = false;
    // Two pieces next to each other that both fit the budget are counted at once, the second
    // on a thread of its own; their records still come in piece order. False: one at a time.
    bool countTwoAtOnce = true;

    // Spreads the source over the pieces; `splitDirectory` ends with '/'. On false, `failure()`
    // says why (SplitFailed, ReadFailed, Cancelled, OutOfMemory), the pieces of this call are
    // removed and `pieceNames` is empty.
    bool splitFile(const std::string& sourcePath, const std::string& splitDirectory,
                   ravmo::TextView separator, ravmo::Encoding encoding, std::int32_t caseSensitive,
                   std::vector<std::string>& pieceNames);
    // Appends the records of every piece, in order, to `resultFile`. When failure() is not
    // Done afterwards the result is incomplete (ReadFailed, WriteFailed, OutOfMemory,
    // Cancelled).
    rg_ChuLiJieGuo1 processPieces(ravmo::platform::RuntimeFile& resultFile,
                                  const std::vector<std::string>& pieceNames, bool showCounts,
                                  std::int32_t saveEncodingCode);

    ravmo::RunMessage failure() const { return failure_; }
    // Removes every piece and sub-piece file this splitter created and that still exists.
    void removeOwnFiles();
    // After a successful run: removes this run's piece files and directory, and the run
    // directories of earlier runs that no live run holds (left by a killed run). Files
    // outside run directories, and the paths in `keep`, are never touched. False when a file
    // could not be deleted.
    bool cleanUpSplitDirectory(const std::vector<std::string>& keep);
    // Paths of the files this splitter created and has not removed yet.
    const std::vector<std::string>& ownFiles() const { return ownFiles_; }
    // How many pieces were split again because they were too large for the memory budget.
    std::int64_t resplitCount() const { return resplits_; }
    // Sub-piece files created by those splits, at most kMaxTotalSubPieces in a run.
    std::uint64_t subPieceCount() const { return subPiecesMade_; }
    // Pieces counted on the co-counting thread, and pieces it gave up for the budget.
    std::int64_t pairCount() const { return pairsCounted_; }
    std::int64_t pairsGivenUp() const { return pairsGivenUp_; }
    // The piece file pool of the last split (for tests of its bounds), null before a split.
    const ravmo::split::PieceFileSet* pieceFileSet() const { return pieces_.get(); }

private:
    // Pumps; asks for a stop every few lines or after enough line text (`units` more).
    bool pumpAndCheck(std::size_t units = 0);
    // Asks the host for a stop now: false (and Cancelled) when one was asked for.
    bool noStopRequested();
    // Asks for a stop once enough line text has been handled since the last time.
    bool checkAfter(std::size_t units);
    // Puts every line of a batch into its piece (pieceOf[i] for line i). False stops the
    // reading.
    bool distributeLines(const ravmo::TextBatch& batch, const std::uint64_t* pieceOf);
    // The same for UTF-8 lines as bytes, which become text only when read back.
    bool distributeUtf8Lines(const ravmo::LineBatch& batch, const std::uint64_t* pieceOf);
    // Progress text and pumping after line `lineNumber` has been put in its piece.
    bool afterDistributed(std::int64_t lineNumber, double percent);
    std::uint64_t effectiveBudget() const;
    // The lines of one piece, a batch at a time with the table's hashes of them: decoded to
    // text (char16_t), or as their bytes (char) when every piece holds UTF-8 lines only.
    template <typename Unit>
    using BatchHandler = std::function<bool(const ravmo::split::BasicPieceBatch<Unit>& batch,
                                            const std::uint64_t* hashes)>;
    template <typename Unit>
    using BatchSource = std::function<ravmo::split::StreamStatus(const BatchHandler<Unit>&)>;
    // processPieces with the lines counted as `Unit`s.
    template <typename Unit>
    void processAll(ravmo::platform::RuntimeFile& resultFile,
                    const std::vector<std::string>& pieceNames, bool showCounts,
                    std::int32_t saveEncodingCode, rg_ChuLiJieGuo1& totals);
    // The current piece of the feed, read ahead on the second thread.
    template <typename Unit>
    ravmo::split::StreamStatus fromFeed(const BatchHandler<Unit>& onBatch);
    // A sub-piece, read and hashed on this thread.
    template <typename Unit>
    BatchSource<Unit> fromFile(const std::string& path);
    std::size_t readAheadBytes() const;
    // Memory two pieces counted at once leave beside their counters' bytes.
    std::uint64_t pairReserve() const;
    // What piece k (at `path`) takes in memory as text, for the budget.
    std::uint64_t loadOf(std::size_t k, const std::string& path) const;
    template <typename Unit>
    bool processOne(const std::string& path, const BatchSource<Unit>& source, std::uint64_t load,
                    int depth, bool showCounts, std::int32_t saveEncodingCode);
    // Counts a piece, then hands it to the finishing thread, which writes its records in
    // table order, or as a sorted run of the piece that is merged into the result at the end.
    template <typename Unit>
    bool processInMemory(const BatchSource<Unit>& source, bool showCounts,
                         std::int32_t saveEncodingCode);
    // Counts piece `first` (from the feed) here and `second` (from its file) on the
    // co-counting thread, and hands both to the finishing thread in that order. `secondDone`
    // is false when the second piece was given up for the budget: it is still to be counted.
    template <typename Unit>
    bool processPair(const std::string& first, std::uint64_t firstLoad, const std::string& second,
                     bool showCounts, std::int32_t saveEncodingCode, bool& secondDone);
    enum class CoStatus { Counted, GaveUp, ReadFailed, OutOfMemory };
    // On the co-counting thread: piece `path` into `counter`, while the memory this thread's
    // counters hold, `otherHeld` (the co-counting thread's other counter) and the counter leave
    // pairReserve() of the budget free; a piece given up gives its memory back at once.
    template <typename Unit>
    CoStatus coCount(ravmo::LineCounter<Unit>& counter, const std::string& path,
                     std::uint64_t otherHeld);
    // The lines of one batch into `counter`, the exclude file's left out: false when the table
    // is full.
    template <typename Unit>
    bool countBatch(ravmo::LineCounter<Unit>& counter,
                    const ravmo::split::BasicPieceBatch<Unit>& batch, const std::uint64_t* hashes);
    // Gives a counted piece to the finishing thread, which clears `busy` when it is done with
    // the counter. False (SplitFailed) when the run file of another order cannot be made.
    template <typename Unit>
    bool handOver(ravmo::LineCounter<Unit>& counter, std::atomic<bool>& busy, bool showCounts,
                  std::int32_t saveEncodingCode);
    // Waits, pumping, until the finishing thread is done with a counter. False on a stop.
    bool waitUntilFree(const std::atomic<bool>& busy);
    // The two counters of `Unit`s and the feed of their pieces.
    template <typename Unit>
    std::unique_ptr<ravmo::LineCounter<Unit>> (&countersOf())[2];
    // The co-counting thread's two counters.
    template <typename Unit>
    std::unique_ptr<ravmo::LineCounter<Unit>> (&coCountersOf())[2];
    template <typename Unit>
    ravmo::split::BasicPieceFeed<Unit>*& feedOf();
    // The counter the finishing thread is not using: waits for it, pumping. Null when the
    // run ends meanwhile (a stop, or a failure of the finishing).
    template <typename Unit>
    ravmo::LineCounter<Unit>* takeCounter();
    // Waits, pumping, until the finishing thread has written every piece handed to it; then
    // the other counter gives its memory back, and so do the co-counting thread's while it
    // counts nothing. False when a stop was asked for meanwhile.
    bool waitForFinishing();
    // On the finishing thread: the records of a counted piece, in the result or in `run`;
    // clears `busy` when done with the counter.
    template <typename Unit>
    void finishPiece(ravmo::LineCounter<Unit>& counter, ravmo::split::PieceFileSet* run,
                     bool showCounts, std::int32_t saveEncodingCode, std::atomic<bool>& busy);
    // The first failure of the finishing thread is kept.
    void finishingFailed(ravmo::RunMessage why);
    // Asks the host for a stop and lets the window paint while this thread waits.
    bool pumpWhileWaiting();
    template <typename Unit>
    bool resplit(const std::string& path, const BatchSource<Unit>& source, std::uint64_t pieceLoad,
                 int depth, bool showCounts, std::int32_t saveEncodingCode);
    void forgetFile(const std::string& path);
    // Puts the exclude file's lines into their pieces, marked.
    ravmo::ReadStatus spreadExcludeFile(ravmo::Encoding encoding);
    // `source` asking the host for a stop before every block (failure_ becomes Cancelled); the
    // reading stays on this thread, so a line of gigabytes cannot hold a stop up.
    ravmo::ByteSource watchedForStop(const ravmo::ByteSource& source);
    bool appendMarked(ravmo::TextView line);
    bool appendMarkedUtf8(std::string_view line);
    // Whether the source's lines go to the pieces as their UTF-8 bytes: a UTF-8 source whose
    // lines are saved as they are.
    bool linesAsBytes() const;
    ravmo::OutputOptions recordOptions(bool showCounts, std::int32_t saveEncodingCode) const;
    template <typename Unit>
    bool mergeRuns(bool showCounts, std::int32_t saveEncodingCode);
    // Reads the source as the split reads it: UTF-8 saved as it is as bytes, anything else
    // decoded, with `forms` (the saved forms) applied.
    ravmo::ReadStatus readSource(ravmo::SavedForms* forms, const ravmo::BatchPrepare& prepareBytes,
                                 const ravmo::PreparedBatchHandler& onBytes,
                                 const ravmo::TextBatchPrepare& prepareText,
                                 const ravmo::TextBatchHandler& onText);
    // Input order without counts: the source is read again and the lines whose numbers are
    // marked in firsts_ are written, in order.
    bool writeMarkedLines(std::int32_t saveEncodingCode);
    // Whether the source is still the file split (its size, time and file).
    bool sourceUnchanged() const;
    template <typename Unit>
    void hashBatch(const ravmo::split::BasicPieceBatch<Unit>& batch, std::uint64_t* out);

    // Writes a source line to its piece by `append(place())`, unless it is left out as a
    // repeat; `filterHash` is what the repeat filter knows the line by, and `place()` gives
    // its piece. False when the write failed.
    template <typename Line, typename Place, typename Append>
    bool writeToPiece(std::uint32_t filterHash, Line line, const Place& place,
                      const Append& append);

    std::unique_ptr<ravmo::split::PieceFileSet> pieces_;
    std::unique_ptr<ravmo::split::RepeatFilter> repeats_;  // while splitFile runs
    // While the repeat filter is on, the reading thread hashes UTF-8 lines for it only, and a
    // line's CRC is taken when it is not a repeat: a log's lines are nearly all repeats.
    std::atomic<bool> filterHashes_{false};
    // While processPieces runs, one of them.
    ravmo::split::BasicPieceFeed<char16_t>* feed_ = nullptr;
    ravmo::split::BasicPieceFeed<char>* byteFeed_ = nullptr;
    // One piece is counted in one counter while the piece before it, counted in the other, is
    // written on the finishing thread: both cores count, and the records stay in piece order.
    // A run counts text or bytes, never both.
    std::unique_ptr<ravmo::LineCounter<char16_t>> counters_[2];
    std::unique_ptr<ravmo::LineCounter<char>> byteCounters_[2];
    std::size_t nextCounter_ = 0;
    // Bytes the counter of the piece before holds; with the counter being filled, they stay
    // within the memory budget.
    std::uint64_t otherHeld_ = 0;
    // The second piece of a pair is counted on the co-counting thread in one of two counters
    // of its own, which alternate as this thread's do.
    std::unique_ptr<ravmo::LineCounter<char16_t>> coCounters_[2];
    std::unique_ptr<ravmo::LineCounter<char>> byteCoCounters_[2];
    std::size_t nextCoCounter_ = 0;
    // What each co-counting counter held when it was handed over (it keeps its memory).
    std::uint64_t coCounterHeld_[2] = {0, 0};
    // Set while the finishing thread has a counter: [0][i] this thread's counter i, [1][i] the
    // co-counting thread's.
    std::atomic<bool> busy_[2][2] = {};
    // Memory held by the co-counting thread's counters, and by this thread's (with firsts_),
    // as each side last told it: the pair's counting stays within the budget together.
    std::atomic<std::uint64_t> coHeld_{0};
    std::atomic<std::uint64_t> mainHeld_{0};
    // Tells the co-counting thread to give its piece up: for the budget, or the run ends.
    std::atomic<bool> coGiveUp_{false};
    bool coRunning_ = false;
    // While processPieces runs: pairs are still counted (not after one was given up).
    bool pairing_ = false;
    ravmo::JobThread* coThread_ = nullptr;  // while processPieces runs
    ravmo::JobThread* finisher_ = nullptr;  // while processPieces runs
    std::atomic<bool> finishStop_{false};
    std::atomic<ravmo::RunMessage> finishFailure_{ravmo::RunMessage::Done};
    std::atomic<std::uint64_t> finishedRecords_{0};
    // Where records go while processPieces runs: the result file, written on a thread of its
    // own.
    ravmo::ByteSink resultSink_;
    // Sorted runs of the pieces, in piece order, while processPieces runs.
    std::vector<std::string> runs_;
    // Input order without counts: bit n is set when line n is a record (set on the finishing
    // thread, read after it has drained). Empty: the runs are merged instead.
    std::vector<std::uint64_t> firsts_;
    // The source of the last split, how it was read, and what it was then.
    std::string sourcePath_;
    ravmo::Encoding readEncoding_ = ravmo::Encoding::Utf8;
    struct SourceStamp {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t modifiedNs = 0;
        bool operator==(const SourceStamp&) const = default;
    };
    SourceStamp sourceStamp_;
    static SourceStamp stampOf(const std::string& path);
    std::int64_t pieceCount_ = 0;
    // The pieces of the last split when all their lines are UTF-8 bytes saved as they are:
    // these are counted as bytes.
    std::vector<std::string> bytePieceNames_;
    ravmo::RunMessage failure_ = ravmo::RunMessage::Done;
    std::vector<std::string> ownFiles_;
    std::int64_t resplits_ = 0;
    std::int64_t pairsCounted_ = 0;
    std::int64_t pairsGivenUp_ = 0;
    std::uint64_t subPiecesMade_ = 0;
    std::uint64_t pumpCount_ = 0;
    std::uint64_t unitsSinceCheck_ = 0;
    std::string splitDirectory_;
    // This run's own directory of pieces inside the split directory.
    std::unique_ptr<ravmo::split::RunDirectory> runDirectory_;
};

}  // namespace rg_QuChongFu_ChaoDaWenJian
