// In-memory file de-duplication: count every line of the source, then write the distinct ones.
#include "file_dedup/file_engine.h"

#include <new>

#include "file_dedup/result_writer.h"
#include "file_dedup/run_checks.h"
#include "platform/runtime/files.h"
#include "platform/runtime/numbers.h"
#include "platform/runtime/text_codec.h"
#include "support/line_reader.h"
#include "support/timer.h"

namespace ravmo {

namespace {

using rg_PelinMoKuai_JiBen::rg_p_HaXiBiaoShuZu;
using rg_PelinMoKuai_JiBen::rg_p_JiShiQi;
using rg_PelinMoKuai_WenBenCaoZuo::ReadStatus;
using rg_PelinMoKuai_WenBenCaoZuo::rg_p_WenBenFenGeLei;

constexpr std::int64_t kProgressEvery = 50'000;
// stopRequested may cost a clock read or a lock in the host: ask it now and then only.
constexpr std::int64_t kStopCheckMask = 4096 - 1;
// ... or after this much line text, so long lines don't delay a stop either.
constexpr std::size_t kStopCheckChars = std::size_t{4} << 20;
constexpr std::size_t kChunkChars = 1'048'576;

// One run's state; `onFileLine` is the reader's handler.
class FileRun {
public:
    FileRun(const FileRunRequest& request, rg_p_HaXiBiaoShuZu& table, RunHost& host)
        : request_(request), table_(table), host_(host) {}

    RunSummary run();

private:
    bool onFileLine(TextView line, std::int64_t lineNumber, double percent);
    Text summaryText();
    // Writes the result records; Done or the failure that ended the writing.
    RunMessage writeResult();
    RunMessage fail(RunMessage message);

    const FileRunRequest& request_;
    rg_p_HaXiBiaoShuZu& table_;
    RunHost& host_;
    platform::RuntimeFile resultFile_;
    rg_p_JiShiQi timer_;
    std::int64_t lineCount_ = 0;
    std::size_t charsSinceStopCheck_ = 0;
    RunMessage stopReason_ = RunMessage::Done;
    bool walkStarted_ = false;
    RunSummary summary_;
};

bool FileRun::onFileLine(TextView line, std::int64_t lineNumber, double percent) {
    if (!line.empty() && table_.addText(line) == 0) {
        stopReason_ = RunMessage::OutOfMemory;
        return false;
    }
    ++lineCount_;
    if (lineNumber % kProgressEvery == 0) {
        Text progress = u"当前行数:";
        progress += platform::formatInteger(lineNumber);
        progress += u"    当前进度:";
        progress += platform::formatRounded2(percent);
        progress += u"%";
        host_.showText(progress);
    }
    charsSinceStopCheck_ += line.size();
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

Text FileRun::summaryText() {
    const std::int64_t remaining = table_.memberCount();
    Text text = u"去除重复行数:";
    text += platform::formatInteger(lineCount_ - remaining);
    text += u"   /   剩余行数:";
    text += platform::formatInteger(remaining);
    text += u"   /   ";
    text += timer_.elapsedText(rg_PelinMoKuai_JiBen::kElapsedTemplate);
    return text;
}

RunMessage FileRun::writeResult() {
    const OutputOptions options = request_.outputOptions ? request_.outputOptions() : OutputOptions{};
    Encoding target;
    // An unknown save code writes nothing (the lists never hold one).
    if (!platform::encodingFromSaveCode(options.saveEncodingCode, target)) return RunMessage::Done;

    Text out;
    out.reserve(kChunkChars + kChunkChars / 2);
    TextView entry;
    std::int64_t count = 0;
    walkStarted_ = true;
    while (table_.nextEntryView(entry, count)) {
        appendRecord(out, entry, options.showCounts, count, u"\r\n");
        if (out.size() >= kChunkChars) {
            if (!writeEncodedText(resultFile_, out, options.saveEncodingCode,
                                  request_.sourceEncoding))
                return RunMessage::WriteFailed;
            out.clear();
            if (host_.stopRequested()) return RunMessage::Cancelled;
            host_.pump();
        }
    }
    walkStarted_ = false;  // the walk ran to its end, its cursor is back at the start
    if (!out.empty() &&
        !writeEncodedText(resultFile_, out, options.saveEncodingCode, request_.sourceEncoding))
        return RunMessage::WriteFailed;
    return RunMessage::Done;
}

RunMessage FileRun::fail(RunMessage message) {
    // Never leave a partial result behind: it would look like a finished one.
    resultFile_.close();
    platform::removeFile(request_.resultPath);
    summary_.message = message;
    return message;
}

RunSummary FileRun::run() {
    summary_.message = checkRunPaths(request_.sourcePath, request_.separator, request_.resultPath);
    if (summary_.message != RunMessage::Done) return summary_;
    summary_.message = createResultFile(request_.resultPath, resultFile_);
    if (summary_.message != RunMessage::Done) return summary_;

    try {
        timer_.start();
        table_.caseSensitive = request_.caseSensitive;
        if (table_.bucketCount() == 0) table_.initialize();
        if (table_.memberCount() != 0) table_.clear();

        rg_p_WenBenFenGeLei reader;
        reader.onPiece = [this](TextView line, std::int64_t number, double percent) {
            return onFileLine(line, number, percent);
        };
        const ReadStatus status =
            reader.readFileLines(request_.sourcePath, request_.separator, request_.sourceEncoding);
        summary_.totalLines = lineCount_;
        switch (status) {
            case ReadStatus::Ok: break;
            case ReadStatus::OpenFailed:  // exists, but a directory, no access, ...
            case ReadStatus::ReadFailed: fail(RunMessage::ReadFailed); break;
            case ReadStatus::Stopped: fail(stopReason_); break;
        }
        if (status == ReadStatus::Ok) {
            summary_.remainingLines = table_.memberCount();
            summary_.summaryText = summaryText();
            host_.showText(summary_.summaryText);
            RunMessage written = writeResult();
            if (written == RunMessage::Done && !resultFile_.close())
                written = RunMessage::WriteFailed;  // a delayed write error shows up at close
            if (written != RunMessage::Done) {
                fail(written);
            } else {
                summary_.summaryText = summaryText();
                host_.showText(summary_.summaryText);
            }
        }
    } catch (const std::bad_alloc&) {
        fail(RunMessage::OutOfMemory);
    }

    // The table is empty after every run, and an interrupted walk must not leave its cursor
    // in the middle for the next run.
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
