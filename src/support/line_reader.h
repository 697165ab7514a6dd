#pragma once
// The line reader object: hands a file to its owner line by line through `onPiece`. A thin
// adapter over the line source (support/line_source.h), which does the reading and cutting.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/runtime/text.h"
#include "support/line_source.h"

namespace rg_PelinMoKuai_WenBenCaoZuo {

class rg_p_WenBenFenGeLei {
public:
    // (line without its separator, line number from 1, percent of the file consumed).
    // Return false to stop reading. The view is valid only during the call.
    using PieceHandler =
        std::function<bool(ravmo::TextView line, std::int64_t lineNumber, double percent)>;
    PieceHandler onPiece;

    // Reads `path` in blocks of kCutBlockSize, cuts it at `separator` (already decoded) encoded in
    // `encoding`, decodes every line by itself and delivers it.
    ravmo::ReadStatus readFileLines(const std::string& path, ravmo::TextView separator,
                                    ravmo::Encoding encoding);
    // The same on any source, in blocks of `blockSize`.
    // With `mode` EveryLineEnd the separator is not used: every CR LF, LF and CR ends a line.
    // With `saved`, every line is delivered as the result will hold it (saved_forms.h).
    ravmo::ReadStatus readLines(const ravmo::ByteSource& source, std::size_t blockSize,
                                ravmo::TextView separator, ravmo::Encoding encoding,
                                ravmo::CutMode mode = ravmo::CutMode::Separator,
                                ravmo::SavedForms* saved = nullptr);
};

// Extension of the last path component, without the dot, trimmed; empty when none.
ravmo::Text fileExtensionOf(ravmo::TextView path);

}  // namespace rg_PelinMoKuai_WenBenCaoZuo
