#pragma once
// The piece files (GUID.txt names) a split left in a directory.
#include <filesystem>
#include <string>
#include <vector>

#include "split_dedup/piece_files.h"

namespace ravmo::testutil {

inline std::vector<std::string> pieceFilesIn(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (split::isPieceFileName(name)) out.push_back(name);
    }
    return out;
}

}  // namespace ravmo::testutil
