// The batch reader on a second thread: reading, cutting and the engine's per-line
// preparation run a few batches ahead of the handler, which stays on the calling thread.
#include "support/read_ahead.h"

#include "file_dedup/line_batches.h"
#include "platform/runtime/files.h"
#include "platform/runtime/text_codec.h"

namespace rg_PelinMoKuai_WenBenCaoZuo {

// The lambda around the reader hands `sink` over as the batch handler, so a false from it ends the
// reading loop with Stopped.
ReadStatus readLineBatchesAheadFrom(const ByteSource& source, std::size_t blockSize,
                                    std::string_view separatorBytes, bool evenOnly,
                                    std::size_t copyLimit, const BatchPrepare& prepare,
                                    const PreparedBatchHandler& onBatch) {
    return ravmo::runAhead<char, LineBatch>(
        copyLimit, ReadStatus::Stopped,
        [&](const auto& sink) {
            return readLineBatchesFrom(source, blockSize, separatorBytes, evenOnly, sink);
        },
        [&](const LineBatch& b, std::uint64_t* values) {
            // An empty std::function would throw when called, so a caller without preparation may
            // pass none.
            if (prepare) prepare(b, values);
        },
        onBatch);
}

ReadStatus readFileLineBatchesAhead(const std::string& path, ravmo::TextView separator,
                                    ravmo::Encoding encoding, const BatchPrepare& prepare,
                                    const PreparedBatchHandler& onBatch) {
    // Must outlive the reading, which sees it only as a string_view.
    const std::string sep = ravmo::platform::encode(separator, encoding, encoding);
    return withFileSource(path, [&](const ByteSource& source) {
        return readLineBatchesAheadFrom(source, ravmo::platform::kReadBlockSize, sep,
                                        encoding == ravmo::Encoding::Utf16, kReadAheadCopyLimit,
                                        prepare, onBatch);
    });
}

}  // namespace rg_PelinMoKuai_WenBenCaoZuo

namespace rg_PelinMoKuai_WenBenCaoZuo {

ReadStatus readFileTextBatchesAhead(const std::string& path, ravmo::TextView separator,
                                    ravmo::Encoding encoding, std::int64_t markEvery,
                                    const TextBatchPrepare& prepare,
                                    const TextBatchHandler& onBatch) {
    const std::string sep = ravmo::platform::encode(separator, encoding, encoding);
    // Reused for every batch, on the reading thread.
    ravmo::Text units;
    std::vector<std::size_t> ends;
    std::vector<ravmo::TextView> lines;
    return withFileSource(path, [&](const ByteSource& source) {
        // The limit is halved because the elements are two bytes wide: 4 MiB becomes 2,097,152
        // units.
        return ravmo::runAhead<char16_t, TextBatch>(
            kReadAheadCopyLimit / sizeof(char16_t), ReadStatus::Stopped,
            [&](const auto& sink) {
                return readLineBatchesFrom(
                    source, ravmo::platform::kReadBlockSize, sep,
                    encoding == ravmo::Encoding::Utf16, [&](const LineBatch& b) {
                        // Each line decoded by itself, as readFileLines decodes it.
                        units.clear();
                        ends.resize(b.count);
                        // Only end offsets are kept here, since `units` may move while it grows;
                        // views taken now could dangle. Lines "ab", "" and "c" give the ends 2, 2,
                        // 3.
                        for (std::size_t i = 0; i < b.count; ++i) {
                            ravmo::platform::decodeAppend(b.lines[i], encoding, units);
                            ends[i] = units.size();
                        }
                        lines.resize(b.count);
                        // `from` takes this line's end before `i` advances; the ends 2, 2, 3 give
                        // the ranges 0-2, 2-2 and 2-3.
                        for (std::size_t i = 0, from = 0; i < b.count; from = ends[i], ++i)
                            lines[i] = ravmo::TextView(units.data() + from, ends[i] - from);
                        TextBatch t;
                        t.lines = lines.data();
                        t.count = b.count;
                        t.firstNumber = b.firstNumber;
                        const std::int64_t last =
                            b.firstNumber + static_cast<std::int64_t>(b.count) - 1;
                        const std::int64_t mark = last / markEvery * markEvery;
                        if (mark >= b.firstNumber && mark > 0) {
                            t.markedNumber = mark;
                            // Taken here because the percent comes from byte positions in `b`,
                            // which the decoded batch no longer has.
                            t.markedPercent =
                                b.percentOf(static_cast<std::size_t>(mark - b.firstNumber));
                        }
                        // The views in `t` point into `units` and `lines`, which the next batch
                        // overwrites.
                        return sink(t);
                    });
            },
            [&](const TextBatch& b, std::uint64_t* values) {
                if (prepare) prepare(b, values);
            },
            onBatch);
    });
}

}  // namespace rg_PelinMoKuai_WenBenCaoZuo
