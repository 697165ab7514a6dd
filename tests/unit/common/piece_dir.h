#pragma once
// The piece files splits left in a split directory: those in its run directories
// ("ravmo-run-<GUID>/"), with the run directory's name in front.
#include <filesystem>
#include <string>
#include <vector>

#include "split_dedup/piece_files.h"

namespace ravmo::testutil {

inline std::vector<std::string> pieceFilesIn(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& run : std::filesystem::directory_iterator(dir, ec)) {
        const std::string runName = run.path().filename().string();
        if (!runName.starts_with(split::kRunDirectoryPrefix)) continue;
        std::error_code inner;
        for (const auto& e : std::filesystem::directory_iterator(run.path(), inner)) {
            const std::string name = e.path().filename().string();
            if (split::isPieceFileName(name)) out.push_back(runName + "/" + name);
        }
    }
    return out;
}

// The run directories in `dir`, piece files in them or not.
inline std::size_t runDirectoriesIn(const std::string& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& run : std::filesystem::directory_iterator(dir, ec))
        n += run.path().filename().string().starts_with(split::kRunDirectoryPrefix) ? 1 : 0;
    return n;
}

}  // namespace ravmo::testutil
