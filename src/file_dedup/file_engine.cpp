// In-memory file de-duplication: count every line of the source, then write the distinct ones.
#include "file_dedup/file_engine.h"

#include <charconv>
#include <memory>
#include <new>

#include "file_dedup/result_writer.h"
#include "file_dedup/run_checks.h"
#include "platform/runtime/files.h"
#include "platform/runtime/numbers.h"
#include "platform/runtime/text_codec.h"
#include "support/crc32.h"
#include "support/line_index.h"
#include "support/line_source.h"
#include "support/timer.h"

namespace ravmo {

namespace {

using rg_PelinMoKuai_JiBen::rg_p_HaXiBiaoShuZu;
using rg_PelinMoKuai_JiBen::rg_p_JiShiQi;

constexpr std::int64_t kProgressEvery = 50'000;
// stopRequested may cost a clock read or a lock in the host: ask it now and then only.
constexpr std::int64_t kStopCheckMask = 4096 - 1;
// ... or after this much line text, so long lines don't delay a stop either.
constexpr std::size_t kStopCheckChars = std::size_t{4} << 20;
constexpr std::size_t kChunkChars = 1'048'576;
// Records in UTF-8 are written in chunks of this many bytes or a little more.
constexpr std::size_t kChunkBytes = 1'048'576;
// Records are read in bucket order, scattered over the arena: fetch this far ahead.
constexpr std::uint64_t kWalkAhead = 16;

// UTF-8 lines are counted as their bytes. The codec decodes losslessly and encoding back
// gives the same bytes, so two lines are the same text exactly when their bytes are equal;
// ASCII letters are the only bytes below 0x80 in UTF-8, so folding them folds the text; and
// the bytes a line is written back with in UTF-8 are its own. The bucket is still the CRC of
// the decoded text.
using ByteLines = LineIndex<char>;

std::uint32_t bucketOfUtf8(const char* bytes, std::size_t n, bool fold, std::uint32_t buckets) {
    return crc32Utf8AsUtf16(0, bytes, n, fold) % buckets;
}

// One run's state; onByteLines and onTextLines are the reader's handlers.
class FileRun {
public:
    FileRun(const FileRunRequest& request, rg_p_HaXiBiaoShuZu& table, RunHost& host)
        : request_(request), table_(table), host_(host) {}

    RunSummary run();

private:
    bool onByteLines(const LineBatch& batch, const std::uint64_t* hashes);
    bool onTextLines(const TextBatch& batch, const std::uint64_t* hashes);
    // Everything after counting a line: progress, the stop check, the pump.
    template <typename PercentFn>
    bool afterLine(std::size_t length, std::int64_t lineNumber, PercentFn percent);
    std::int64_t remaining() const;
    ResultEvent resultEvent() const;
    // Writes the result records; Done or the failure that ended the writing.
    RunMessage writeResult();
    RunMessage writeByteLines(const OutputOptions& options, Encoding target);
    RunMessage fail(RunMessage message);

    const FileRunRequest& request_;
    rg_p_HaXiBiaoShuZu& table_;
    RunHost& host_;
    std::unique_ptr<ByteLines> byteLines_;  // counts the lines of a UTF-8 source
    platform::ResultFile result_;
    platform::RuntimeFile& resultFile_ = result_.file();
    std::string encoded_;  // the bytes of the result chunk being written
    rg_p_JiShiQi timer_;
    std::int64_t lineCount_ = 0;
    std::size_t charsSinceStopCheck_ = 0;
    RunMessage stopReason_ = RunMessage::Done;
    bool walkStarted_ = false;
    RunSummary summary_;
};

bool FileRun::onTextLines(const TextBatch& batch, const std::uint64_t* hashes) {
    const std::size_t added = table_.addTextsHashed(batch.lines, hashes, batch.count);
    for (std::size_t i = 0; i < added; ++i) {
        const std::int64_t number = batch.firstNumber + static_cast<std::int64_t>(i);
        if (!afterLine(batch.lines[i].size(), number, [&batch] { return batch.markedPercent; }))
            return false;
    }
    if (added < batch.count) {
        stopReason_ = RunMessage::OutOfMemory;
        return false;
    }
    return true;
}

bool FileRun::onByteLines(const LineBatch& batch, const std::uint64_t* hashes) {
    // The whole batch is counted first, so the table can look ahead; the host sees every
    // line as before. A stop in the middle leaves lines counted past it, which the failed run
    // throws away with the table.
    const std::size_t added = byteLines_->addManyHashed(batch.lines, hashes, batch.count);
    for (std::size_t i = 0; i < added; ++i) {
        const std::int64_t number = batch.firstNumber + static_cast<std::int64_t>(i);
        if (!afterLine(batch.lines[i].size(), number, [&batch, i] { return batch.percentOf(i); }))
            return false;
    }
    if (added < batch.count) {
        stopReason_ = RunMessage::OutOfMemory;
        return false;
    }
    return true;
}

template <typename PercentFn>
bool FileRun::afterLine(std::size_t length, std::int64_t lineNumber, PercentFn percent) {
    ++lineCount_;
    if (lineNumber % kProgressEvery == 0) {
        ProgressEvent event;
        event.stage = ProgressEvent::Stage::Counting;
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

std::int64_t FileRun::remaining() const {
    return byteLines_ ? static_cast<std::int64_t>(byteLines_->size()) : table_.memberCount();
}

ResultEvent FileRun::resultEvent() const {
    ResultEvent event;
    event.linesRead = lineCount_;
    event.remaining = remaining();
    event.removed = lineCount_ - event.remaining;
    event.elapsedMs = timer_.elapsedMs();
    return event;
}

RunMessage FileRun::writeResult() {
    const OutputOptions options =
        request_.outputOptions ? request_.outputOptions() : OutputOptions{};
    Encoding target;
    // An unknown save code writes nothing (the lists never hold one).
    if (!platform::encodingFromSaveCode(options.saveEncodingCode, target)) return RunMessage::Done;
    if (byteLines_) return writeByteLines(options, target);

    Text out;
    out.reserve(kChunkChars + kChunkChars / 2);
    TextView entry;
    std::int64_t count = 0;
    walkStarted_ = true;
    while (table_.nextEntryView(entry, count)) {
        appendRecord(out, entry, options.showCounts, count, u"\r\n");
        if (out.size() >= kChunkChars) {
            if (!writeEncodedText(resultFile_, out, options.saveEncodingCode,
                                  request_.sourceEncoding, encoded_))
                return RunMessage::WriteFailed;
            out.clear();
            if (host_.stopRequested()) return RunMessage::Cancelled;
            host_.pump();
        }
    }
    walkStarted_ = false;  // the walk ran to its end, its cursor is back at the start
    if (!out.empty() && !writeEncodedText(resultFile_, out, options.saveEncodingCode,
                                          request_.sourceEncoding, encoded_))
        return RunMessage::WriteFailed;
    return RunMessage::Done;
}

RunMessage FileRun::writeByteLines(const OutputOptions& options, Encoding target) {
    ByteLines& lines = *byteLines_;
    lines.seal();
    lines.prepareWalk();
    const std::uint64_t n = lines.size();
    std::int64_t count = 0;
    if (target == Encoding::Utf8) {
        // The records are the lines' own bytes: no conversion at all.
        std::string out;
        out.reserve(kChunkBytes + kChunkBytes / 2);
        for (std::uint64_t pos = 0; pos < n; ++pos) {
            if (pos + kWalkAhead < n) lines.prefetchWalk(pos + kWalkAhead);
            out.append(lines.walkEntry(pos, count));
            if (options.showCounts) {
                char digits[24];
                digits[0] = '=';
                const auto end = std::to_chars(digits + 1, digits + sizeof digits, count).ptr;
                out.append(digits, static_cast<std::size_t>(end - digits));
            }
            out.append("\r\n", 2);
            if (out.size() >= kChunkBytes) {
                if (!resultFile_.write(out)) return RunMessage::WriteFailed;
                out.clear();
                if (host_.stopRequested()) return RunMessage::Cancelled;
                host_.pump();
            }
        }
        if (!out.empty() && !resultFile_.write(out)) return RunMessage::WriteFailed;
        return RunMessage::Done;
    }
    // Another encoding: the records as text, converted chunk by chunk as always.
    Text out;
    out.reserve(kChunkChars + kChunkChars / 2);
    for (std::uint64_t pos = 0; pos < n; ++pos) {
        if (pos + kWalkAhead < n) lines.prefetchWalk(pos + kWalkAhead);
        const std::string_view bytes = lines.walkEntry(pos, count);
        platform::decodeAppend(bytes, Encoding::Utf8, out);
        if (options.showCounts) {
            out.push_back(u'=');
            out.append(platform::formatInteger(count));
        }
        out.append(u"\r\n");
        if (out.size() >= kChunkChars) {
            if (!writeEncodedText(resultFile_, out, options.saveEncodingCode, Encoding::Utf8,
                                  encoded_))
                return RunMessage::WriteFailed;
            out.clear();
            if (host_.stopRequested()) return RunMessage::Cancelled;
            host_.pump();
        }
    }
    if (!out.empty() &&
        !writeEncodedText(resultFile_, out, options.saveEncodingCode, Encoding::Utf8, encoded_))
        return RunMessage::WriteFailed;
    return RunMessage::Done;
}

RunMessage FileRun::fail(RunMessage message) {
    // Never leave a partial result behind: it would look like a finished one. An existing
    // result stays as it was.
    result_.abandon();
    summary_.message = message;
    return message;
}

RunSummary FileRun::run() {
    summary_.message = checkRunPaths(request_.sourcePath, request_.separator, request_.resultPath);
    if (summary_.message != RunMessage::Done) return summary_;
    summary_.message = checkSeparatorEncodable(request_.separator, request_.sourceEncoding);
    if (summary_.message != RunMessage::Done) return summary_;
    // A source that cannot be read fails the run before the result is touched.
    summary_.message = checkSourceReadable(request_.sourcePath);
    if (summary_.message != RunMessage::Done) return summary_;
    summary_.message = createResultFile(
        request_.resultPath, result_, [this] { return host_.stopRequested(); }, request_.files);
    if (summary_.message != RunMessage::Done) return summary_;

    try {
        timer_.start();
        table_.caseSensitive = request_.caseSensitive;
        if (table_.bucketCount() == 0) table_.initialize();
        if (table_.memberCount() != 0) table_.clear();

        ReadStatus status;
        const Encoding encoding = request_.sourceEncoding;
        const std::string& sourcePath = request_.sourcePath;
        platform::FileOpener* const files = request_.files;
        // While the reader is inside a long line the window is still pumped and a stop heard.
        const WaitHandler whileReading = [this] {
            host_.pump();
            if (!host_.stopRequested()) return true;
            stopReason_ = RunMessage::Cancelled;
            return false;
        };
        if (encoding == Encoding::Utf8) {
            byteLines_ =
                std::make_unique<ByteLines>(bucketOfUtf8, rg_p_HaXiBiaoShuZu::kBucketCount, false);
            if (!byteLines_->initialize()) throw std::bad_alloc();
            byteLines_->setCaseSensitive(request_.caseSensitive != 0);
            // Reading, cutting and hashing run on a second thread, ahead of the counting.
            const ByteLines* index = byteLines_.get();
            status = withSourceFile(sourcePath, encoding, files, [&](const ByteSource& source) {
                return cutLinesAhead(
                    source, platform::kReadBlockSize,
                    lineCutFor(request_.separator, Encoding::Utf8), kReadAheadCopyLimit,
                    [index](const LineBatch& batch, std::uint64_t* hashes) {
                        for (std::size_t i = 0; i < batch.count; ++i)
                            hashes[i] = batch.lines[i].empty() ? 0 : index->hashOf(batch.lines[i]);
                    },
                    [this](const LineBatch& batch, const std::uint64_t* hashes) {
                        return onByteLines(batch, hashes);
                    },
                    whileReading);
            });
        } else {
            // Reading, cutting, decoding and hashing run on a second thread, ahead of the
            // counting, which looks ahead within each batch.
            table_.applyCaseSetting();
            status = withSourceFile(sourcePath, encoding, files, [&](const ByteSource& source) {
                return decodeLinesAhead(
                    source, platform::kReadBlockSize, request_.separator, request_.sourceEncoding,
                    kProgressEvery,
                    [this](const TextBatch& batch, std::uint64_t* hashes) {
                        table_.hashTexts(batch.lines, batch.count, hashes);
                    },
                    [this](const TextBatch& batch, const std::uint64_t* hashes) {
                        return onTextLines(batch, hashes);
                    },
                    whileReading);
            });
        }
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
            summary_.remainingLines = remaining();
            summary_.result = resultEvent();
            host_.result(*summary_.result);
            RunMessage written = writeResult();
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

    // The table is empty after every run, and an interrupted walk must not leave its cursor
    // in the middle for the next run.
    byteLines_.reset();
    table_.clear();
    if (walkStarted_) {
        // A walk over an empty table ends at once and puts the cursor back at the start.
        TextView none;
        std::int64_t count = 0;
        table_.nextEntryView(none, count);
    }
    host_.pump();
    return summary_;
}

}  // namespace

RunSummary runFileDedup(const FileRunRequest& request, rg_p_HaXiBiaoShuZu& lineTable,
                        RunHost& host) {
    FileRun run(request, lineTable, host);
    return run.run();
}

}  // namespace ravmo
