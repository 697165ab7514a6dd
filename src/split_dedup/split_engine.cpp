#include "split_dedup/split_engine.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

#include "file_dedup/run_checks.h"
#include "platform/runtime/files.h"
#include "platform/runtime/numbers.h"
#include "platform/runtime/text_codec.h"
#include "split_dedup/piece_files.h"
#include "split_dedup/splitter.h"
#include "support/timer.h"

namespace ravmo {

namespace {

std::string withSlash(std::string dir) {
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

std::string homeDirectory() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

// The file engine's memory for a source of S bytes is at most kCountBytesPerByte * S +
// kCountBaseBytes. Measured with its worst case, distinct lines as short as they can be (every
// line of 4 printable ASCII characters, then 5): peaks of 5.9 to 8.7 bytes a source byte in
// table order (25 to 300 MB), as the index happens to have just grown or not; kept in one
// part a piece, 7.3 on 4-character lines at 25 MB, and 6.8 at 600 MB, where the parts keep
// every line's CRC (5.6 for the file engine's parts); 9.4 to 10.4 by text, whose sort takes
// 16 bytes a record. The base covers the read-ahead blocks, every part's buckets and the output
// chunks.
constexpr std::uint64_t kCountBytesPerByte = 16;
constexpr std::uint64_t kCountBaseBytes = std::uint64_t{128} << 20;

std::uint64_t regularFileSize(const std::string& path, bool& regular) {
    struct stat st {};
    regular = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    return regular ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The most the lines of a file of `bytes` may weigh in its pieces (PieceFileSet::pieceLoad): 2
// bytes a unit of text and the separator's units for every line. A line takes at least one
// source byte a unit (two in UTF-16), and its end at least its separator's units (at least
// one unit when any line end cuts), so this is at most twice the source's units, or the
// separator's units times that when any line end cuts; plus the last line's separator.
std::uint64_t pieceLoadBound(std::uint64_t bytes, const SplitRunRequest& request) {
    const std::uint64_t unitBytes = request.sourceEncoding == Encoding::Utf16 ? 2 : 1;
    const std::uint64_t separatorUnits = request.separator.size();
    const std::uint64_t perUnit =
        request.cutMode == CutMode::EveryLineEnd ? std::max<std::uint64_t>(1, separatorUnits) : 1;
    return 2 * perUnit * (bytes / unitBytes + 1) + 2 * separatorUnits;
}

std::uint64_t budgetOf(const SplitRunRequest& request) {
    if (request.memoryBudget > 0) return request.memoryBudget;
    const std::uint64_t physical = platform::physicalMemoryBytes();
    return physical > 0 ? physical / 2 : (std::uint64_t{2} << 30);
}

// A source that fits the budget is counted like the file engine counts, reported as a split:
// no piece is written and read back. The table order by pieces is the split's order, and the
// other orders are the file engine's already.
RunSummary runInMemory(const SplitRunRequest& request, RunHost& host) {
    bool regular = false;
    FileRunRequest run;
    run.sourcePath = request.sourcePath;
    run.resultPath = request.resultPath;
    run.separator = request.separator;
    run.cutMode = request.cutMode;
    run.sourceEncoding = request.sourceEncoding;
    run.caseSensitive = request.caseSensitive;
    run.excludePath = request.excludePath;
    OutputOptions output = request.output;
    if (output.recordEnd.empty()) output.recordEnd = request.separator;
    run.outputOptions = [output] { return output; };
    run.files = request.files;
    run.progressStage = ProgressEvent::Stage::Splitting;
    run.progressEvery = 100'000;
    run.summaryBeforeWriting = false;
    run.tablePieces = static_cast<std::uint32_t>(rg_QuChongFu_ChaoDaWenJian::pieceCountFor(
        static_cast<std::int64_t>(regularFileSize(request.sourcePath, regular))));
    RunSummary summary = runFileDedup(run, host);
    if (summary.message == RunMessage::Done) {
        // As after a split: the run directories killed runs left go.
        const std::string dir = request.splitDirectory.empty() ? defaultSplitDirectory()
                                                               : withSlash(request.splitDirectory);
        if (platform::isDirectory(dir) && split::isSafeSplitDirectory(dir))
            split::deleteStaleRunDirectories(dir, {request.sourcePath, request.resultPath});
    }
    return summary;
}

}  // namespace

std::uint64_t inMemoryNeed(const SplitRunRequest& request) {
    constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
    bool regular = false;
    const std::uint64_t bytes = regularFileSize(request.sourcePath, regular);
    if (!regular || bytes == 0) return kNever;
    std::uint64_t excludeBytes = 0;
    if (!request.excludePath.empty()) {
        excludeBytes = regularFileSize(request.excludePath, regular);
        if (!regular) return kNever;
    }
    const auto pieces = static_cast<std::uint64_t>(
        rg_QuChongFu_ChaoDaWenJian::pieceCountFor(static_cast<std::int64_t>(bytes)));
    if (pieces > kMaxTablePieces || bytes > kNever / 2 / kCountBytesPerByte) return kNever;
    const std::uint64_t count = kCountBytesPerByte * bytes + kCountBaseBytes;
    // The split would not split any piece again: it then writes the order counted here. A
    // piece is split again when it needs more than the budget, and no piece weighs more than
    // all lines together.
    const std::uint64_t split = rg_QuChongFu_ChaoDaWenJian::pieceMemoryNeed(
        pieceLoadBound(bytes, request) +
        (request.excludePath.empty() ? 0 : pieceLoadBound(excludeBytes, request)));
    return std::max(count, split);
}

#ifndef RAVMO_INSTALL_BINDIR
#define RAVMO_INSTALL_BINDIR "/usr/local/bin"
#endif

std::string splitDirectoryFor(const std::string& programDirectory,
                              const std::string& installedBinDirectory) {
    const std::string beside = programDirectory + "拆分目录/";
    // An installed program never fills the system's program directory, even when it may
    // (run by root).
    const bool installed = withSlash(installedBinDirectory) == programDirectory ||
                           programDirectory == "/usr/bin/" || programDirectory == "/usr/local/bin/";
    const bool usable = !installed && (platform::isDirectory(beside)
                                           ? platform::isWritableDirectory(beside)
                                           : !platform::pathExists(beside) &&
                                                 platform::isWritableDirectory(programDirectory));
    if (usable) return beside;
    // Installed or read-only: keep the pieces in the user's cache instead.
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const std::string cache =
        (xdg && xdg[0] == '/') ? std::string(xdg) : homeDirectory() + "/.cache";
    return withSlash(cache) + "ravmo/拆分目录/";
}

std::string defaultSplitDirectory() {
    return splitDirectoryFor(platform::programDirectory(), RAVMO_INSTALL_BINDIR);
}

RunSummary runSplitDedup(const SplitRunRequest& request, RunHost& host) {
    namespace cd = rg_QuChongFu_ChaoDaWenJian;
    // Decided before reading, from the sizes, so a run never starts over.
    if (request.inMemoryWhenItFits && inMemoryNeed(request) <= budgetOf(request))
        return runInMemory(request, host);
    RunSummary summary;
    summary.message = checkRunPaths(request.sourcePath, request.separator, request.resultPath);
    if (summary.message != RunMessage::Done) return summary;
    summary.message = checkSeparatorEncodable(request.separator, request.sourceEncoding);
    if (summary.message != RunMessage::Done) return summary;
    // A source that cannot be read fails the run before the result is touched.
    summary.message = checkSourceReadable(request.sourcePath);
    if (summary.message != RunMessage::Done) return summary;
    if (!request.excludePath.empty()) {
        if (checkSourceReadable(request.excludePath) != RunMessage::Done) {
            summary.message = RunMessage::ExcludeReadFailed;
            return summary;
        }
    }
    platform::ResultFile resultFile;
    summary.message = createResultFile(
        request.resultPath, resultFile, [&host] { return host.stopRequested(); }, request.files);
    if (summary.message != RunMessage::Done) return summary;
    platform::RuntimeFile& result = resultFile.file();

    rg_PelinMoKuai_JiBen::rg_p_JiShiQi timer;
    timer.start();
    cd::rg_WenJianCaFenLei splitter;
    splitter.host = &host;
    splitter.memoryBudget = request.memoryBudget;
    splitter.files = request.files;
    splitter.sourceEncoding = request.sourceEncoding;
    splitter.cutMode = request.cutMode;
    if (Encoding target; platform::encodingFromSaveCode(request.output.saveEncodingCode, target))
        splitter.savedForms = SavedForms(request.sourceEncoding, target);
    // The caller says what records end with: the separator itself for today's bytes.
    splitter.output = request.output;
    splitter.excludePath = request.excludePath;
    splitter.countTwoAtOnce = request.countTwoAtOnce;
    // Copies only change counts, and these records show none.
    splitter.leaveOutRepeats = !request.output.showCounts &&
                               request.output.order != OutputOrder::ByCount &&
                               request.output.selection == LineSelection::All;
    const std::string splitDirectory = request.splitDirectory.empty()
                                           ? defaultSplitDirectory()
                                           : withSlash(request.splitDirectory);

    // A failed run leaves no result of its own, and an existing result as it was. Only an
    // empty source, which is reported as a failed split, gets its correct, empty result.
    auto fail = [&](RunMessage why) {
        splitter.removeOwnFiles();
        resultFile.abandon();
        summary.message = why;
        return summary;
    };
    struct stat sourceStat {};
    if (::stat(request.sourcePath.c_str(), &sourceStat) == 0 && sourceStat.st_size == 0) {
        if (!resultFile.commit()) return fail(RunMessage::WriteFailed);
        summary.message = RunMessage::SplitFailed;
        summary.totalLines = 0;
        return summary;
    }

    std::vector<std::string> pieceNames;
    try {
        if (!splitter.splitFile(request.sourcePath, splitDirectory, request.separator,
                                request.sourceEncoding, request.caseSensitive, pieceNames)) {
            return fail(splitter.failure());
        }
        const cd::rg_ChuLiJieGuo1 totals = splitter.processPieces(
            result, pieceNames, request.output.showCounts, request.output.saveEncodingCode);
        summary.totalLines = totals.totalLines;
        summary.remainingLines = totals.remainingLines;
        if (splitter.failure() != RunMessage::Done) return fail(splitter.failure());
        // A stop that came while the last piece was written still cancels the run.
        if (host.stopRequested()) return fail(RunMessage::Cancelled);
        if (!resultFile.commit()) return fail(RunMessage::WriteFailed);

        ResultEvent event;
        event.linesRead = totals.totalLines;
        event.remaining = totals.remainingLines;
        event.removed = totals.totalLines - totals.remainingLines;
        event.elapsedMs = timer.elapsedMs();
        event.changedBySaving = splitter.savedForms.changedLines();
        event.firstChangedLine = splitter.savedForms.firstChangedLine();
        host.result(event);
        summary.result = event;
    } catch (const std::bad_alloc&) {
        return fail(RunMessage::OutOfMemory);
    }

    splitter.cleanUpSplitDirectory({request.sourcePath, request.resultPath});
    summary.message = RunMessage::Done;
    return summary;
}

}  // namespace ravmo
