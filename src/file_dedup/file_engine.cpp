// In-memory file de-duplication: count every line of the source, then write the distinct ones.
#include "file_dedup/file_engine.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "file_dedup/run_checks.h"
#include "platform/runtime/files.h"
#include "platform/runtime/text_codec.h"
#include "support/background_writer.h"
#include "support/crc32.h"
#include "support/line_counter.h"
#include "support/line_source.h"
#include "support/timer.h"

namespace ravmo {

namespace {

using rg_PelinMoKuai_JiBen::rg_p_HaXiBiaoShuZu;
using rg_PelinMoKuai_JiBen::rg_p_JiShiQi;

// Sources up to this size are counted in one table (its cache misses cost less than spreading
// the lines over parts); larger ones in parts of about kSourceBytesPerPart of source each.
constexpr std::uint64_t kOneTableBytes = std::uint64_t{512} << 20;
constexpr std::uint64_t kSourceBytesPerPart = std::uint64_t{64} << 20;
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
// `onLines(lines, n, firstNumber, hashes, percentOf)` returns false to stop.
// `files` and `use` choose the file's device; `whileWaiting` is asked while the reading thread
// is inside a long line. Decoded batches carry the percent of every `progressEvery`th line.
template <typename Unit, typename OnLines>
ReadStatus readLines(const std::string& path, TextView separator, CutMode mode, Encoding encoding,
                     std::int64_t progressEvery, SavedForms* saved,
                     const LineCounter<Unit>& counter, platform::FileOpener* files,
                     platform::FileUse use, const WaitHandler& whileWaiting, OnLines&& onLines) {
    return withSourceFile(path, encoding, files, use, [&](const ByteSource& source) {
        if constexpr (std::is_same_v<Unit, char>) {
            return cutLinesAhead(
                source, platform::kReadBlockSize, lineCutFor(separator, Encoding::Utf8, mode),
                kReadAheadCopyLimit,
                [&counter](const LineBatch& batch, std::uint64_t* hashes) {
                    counter.hashLines(batch.lines, batch.count, hashes);
                },
                [&onLines](const LineBatch& batch, const std::uint64_t* hashes) {
                    return onLines(batch.lines, batch.count, batch.firstNumber, hashes,
                                   [&batch](std::size_t i) { return batch.percentOf(i); });
                },
                whileWaiting);
        } else {
            return decodeLinesAhead(
                source, platform::kReadBlockSize, separator, encoding, progressEvery,
                [&counter](const TextBatch& batch, std::uint64_t* hashes) {
                    counter.hashLines(batch.lines, batch.count, hashes);
                },
                [&onLines](const TextBatch& batch, const std::uint64_t* hashes) {
                    // Progress is shown at the marked line only.
                    return onLines(batch.lines, batch.count, batch.firstNumber, hashes,
                                   [&batch](std::size_t) { return batch.markedPercent; });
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

// How many parts the run's table is kept in: one for a small source, and for orders other than
// the table order (their walks need every line in one table).
std::uint32_t tablePartsFor(const FileRunRequest& request, const OutputOptions& options) {
    if (options.order != OutputOrder::Unordered) return 1;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(request.sourcePath, error);
    if (error) return 1;
    std::uint64_t perPart = request.sourceBytesPerPart;
    if (perPart == 0) {
        if (size <= kOneTableBytes) return 1;
        perPart = kSourceBytesPerPart;
    }
    const std::uint64_t parts = (size + perPart - 1) / perPart;
    return static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(parts, 1, LineCounter<char>::kMaxParts));
}

// The CRC-32 of a record's line as the split engine takes it for the line's piece.
inline std::uint32_t crcOfLine(std::string_view line, bool fold) {
    return crc32Utf8AsUtf16(0, line.data(), line.size(), fold);
}
inline std::uint32_t crcOfLine(std::u16string_view line, bool fold) {
    return crc32Utf16(0, line.data(), line.size(), fold);
}

// Records are asked into cache this many ahead of the one being read.
constexpr std::uint64_t kRecordsAhead = 16;
// Below this many records the CRCs are taken on one thread.
constexpr std::uint64_t kTwoThreadRecords = std::uint64_t{1} << 16;

// Runs work(from, to) over [0, n) in two halves, the second on a thread of its own when one
// can be had (the reading thread is done by now).
template <typename Work>
void inTwoHalves(std::uint64_t n, Work&& work) {
    const std::uint64_t middle = n >= kTwoThreadRecords ? n / 2 : n;
    std::thread helper;
    if (middle < n) {
        try {
            helper = std::thread([&] { work(middle, n); });
        } catch (const std::system_error&) {
            work(middle, n);
        }
    }
    work(std::uint64_t{0}, middle);
    if (helper.joinable()) helper.join();
}

// The records of `counter` in the table order by pieces: order[starts[p] .. starts[p + 1])
// are the records of piece p (CRC-32 modulo `pieces`) in table order. Record positions are
// kept in 32 bits: a table that large never fits the memory this path is chosen for.
//
// `inInputOrder`: the records were prepared in input order, which is the order they were
// created in, so their memory is read in the order it was filled: each CRC gives the bucket
// and the piece, and the order is a stable sort by bucket, then by piece (the table order is
// ascending bucket, creation order within a bucket). 10 bytes a record, and 12 while the
// counter takes the order over (reorderRecords).
// Otherwise they were prepared in table order (a table in parts): stable by piece only, one
// CRC a record read in walk order. 6 bytes a record.
// An array left uninitialized: every element is written before it is read.
template <typename T>
using Scratch = std::unique_ptr<T[]>;
template <typename T>
Scratch<T> scratch(std::uint64_t n) {
    return Scratch<T>(new T[n]);
}

template <typename Unit>
Scratch<std::uint32_t> recordsByPiece(const LineCounter<Unit>& counter, bool inInputOrder,
                                      std::uint32_t pieces, bool fold,
                                      std::vector<std::uint64_t>& starts) {
    const std::uint64_t records = counter.recordCount();
    if (records > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    Scratch<std::uint32_t> crcs = scratch<std::uint32_t>(records);
    inTwoHalves(records, [&](std::uint64_t from, std::uint64_t to) {
        std::int64_t count = 0;
        for (std::uint64_t i = from; i < to; ++i) {
            if (i + kRecordsAhead < to) counter.prefetchRecord(i + kRecordsAhead);
            crcs[i] = crcOfLine(counter.record(i, count), fold);
        }
    });
    // Counting sorts, stable: `key(i)` of what `from` holds, into `to`; the key counts are left
    // in `at` as the start of every key.
    auto sortBy = [](std::uint32_t keys, std::uint64_t n, auto&& key, auto&& place,
                     std::vector<std::uint64_t>& at) {
        at.assign(std::size_t{keys} + 1, 0);
        for (std::uint64_t i = 0; i < n; ++i) ++at[key(i) + 1];
        for (std::uint32_t k = 0; k < keys; ++k) at[k + 1] += at[k];
        std::vector<std::uint64_t> next(at.begin(), at.end() - 1);
        for (std::uint64_t i = 0; i < n; ++i) place(i, next[key(i)]++);
    };
    if (!inInputOrder) {
        Scratch<std::uint32_t> order = scratch<std::uint32_t>(records);
        sortBy(
            pieces, records, [&](std::uint64_t i) { return crcs[i] % pieces; },
            [&](std::uint64_t i, std::uint64_t to) { order[to] = static_cast<std::uint32_t>(i); },
            starts);
        return order;
    }
    constexpr std::uint32_t kBuckets = LineCounter<Unit>::kBucketCount;
    // By bucket, carrying each record's piece along so the second sort reads it in sequence.
    Scratch<std::uint32_t> byBucket = scratch<std::uint32_t>(records);
    Scratch<std::uint16_t> pieceByBucket = scratch<std::uint16_t>(records);
    std::vector<std::uint64_t> bucketStarts;
    sortBy(
        kBuckets, records, [&](std::uint64_t i) { return crcs[i] % kBuckets; },
        [&](std::uint64_t i, std::uint64_t to) {
            byBucket[to] = static_cast<std::uint32_t>(i);
            pieceByBucket[to] = static_cast<std::uint16_t>(crcs[i] % pieces);
        },
        bucketStarts);
    crcs.reset();
    Scratch<std::uint32_t> order = scratch<std::uint32_t>(records);
    sortBy(
        pieces, records, [&](std::uint64_t j) { return pieceByBucket[j]; },
        [&](std::uint64_t j, std::uint64_t to) { order[to] = byBucket[j]; }, starts);
    return order;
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
          counter_(request.caseSensitive != 0, false, tablePartsFor(request, options)) {}

    RunSummary run();

private:
    template <typename PercentFn>
    bool onLines(const View* lines, std::size_t n, std::int64_t firstNumber,
                 const std::uint64_t* hashes, PercentFn percent);
    // Everything after counting a line: progress, the stop check, the pump.
    template <typename PercentFn>
    bool afterLine(std::size_t length, std::int64_t lineNumber, PercentFn percent);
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
    // The order the counter prepares the records in: the table order by pieces is made from
    // the input order when the table is in one part.
    OutputOrder recordOrder(const OutputOptions& options) const {
        if (request_.tablePieces > 0 && options.order == OutputOrder::Unordered &&
            counter_.partCount() == 1)
            return OutputOrder::InputOrder;
        return options.order;
    }
    // Writes the records grouped by piece (request_.tablePieces), in table order within each.
    WriteStatus writeByPieces(const OutputOptions& options, const ByteSink& sink,
                              const WriteHooks& hooks);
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
                            const std::uint64_t* hashes, PercentFn percent) {
    // The whole batch is counted first, so the counter can look ahead; the host sees every
    // line as before. A stop in the middle leaves lines counted past it, which the failed run
    // throws away with the counter.
    const std::size_t added = counter_.addLines(lines, hashes, n, firstNumber);
    for (std::size_t i = 0; i < added; ++i) {
        const std::int64_t number = firstNumber + static_cast<std::int64_t>(i);
        if (!afterLine(lines[i].size(), number, [&percent, i] { return percent(i); })) return false;
    }
    if (added < n) {
        stopReason_ = RunMessage::OutOfMemory;
        return false;
    }
    return true;
}

template <typename Unit>
template <typename PercentFn>
bool FileRun<Unit>::afterLine(std::size_t length, std::int64_t lineNumber, PercentFn percent) {
    ++lineCount_;
    if (lineNumber % request_.progressEvery == 0) {
        ProgressEvent event;
        event.stage = request_.progressStage;
        event.lineNumber = lineNumber;
        event.percent = percent();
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
                        request_.files, platform::FileUse::Exclude, whileReading(),
                        [this](const View* lines, std::size_t n, std::int64_t,
                               const std::uint64_t* hashes, auto&&) {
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
    // The walk goes on while the last chunk is copied into the file.
    BackgroundWriter writer(
        [&file](std::string_view bytes) { return file.isOpen() && file.write(bytes); });
    const ByteSink sink = writer.sink();
    WriteStatus status =
        request_.tablePieces > 0 && options.order == OutputOrder::Unordered
            ? writeByPieces(options, sink, hooks)
            : writeRecords(counter_, options, request_.sourceEncoding, sink, hooks);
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
WriteStatus FileRun<Unit>::writeByPieces(const OutputOptions& options, const ByteSink& sink,
                                         const WriteHooks& hooks) {
    const std::uint32_t pieces =
        std::clamp<std::uint32_t>(request_.tablePieces, 1, kMaxTablePieces);
    RecordWriter<Unit> writer(options, request_.sourceEncoding, sink);
    std::vector<std::uint64_t> starts(std::size_t{pieces} + 1, 0);
    // Record j of the result is record order[j]; empty: record j.
    Scratch<std::uint32_t> order;
    if (writer.writes()) {
        const bool oneTable = counter_.partCount() == 1;
        order = recordsByPiece(counter_, oneTable, pieces, request_.caseSensitive == 0, starts);
        if (oneTable) {
            // The walk itself in that order: written in sequence, records read ahead.
            counter_.reorderRecords(order.get());
            order.reset();
        }
    }
    const auto at = [&order](std::uint64_t k) -> std::uint64_t { return order ? order[k] : k; };
    std::int64_t count = 0;
    for (std::uint32_t p = 0; p < pieces; ++p) {
        ProgressEvent event;
        event.stage = ProgressEvent::Stage::Pieces;
        event.piece = static_cast<std::int64_t>(p) + 1;
        event.pieceCount = pieces;
        host_.progress(event);
        if (hooks.stopRequested()) return WriteStatus::Stopped;
        hooks.pump();
        const std::uint64_t end = starts[p + 1];
        for (std::uint64_t j = starts[p]; j < end; ++j) {
            if (j + kRecordsAhead < end) counter_.prefetchRecord(at(j + kRecordsAhead));
            const auto line = counter_.record(at(j), count);
            const auto added = writer.add(line, count);
            if (added == RecordWriter<Unit>::Added::Buffered) continue;
            if (added == RecordWriter<Unit>::Added::WriteFailed) return WriteStatus::WriteFailed;
            if (hooks.stopRequested()) return WriteStatus::Stopped;
            hooks.pump();
        }
    }
    return writer.flush() ? WriteStatus::Done : WriteStatus::WriteFailed;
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
        // Reading, cutting (decoding) and hashing run on a second thread, ahead of the counting.
        const ReadStatus status =
            readLines<Unit>(request_.sourcePath, request_.separator, request_.cutMode,
                            request_.sourceEncoding, request_.progressEvery, &savedForms_, counter_,
                            request_.files, platform::FileUse::Source, whileReading(),
                            [this](const View* lines, std::size_t n, std::int64_t firstNumber,
                                   const std::uint64_t* hashes, auto&& percent) {
                                return onLines(lines, n, firstNumber, hashes, percent);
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
                records_ = static_cast<std::int64_t>(counter_.prepareRecords(
                    recordOrder(options), options.selection, [this] { host_.pump(); }));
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
