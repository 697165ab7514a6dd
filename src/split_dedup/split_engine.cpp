#include "split_dedup/split_engine.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "file_dedup/run_checks.h"
#include "platform/runtime/files.h"
#include "platform/runtime/numbers.h"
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

}  // namespace

std::string defaultSplitDirectory() {
    const std::string program = platform::programDirectory();
    const std::string beside = program + "拆分目录/";
    const bool usable = platform::isDirectory(beside) ? platform::isWritableDirectory(beside)
                                                      : !platform::pathExists(beside) &&
                                                            platform::isWritableDirectory(program);
    if (usable) return beside;
    // A system-wide installation: keep the pieces in the user's cache instead.
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const std::string cache =
        (xdg && xdg[0] == '/') ? std::string(xdg) : homeDirectory() + "/.cache";
    return withSlash(cache) + "ravmo/拆分目录/";
}

RunSummary runSplitDedup(const SplitRunRequest& request, RunHost& host) {
    namespace cd = rg_QuChongFu_ChaoDaWenJian;
    RunSummary summary;
    summary.message = checkRunPaths(request.sourcePath, request.separator, request.resultPath);
    if (summary.message != RunMessage::Done) return summary;
    platform::RuntimeFile result;
    summary.message = createResultFile(request.resultPath, result);
    if (summary.message != RunMessage::Done) return summary;

    rg_PelinMoKuai_JiBen::rg_p_JiShiQi timer;
    timer.start();
    cd::rg_WenJianCaFenLei splitter;
    splitter.host = &host;
    splitter.memoryBudget = request.memoryBudget;
    splitter.sourceEncoding = request.sourceEncoding;
    const std::string splitDirectory = request.splitDirectory.empty()
                                           ? defaultSplitDirectory()
                                           : withSlash(request.splitDirectory);

    // A split that fails before any piece is processed leaves the result in place, empty
    // (for an empty source that is the correct result). Once pieces are processed the result
    // may hold records, and a partial result must not look like a finished one: it goes,
    // whatever the failure, also when splitting a piece again ends with SplitFailed.
    auto fail = [&](RunMessage why, bool resultStillEmpty) {
        splitter.removeOwnFiles();
        result.close();
        if (!(why == RunMessage::SplitFailed && resultStillEmpty))
            platform::removeFile(request.resultPath);
        summary.message = why;
        return summary;
    };

    std::vector<std::string> pieceNames;
    try {
        if (!splitter.splitFile(request.sourcePath, splitDirectory, request.separator,
                                request.sourceEncoding, request.caseSensitive, pieceNames)) {
            return fail(splitter.failure(), true);
        }
        const cd::rg_ChuLiJieGuo1 totals = splitter.processPieces(
            result, pieceNames, request.output.showCounts, request.output.saveEncodingCode);
        summary.totalLines = totals.totalLines;
        summary.remainingLines = totals.remainingLines;
        if (splitter.failure() != RunMessage::Done) return fail(splitter.failure(), false);
        if (!result.close()) return fail(RunMessage::WriteFailed, false);

        ResultEvent event;
        event.linesRead = totals.totalLines;
        event.remaining = totals.remainingLines;
        event.removed = totals.totalLines - totals.remainingLines;
        event.elapsedMs = timer.elapsedMs();
        host.result(event);
        summary.result = event;
    } catch (const std::bad_alloc&) {
        return fail(RunMessage::OutOfMemory, false);
    }

    splitter.cleanUpSplitDirectory({request.sourcePath, request.resultPath});
    summary.message = RunMessage::Done;
    return summary;
}

}  // namespace ravmo
