#pragma once
// De-duplicates files larger than memory: spread the lines over piece files by CRC-32, then
// de-duplicate each piece in memory and append its distinct lines to the result file.
#include <cstdint>
#include <string>

#include "file_dedup/file_engine.h"

namespace ravmo {

struct SplitRunRequest {
    std::string sourcePath;
    std::string resultPath;
    Text separator;  // already decoded; the piece files use it too
    // EveryLineEnd: lines end at every CR LF, LF and CR; the separator only has to be given.
    CutMode cutMode = CutMode::Separator;
    Encoding sourceEncoding = Encoding::Utf8;
    std::int32_t caseSensitive = 0;
    // Lines that also occur in this file are left out; it is spread over the same pieces, so
    // it may be larger than memory too. Empty: none.
    std::string excludePath;
    OutputOptions output;  // read with everything else at the start of the run
    // Where piece files go; empty: "拆分目录" in the program directory when writable,
    // otherwise the per-user cache directory.
    std::string splitDirectory;
    // A piece larger than this is split again; 0: half of physical memory. The command line
    // refuses budgets below kMinMemoryBudget; smaller ones only serve tests.
    std::uint64_t memoryBudget = 0;
    // A source whose count fits the budget (inMemoryNeed) is counted in memory, with no piece
    // files. False: always through piece files.
    bool inMemoryWhenItFits = true;
    // Two pieces next to each other that fit the budget are counted at once, on two threads.
    // False: one piece at a time.
    bool countTwoAtOnce = true;
    // Chooses the devices of the files the run opens (null: the system's).
    platform::FileOpener* files = nullptr;
};

// The smallest memory budget a user may ask for: below it nearly every piece would be split
// again into files of a few lines, at a cost of hours for nothing.
inline constexpr std::uint64_t kMinMemoryBudget = std::uint64_t{1} << 20;

// The most memory counting `request`'s source in memory may take, as the file engine counts:
// a run whose budget is at least this makes no piece files and writes the same records in
// the same order. Larger than any budget when the source is not a regular, non-empty file,
// or the exclude file not a regular file (the split handles those).
std::uint64_t inMemoryNeed(const SplitRunRequest& request);

// The whole run: checks, result file, split, pieces, summary, clean-up of piece files.
// Progress and the summary go to host.progress and host.result. A failed or cancelled run
// removes its piece files and leaves no result of its own (an existing result stays as it
// was); an empty source is reported as SplitFailed with its empty result written.
RunSummary runSplitDedup(const SplitRunRequest& request, RunHost& host);

// The default split directory (with a trailing '/'): "拆分目录" beside the program when it
// may be created there, else ravmo/拆分目录 in the user's cache directory ($XDG_CACHE_HOME or
// ~/.cache). An installed program (in the installation's bin directory, /usr/bin or
// /usr/local/bin) always uses the cache.
std::string defaultSplitDirectory();
// The same for a program in `programDirectory` (with a trailing '/') of an installation whose
// programs go to `installedBinDirectory`.
std::string splitDirectoryFor(const std::string& programDirectory,
                              const std::string& installedBinDirectory);

}  // namespace ravmo
