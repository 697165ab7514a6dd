#include "split_dedup/split_engine.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "file_dedup/run_checks.h"
#include "platform/runtime/files.h"
#include "platform/runtime/numbers.h"
#include "platform/runtime/text_codec.h"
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
