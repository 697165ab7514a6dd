#include "split_dedup/splitter.h"

#include <sys/stat.h>
#include <xxhash.h>

#include <algorithm>
#include <new>
#include <thread>
#include <type_traits>

#include "platform/runtime/numbers.h"
#include "platform/runtime/text_codec.h"
#include "split_dedup/piece_files.h"
#include "split_dedup/repeat_filter.h"
#include "support/background_writer.h"
#include "support/crc32.h"
#include "support/hash_table_array.h"
#include "support/job_thread.h"
#include "support/line_reader.h"
#include "support/line_source.h"
#include "support/text_order.h"
#include "support/utf8_units.h"

namespace rg_QuChongFu_ChaoDaWenJian {

using ravmo::RunMessage;
using ravmo::Text;
using ravmo::TextView;
using rg_PelinMoKuai_JiBen::rg_p_HaXiBiaoShuZu;
namespace platform = ravmo::platform;
namespace split = ravmo::split;

namespace {

// How deep an oversized piece is split again before it is processed as it is.
constexpr int kMaxResplitDepth = 4;
constexpr std::uint64_t kMaxSubPieces = 256;
constexpr std::uint64_t kStopCheckEvery = 16;
// ... or after this many units of line text, so that a stop is seen soon whatever the lines'
// lengths (a few milliseconds of work).
constexpr std::uint64_t kStopCheckUnits = std::uint64_t{2} << 20;

// What a piece may take in memory for each unit of its load: its text in the table with the
// entry overhead of short lines, and the walk. Sub-pieces come from this estimate and decide
// where records land, so it stays as it is even where the output no longer needs its share.
constexpr std::uint64_t kPieceMemoryFactor = 5;
// Units of text a run of the merge decodes at a time.
constexpr std::size_t kMergeBatchUnits = 4096;
// The splitting shows its progress every this many lines.
constexpr std::int64_t kProgressEvery = 100'000;
// The most the reading thread keeps ready ahead of the counting.
constexpr std::uint64_t kMaxReadAhead = std::uint64_t{32} << 20;
// A line's piece as the reading thread hands it over: the CRC in the high half, the piece in
// the low 31 bits (a piece per 20 MB of source: far fewer than 2^31), and for a UTF-8 line
// whether it is not ASCII.
constexpr std::uint64_t kPieceBits = 0x7FFFFFFFu;
constexpr std::uint64_t kNotAscii = 0x80000000u;
// In the piece bits: the line has not been given its piece yet, and the high half holds the
// repeat filter's hash of its bytes, not its CRC. No piece has this number.
constexpr std::uint64_t kUnplaced = kPieceBits;

// What the reading thread hands over for a UTF-8 line given its piece.
inline std::uint64_t placedLine(std::uint32_t crc, bool ascii, std::uint64_t piece) {
    return std::uint64_t{crc} << 32 | (ascii ? 0 : kNotAscii) | piece;
}
// Lines ahead whose piece buffer is asked for before they are written.
constexpr std::size_t kWriteAhead = 16;

// x modulo d for 32-bit numbers by two multiplications instead of a division (Lemire, Kaser
// and Kurz, "Faster remainder by direct computation", 2019): the splitter takes one for every
// line of the source.
class Modulo32 {
public:
    explicit Modulo32(std::uint32_t d) : d_(d), m_(~std::uint64_t{0} / d + 1) {}
    std::uint32_t of(std::uint32_t x) const {
#if defined(__SIZEOF_INT128__)
        const std::uint64_t low = m_ * x;
        return static_cast<std::uint32_t>((static_cast<unsigned __int128>(low) * d_) >> 64);
#else
        return x % d_;
#endif
    }

private:
    std::uint32_t d_;
    std::uint64_t m_;
};

std::int64_t fileSizeOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

// Spreads CRC values evenly over sub-pieces: a CRC with another seed differs from the plain
// one by a constant for lines of equal length, so its low bits alone would repeat the split.
std::uint64_t mixBits(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

constexpr std::uint32_t kSubPieceSeeds[kMaxResplitDepth] = {0x5BD1E995u, 0x1B873593u, 0xCC9E2D51u,
                                                            0x85EBCA6Bu};

// `bytes` for a run whose lines are counted as bytes, `text` for one counted as UTF-16.
template <typename Unit, typename Bytes, typename Text>
auto& forUnit(Bytes& bytes, Text& text) {
    if constexpr (std::is_same_v<Unit, char>) {
        return bytes;
    } else {
        return text;
    }
}

}  // namespace

std::int64_t pieceCountFor(std::int64_t sourceSize) {
    const std::int64_t n = sourceSize / 40 / 500'000;
    return n <= 10 ? 10 : n;
}

std::uint64_t pieceMemoryNeed(std::uint64_t pieceLoad) {
    return pieceLoad * kPieceMemoryFactor;
}

rg_WenJianCaFenLei::rg_WenJianCaFenLei() = default;

rg_WenJianCaFenLei::~rg_WenJianCaFenLei() = default;

bool rg_WenJianCaFenLei::pumpAndCheck(std::size_t units) {
    if (!host) return true;
    host->pump();
    unitsSinceCheck_ += units;
    // Asking for a stop may cost the host a clock read: not on every line.
    if ((++pumpCount_ & (kStopCheckEvery - 1)) == 0 || unitsSinceCheck_ >= kStopCheckUnits) {
        unitsSinceCheck_ = 0;
        if (host->stopRequested()) {
            failure_ = RunMessage::Cancelled;
            return false;
        }
    }
    return true;
}

bool rg_WenJianCaFenLei::noStopRequested() {
    if (!host || !host->stopRequested()) return true;
    failure_ = RunMessage::Cancelled;
    return false;
}

bool rg_WenJianCaFenLei::checkAfter(std::size_t units) {
    if (!host) return true;
    unitsSinceCheck_ += units;
    if (unitsSinceCheck_ < kStopCheckUnits) return true;
    unitsSinceCheck_ = 0;
    if (!host->stopRequested()) return true;
    failure_ = RunMessage::Cancelled;
    return false;
}

std::uint64_t rg_WenJianCaFenLei::effectiveBudget() const {
    if (memoryBudget > 0) return memoryBudget;
    const std::uint64_t physical = platform::physicalMemoryBytes();
    return physical > 0 ? physical / 2 : (std::uint64_t{2} << 30);
}

void rg_WenJianCaFenLei::forgetFile(const std::string& path) {
    auto it = std::find(ownFiles_.begin(), ownFiles_.end(), path);
    if (it != ownFiles_.end()) ownFiles_.erase(it);
}

void rg_WenJianCaFenLei::removeOwnFiles() {
    if (pieces_) pieces_->removeFiles();
    for (const auto& path : ownFiles_) platform::removeFile(path);
    ownFiles_.clear();
    if (runDirectory_) runDirectory_->remove();
}

bool rg_WenJianCaFenLei::cleanUpSplitDirectory(const std::vector<std::string>& keep) {
    removeOwnFiles();
    if (splitDirectory_.empty()) return true;
    return split::deleteStaleRunDirectories(splitDirectory_, keep);
}

bool rg_WenJianCaFenLei::splitFile(const std::string& sourcePath, const std::string& splitDirectory,
                                   TextView separatorText, ravmo::Encoding encoding,
                                   std::int32_t caseFlag, std::vector<std::string>& pieceNames) {
    pieceNames.clear();
    bytePieceNames_.clear();
    failure_ = RunMessage::Done;
    lastLineNumber = 0;
    auto fail = [&](RunMessage why) {
        failure_ = why;
        removeOwnFiles();
        pieceNames.clear();
        return false;
    };
    try {
        struct stat st {};
        if (::stat(sourcePath.c_str(), &st) != 0) return fail(RunMessage::SplitFailed);
        if (S_ISDIR(st.st_mode)) return fail(RunMessage::ReadFailed);
        if (st.st_size == 0) return fail(RunMessage::SplitFailed);
        if (!S_ISREG(st.st_mode)) return fail(RunMessage::ReadFailed);

        pieceCount_ = pieceCountFor(static_cast<std::int64_t>(st.st_size));
        sourcePath_ = sourcePath;
        readEncoding_ = encoding;
        sourceStamp_ = stampOf(sourcePath);
        splitDirectory_ = splitDirectory;
        if (!splitDirectory_.empty() && splitDirectory_.back() != '/') splitDirectory_ += '/';
        if (!platform::createDirectories(splitDirectory_)) return fail(RunMessage::SplitFailed);
        // Where others may swap files, the pieces could be read from or written to places
        // they chose.
        if (!split::isSafeSplitDirectory(splitDirectory_))
            return fail(RunMessage::UnsafeSplitDirectory);
        runDirectory_ = std::make_unique<split::RunDirectory>();
        if (!runDirectory_->create(splitDirectory_)) return fail(RunMessage::SplitFailed);
        const std::string& pieceDirectory = runDirectory_->path();

        split::raiseOpenFileLimit();
        // The piece of a line travels in 31 bits (kPieceBits).
        if (static_cast<std::uint64_t>(pieceCount_) > kPieceBits)
            return fail(RunMessage::SplitFailed);
        const auto count = static_cast<std::size_t>(pieceCount_);
        const std::size_t maxOpen =
            maxOpenPieceFiles > 0 ? maxOpenPieceFiles : split::availableFileSlots();
        pieces_ = std::make_unique<split::PieceFileSet>();
        pieces_->useFiles(files);
        std::vector<std::string> names;
        if (!pieces_->create(pieceDirectory, count, std::min(count, maxOpen),
                             split::pieceBufferSize(count, pieceBufferBudget), names)) {
            return fail(RunMessage::SplitFailed);
        }
        ownFiles_.insert(ownFiles_.end(), names.begin(), names.end());
        // The system's copy of every full buffer into its file is taken off this thread,
        // which hands the lines out while the reading thread cuts and hashes the next ones.
        pieces_->writeInBackground();
        // The memory estimate of a piece is the size it had as UTF-16 text with separators.
        pieces_->lineLoad = 2 * static_cast<std::uint64_t>(separatorText.size());

        caseSensitive = caseFlag;
        separator = Text(separatorText);
        repeats_.reset();
        if (leaveOutRepeats) repeats_ = std::make_unique<split::RepeatFilter>();
        filterHashes_.store(repeats_ != nullptr, std::memory_order_relaxed);
        // Reading, cutting, decoding and choosing the pieces run on a second thread, ahead of
        // the writing.
        const auto pieces = static_cast<std::uint64_t>(pieceCount_);
        const bool fold = caseSensitive == 0;
        const ravmo::ReadStatus status = readSource(
            &savedForms,
            [this, piece = Modulo32(static_cast<std::uint32_t>(pieces)), fold](
                const ravmo::LineBatch& b, std::uint64_t* pieceOf) {
                if (filterHashes_.load(std::memory_order_relaxed)) {
                    for (std::size_t i = 0; i < b.count; ++i) {
                        const auto hash = static_cast<std::uint32_t>(
                            XXH3_64bits(b.lines[i].data(), b.lines[i].size()));
                        pieceOf[i] = std::uint64_t{hash} << 32 | kUnplaced;
                    }
                    return;
                }
                // The CRC of the text the bytes decode to, as bucketIndexOf takes it, and
                // whether the line is ASCII, which the CRC finds out (kNotAscii); a slice of
                // lines at a time.
                std::uint32_t crcs[256];
                std::uint8_t ascii[256];
                for (std::size_t from = 0; from < b.count; from += 256) {
                    const std::size_t k = std::min<std::size_t>(256, b.count - from);
                    ravmo::crc32Utf8AsUtf16Lines(b.lines + from, k, fold, crcs, ascii);
                    for (std::size_t i = 0; i < k; ++i)
                        pieceOf[from + i] = placedLine(crcs[i], ascii[i] != 0, piece.of(crcs[i]));
                }
            },
            [this](const ravmo::LineBatch& b, const std::uint64_t* pieceOf) {
                return distributeUtf8Lines(b, pieceOf);
            },
            [this, pieces](const ravmo::TextBatch& b, std::uint64_t* pieceOf) {
                // As bucketIndexOf, with the CRC kept for the repeat filter.
                for (std::size_t i = 0; i < b.count; ++i) {
                    const TextView line = b.lines[i];
                    const std::uint64_t crc =
                        line.empty() ? 0 : rg_p_HaXiBiaoShuZu::crc32Of(line, caseSensitive);
                    pieceOf[i] = crc << 32 | crc % pieces;
                }
            },
            [this](const ravmo::TextBatch& b, const std::uint64_t* pieceOf) {
                return distributeLines(b, pieceOf);
            });
        repeats_.reset();
        filterHashes_.store(false, std::memory_order_relaxed);
        if (failure_ != RunMessage::Done) return fail(failure_);
        using ravmo::ReadStatus;
        if (status == ReadStatus::OpenFailed || status == ReadStatus::ReadFailed) {
            return fail(RunMessage::ReadFailed);
        }
        if (status == ReadStatus::Stopped) return fail(RunMessage::Cancelled);
        if (!excludePath.empty()) {
            // After the source, so that in every piece the lines to leave out come last.
            const ReadStatus excluded = spreadExcludeFile(encoding);
            if (failure_ != RunMessage::Done) return fail(failure_);
            if (excluded == ReadStatus::OpenFailed || excluded == ReadStatus::ReadFailed)
                return fail(RunMessage::ExcludeReadFailed);
            if (excluded == ReadStatus::Stopped) return fail(RunMessage::Cancelled);
        }
        if (!pieces_->finish()) return fail(RunMessage::SplitFailed);
        if (linesAsBytes() && pieces_->holdsOnlyUtf8()) bytePieceNames_ = names;
        pieceNames = std::move(names);
        return true;
    } catch (const std::bad_alloc&) {
        return fail(RunMessage::OutOfMemory);
    }
}

template <typename Line, typename Place, typename Append>
bool rg_WenJianCaFenLei::writeToPiece(std::uint32_t filterHash, Line line, const Place& place,
                                      const Append& append) {
    split::RepeatFilter* filter = repeats_.get();
    if (filter == nullptr || !filter->active()) return append(place());
    const std::string_view bytes(reinterpret_cast<const char*>(line.data()),
                                 line.size() * sizeof(line[0]));
    // A line held carries its piece in the high half and what it added to the piece's load
    // in the low half (a held line is short).
    std::uint64_t held = 0;
    const bool repeat = filter->isRepeat(filterHash, bytes, held);
    if (!filter->active()) filterHashes_.store(false, std::memory_order_relaxed);
    if (repeat) {
        pieces_->addLoad(static_cast<std::size_t>(held >> 32), held & 0xFFFFFFFFu);
        return true;
    }
    const std::size_t k = place();
    const std::uint64_t before = pieces_->pieceLoad(k);
    if (!append(k)) return false;
    const std::uint64_t added = pieces_->pieceLoad(k) - before;
    if (added <= 0xFFFFFFFFu) filter->add(filterHash, bytes, std::uint64_t{k} << 32 | added);
    return true;
}

ravmo::ReadStatus rg_WenJianCaFenLei::readSource(ravmo::SavedForms* forms,
                                                 const ravmo::BatchPrepare& prepareBytes,
                                                 const ravmo::PreparedBatchHandler& onBytes,
                                                 const ravmo::TextBatchPrepare& prepareText,
                                                 const ravmo::TextBatchHandler& onText) {
    // The host is asked only here: also while a line of gigabytes is being read, before it is
    // handed out.
    const auto whileWaiting = [this] { return noStopRequested(); };
    const ravmo::Encoding encoding = readEncoding_;
    if (linesAsBytes()) {
        return ravmo::withSourceFile(sourcePath_, encoding, files, [&](const ravmo::ByteSource& s) {
            return ravmo::cutLinesAhead(
                s, ravmo::kCutBlockSize, ravmo::lineCutFor(separator, encoding, cutMode),
                ravmo::kReadAheadCopyLimit, prepareBytes, onBytes, whileWaiting);
        });
    }
    return ravmo::withSourceFile(sourcePath_, encoding, files, [&](const ravmo::ByteSource& s) {
        return ravmo::decodeLinesAhead(s, ravmo::kCutBlockSize, separator, encoding, kProgressEvery,
                                       prepareText, onText, cutMode, whileWaiting, forms);
    });
}

bool rg_WenJianCaFenLei::distributeUtf8Lines(const ravmo::LineBatch& batch,
                                             const std::uint64_t* pieceOf) {
    if (!pieces_ || pieces_->count() == 0) return false;
    const bool fold = caseSensitive == 0;
    const auto pieces = static_cast<std::uint64_t>(pieceCount_);
    for (std::size_t i = 0; i < batch.count; ++i) {
        if (i + kWriteAhead < batch.count) {
            const std::uint64_t ahead = pieceOf[i + kWriteAhead] & kPieceBits;
            if (ahead != kUnplaced) pieces_->prefetchNext(static_cast<std::size_t>(ahead));
        }
        const std::string_view line = batch.lines[i];
        const std::int64_t lineNumber = batch.firstNumber + static_cast<std::int64_t>(i);
        lastLineNumber = lineNumber;
        std::uint64_t of = pieceOf[i];
        // Hashed for the repeat filter only: the CRC and the piece as the reading thread
        // takes them.
        const auto place = [&] {
            if ((of & kPieceBits) == kUnplaced) {
                std::uint32_t crc = 0;
                std::uint8_t ascii = 0;
                ravmo::crc32Utf8AsUtf16Lines(&line, 1, fold, &crc, &ascii);
                of = placedLine(crc, ascii != 0, crc % pieces);
            }
            return static_cast<std::size_t>(of & kPieceBits);
        };
        // With its CRC: the piece's counting hashes the line from it.
        if (!writeToPiece(static_cast<std::uint32_t>(of >> 32), line, place, [&](std::size_t k) {
                return pieces_->appendSourceLine(k, line, (of & kNotAscii) == 0, lineNumber,
                                                 static_cast<std::uint32_t>(of >> 32));
            })) {
            failure_ = RunMessage::SplitFailed;
            return false;
        }
        if (!checkAfter(line.size())) return false;
        // The percent is only looked at on the lines where it shows.
        const double percent = lineNumber % kProgressEvery == 0 ? batch.percentOf(i) : 0.0;
        if (!afterDistributed(lineNumber, percent)) return false;
    }
    return true;
}

bool rg_WenJianCaFenLei::distributeLines(const ravmo::TextBatch& batch,
                                         const std::uint64_t* pieceOf) {
    if (!pieces_ || pieces_->count() == 0) return false;
    for (std::size_t i = 0; i < batch.count; ++i) {
        if (i + kWriteAhead < batch.count)
            pieces_->prefetchNext(static_cast<std::size_t>(pieceOf[i + kWriteAhead] & kPieceBits));
        const TextView line = batch.lines[i];
        const std::int64_t lineNumber = batch.firstNumber + static_cast<std::int64_t>(i);
        lastLineNumber = lineNumber;
        if (!writeToPiece(
                static_cast<std::uint32_t>(pieceOf[i] >> 32), line,
                [&] { return static_cast<std::size_t>(pieceOf[i] & kPieceBits); },
                [&](std::size_t k) { return pieces_->append(k, line, lineNumber); })) {
            failure_ = RunMessage::SplitFailed;
            return false;
        }
        if (!checkAfter(line.size())) return false;
        const double percent = lineNumber == batch.markedNumber ? batch.markedPercent : 0.0;
        if (!afterDistributed(lineNumber, percent)) return false;
    }
    return true;
}

bool rg_WenJianCaFenLei::afterDistributed(std::int64_t lineNumber, double percent) {
    if (lineNumber % kProgressEvery == 0 && host) {
        ravmo::ProgressEvent event;
        event.stage = ravmo::ProgressEvent::Stage::Splitting;
        event.lineNumber = lineNumber;
        event.percent = percent;
        host->progress(event);
    }
    if (lineNumber % 100 == 0 && !pumpAndCheck()) return false;
    return true;
}

rg_ChuLiJieGuo1 rg_WenJianCaFenLei::processPieces(platform::RuntimeFile& resultFile,
                                                  const std::vector<std::string>& pieceNames,
                                                  bool showCounts, std::int32_t saveEncodingCode) {
    rg_ChuLiJieGuo1 totals;
    failure_ = RunMessage::Done;
    totals.totalLines = lastLineNumber;
    finishStop_ = false;
    finishFailure_ = RunMessage::Done;
    finishedRecords_ = 0;
    otherHeld_ = 0;
    nextCounter_ = 0;
    nextCoCounter_ = 0;
    coCounterHeld_[0] = coCounterHeld_[1] = 0;
    coHeld_ = 0;
    mainHeld_ = 0;
    coRunning_ = false;
    // Pieces of UTF-8 lines saved as they are are counted as their bytes, as the file engine
    // counts them: no decoding, and half the memory to hash, probe and compare.
    if (!bytePieceNames_.empty() && pieceNames == bytePieceNames_) {
        processAll<char>(resultFile, pieceNames, showCounts, saveEncodingCode, totals);
    } else {
        processAll<char16_t>(resultFile, pieceNames, showCounts, saveEncodingCode, totals);
    }
    for (const auto& run : runs_) {
        platform::removeFile(run);
        forgetFile(run);
    }
    runs_.clear();
    std::vector<std::uint64_t>().swap(firsts_);
    for (auto& counter : counters_) counter.reset();
    for (auto& counter : byteCounters_) counter.reset();
    for (auto& counter : coCounters_) counter.reset();
    for (auto& counter : byteCoCounters_) counter.reset();
    return totals;
}

template <typename Unit>
std::unique_ptr<ravmo::LineCounter<Unit>> (&rg_WenJianCaFenLei::countersOf())[2] {
    return forUnit<Unit>(byteCounters_, counters_);
}

template <typename Unit>
std::unique_ptr<ravmo::LineCounter<Unit>> (&rg_WenJianCaFenLei::coCountersOf())[2] {
    return forUnit<Unit>(byteCoCounters_, coCounters_);
}

template <typename Unit>
split::BasicPieceFeed<Unit>*& rg_WenJianCaFenLei::feedOf() {
    return forUnit<Unit>(byteFeed_, feed_);
}

template <typename Unit>
void rg_WenJianCaFenLei::processAll(platform::RuntimeFile& resultFile,
                                    const std::vector<std::string>& pieceNames, bool showCounts,
                                    std::int32_t saveEncodingCode, rg_ChuLiJieGuo1& totals) {
    auto& feedPointer = feedOf<Unit>();
    try {
        runs_.clear();
        firsts_.clear();
        // A bit a line, when that is a small share of the budget: reading the source again
        // costs far less than writing every record to a run and merging the runs, unless the
        // pieces hold little of the source (a few lines repeated: the runs are small).
        const std::uint64_t words = static_cast<std::uint64_t>(lastLineNumber) / 64 + 1;
        std::uint64_t pieceBytes = 0;
        for (std::size_t k = 0; pieces_ && k < pieces_->count(); ++k)
            pieceBytes += pieces_->pieceBytes(k);
        if (output.order == ravmo::OutputOrder::InputOrder && !showCounts && !sourcePath_.empty() &&
            words * 8 <= effectiveBudget() / 4 && pieceBytes * 4 >= sourceStamp_.size)
            firsts_.assign(static_cast<std::size_t>(words), 0);
        // Which pieces are counted on the co-counting thread, each the second of a pair whose
        // pieces both have lines and fit the budget. Known before the feed is made: it reads
        // only the pieces counted here.
        const std::size_t n = pieceNames.size();
        std::vector<bool> second(n, false);
        pairing_ = countTwoAtOnce && pieces_ && pieces_->count() == n &&
                   std::thread::hardware_concurrency() > 1;
        if (pairing_) {
            const auto fits = [&](std::size_t k) {
                return fileSizeOf(pieceNames[k]) > 0 &&
                       pieceMemoryNeed(loadOf(k, pieceNames[k])) <= effectiveBudget();
            };
            for (std::size_t k = 0; k + 1 < n; ++k) {
                if (fits(k) && fits(k + 1)) {
                    second[k + 1] = true;
                    ++k;
                }
            }
        }
        std::vector<std::string> fed;
        for (std::size_t k = 0; k < n; ++k)
            if (!second[k]) fed.push_back(pieceNames[k]);
        // The case rule is fixed here, before the reading thread hashes for the counters.
        const auto makeCounter = [this](std::unique_ptr<ravmo::LineCounter<Unit>>& counter) {
            counter = std::make_unique<ravmo::LineCounter<Unit>>(
                caseSensitive != 0, output.order != ravmo::OutputOrder::Unordered);
            if constexpr (std::is_same_v<Unit, char>) counter->hashFromCrcs();
            if (!counter->initialize()) throw std::bad_alloc();
        };
        for (auto& counter : countersOf<Unit>()) makeCounter(counter);
        if (fed.size() < n)
            for (auto& counter : coCountersOf<Unit>()) makeCounter(counter);
        ravmo::BackgroundWriter resultWriter(
            [&resultFile](std::string_view bytes) { return resultFile.write(bytes); });
        resultSink_ = resultWriter.sink();
        // Ends before the result writer: it writes to it.
        ravmo::JobThread finisher;
        finisher_ = &finisher;
        // A piece counted is never read again: its disk space goes back at once, on a thread
        // of its own, as the file system may take a while to free it (a discard for every
        // block on some disks).
        ravmo::JobThread remover;
        // Ends before the counters' memory is released: it counts into them.
        ravmo::JobThread coThread;
        coThread_ = &coThread;
        // The next pieces are read, decoded and hashed on a second thread while this one is
        // counted.
        split::BasicPieceFeed<Unit> feed(
            fed,
            [this](const split::BasicPieceBatch<Unit>& batch, std::uint64_t* hashes) {
                hashBatch(batch, hashes);
            },
            readAheadBytes(), files);
        feedPointer = &feed;
        const auto progress = [this, n](std::size_t k) {
            if (!host) return;
            ravmo::ProgressEvent event;
            event.stage = ravmo::ProgressEvent::Stage::Pieces;
            event.piece = static_cast<std::int64_t>(k) + 1;
            event.pieceCount = static_cast<std::int64_t>(n);
            host->progress(event);
        };
        const auto removePiece = [&remover, &pieceNames](std::size_t k) {
            remover.post([path = pieceNames[k]] { platform::removeFile(path); });
        };
        for (std::size_t k = 0; k < n; ++k) {
            progress(k);
            const std::string& name = pieceNames[k];
            if (k + 1 < n && second[k + 1] && pairing_) {
                bool secondDone = false;
                if (!processPair<Unit>(name, loadOf(k, name), pieceNames[k + 1], showCounts,
                                       saveEncodingCode, secondDone)) {
                    break;
                }
                removePiece(k);
                // A second piece given up is counted next, here.
                if (!secondDone) continue;
                ++k;
                progress(k);
                removePiece(k);
                continue;
            }
            // The second of a pair no longer counted as one is read from its file.
            const BatchSource<Unit> source =
                second[k] ? fromFile<Unit>(name)
                          : BatchSource<Unit>([this](const BatchHandler<Unit>& onBatch) {
                                return fromFeed<Unit>(onBatch);
                            });
            if (!processOne(name, source, loadOf(k, name), 0, showCounts, saveEncodingCode)) break;
            removePiece(k);
        }
        feedPointer = nullptr;
        coThread_ = nullptr;
        // A stopped run leaves the piece being written as it is; after any other failure the
        // pieces counted before it are still written in full.
        if (failure_ == RunMessage::Cancelled || !waitForFinishing()) finishStop_ = true;
        finisher.drain();
        finisher_ = nullptr;
        if (failure_ == RunMessage::Done) failure_ = finishFailure_.load();
        totals.remainingLines = static_cast<std::int64_t>(finishedRecords_.load());
        if (failure_ == RunMessage::Done && !firsts_.empty()) {
            writeMarkedLines(saveEncodingCode);
        } else if (failure_ == RunMessage::Done && !runs_.empty()) {
            // Runs of bytes are merged as bytes, unless their text decides the order.
            if (std::is_same_v<Unit, char> && output.order != ravmo::OutputOrder::ByText)
                mergeRuns<char>(showCounts, saveEncodingCode);
            else
                mergeRuns<char16_t>(showCounts, saveEncodingCode);
        }
        resultSink_ = nullptr;
        // A write that failed after its records were handed over is told here.
        if (!resultWriter.finish() &&
            (failure_ == RunMessage::Done || failure_ == RunMessage::Cancelled)) {
            failure_ = RunMessage::WriteFailed;
        }
    } catch (const std::bad_alloc&) {
        feedPointer = nullptr;
        coThread_ = nullptr;
        finisher_ = nullptr;
        resultSink_ = nullptr;
        failure_ = RunMessage::OutOfMemory;
    }
}

std::uint64_t rg_WenJianCaFenLei::loadOf(std::size_t k, const std::string& path) const {
    if (pieces_ && k < pieces_->count()) return pieces_->pieceLoad(k);
    // Pieces of another splitter: a UTF-8 byte is at most a unit.
    const std::int64_t size = fileSizeOf(path);
    return size > 0 ? 2 * static_cast<std::uint64_t>(size) : 0;
}

std::uint64_t rg_WenJianCaFenLei::pairReserve() const {
    // The read-ahead, the reading and writing buffers, the index a growing table makes before
    // it gives the old one back: none of it shows in the counters' bytes.
    return readAheadBytes() + effectiveBudget() / 4;
}

std::size_t rg_WenJianCaFenLei::readAheadBytes() const {
    // Part of what pieceMemoryNeed counts for the output, which is written in chunks.
    return static_cast<std::size_t>(
        std::clamp<std::uint64_t>(effectiveBudget() / 8, 1u << 20, kMaxReadAhead));
}

template <typename Unit>
split::StreamStatus rg_WenJianCaFenLei::fromFeed(const BatchHandler<Unit>& onBatch) {
    // While the next batch is not there yet (a huge line being read), stops are still seen.
    const auto keepWaiting = [this] { return noStopRequested(); };
    split::BasicPieceFeed<Unit>* feed = feedOf<Unit>();
    for (;;) {
        typename split::BasicPieceFeed<Unit>::Item* item = feed->next(keepWaiting);
        if (item == nullptr) {
            // The feed ends only after the last piece: this piece was never read.
            if (failure_ == RunMessage::Done) failure_ = RunMessage::ReadFailed;
            return split::StreamStatus::Stopped;
        }
        if (item->end) {
            const split::StreamStatus status = item->status;
            feed->done(item);
            return status;
        }
        const bool goOn = onBatch(item->batch, item->values.data());
        feed->done(item);
        // A handler stops only when the run ends: the rest is not wanted.
        if (!goOn) return split::StreamStatus::Stopped;
    }
}

template <typename Unit>
bool rg_WenJianCaFenLei::processOne(const std::string& path, const BatchSource<Unit>& source,
                                    std::uint64_t load, int depth, bool showCounts,
                                    std::int32_t saveEncodingCode) {
    const std::int64_t size = fileSizeOf(path);
    if (size < 0) {
        failure_ = RunMessage::ReadFailed;
        return false;
    }
    if (size == 0) {
        // Nothing to count, but the piece is taken off the feed, where a stop may be seen.
        const split::StreamStatus status =
            source([](const split::BasicPieceBatch<Unit>&, const std::uint64_t*) { return true; });
        if (status == split::StreamStatus::Ok) return true;
        if (status == split::StreamStatus::ReadFailed) failure_ = RunMessage::ReadFailed;
        if (failure_ == RunMessage::Done) failure_ = RunMessage::Cancelled;
        return false;
    }
    if (depth < kMaxResplitDepth && pieceMemoryNeed(load) > effectiveBudget()) {
        return resplit(path, source, load, depth, showCounts, saveEncodingCode);
    }
    return processInMemory(source, showCounts, saveEncodingCode);
}

template <typename Unit>
auto rg_WenJianCaFenLei::fromFile(const std::string& path) -> BatchSource<Unit> {
    return [this, path](const BatchHandler<Unit>& onBatch) {
        std::vector<std::uint64_t> hashes;
        const std::function<bool(const split::BasicPieceBatch<Unit>&)> each =
            [&](const split::BasicPieceBatch<Unit>& batch) {
                hashes.resize(batch.count());
                hashBatch(batch, hashes.data());
                return onBatch(batch, hashes.data());
            };
        return split::streamPieceBatches(path, files, each);
    };
}

template <typename Unit>
bool rg_WenJianCaFenLei::resplit(const std::string& path, const BatchSource<Unit>& source,
                                 std::uint64_t pieceLoad, int depth, bool showCounts,
                                 std::int32_t saveEncodingCode) {
    const std::uint64_t allowance =
        kMaxTotalSubPieces > subPiecesMade_ ? kMaxTotalSubPieces - subPiecesMade_ : 0;
    if (allowance < 2) return processInMemory(source, showCounts, saveEncodingCode);
    ++resplits_;
    // A piece too large for the budget: give back what earlier pieces kept first.
    if (!waitForFinishing()) return false;
    countersOf<Unit>()[nextCounter_]->clear();
    const std::uint64_t budget = std::max<std::uint64_t>(1, effectiveBudget());
    // Twice the bare minimum, so that uneven sub-pieces still tend to fit.
    const std::uint64_t want = (pieceMemoryNeed(pieceLoad) + budget - 1) / budget * 2;
    const auto count = static_cast<std::size_t>(
        std::min(std::clamp<std::uint64_t>(want, 2, kMaxSubPieces), allowance));
    subPiecesMade_ += count;
    split::PieceFileSet subs;
    subs.useFiles(files);
    subs.lineLoad = 2 * static_cast<std::uint64_t>(separator.size());
    std::vector<std::string> names;
    const std::size_t maxOpen =
        maxOpenPieceFiles > 0 ? maxOpenPieceFiles : split::availableFileSlots();
    if (!subs.create(runDirectory_->path(), count, std::min(count, maxOpen),
                     split::pieceBufferSize(count, pieceBufferBudget), names)) {
        failure_ = RunMessage::SplitFailed;
        return false;
    }
    ownFiles_.insert(ownFiles_.end(), names.begin(), names.end());
    auto dropSubs = [&] {
        subs.removeFiles();
        for (const auto& n : names) forgetFile(n);
    };

    const std::uint32_t seed = kSubPieceSeeds[depth];
    // The longest line of every sub-piece and how many copies of it (same length and CRC) it
    // got: copies cost no memory, and no further split can take them apart.
    struct Longest {
        std::size_t length = 0;
        std::uint32_t crc = 0;
        std::uint64_t copies = 0;
    };
    std::vector<Longest> longest(count);
    bool writeFailed = false;
    auto onLine = [&](std::basic_string_view<Unit> line, std::int64_t number, bool marked,
                      std::int64_t lineCrc) {
        // Empty lines were already counted in the totals and never make a record.
        if (!line.empty()) {
            // Bytes go where the text they decode to would go, so the records land alike.
            std::uint32_t crc = 0;
            std::size_t units = line.size();
            bool ok = false;
            if constexpr (std::is_same_v<Unit, char>) {
                crc = ravmo::crc32Utf8AsUtf16(seed, line.data(), line.size(), caseSensitive == 0);
                units = ravmo::utf16LengthOf(line.data(), line.size());
            } else {
                crc = rg_p_HaXiBiaoShuZu::crc32Of(line, caseSensitive, seed);
            }
            const std::size_t k = static_cast<std::size_t>(mixBits(crc) % count);
            if constexpr (std::is_same_v<Unit, char>) {
                ok = subs.appendUtf8(k, line, number, marked, 0, lineCrc);
            } else {
                ok = subs.append(k, line, number, marked);
            }
            if (!ok) {
                writeFailed = true;
                return false;
            }
            Longest& l = longest[k];
            if (units > l.length) {
                l = {units, crc, 1};
            } else if (units == l.length && crc == l.crc) {
                ++l.copies;
            }
        }
        return pumpAndCheck(line.size());
    };
    const auto status =
        source([&](const split::BasicPieceBatch<Unit>& batch, const std::uint64_t*) {
            const bool crcs = batch.crcs.size() == batch.count();
            for (std::size_t i = 0; i < batch.count(); ++i)
                if (!onLine(batch.lines[i], batch.numbers[i], batch.marked[i] != 0,
                            crcs ? std::int64_t{batch.crcs[i]} : split::kNoCrc))
                    return false;
            return true;
        });
    if (status != split::StreamStatus::Ok || writeFailed || !subs.finish()) {
        if (writeFailed || status == split::StreamStatus::Ok) {
            failure_ = RunMessage::SplitFailed;
        } else if (status == split::StreamStatus::ReadFailed) {
            failure_ = RunMessage::ReadFailed;
        }
        dropSubs();
        return false;
    }
    // The piece is no longer needed: give its disk space back before the sub-pieces grow.
    if (platform::removeFile(path)) forgetFile(path);

    std::uint64_t total = 0;
    for (std::size_t k = 0; k < count; ++k) total += subs.pieceLoad(k);
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint64_t bytes = subs.pieceLoad(k);
        // Load of one copy of the longest line, and of the lines other than its copies.
        const std::uint64_t lineBytes = longest[k].length * 2 + subs.lineLoad;
        const std::uint64_t copiesBytes = longest[k].copies * lineBytes;
        const std::uint64_t others = bytes > copiesBytes ? bytes - copiesBytes : 0;
        // Splitting again pays only when it can bring the memory down: not when the piece
        // with its copies counted once fits after all, nor when one copy alone exceeds the
        // budget and the other lines beside it would fit (a split would rewrite every copy
        // and leave that line as large as before).
        const bool fitsAsItIs = pieceMemoryNeed(others + lineBytes) <= budget;
        const bool onlyTheLineIsTooLarge =
            pieceMemoryNeed(lineBytes) > budget && pieceMemoryNeed(others) <= budget;
        bool ok = true;
        if (bytes == 0) {
            // Nothing landed here.
        } else if (bytes == total || fitsAsItIs || onlyTheLineIsTooLarge) {
            // Every line landed here again, or more splitting cannot shrink what stays.
            ok = processInMemory(fromFile<Unit>(names[k]), showCounts, saveEncodingCode);
        } else {
            ok = processOne(names[k], fromFile<Unit>(names[k]), bytes, depth + 1, showCounts,
                            saveEncodingCode);
        }
        platform::removeFile(names[k]);
        forgetFile(names[k]);
        if (!ok) {
            dropSubs();
            return false;
        }
    }
    return true;
}

}  // namespace rg_QuChongFu_ChaoDaWenJian

namespace rg_QuChongFu_ChaoDaWenJian {

template <typename Unit>
void rg_WenJianCaFenLei::hashBatch(const split::BasicPieceBatch<Unit>& batch, std::uint64_t* out) {
    // May run on the reading thread: hashing reads nothing that counting changes.
    // Any counter hashes alike; the finishing thread never changes what hashLines reads.
    if constexpr (std::is_same_v<Unit, char>) {
        // Lines of a UTF-8 source came with the CRC their piece was chosen by, and the byte
        // counters make their hashes from it.
        if (batch.crcs.size() == batch.count()) {
            for (std::size_t i = 0; i < batch.count(); ++i)
                out[i] = ravmo::LineIndex<char>::hashOfCrc(batch.crcs[i]);
            return;
        }
    }
    countersOf<Unit>()[0]->hashLines(batch.lines.data(), batch.count(), out);
}

ravmo::OutputOptions rg_WenJianCaFenLei::recordOptions(bool showCounts,
                                                       std::int32_t saveEncodingCode) const {
    ravmo::OutputOptions options = output;
    options.showCounts = showCounts;
    options.saveEncodingCode = saveEncodingCode;
    if (options.recordEnd.empty()) options.recordEnd = separator;
    return options;
}

bool rg_WenJianCaFenLei::linesAsBytes() const {
    // UTF-8 lines go to the pieces as bytes only when they are saved as they are.
    return readEncoding_ == ravmo::Encoding::Utf8 && !savedForms.active();
}

bool rg_WenJianCaFenLei::appendMarkedUtf8(std::string_view line) {
    if (line.empty()) return true;
    // The piece of the text the bytes decode to, as for the source's lines.
    const std::uint32_t crc =
        ravmo::crc32Utf8AsUtf16(0, line.data(), line.size(), caseSensitive == 0);
    const auto k = static_cast<std::size_t>(crc % static_cast<std::uint64_t>(pieceCount_));
    if (!pieces_->appendUtf8(k, line, 0, true, 0, crc)) {
        failure_ = RunMessage::SplitFailed;
        return false;
    }
    if (!checkAfter(line.size())) return false;
    return pumpAndCheck();
}

bool rg_WenJianCaFenLei::appendMarked(TextView line) {
    // An empty line is never a record: nothing to leave out.
    if (line.empty()) return true;
    const auto k = rg_p_HaXiBiaoShuZu::bucketIndexOf(line, pieceCount_, caseSensitive);
    if (!pieces_->append(static_cast<std::size_t>(k), line, 0, true)) {
        failure_ = RunMessage::SplitFailed;
        return false;
    }
    if (!checkAfter(line.size())) return false;
    return pumpAndCheck();
}

ravmo::ByteSource rg_WenJianCaFenLei::watchedForStop(const ravmo::ByteSource& source) {
    ravmo::ByteSource watched = source;
    watched.read = [this, &source](char* dst, std::size_t maxBytes) -> std::int64_t {
        if (!noStopRequested()) return -1;
        return source.read(dst, maxBytes);
    };
    return watched;
}

ravmo::ReadStatus rg_WenJianCaFenLei::spreadExcludeFile(ravmo::Encoding encoding) {
    if (linesAsBytes()) {
        // Cut as the source is, so the pieces stay bytes only.
        return ravmo::withSourceFile(excludePath, encoding, files, platform::FileUse::Exclude,
                                     [&](const ravmo::ByteSource& source) {
                                         return ravmo::cutLines(
                                             watchedForStop(source), ravmo::kCutBlockSize,
                                             ravmo::lineCutFor(separator, encoding, cutMode),
                                             [this](const ravmo::LineBatch& batch) {
                                                 for (std::size_t i = 0; i < batch.count; ++i)
                                                     if (!appendMarkedUtf8(batch.lines[i]))
                                                         return false;
                                                 return true;
                                             });
                                     });
    }
    return ravmo::withSourceFile(excludePath, encoding, files, platform::FileUse::Exclude,
                                 [&](const ravmo::ByteSource& source) {
                                     const ravmo::ByteSource watched = watchedForStop(source);
                                     rg_PelinMoKuai_WenBenCaoZuo::rg_p_WenBenFenGeLei reader;
                                     reader.onPiece = [this](TextView line, std::int64_t, double) {
                                         return appendMarked(line);
                                     };
                                     // Read by the source's rules, so its lines meet the source's
                                     // as they will be saved; a copy, so its changed lines are not
                                     // tallied as the source's.
                                     ravmo::SavedForms excludeForms = savedForms;
                                     return reader.readLines(watched, ravmo::kCutBlockSize,
                                                             separator, encoding, cutMode,
                                                             &excludeForms);
                                 });
}

bool rg_WenJianCaFenLei::pumpWhileWaiting() {
    if (!host) return true;
    host->pump();
    return noStopRequested();
}

void rg_WenJianCaFenLei::finishingFailed(RunMessage why) {
    RunMessage none = RunMessage::Done;
    finishFailure_.compare_exchange_strong(none, why);
}

template <typename Unit>
ravmo::LineCounter<Unit>* rg_WenJianCaFenLei::takeCounter() {
    // Pieces alternate between the counters: the piece before this counter's last one may
    // still be being finished.
    if (!waitUntilFree(busy_[0][nextCounter_])) return nullptr;
    if (finishFailure_ != RunMessage::Done) {
        // Nothing more can be written: the run ends with what the finishing met.
        failure_ = finishFailure_;
        return nullptr;
    }
    return countersOf<Unit>()[nextCounter_].get();
}

bool rg_WenJianCaFenLei::waitForFinishing() {
    if (!finisher_->waitUntilAtMost(0, [this] { return pumpWhileWaiting(); })) return false;
    // Only the counters of the run's unit are there.
    if (auto& other = counters_[nextCounter_ ^ 1]) other->clear();
    if (auto& other = byteCounters_[nextCounter_ ^ 1]) other->clear();
    otherHeld_ = 0;
    if (!coRunning_) {
        // The co-counting thread's counters give their kept memory back too.
        for (auto& counter : coCounters_)
            if (counter) counter->clear();
        for (auto& counter : byteCoCounters_)
            if (counter) counter->clear();
        coCounterHeld_[0] = coCounterHeld_[1] = 0;
        coHeld_ = 0;
    }
    return true;
}

bool rg_WenJianCaFenLei::waitUntilFree(const std::atomic<bool>& busy) {
    // The flag is cleared inside its job: while it is set, that job is still pending.
    while (busy.load()) {
        const std::int64_t fewer = std::max<std::int64_t>(finisher_->pending() - 1, 0);
        if (!finisher_->waitUntilAtMost(fewer, [this] { return pumpWhileWaiting(); })) return false;
    }
    return true;
}

template <typename Unit>
bool rg_WenJianCaFenLei::countBatch(ravmo::LineCounter<Unit>& counter,
                                    const split::BasicPieceBatch<Unit>& batch,
                                    const std::uint64_t* hashes) {
    const std::size_t n = batch.count();
    // The source's lines come first in a piece, then the exclude file's.
    std::size_t from = 0;
    while (from < n) {
        const bool marked = batch.marked[from] != 0;
        std::size_t to = from;
        while (to < n && (batch.marked[to] != 0) == marked) ++to;
        if (marked) {
            counter.excludeLines(batch.lines.data() + from, hashes + from, to - from);
        } else if (counter.addNumberedLines(batch.lines.data() + from, hashes + from,
                                            batch.numbers.data() + from, to - from) < to - from) {
            return false;
        }
        from = to;
    }
    return true;
}

template <typename Unit>
bool rg_WenJianCaFenLei::processInMemory(const BatchSource<Unit>& source, bool showCounts,
                                         std::int32_t saveEncodingCode) {
    ravmo::LineCounter<Unit>* taken = takeCounter<Unit>();
    if (taken == nullptr) return false;
    ravmo::LineCounter<Unit>& counter = *taken;
    const std::uint64_t budget = effectiveBudget();
    const std::uint64_t reserve = pairReserve();
    const auto status =
        source([&](const split::BasicPieceBatch<Unit>& batch, const std::uint64_t* hashes) {
            // Both counters' memory stays within the budget, with the co-counting thread's: when
            // it would not, the piece before is finished first and its counter gives its memory
            // back. A piece being counted on the other thread is given up before that: two
            // tables at once leave room for what is not in them.
            const std::uint64_t own = counter.bytesHeld() + firsts_.size() * sizeof(std::uint64_t);
            const std::uint64_t co = coHeld_.load();
            if ((otherHeld_ > 0 || (!coRunning_ && co > 0)) && own + otherHeld_ + co > budget &&
                !waitForFinishing())
                return false;
            if (coRunning_) {
                mainHeld_.store(own + otherHeld_);
                if (own + otherHeld_ + coHeld_.load() + reserve > budget) coGiveUp_ = true;
            }
            if (!countBatch(counter, batch, hashes)) {
                failure_ = RunMessage::OutOfMemory;
                return false;
            }
            for (std::size_t i = 0; i < batch.count(); ++i)
                if (!pumpAndCheck(batch.lines[i].size())) return false;
            return true;
        });
    if (status != split::StreamStatus::Ok) {
        if (status == split::StreamStatus::ReadFailed && failure_ == RunMessage::Done)
            failure_ = RunMessage::ReadFailed;
        counter.clear(true);
        return false;
    }
    const std::uint64_t held = counter.bytesHeld();
    if (!handOver(counter, busy_[0][nextCounter_], showCounts, saveEncodingCode)) return false;
    otherHeld_ = held;
    nextCounter_ ^= 1;
    return true;
}

template <typename Unit>
bool rg_WenJianCaFenLei::handOver(ravmo::LineCounter<Unit>& counter, std::atomic<bool>& busy,
                                  bool showCounts, std::int32_t saveEncodingCode) {
    // The other orders: the piece's records in their order, with what the merge orders them
    // by, in a run of its own. Made here, so only this thread keeps the list of files.
    std::shared_ptr<split::PieceFileSet> run;
    if (output.order != ravmo::OutputOrder::Unordered && firsts_.empty()) {
        run = std::make_shared<split::PieceFileSet>();
        run->useFiles(files);
        std::vector<std::string> names;
        if (!run->create(runDirectory_->path(), 1, 1, std::size_t{1} << 20, names)) {
            failure_ = RunMessage::SplitFailed;
            counter.clear(true);
            return false;
        }
        ownFiles_.push_back(names[0]);
        runs_.push_back(names[0]);
    }
    busy = true;
    finisher_->post([this, &counter, run, showCounts, saveEncodingCode, &busy] {
        finishPiece(counter, run.get(), showCounts, saveEncodingCode, busy);
    });
    return true;
}

template <typename Unit>
auto rg_WenJianCaFenLei::coCount(ravmo::LineCounter<Unit>& counter, const std::string& path,
                                 std::uint64_t otherHeld) -> CoStatus {
    const std::uint64_t budget = effectiveBudget();
    const std::uint64_t reserve = pairReserve();
    CoStatus result = CoStatus::Counted;
    try {
        const auto status = fromFile<Unit>(path)(
            [&](const split::BasicPieceBatch<Unit>& batch, const std::uint64_t* hashes) {
                const std::uint64_t own = counter.bytesHeld() + otherHeld;
                coHeld_.store(own);
                if (coGiveUp_.load() || own + mainHeld_.load() + reserve > budget) {
                    result = CoStatus::GaveUp;
                    return false;
                }
                if (!countBatch(counter, batch, hashes)) {
                    result = CoStatus::OutOfMemory;
                    return false;
                }
                return true;
            });
        if (status == split::StreamStatus::ReadFailed) result = CoStatus::ReadFailed;
    } catch (const std::bad_alloc&) {
        result = CoStatus::OutOfMemory;
    }
    // A piece given up gives its memory back at once: the other thread goes on counting.
    if (result == CoStatus::GaveUp) counter.clear();
    coHeld_.store(counter.bytesHeld() + otherHeld);
    return result;
}

template <typename Unit>
bool rg_WenJianCaFenLei::processPair(const std::string& first, std::uint64_t firstLoad,
                                     const std::string& second, bool showCounts,
                                     std::int32_t saveEncodingCode, bool& secondDone) {
    secondDone = false;
    const std::size_t c = nextCoCounter_;
    if (!waitUntilFree(busy_[1][c])) return false;
    if (finishFailure_ != RunMessage::Done) {
        failure_ = finishFailure_;
        return false;
    }
    ravmo::LineCounter<Unit>& co = *coCountersOf<Unit>()[c];
    CoStatus coStatus = CoStatus::GaveUp;
    coGiveUp_ = false;
    mainHeld_.store(otherHeld_ + firsts_.size() * sizeof(std::uint64_t));
    coRunning_ = true;
    // However this ends, the co-counting thread is done before its counter is looked at.
    struct Ending {
        rg_WenJianCaFenLei& self;
        ~Ending() {
            self.coGiveUp_ = true;
            self.coThread_->drain();
            self.coRunning_ = false;
        }
    } ending{*this};
    const std::uint64_t otherHeld = coCounterHeld_[c ^ 1];
    coThread_->post([this, &co, &second, otherHeld, &coStatus] {
        coStatus = coCount<Unit>(co, second, otherHeld);
    });
    const BatchSource<Unit> source = [this](const BatchHandler<Unit>& onBatch) {
        return fromFeed<Unit>(onBatch);
    };
    if (!processOne(first, source, firstLoad, 0, showCounts, saveEncodingCode) ||
        !coThread_->waitUntilAtMost(0, [this] { return pumpWhileWaiting(); })) {
        coGiveUp_ = true;
        coThread_->drain();
        co.clear(true);
        return false;
    }
    switch (coStatus) {
        case CoStatus::Counted: {
            const std::uint64_t held = co.bytesHeld();
            if (!handOver(co, busy_[1][c], showCounts, saveEncodingCode)) return false;
            coCounterHeld_[c] = held;
            coHeld_.store(coCounterHeld_[0] + coCounterHeld_[1]);
            nextCoCounter_ ^= 1;
            ++pairsCounted_;
            secondDone = true;
            return true;
        }
        case CoStatus::GaveUp: {
            // The budget holds no more than one piece at a time: no more pairs, and the
            // co-counting thread's other counter gives its memory back too.
            ++pairsGivenUp_;
            pairing_ = false;
            coCounterHeld_[c] = 0;
            if (!waitUntilFree(busy_[1][c ^ 1])) return false;
            coCountersOf<Unit>()[c ^ 1]->clear();
            coCounterHeld_[c ^ 1] = 0;
            coHeld_.store(0);
            return true;
        }
        case CoStatus::ReadFailed:
            failure_ = RunMessage::ReadFailed;
            break;
        case CoStatus::OutOfMemory:
            failure_ = RunMessage::OutOfMemory;
            break;
    }
    co.clear(true);
    return false;
}

template <typename Unit>
void rg_WenJianCaFenLei::finishPiece(ravmo::LineCounter<Unit>& counter, split::PieceFileSet* run,
                                     bool showCounts, std::int32_t saveEncodingCode,
                                     std::atomic<bool>& busy) {
    const auto stopped = [this] {
        return finishStop_.load(std::memory_order_relaxed) ||
               finishFailure_.load(std::memory_order_relaxed) != RunMessage::Done;
    };
    try {
        if (!stopped()) {
            const std::uint64_t records = counter.prepareRecords(output.order, output.selection);
            finishedRecords_ += records;
            if (!firsts_.empty()) {
                for (std::uint64_t i = 0; i < records; ++i) {
                    const auto n = static_cast<std::uint64_t>(counter.firstNumberOf(i));
                    firsts_[n >> 6] |= std::uint64_t{1} << (n & 63);
                }
            } else if (run == nullptr) {
                ravmo::WriteHooks hooks;
                hooks.stopRequested = stopped;
                const auto written =
                    ravmo::writeRecords(counter, recordOptions(showCounts, saveEncodingCode),
                                        sourceEncoding, resultSink_, hooks);
                if (written == ravmo::WriteStatus::WriteFailed)
                    finishingFailed(RunMessage::WriteFailed);
            } else {
                bool ok = true;
                for (std::uint64_t i = 0; i < records && ok; ++i) {
                    if ((i & 0xFFF) == 0 && stopped()) break;
                    std::int64_t count = 0;
                    const auto line = counter.record(i, count);
                    if constexpr (std::is_same_v<Unit, char>) {
                        ok = run->appendUtf8(0, line, counter.firstNumberOf(i), false, count);
                    } else {
                        ok = run->append(0, line, counter.firstNumberOf(i), false, count);
                    }
                }
                if (!run->finish() || !ok) finishingFailed(RunMessage::SplitFailed);
            }
        }
    } catch (const std::bad_alloc&) {
        finishingFailed(RunMessage::OutOfMemory);
    }
    counter.clear(true);
    busy = false;
}

rg_WenJianCaFenLei::SourceStamp rg_WenJianCaFenLei::stampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

bool rg_WenJianCaFenLei::sourceUnchanged() const {
    return sourceStamp_.size > 0 && stampOf(sourcePath_) == sourceStamp_;
}

bool rg_WenJianCaFenLei::writeMarkedLines(std::int32_t saveEncodingCode) {
    // Lines written to the source since it was split would be other lines under the same
    // numbers.
    if (!sourceUnchanged()) {
        failure_ = RunMessage::ReadFailed;
        return false;
    }
    ravmo::RecordWriter<char16_t> writer(recordOptions(false, saveEncodingCode), sourceEncoding,
                                         resultSink_);
    if (!writer.writes()) return true;
    const std::uint64_t* marks = firsts_.data();
    const std::uint64_t lastNumber = static_cast<std::uint64_t>(lastLineNumber);
    bool writeFailed = false;
    bool longer = false;
    // Whether line `number` is written; false stops the reading.
    const auto write = [&](std::int64_t number, TextView line) {
        const auto n = static_cast<std::uint64_t>(number);
        if (n > lastNumber) {
            longer = true;
            return false;
        }
        if ((marks[n >> 6] >> (n & 63) & 1) != 0 &&
            writer.add(line, 0) == ravmo::RecordWriter<char16_t>::Added::WriteFailed) {
            writeFailed = true;
            return false;
        }
        return true;
    };
    const auto skip = [](const auto&, std::uint64_t*) {};
    Text decoded;
    // Read as it was split, so every line comes back as it went to its piece; a copy of the
    // forms, so no line is tallied twice.
    ravmo::SavedForms forms = savedForms;
    const ravmo::ReadStatus status = readSource(
        &forms, skip,
        [&](const ravmo::LineBatch& b, const std::uint64_t*) {
            for (std::size_t i = 0; i < b.count; ++i) {
                const std::int64_t number = b.firstNumber + static_cast<std::int64_t>(i);
                const auto n = static_cast<std::uint64_t>(number);
                // Only the lines written are decoded, as the pieces' readers decode them.
                decoded.clear();
                if (n <= lastNumber && (marks[n >> 6] >> (n & 63) & 1) != 0)
                    platform::decodeAppend(b.lines[i], ravmo::Encoding::Utf8, decoded);
                if (!write(number, decoded) || !pumpAndCheck(b.lines[i].size())) return false;
            }
            return true;
        },
        skip,
        [&](const ravmo::TextBatch& b, const std::uint64_t*) {
            for (std::size_t i = 0; i < b.count; ++i) {
                if (!write(b.firstNumber + static_cast<std::int64_t>(i), b.lines[i]) ||
                    !pumpAndCheck(b.lines[i].size()))
                    return false;
            }
            return true;
        });
    if (writeFailed) {
        failure_ = RunMessage::WriteFailed;
        return false;
    }
    if (failure_ != RunMessage::Done) return false;
    if (status != ravmo::ReadStatus::Ok || longer || !sourceUnchanged()) {
        failure_ = RunMessage::ReadFailed;
        return false;
    }
    if (!writer.flush()) {
        failure_ = RunMessage::WriteFailed;
        return false;
    }
    return true;
}

template <typename Unit>
bool rg_WenJianCaFenLei::mergeRuns(bool showCounts, std::int32_t saveEncodingCode) {
    const std::size_t n = runs_.size();
    // Every run is read a little at a time: together they stay within a part of the budget.
    const auto block = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(effectiveBudget() / 8 / n, 4096, std::uint64_t{1} << 20));
    // Read (and for text decoded) a little at a time, so the lines the merge is about to take
    // from every run stay in cache together; the reading is done on the second thread.
    const std::size_t batchUnits = std::min<std::size_t>(block / 2, kMergeBatchUnits);
    split::BasicRunFeed<Unit> feed(runs_, block, batchUnits, files);
    if (!feed.opened()) {
        failure_ = RunMessage::ReadFailed;
        return false;
    }
    const auto keepWaiting = [this] { return noStopRequested(); };
    using Line = std::basic_string_view<Unit>;
    struct Cursor {
        const split::BasicPieceBatch<Unit>* batch = nullptr;
        std::size_t at = 0;
    };
    std::vector<Cursor> cursors(n);
    // The next batch of run r; false when the merge cannot go on.
    auto nextBatch = [&](std::size_t r) {
        split::StreamStatus status = split::StreamStatus::Ok;
        cursors[r] = {feed.next(r, status, keepWaiting), 0};
        if (cursors[r].batch != nullptr) return true;
        if (failure_ == RunMessage::Done) failure_ = RunMessage::ReadFailed;
        return false;
    };
    const ravmo::OutputOrder order = output.order;
    // A run's current record in the heap, with what it is ordered by at hand, so comparisons
    // read no cursor.
    struct Head {
        std::int64_t count;
        std::int64_t number;
        Line line;
        std::size_t run;
    };
    auto headOf = [&](std::size_t r) {
        const Cursor& c = cursors[r];
        return Head{c.batch->counts[c.at], c.batch->numbers[c.at], c.batch->lines[c.at], r};
    };
    auto before = [order](const Head& x, const Head& y) {
        if (order == ravmo::OutputOrder::ByCount) {
            if (x.count != y.count) return x.count > y.count;
        } else if (order == ravmo::OutputOrder::ByText) {
            if constexpr (std::is_same_v<Unit, char16_t>) {
                const int c = ravmo::compareUtf16(x.line, y.line);
                if (c != 0) return c < 0;
            } else {
                if (ravmo::utf8LessAsUtf16(x.line, y.line)) return true;
                if (ravmo::utf8LessAsUtf16(y.line, x.line)) return false;
            }
        }
        return x.number < y.number;
    };
    // A tournament of the runs' current records: every inner node keeps the loser of the
    // match played there, so the next record takes one match a level, against those losers.
    // Leaves past the last run, and runs that ended, lose every match.
    std::size_t leaves = 1;
    while (leaves < n) leaves *= 2;
    std::vector<Head> heads(leaves);
    std::vector<std::uint8_t> live(leaves, 0);
    for (std::size_t r = 0; r < n; ++r) {
        if (!nextBatch(r)) return false;
        if (cursors[r].batch->count() > 0) {
            heads[r] = headOf(r);
            live[r] = 1;
        }
    }
    const auto first = [&](std::size_t a, std::size_t b) {
        if (!live[a] || !live[b]) return live[a] != 0;
        return before(heads[a], heads[b]);
    };
    std::vector<std::size_t> losers(leaves);
    {
        std::vector<std::size_t> winners(2 * leaves);
        for (std::size_t r = 0; r < leaves; ++r) winners[leaves + r] = r;
        for (std::size_t node = leaves - 1; node >= 1; --node) {
            const std::size_t a = winners[2 * node];
            const std::size_t b = winners[2 * node + 1];
            const bool aFirst = first(a, b);
            winners[node] = aFirst ? a : b;
            losers[node] = aFirst ? b : a;
        }
        losers[0] = winners[1];
    }
    ravmo::RecordWriter<Unit> writer(recordOptions(showCounts, saveEncodingCode), sourceEncoding,
                                     resultSink_);
    if (!writer.writes()) return true;
    for (;;) {
        const std::size_t r = losers[0];
        if (!live[r]) break;
        Cursor& c = cursors[r];
        const Line line = c.batch->lines[c.at];
        const auto added = writer.add(line, c.batch->counts[c.at]);
        if (added == ravmo::RecordWriter<Unit>::Added::WriteFailed) {
            failure_ = RunMessage::WriteFailed;
            return false;
        }
        if (!pumpAndCheck(line.size())) return false;
        // The batch is given back only once its record is in the writer.
        if (++c.at == c.batch->count() && !nextBatch(r)) return false;
        if (c.batch->count() == 0) {
            live[r] = 0;
        } else {
            heads[r] = headOf(r);
        }
        // The run's next record plays its way up from its leaf.
        std::size_t winner = r;
        for (std::size_t node = (leaves + r) / 2; node >= 1; node /= 2) {
            if (first(losers[node], winner)) std::swap(losers[node], winner);
        }
        losers[0] = winner;
    }
    if (!writer.flush()) {
        failure_ = RunMessage::WriteFailed;
        return false;
    }
    return true;
}

}  // namespace rg_QuChongFu_ChaoDaWenJian
