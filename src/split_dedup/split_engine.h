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
    Text separator;  // already decoded
    Encoding sourceEncoding = Encoding::Utf8;
    std::int32_t caseSensitive = 0;
    OutputOptions output;  // read with everything else at the start of the run
    // Where piece files go; empty: "拆分目录" in the program directory when writable,
    // otherwise the per-user cache directory.
    std::string splitDirectory;
    // A piece larger than this is split again; 0: half of physical memory.
    std::uint64_t memoryBudget = 0;
};

// The whole run: checks, result file, split, pieces, summary, clean-up of piece files.
// Progress and the summary go to host.progress and host.result. A failed or cancelled run removes
// its piece files and its incomplete result; only a failed split (SplitFailed: empty source, split
// directory or piece files not writable) leaves the result file, which is then empty.
RunSummary runSplitDedup(const SplitRunRequest& request, RunHost& host);

// The default split directory (with a trailing '/').
std::string defaultSplitDirectory();

}  // namespace ravmo
