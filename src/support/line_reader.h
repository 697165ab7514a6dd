#pragma once
// The line reader object: hands a file to its owner line by line through `onPiece`.
// `readFileLines` itself lives with the file engine (file_dedup/read_file_lines.cpp).
#include <cstdint>
#include <functional>
#include <string>

#include "platform/runtime/text.h"

namespace rg_PelinMoKuai_WenBenCaoZuo {

enum class ReadStatus {
    Ok,          // the whole file was delivered; the last line carried exactly 100.0
    OpenFailed,  // nothing was delivered
    ReadFailed,  // a read error part-way; lines up to there were delivered, no 100.0 line
    Stopped,     // the handler asked to stop
};

class rg_p_WenBenFenGeLei {
public:
    // (line without its separator, line number from 1, percent of the file consumed).
    // Return false to stop reading. The view is valid only during the call.
    using PieceHandler =
        std::function<bool(ravmo::TextView line, std::int64_t lineNumber, double percent)>;
    PieceHandler onPiece;

    // Reads `path` in 10 MiB blocks, cuts it at `separator` (already decoded) encoded in
    // `encoding`, and delivers every line. See read_file_lines.cpp for the rules.
    ReadStatus readFileLines(const std::string& path, ravmo::TextView separator,
                             ravmo::Encoding encoding);
};

// Extension of the last path component, without the dot, trimmed; empty when none.
ravmo::Text fileExtensionOf(ravmo::TextView path);

}  // namespace rg_PelinMoKuai_WenBenCaoZuo
