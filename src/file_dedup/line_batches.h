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
    double sourceSize = 0;    // the size the percent is taken of (-1 when unknown)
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

// Work done for every line of a batch before the handler sees it (a hash, a piece number):
// values[i] for batch.lines[i]. Runs on the reading thread.
using BatchPrepare = std::function<void(const LineBatch& batch, std::uint64_t* values)>;
// Returns false to stop reading.
using PreparedBatchHandler =
    std::function<bool(const LineBatch& batch, const std::uint64_t* values)>;

// A batch spanning more bytes than this is lent to the handler rather than copied.
inline constexpr std::size_t kReadAheadCopyLimit = std::size_t{4} << 20;

// readLineBatchesFrom with the reading, the cutting and `prepare` on a second thread, a few
// batches ahead: `onBatch` gets the same batches in the same order, on the calling thread.
// Batches are copied out of the reader's buffer, except those spanning more than
// `copyLimit` bytes, for which the reader waits until the handler is done. Without a second
// thread everything runs on the calling one.
ReadStatus readLineBatchesAheadFrom(const ByteSource& source, std::size_t blockSize,
                                    std::string_view separatorBytes, bool evenOnly,
                                    std::size_t copyLimit, const BatchPrepare& prepare,
                                    const PreparedBatchHandler& onBatch);

// Lines decoded to text, in batches, with what a handler needs of the reader's numbers.
struct TextBatch {
    const ravmo::TextView* lines = nullptr;
    std::size_t count = 0;
    std::int64_t firstNumber = 1;  // line number of lines[0]
    // The one line of the batch whose number is a multiple of `markEvery` (-1: none), and
    // the percent read the reader gives it.
    std::int64_t markedNumber = -1;
    double markedPercent = 0;
};
using TextBatchPrepare = std::function<void(const TextBatch& batch, std::uint64_t* values)>;
using TextBatchHandler = std::function<bool(const TextBatch& batch, const std::uint64_t* values)>;

// The lines of a file as readFileLines delivers them (decoded one by one from `encoding`),
// in batches, read, cut, decoded and prepared on a second thread ahead of `onBatch`.
// `markEvery` must exceed the batch size (8192 lines), so a batch holds at most one mark.
ReadStatus readFileTextBatchesAhead(const std::string& path, ravmo::TextView separator,
                                    ravmo::Encoding encoding, std::int64_t markEvery,
                                    const TextBatchPrepare& prepare,
                                    const TextBatchHandler& onBatch);

// The same on a file, as readFileLineBatches reads it.
ReadStatus readFileLineBatchesAhead(const std::string& path, ravmo::TextView separator,
                                    ravmo::Encoding encoding, const BatchPrepare& prepare,
                                    const PreparedBatchHandler& onBatch);

}  // namespace rg_PelinMoKuai_WenBenCaoZuo
