#pragma once
// The line reader's loop, handing out lines as raw bytes in batches. readFileLines decodes
// them one by one; an engine that can work on the bytes themselves (UTF-8 lines compared and
// stored as bytes) takes the batches directly and looks ahead within them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "file_dedup/read_lines_from.h"
#include "platform/runtime/text.h"
#include "support/line_reader.h"

namespace rg_PelinMoKuai_WenBenCaoZuo {

// Consecutive lines of the source, without their separators, all inside one buffer that
// stays unchanged during the handler's call.
struct LineBatch {
    const std::string_view* lines = nullptr;
    std::size_t count = 0;
    std::int64_t firstNumber = 1;     // line number of lines[0]
    std::int64_t consumedBefore = 0;  // source bytes consumed before lines[0]
    std::size_t separatorSize = 0;
    double sourceSize = 0;  // the size the percent is taken of (-1 when unknown)
    bool endsSource = false;  // lines[count - 1] is the last line of the source

    // The percent read that the reader reports with line i: exactly 100.0 for the source's
    // last line, never 100.0 for any other.
    double percentOf(std::size_t i) const;
};

// Returns false to stop reading.
using BatchHandler = std::function<bool(const LineBatch&)>;

// The lines of `source`, read in blocks of `blockSize`, cut at `separatorBytes` (a match in
// UTF-16 starts at an even offset: `evenOnly`). The same lines, numbers and percents, in the
// same order relative to the reads, as readLinesFrom.
ReadStatus readLineBatchesFrom(const ByteSource& source, std::size_t blockSize,
                               std::string_view separatorBytes, bool evenOnly,
                               const BatchHandler& onBatch);

// The same on a file, in 10 MiB blocks, with the separator encoded as readFileLines does.
ReadStatus readFileLineBatches(const std::string& path, ravmo::TextView separator,
                               ravmo::Encoding encoding, const BatchHandler& onBatch);

}  // namespace rg_PelinMoKuai_WenBenCaoZuo
