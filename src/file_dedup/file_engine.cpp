// In-memory file de-duplication: count every line of the source, then write the distinct ones.
#include "file_dedup/file_engine.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <type_traits>
#include <vector>

#include "file_dedup/run_checks.h"
#include "platform/runtime/files.h"
#include "platform/runtime/text_codec.h"
#include "support/background_writer.h"
#include "support/line_counter.h"
#include "support/line_source.h"
#include "support/timer.h"

namespace ravmo {

namespace {

using rg_PelinMoKuai_JiBen::rg_p_HaXiBiaoShuZu;
using rg_PelinMoKuai_JiBen::rg_p_JiShiQi;

// Sources up to this size are counted in one table (its cache misses cost less than spreading
// the lines over parts); larger ones in about kPartsWanted parts, of kMinSourceBytesPerPart to
// kMaxSourceBytesPerPart of source each. Measured on ids: 2 GB in 16 parts took 5.54 s (user
// 8.8 s) against 5.79 s (9.2 s) in 32; 600 MB in 5 parts 1.87 s against 1.74 s in 9.
constexpr std::uint64_t kOneTableBytes = std::uint64_t{512} << 20;
constexpr std::uint64_t kPartsWanted = 16;
constexpr std::uint64_t kMinSourceBytesPerPart = std::uint64_t{64} << 20;
constexpr std::uint64_t kMaxSourceBytesPerPart = std::uint64_t{128} << 20;
// A part's lines are held back until they take this share of its source, then counted
// together while the part's index and records are in cache. At 2 GB of ids (16 parts, fresh
// pages faulted in before each run): 6 MiB a part took 5.26-5.57 s (user 8.6 s) against
// 5.68-5.95 s (9.2 s) with 2 MiB; at 600 MB, 3 MiB a part is as fast as any part size tried.
constexpr std::uint64_t kHeldShare = 20;
// Result chunks (about a megabyte each) that wait for the file while the walk goes on.
constexpr std::size_t kResultChunksWaiting = 8;
// stopRequested may cost a clock read or a lock in the host: ask it now and then only.
constexpr std::int64_t kStopCheckMask = 4096 - 1;
// ... or after this much line text, so long lines don't delay a stop either.
constexpr std::size_t kStopCheckChars = std::size_t{4} << 20;

// The lines of a file in batches, as the units they are counted in, with their hashes taken
// on the reading thread. UTF-8 lines stay bytes: the codec decodes losslessly and encoding back
// gives the same bytes, so two lines are the same text exactly when their bytes are equal;
// ASCII letters are the only bytes below 0x80 in UTF-8, so folding them folds the text; and
// the bytes a line is written back with in UTF-8 are its own. Other encodings are decoded.
// Decoded lines come as the result will hold them when `saved` is given (saved_forms.h).
// `onLines(lines, n, firstNumber, hashes, percentOf, room)` returns false to stop; with `spread`,
// UTF-8 lines come with room where the reading thread spread them over the counter's parts
// (LineCounter::routeLines), else room is null.
// `files` and `use` choose the file's device; `whileWaiting` is asked while the reading thread
// is inside a long line. Decoded batches carry the percent of every `progressEvery`th line.
template <typename Unit, typename OnLines>
ReadStatus readLines(const std::string& path, TextView separator, CutMode mode, Encoding encoding,
                     std::int64_t progressEvery, SavedForms* saved,
                     const LineCounter<Unit>& counter, platform::FileOpener* files,
                     platform::FileUse use, const WaitHandler& whileWaiting, bool spread,
                     OnLines&& onLines) {
    return withSourceFile(path, encoding, files, use, [&](const ByteSource& source) {
        if constexpr (std::is_same_v<Unit, char>) {
            return cutLinesAhead(
                source, kCutBlockSize, lineCutFor(separator, Encoding::Utf8, mode),
                kReadAheadCopyLimit,
                [&counter](const LineBatch& batch, std::uint64_t* hashes) {
                    counter.hashLines(batch.lines, batch.count, hashes);
                    counter.routeLines(batch.lines, batch.count, hashes, batch.room);
                },
                [&onLines](const LineBatch& batch, const std::uint64_t* hashes) {
                    return onLines(
                        batch.lines, batch.count, batch.firstNumber, hashes,
                        [&batch](std::size_t i) { return batch.percentOf(i); }, batch.room);
                },
                whileWaiting, spread ? RoomMaker(LineCounter<char>::makeRoutedRoom) : RoomMaker());
        } else {
            return decodeLinesAhead(
                source, kCutBlockSize, separator, encoding, progressEvery,
                [&counter](const TextBatch& batch, std::uint64_t* hashes) {
                    counter.hashLines(batch.lines, batch.count, hashes);
                },
                [&onLines](const TextBatch& batch, const std::uint64_t* hashes) {
                    // Progress is shown at the marked line only.
                    return onLines(
                        batch.lines, batch.count, batch.firstNumber, hashes,
                        [&batch](std::size_t) { return batch.markedPercent; }, nullptr);
                },
                mode, whileWaiting, saved);
        }
    });
}

// Lines of `request`'s source as the result saved with `options` holds them. An unknown save
// code writes nothing and changes nothing.
SavedForms savedFormsFor(const FileRunRequest& request, const OutputOptions& options) {
    Encoding target;
    if (!platform::encodingFromSaveCode(options.saveEncodingCode, target))
        target = request.sourceEncoding;
    return SavedForms(request.sourceEncoding, target);
}

// The table order by pieces: one part a piece.
static_assert(kMaxTablePieces <= LineCounter<char>::kMaxParts);
bool byPieces(const FileRunRequest& request, const OutputOptions& options) {
    return request.tablePieces > 0 && options.order == OutputOrder::Unordered;
}

// How many parts the run's table is kept in: one for a small source, and for orders other than
// the table order (their walks need every line in one table).
std::uint32_t tablePartsFor(const FileRunRequest& request, const OutputOptions& options) {
    if (options.order != OutputOrder::Unordered) return 1;
    if (byPieces(request, options)) return std::min(request.tablePieces, kMaxTablePieces);
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(request.sourcePath, error);
    if (error) return 1;
    std::uint64_t perPart = request.sourceBytesPerPart;
    if (perPart == 0) {
        if (size <= kOneTableBytes) return 1;
        perPart = std::clamp<std::uint64_t>(size / kPartsWanted, kMinSourceBytesPerPart,
                                            kMaxSourceBytesPerPart);
    }
    const std::uint64_t parts = (size + perPart - 1) / perPart;
    return static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(parts, 1, LineCounter<char>::kMaxParts));
}

// How many units of a part's lines are held back before they are counted. A source small
// enough for one table, kept in parts by piece, is counted as one table is: every batch at
// once, with no lines held back for a part.
template <typename Unit>
std::size_t heldUnitsFor(const FileRunRequest& request, const OutputOptions& options) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(request.sourcePath, error);
    if (byPieces(request, options))
        return !error && size <= kOneTableBytes ? LineCounter<char>::kCountAtOnce : 0;
    const std::uint32_t parts = tablePartsFor(request, options);
    if (error || parts == 1) return 0;
    return static_cast<std::size_t>(
        std::max<std::uint64_t>(size / parts / kHeldShare / sizeof(Unit), 1));
}

// A source of one table's size, counted in the table order, may be counted in this many parts
// after all (LineCounter::allowParts): from this size on, where its first lines are short and
// mostly distinct ASCII. Each part then counts its lines a share at a time in its own memory, half
// of them on a second thread.
constexpr std::uint64_t kPartsLaterFrom = std::uint64_t{64} << 20;
constexpr std::uint32_t kPartsLater = 16;

template <typename Unit>
void allowPartsFor(const FileRunRequest& request, const OutputOptions& options,
                   LineCounter<Unit>& counter) {
    if (options.order != OutputOrder::Unordered || counter.partCount() != 1) return;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(request.sourcePath, error);
    if (error || size < kPartsLaterFrom || size > kOneTableBytes) return;
    // A part holds back a twentieth of its share of the source, as a larger source's parts do.
    const bool pieces = byPieces(request, options);
    const std::uint32_t parts =
        pieces ? std::min(request.tablePieces, kMaxTablePieces) : kPartsLater;
    counter.allowParts(parts, static_cast<std::size_t>(size / parts / kHeldShare),
                       pieces ? LineCounter<Unit>::PartRule::CrcModulo
                              : LineCounter<Unit>::PartRule::BucketRanges);
}

// One run's state.
template <typename Unit>
class FileRun {
public:
    using View = std::basic_string_view<Unit>;

    // `options`: asked at the start; lines are counted as they will be saved.
    FileRun(const FileRunRequest& request, const OutputOptions& options, RunHost& host)
        : request_(request),
          options_(options),
          savedForms_(savedFormsFor(request, options)),
          host_(host),
          counter_(request.caseSensitive != 0, false, tablePartsFor(request, options),
                   heldUnitsFor<Unit>(request, options),
                   byPieces(request, options) ? LineCounter<Unit>::PartRule::CrcModulo
                                              : LineCounter<Unit>::PartRule::BucketRanges) {}

    RunSummary run();

private:
    template <typename PercentFn>
    bool onLines(const View* lines, std::size_t n, std::int64_t firstNumber,
                 const std::uint64_t* hashes, PercentFn percent, const PreparedRoom* room);
    // Everything after counting a line: progress (when `shown`), the stop check, the pump.
    template <typename PercentFn>
    bool afterLine(std::size_t length, std::int64_t lineNumber, bool shown, PercentFn percent);
    // Leaves out the lines of the exclude file; Done or the failure that ended the reading.
    RunMessage excludeLines();
    // While the reader is inside a long line the window is still pumped and a stop heard.
    WaitHandler whileReading() {
        return [this] {
            host_.pump();
            if (!host_.stopRequested()) return true;
            stopReason_ = RunMessage::Cancelled;
            return false;
        };
    }
    ResultEvent resultEvent() const;
    // Writes the result records; Done or the failure that ended the writing.
    RunMessage writeResult(const OutputOptions& options);
    RunMessage fail(RunMessage message);

    const FileRunRequest& request_;
    const OutputOptions options_;
    SavedForms savedForms_;
    RunHost& host_;
    LineCounter<Unit> counter_;
    platform::ResultFile result_;
    rg_p_JiShiQi timer_;
    std::int64_t lineCount_ = 0;
    std::int64_t records_ = 0;
    std::size_t charsSinceStopCheck_ = 0;
    RunMessage stopReason_ = RunMessage::Done;
    RunSummary summary_;
};

template <typename Unit>
template <typename PercentFn>
bool FileRun<Unit>::onLines(const View* lines, std::size_t n, std::int64_t firstNumber,
                            const std::uint64_t* hashes, PercentFn percent,
                            const PreparedRoom* room) {
    // The whole batch is counted first, so the counter can look ahead; the host sees every
    // line as before. A stop in the middle leaves lines counted past it, which the failed run
    // throws away with the counter.
    const std::size_t added = counter_.addLines(lines, hashes, n, firstNumber, room);
    // The next line number progress is shown at, found once a batch: no division a line.
    const std::int64_t every = request_.progressEvery;
    std::int64_t shownAt = (firstNumber + every - 1) / every * every;
    for (std::size_t i = 0; i < added; ++i) {
        const std::int64_t number = firstNumber + static_cast<std::int64_t>(i);
        const bool shown = number == shownAt;
        if (shown) shownAt += every;
        if (!afterLine(lines[i].size(), number, shown, [&percent, i] { return percent(i); }))
            return false;
    }
    if (added < n) {
        stopReason_ = RunMessage::OutOfMemory;
        return false;
    }
    return true;
}

template <typename Unit>
template <typename PercentFn>
bool FileRun<Unit>::afterLine(std::size_t length, std::int64_t lineNumber, bool shown,
                              PercentFn percent) {
    ++lineCount_;
    if (shown) {
        ProgressEvent event;
        event.stage = request_.progressStage;
        event.lineNumber = lineNumber;
        event.percent = percent();
        counter_.setShareRead(event.percent / 100.0);
        host_.progress(event);
    }
    charsSinceStopCheck_ += length;
    if ((lineCount_ & kStopCheckMask) == 0 || charsSinceStopCheck_ >= kStopCheckChars) {
        charsSinceStopCheck_ = 0;
        if (host_.stopRequested()) {
            stopReason_ = RunMessage::Cancelled;
            return false;
        }
    }
    host_.pump();
    return true;
}

template <typename Unit>
RunMessage FileRun<Unit>::excludeLines() {
    // Its lines are compared as they would be saved too; their changes are not reported.
    SavedForms excludeForms = savedFormsFor(request_, options_);
    const ReadStatus status =
        readLines<Unit>(request_.excludePath, request_.separator, request_.cutMode,
                        request_.sourceEncoding, request_.progressEvery, &excludeForms, counter_,
                        request_.files, platform::FileUse::Exclude, whileReading(), false,
                        [this](const View* lines, std::size_t n, std::int64_t,
                               const std::uint64_t* hashes, auto&&, const PreparedRoom*) {
                            counter_.excludeLines(lines, hashes, n);
                            if (host_.stopRequested()) {
                                stopReason_ = RunMessage::Cancelled;
                                return false;
                            }
                            host_.pump();
                            return true;
                        });
    switch (status) {
        case ReadStatus::Ok:
            return RunMessage::Done;
        case ReadStatus::OpenFailed:
        case ReadStatus::ReadFailed:
            return RunMessage::ExcludeReadFailed;
        case ReadStatus::Stopped:
            return stopReason_;
    }
    return RunMessage::ExcludeReadFailed;
}

template <typename Unit>
ResultEvent FileRun<Unit>::resultEvent() const {
    ResultEvent event;
    event.linesRead = lineCount_;
    event.remaining = records_;
    event.removed = lineCount_ - event.remaining;
    event.elapsedMs = timer_.elapsedMs();
    event.changedBySaving = savedForms_.changedLines();
    event.firstChangedLine = savedForms_.firstChangedLine();
    return event;
}

template <typename Unit>
RunMessage FileRun<Unit>::writeResult(const OutputOptions& options) {
    platform::RuntimeFile& file = result_.file();
    WriteHooks hooks;
    hooks.stopRequested = [this] { return host_.stopRequested(); };
    hooks.pump = [this] { host_.pump(); };
    // Nothing else runs while the result is written: a long walk takes both cores.
    hooks.shareWalk = true;
    // The walk goes on while the last chunks are copied into the file. The chunks of a stretch
    // written aside come all at once, and with 2 waiting the walk stopped for the copy (2 GB of
    // ids, 1 GB of result, 6 runs each in alternating order: medians 4.00 s and 3.97 s).
    BackgroundWriter writer(
        [&file](std::string_view bytes) { return file.isOpen() && file.write(bytes); },
        kResultChunksWaiting);
    const ByteSink sink = writer.sink();
    if (byPieces(request_, options)) {
        // Every part is a piece.
        hooks.beforePart = [this](std::uint32_t p) {
            ProgressEvent event;
            event.stage = ProgressEvent::Stage::Pieces;
            event.piece = static_cast<std::int64_t>(p) + 1;
            event.pieceCount = counter_.pieceCount();
            host_.progress(event);
            if (host_.stopRequested()) return false;
            host_.pump();
            return true;
        };
    }
    WriteStatus status = writeRecords(counter_, options, request_.sourceEncoding, sink, hooks);
    if (!writer.finish()) status = WriteStatus::WriteFailed;
    switch (status) {
        case WriteStatus::Done:
            return RunMessage::Done;
        case WriteStatus::WriteFailed:
            return RunMessage::WriteFailed;
        case WriteStatus::Stopped:
            return RunMessage::Cancelled;
    }
    return RunMessage::WriteFailed;
}

template <typename Unit>
RunMessage FileRun<Unit>::fail(RunMessage message) {
    // Never leave a partial result behind: it would look like a finished one. An existing
    // result stays as it was.
    result_.abandon();
    summary_.message = message;
    return message;
}

template <typename Unit>
RunSummary FileRun<Unit>::run() {
    summary_.message = checkRunPaths(request_.sourcePath, request_.separator, request_.resultPath);
    if (summary_.message != RunMessage::Done) return summary_;
    summary_.message = checkSeparatorEncodable(request_.separator, request_.sourceEncoding);
    if (summary_.message != RunMessage::Done) return summary_;
    // A source that cannot be read fails the run before the result is touched.
    summary_.message = checkSourceReadable(request_.sourcePath);
    if (summary_.message != RunMessage::Done) return summary_;
    if (!request_.excludePath.empty() &&
        checkSourceReadable(request_.excludePath) != RunMessage::Done) {
        summary_.message = RunMessage::ExcludeReadFailed;
        return summary_;
    }
    summary_.message = createResultFile(
        request_.resultPath, result_, [this] { return host_.stopRequested(); }, request_.files);
    if (summary_.message != RunMessage::Done) return summary_;

    try {
        timer_.start();
        if (!counter_.initialize()) throw std::bad_alloc();
        // No budget bounds this table: its next block is made ready meanwhile, and a large
        // index is zeroed on two threads when it grows.
        counter_.setMemoryAhead(true);
        allowPartsFor(request_, options_, counter_);
        // Reading, cutting (decoding) and hashing run on a second thread, ahead of the counting.
        const ReadStatus status = readLines<Unit>(
            request_.sourcePath, request_.separator, request_.cutMode, request_.sourceEncoding,
            request_.progressEvery, &savedForms_, counter_, request_.files,
            platform::FileUse::Source, whileReading(), true,
            [this](const View* lines, std::size_t n, std::int64_t firstNumber,
                   const std::uint64_t* hashes, auto&& percent, const PreparedRoom* room) {
                return this->onLines(lines, n, firstNumber, hashes, percent, room);
            });
        summary_.totalLines = lineCount_;
        switch (status) {
            case ReadStatus::Ok:
                break;
            case ReadStatus::OpenFailed:  // exists, but a directory, no access, ...
            case ReadStatus::ReadFailed:
                fail(RunMessage::ReadFailed);
                break;
            case ReadStatus::Stopped:
                fail(stopReason_);
                break;
        }
        if (status == ReadStatus::Ok) {
            const OutputOptions& options = options_;
            RunMessage written = request_.excludePath.empty() ? RunMessage::Done : excludeLines();
            if (written == RunMessage::Done) {
                // A table in parts has its later parts prepared while the first ones are written.
                records_ = static_cast<std::int64_t>(counter_.prepareRecordsAhead(
                    options.order, options.selection, [this] { host_.pump(); }));
                summary_.remainingLines = records_;
                if (request_.summaryBeforeWriting) {
                    summary_.result = resultEvent();
                    host_.result(*summary_.result);
                }
                written = writeResult(options);
            }
            // A stop that came while the last records were written still cancels the run.
            if (written == RunMessage::Done && host_.stopRequested())
                written = RunMessage::Cancelled;
            if (written == RunMessage::Done && !result_.commit())
                written = RunMessage::WriteFailed;  // a delayed write error shows up at close
            if (written != RunMessage::Done) {
                fail(written);
            } else {
                summary_.result = resultEvent();
                host_.result(*summary_.result);
            }
        }
    } catch (const std::bad_alloc&) {
        fail(RunMessage::OutOfMemory);
    }
    counter_.clear();
    host_.pump();
    return summary_;
}

}  // namespace

RunSummary runFileDedup(const FileRunRequest& request, RunHost& host) {
    // Asked once, at the start (the page reads its controls then): the save encoding decides
    // which lines are alike.
    const OutputOptions options = request.outputOptions ? request.outputOptions() : OutputOptions{};
    // UTF-8 lines are counted as their bytes when they are saved as they are, the others as
    // UTF-16 text.
    if (request.sourceEncoding == Encoding::Utf8 && !savedFormsFor(request, options).active())
        return FileRun<char>(request, options, host).run();
    return FileRun<char16_t>(request, options, host).run();
}

RunSummary runFileDedup(const FileRunRequest& request, rg_p_HaXiBiaoShuZu&, RunHost& host) {
    return runFileDedup(request, host);
}

}  // namespace ravmo
