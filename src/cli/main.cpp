// ravmo-dedup: the three de-duplication runs of the window, from the command line.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>
#include <optional>
#include <string>

#include "cli/command_line.h"
#include "cli/std_streams.h"
#include "cli/terminal_host.h"
#include "file_dedup/file_engine.h"
#include "file_dedup/run_checks.h"
#include "file_dedup/run_messages.h"
#include "platform/runtime/files.h"
#include "platform/runtime/result_file.h"
#include "platform/runtime/text_codec.h"
#include "split_dedup/split_engine.h"
#include "support/hash_table_array.h"
#include "support/run_texts.h"
#include "text_dedup/text_engine.h"

#ifndef RAVMO_VERSION
#define RAVMO_VERSION "unknown"
#endif

namespace ravmo::cli {
namespace {

// Exit statuses: 0 when the run finished, 1 when it failed, 2 for a command line that could not be
// parsed, and 128 plus the signal number when it was stopped.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Follows the shell convention for a process ended by a signal: SIGTERM (15) gives 143. A cancel
// with no signal recorded counts as SIGINT (2), so 130.
int cancelledStatus() {
    const int signo = TerminalHost::stopSignal();
    return 128 + (signo != 0 ? signo : SIGINT);
}

// The message as the window shows it, then what it means, on stderr.
int reportFailure(RunMessage message, const std::string& explanation = {}) {
    // A run that failed after a stop signal (a write to a closed pipe, an interrupted wait)
    // was stopped: it says so and exits with the signal's status, never 0 or 1.
    if (TerminalHost::stopSignal() != 0) message = RunMessage::Cancelled;
    printError(messageText(message));
    const std::string why =
        "ravmo-dedup: " + (explanation.empty() ? messageExplanation(message) : explanation);
    printError(platform::fromUtf8(why));
    return message == RunMessage::Cancelled ? cancelledStatus() : kExitFailed;
}

// The live line is erased first so that neither a message nor the summary lands on top of it.
// Quiet drops the summary, while a failure is printed regardless.
int finishRun(const CommandLine& cl, TerminalHost& host, RunMessage message,
              const std::optional<ResultEvent>& summary) {
    host.endLiveLine();
    if (message != RunMessage::Done) return reportFailure(message);
    if (summary && !cl.quiet) printError(resultText(*summary));
    return 0;
}

enum class ReadResult { Ok, Failed, Stopped };

// A pipe has no size to ask for, so out grows by 1 MiB at a time, is filled from used onwards, and
// is finally cut back to the bytes received. A short read is normal; only 0 means the end.
ReadResult readStdin(std::string& out) {
    constexpr std::size_t kChunk = 1 << 20;
    std::size_t used = 0;
    for (;;) {
        if (TerminalHost::stopSignal() != 0) return ReadResult::Stopped;
        out.resize(used + kChunk);
        const ssize_t n = ::read(STDIN_FILENO, out.data() + used, kChunk);
        if (n < 0) {
            // Going round again reaches the stop check at the top, so a stop signal ends the loop
            // and any other interruption just retries.
            if (errno == EINTR) continue;
            out.resize(used);
            return ReadResult::Failed;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    out.resize(used);
    return ReadResult::Ok;
}

ReadResult readFile(const std::string& path, std::string& out) {
    platform::RuntimeFile file;
    if (!file.openForReading(path)) return ReadResult::Failed;
    // One allocation for a file of known size: one byte more than its size leaves room for
    // the read that sees the end.
    const std::int64_t size = file.size();
    if (size > 0) out.reserve(static_cast<std::size_t>(size) + 1);
    constexpr std::size_t kChunk = platform::kReadBlockSize;
    std::size_t used = 0;
    for (;;) {
        if (TerminalHost::stopSignal() != 0) return ReadResult::Stopped;
        // For a 10-byte file the reserve gives a capacity of at least 11: once 10 bytes are in,
        // the next read still has space and returns 0, so nothing is reallocated. If the size was
        // unknown or the file grew, the room runs out and the buffer is extended by a whole chunk.
        const std::size_t room = out.capacity() > used ? out.capacity() - used : kChunk;
        const std::size_t want = std::min(room, kChunk);
        out.resize(used + want);
        const std::int64_t n = file.read(out.data() + used, want);
        if (n < 0) return ReadResult::Failed;
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    out.resize(used);
    return ReadResult::Ok;
}

// Works wholly in memory: read, decode, de-duplicate, encode, write. Each earlier form of the data
// is dropped once the later one exists, which keeps peak memory down.
int runText(const CommandLine& cl, TerminalHost& host) {
    const bool toStdout = cl.output.empty() || cl.output == "-";
    std::string bytes;
    ReadResult read;
    if (cl.input.empty()) {
        read = readStdin(bytes);
    } else {
        // Tested before reading so that an absent input is told apart from one that exists but
        // cannot be read.
        if (!platform::pathExists(cl.input)) return reportFailure(RunMessage::SourceMissing);
        // The input is read whole before the output is created, but a failed write would
        // then have destroyed it.
        if (!toStdout && platform::sameFile(cl.input, cl.output))
            return reportFailure(RunMessage::SameFile);
        read = readFile(cl.input, bytes);
    }
    if (read == ReadResult::Stopped) return reportFailure(RunMessage::Cancelled);
    if (read == ReadResult::Failed) return reportFailure(RunMessage::ReadFailed);

    // Bytes that are not UTF-8 become escapes and come back unchanged when encoded below.
    Text input = platform::decode(bytes, Encoding::Utf8);
    // Swapping with a temporary gives the memory back before the de-duplication starts, whereas
    // clear() would normally keep the capacity.
    std::string().swap(bytes);

    rg_PelinMoKuai_JiBen::rg_p_HaXiBiaoShuZu table;
    TextRunOptions options;
    options.caseSensitive = cl.caseSensitive ? 1 : 0;
    options.showCounts = cl.showCounts;
    options.order = cl.order;
    TextRunResult result = runTextDedup(input, options, table, host);
    host.endLiveLine();
    Text().swap(input);
    // A stop is tested before memory exhaustion and before anything is written, so a run cancelled
    // here leaves the output untouched.
    if (result.cancelled || TerminalHost::stopSignal() != 0)
        return reportFailure(RunMessage::Cancelled);
    if (result.outOfMemory) return reportFailure(RunMessage::OutOfMemory);

    std::string out = platform::encode(result.resultText, Encoding::Utf8, Encoding::Utf8);
    Text().swap(result.resultText);
    // If the reader of a pipe has gone, SIGPIPE (unless inherited as ignored) sets the stop flag
    // and the write fails; reportFailure then turns WriteFailed into a cancel with status 128 + 13
    // = 141.
    if (toStdout) {
        if (!writeAll(STDOUT_FILENO, out.data(), out.size()))
            return reportFailure(RunMessage::WriteFailed);
    } else {
        // Written beside the output and renamed over it only when complete (see ResultFile).
        platform::ResultFile file;
        const RunMessage opened =
            createResultFile(cl.output, file, [] { return TerminalHost::stopSignal() != 0; });
        if (opened != RunMessage::Done) return reportFailure(opened);
        const bool written = file.file().write(out);
        // Checked before commit(), so a run interrupted during the write does not replace an
        // existing output.
        if (TerminalHost::stopSignal() != 0) return reportFailure(RunMessage::Cancelled);
        if (!written || !file.commit()) return reportFailure(RunMessage::WriteFailed);
    }
    return finishRun(cl, host, RunMessage::Done, result.summary);
}

// "-" as SOURCE and RESULT: the engines get a file in their place (std_streams.h); the
// spool and the temporary result go where the run keeps its scratch files.
struct StreamPaths {
    // Both objects delete their temporary files when destroyed, so a StreamPaths has to outlive
    // the engine run and the copy to standard output.
    StdinSource source;
    StdoutResult result;
    std::string sourcePath;
    std::string resultPath;
};

// 0 when the paths are ready, else the exit status of the failure already reported.
int prepareStreams(const CommandLine& cl, const std::string& scratch, StreamPaths& paths) {
    paths.sourcePath = cl.sourcePath;
    paths.resultPath = cl.resultPath;
    if (cl.sourcePath == "-") {
        // The one check that could refuse the run after a long spool comes first.
        if (cl.separator.empty()) return reportFailure(RunMessage::NoSeparator);
        const StreamStatus s = paths.source.prepare(scratch);
        if (s == StreamStatus::Stopped) return reportFailure(RunMessage::Cancelled);
        if (s == StreamStatus::Failed)
            return reportFailure(RunMessage::ReadFailed, paths.source.failure());
        paths.sourcePath = paths.source.path();
    }
    if (cl.resultPath == "-") {
        if (paths.result.prepare(scratch) != StreamStatus::Ok)
            return reportFailure(RunMessage::ResultOpenFailed, paths.result.failure());
        paths.resultPath = paths.result.path();
    }
    return 0;
}

// The copy to standard output waits until the engine reports Done, so a failed or cancelled run
// puts nothing there. The live line goes first, since both streams may show on the same terminal.
int finishStreams(const CommandLine& cl, TerminalHost& host, const RunSummary& summary,
                  StreamPaths& paths) {
    if (summary.message == RunMessage::Done && cl.resultPath == "-") {
        host.endLiveLine();
        const StreamStatus s = paths.result.copyToStdout();
        if (s == StreamStatus::Stopped) return reportFailure(RunMessage::Cancelled);
        if (s == StreamStatus::Failed)
            return reportFailure(RunMessage::WriteFailed, paths.result.failure());
    }
    return finishRun(cl, host, summary.message, summary.result);
}

// Shared by the file and split runs. The casts do no range check, so order and selection must
// already hold valid enum values here.
OutputOptions outputOptionsOf(const CommandLine& cl) {
    OutputOptions output;
    output.showCounts = cl.showCounts;
    output.saveEncodingCode = cl.saveEncodingCode;
    output.order = static_cast<OutputOrder>(cl.order);
    output.selection = static_cast<LineSelection>(cl.selection);
    return output;
}

int runFile(const CommandLine& cl, TerminalHost& host) {
    StreamPaths paths;
    if (const int status = prepareStreams(cl, temporaryDirectory(), paths); status != 0)
        return status;
    FileRunRequest request;
    request.sourcePath = paths.sourcePath;
    request.resultPath = paths.resultPath;
    request.separator = cl.separator;
    request.sourceEncoding = cl.sourceEncoding;
    request.caseSensitive = cl.caseSensitive ? 1 : 0;
    request.excludePath = cl.excludePath;
    const OutputOptions output = outputOptionsOf(cl);
    // The file engine takes its output options through a callback. Here they cannot change during
    // a run, so the lambda carries its own copy and gives the same answer at each call.
    request.outputOptions = [output] { return output; };
    const RunSummary summary = runFileDedup(request, host);
    return finishStreams(cl, host, summary, paths);
}

int runSplit(const CommandLine& cl, TerminalHost& host) {
    // A piped source can be as large as the pieces: it is kept beside them.
    const std::string splitDirectory =
        cl.splitDirectory.empty() ? defaultSplitDirectory() : cl.splitDirectory;
    StreamPaths paths;
    if (const int status = prepareStreams(cl, splitDirectory, paths); status != 0) return status;
    SplitRunRequest request;
    request.sourcePath = paths.sourcePath;
    request.resultPath = paths.resultPath;
    request.separator = cl.separator;
    request.sourceEncoding = cl.sourceEncoding;
    request.caseSensitive = cl.caseSensitive ? 1 : 0;
    request.excludePath = cl.excludePath;
    request.output = outputOptionsOf(cl);
    request.splitDirectory = splitDirectory;
    request.memoryBudget = cl.memoryBudget;
    const RunSummary summary = runSplitDedup(request, host);
    return finishStreams(cl, host, summary, paths);
}

int usageError(const std::string& error) {
    std::string text =
        "ravmo-dedup: " + error + "\n" + usageText() + "Try 'ravmo-dedup --help' for more.\n";
    writeAll(STDERR_FILENO, text.data(), text.size());
    return kExitUsage;
}

// Help and version are answered before the signal handlers and the host exist, since they create
// no files to clean up; a failed write still gives status 1.
int run(int argc, char** argv) {
    CommandLine cl;
    std::string error;
    if (!parseCommandLine(argc, argv, cl, error)) return usageError(error);
    switch (cl.command) {
        case Command::Help: {
            const std::string text = std::string(usageText()) + "\n" + helpText();
            return writeAll(STDOUT_FILENO, text.data(), text.size()) ? 0 : kExitFailed;
        }
        case Command::Version: {
            const std::string text = "ravmo-dedup " RAVMO_VERSION "\n";
            return writeAll(STDOUT_FILENO, text.data(), text.size()) ? 0 : kExitFailed;
        }
        default:
            break;
    }

    // Installed before any temporary file can be created: from here on a stop signal only sets a
    // flag, and the run returns normally so that destructors remove their files.
    TerminalHost::installSignalHandlers();
    // Live progress needs a terminal on stderr and no quiet flag, so a redirected log gets no
    // carriage returns or erase sequences.
    TerminalHost host(!cl.quiet && ::isatty(STDERR_FILENO) == 1);
    try {
        switch (cl.command) {
            case Command::Text:
                return runText(cl, host);
            case Command::File:
                return runFile(cl, host);
            case Command::Split:
                return runSplit(cl, host);
            default:
                break;
        }
    } catch (const std::bad_alloc&) {
        // By now the stack has unwound, so the run's large buffers and any StreamPaths files are
        // gone, which helps leave memory for building the message.
        host.endLiveLine();
        return reportFailure(RunMessage::OutOfMemory);
    }
    // Reached only by a command with no case above, that is Command::None.
    return kExitFailed;
}

}  // namespace
}  // namespace ravmo::cli

int main(int argc, char** argv) {
    return ravmo::cli::run(argc, argv);
}
