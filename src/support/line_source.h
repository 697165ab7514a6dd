#pragma once
// The one way bytes become lines: a byte source (a file, a bounded part of a file such as a
// piece without its final separator, memory in tests), one line cutter (the separator's bytes,
// found at even offsets in UTF-16; lines handed out in batches; the last line of a complete
// read, and no other, carries exactly 100.0), and the same reading on a second thread a few
// batches ahead of the consumer. The file engine, the splitter, the piece reader and the
// line reader object all read through here.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/runtime/files.h"
#include "platform/runtime/text.h"
#include "support/saved_forms.h"

namespace ravmo {

enum class ReadStatus {
    Ok,          // the whole source was delivered; the last line carried exactly 100.0
    OpenFailed,  // nothing was delivered
    ReadFailed,  // a read error part-way; lines up to there were delivered, no 100.0 line
    Stopped,     // the handler asked to stop
};

struct ByteSource {
    // Like RuntimeFile::read: bytes read, 0 at the end, -1 on a read error.
    std::function<std::int64_t(char* dst, std::size_t maxBytes)> read;
    std::int64_t size = -1;  // total bytes, -1 when unknown
    // Bytes that, at the very start, are the source's signature and not text: the cutter
    // skips them, counting them as read. Empty for pieces and other inner sources.
    std::string_view signature;
};

// The byte-order mark a source file in `encoding` may start with (none in GBK).
std::string_view byteOrderMarkOf(Encoding encoding);

// The open `file` from its current position; with `limit` >= 0 at most that many bytes (the
// size is then the limit).
ByteSource fileSource(platform::RuntimeFile& file, std::int64_t limit = -1);

// Opens `path` for reading and runs `body(source)` on it; OpenFailed when it cannot be opened.
// `files` chooses the file's device for `use` (null: the system's).
template <typename Body>
ReadStatus withFileSource(const std::string& path, platform::FileOpener* files,
                          platform::FileUse use, Body&& body) {
    if (path.empty()) return ReadStatus::OpenFailed;
    platform::RuntimeFile file;
    if (!file.openForReading(path)) return ReadStatus::OpenFailed;
    file.useDeviceOf(files, use);
    const ByteSource source = fileSource(file);
    return body(source);
}
template <typename Body>
ReadStatus withFileSource(const std::string& path, Body&& body) {
    return withFileSource(path, nullptr, platform::FileUse::Source, std::forward<Body>(body));
}

// withFileSource for a source file of the user: a byte-order mark of `encoding` at its start
// is the file's signature, so the first line can meet its copies.
template <typename Body>
ReadStatus withSourceFile(const std::string& path, Encoding encoding, platform::FileOpener* files,
                          platform::FileUse use, Body&& body) {
    return withFileSource(path, files, use, [&](const ByteSource& file) {
        ByteSource source = file;
        source.signature = byteOrderMarkOf(encoding);
        return body(static_cast<const ByteSource&>(source));
    });
}
template <typename Body>
ReadStatus withSourceFile(const std::string& path, Encoding encoding, platform::FileOpener* files,
                          Body&& body) {
    return withSourceFile(path, encoding, files, platform::FileUse::Source,
                          std::forward<Body>(body));
}
template <typename Body>
ReadStatus withSourceFile(const std::string& path, Encoding encoding, Body&& body) {
    return withSourceFile(path, encoding, nullptr, std::forward<Body>(body));
}

// How a source is cut into lines: at its separator, or at every CR LF, LF and CR (a file of
// mixed line ends; CR LF is one line end).
enum class CutMode { Separator, EveryLineEnd };

// Where lines end: the separator's bytes in the source encoding; in UTF-16 a match must start
// at an even offset (a code-unit boundary). With `everyLineEnd` the separator is not used:
// every CR LF, LF and CR ends a line (in UTF-16 whole code units at even offsets).
struct LineCut {
    std::string separator;
    bool evenOnly = false;
    bool everyLineEnd = false;
};
LineCut lineCutFor(TextView separator, Encoding encoding, CutMode mode = CutMode::Separator);

// What a batch's prepare step leaves for its consumer beside the values: room a slot of
// cutLinesAhead keeps from batch to batch, made by its `makeRoom`.
struct PreparedRoom {
    virtual ~PreparedRoom() = default;
};
using RoomMaker = std::function<std::unique_ptr<PreparedRoom>()>;

// Consecutive lines of the source, without their separators, all inside one buffer that
// stays unchanged during the handler's call.
struct LineBatch {
    const std::string_view* lines = nullptr;
    std::size_t count = 0;
    std::int64_t firstNumber = 1;     // line number of lines[0]
    std::int64_t consumedBefore = 0;  // source bytes consumed before lines[0]
    // Bytes of the separator after lines[count - 1] (0 when it ends the source without one);
    // every other line's separator reaches to the next line.
    std::size_t separatorSize = 0;
    double sourceSize = 0;    // the size the percent is taken of (-1 when unknown)
    bool endsSource = false;  // lines[count - 1] is the last line of the source
    // cutLinesAhead with a `makeRoom`: this batch's room, for its prepare step to fill and its
    // handler to read. Null otherwise.
    PreparedRoom* room = nullptr;

    // The percent read that goes with line i: exactly 100.0 for the source's last line,
    // never 100.0 for any other.
    double percentOf(std::size_t i) const;
    // Source bytes consumed up to the end of line i (its separator not included).
    std::int64_t endOf(std::size_t i) const;
};

// The engines read and cut their sources in blocks of this size: a block is read, cut and its
// lines hashed or decoded while it is still in the core's cache. At 10 MiB a block every pass
// over it came from memory (200 MB of log lines: 0.19 s at 10 MiB, 0.10 s at 512 KiB). Where a
// block ends changes no line: a line across two blocks is put together as before.
inline constexpr std::size_t kCutBlockSize = std::size_t{512} << 10;

// Returns false to stop reading.
using BatchHandler = std::function<bool(const LineBatch&)>;

// The cutter: the lines of `source`, read in blocks of `blockSize`. A line is handed out as
// soon as it is found (one that ends exactly at the end of a block waits for the next read,
// which tells whether it is the last); a source that ends with the separator has no empty
// line after it; an empty source is one empty line (so is one that holds only its signature).
// Invalid and zero bytes stay in the line.
ReadStatus cutLines(const ByteSource& source, std::size_t blockSize, const LineCut& cut,
                    const BatchHandler& onBatch);

// Work done for every line of a batch before the handler sees it (a hash, a piece number):
// values[i] for batch.lines[i]. Runs on the reading thread.
using BatchPrepare = std::function<void(const LineBatch& batch, std::uint64_t* values)>;
// Returns false to stop reading.
using PreparedBatchHandler =
    std::function<bool(const LineBatch& batch, const std::uint64_t* values)>;

// Called on the calling thread about every kWaitTick while it waits for the reading thread
// (inside one very long line, for instance); false stops the reading before its next block,
// and the read ends Stopped.
using WaitHandler = std::function<bool()>;
inline constexpr std::chrono::milliseconds kWaitTick{50};

// A batch spanning more bytes than this is lent to the handler rather than copied.
inline constexpr std::size_t kReadAheadCopyLimit = std::size_t{4} << 20;

// cutLines with the reading, the cutting and `prepare` on a second thread, a few batches
// ahead: `onBatch` gets the same batches in the same order, on the calling thread. Batches
// are copied out of the reader's buffer, except those spanning more than `copyLimit` bytes,
// for which the reader waits until the handler is done. Without a second thread everything
// runs on the calling one. An exception on either side ends both and reaches the caller.
// With `makeRoom`, every batch comes with room of its own (LineBatch::room).
ReadStatus cutLinesAhead(const ByteSource& source, std::size_t blockSize, const LineCut& cut,
                         std::size_t copyLimit, const BatchPrepare& prepare,
                         const PreparedBatchHandler& onBatch, const WaitHandler& whileWaiting = {},
                         const RoomMaker& makeRoom = {});

// Lines decoded to text, in batches, with what a handler needs of the reader's numbers.
struct TextBatch {
    const TextView* lines = nullptr;
    std::size_t count = 0;
    std::int64_t firstNumber = 1;  // line number of lines[0]
    // The one line of the batch whose number is a multiple of `markEvery` (-1: none), and
    // the percent read that goes with it.
    std::int64_t markedNumber = -1;
    double markedPercent = 0;
};
using TextBatchPrepare = std::function<void(const TextBatch& batch, std::uint64_t* values)>;
using TextBatchHandler = std::function<bool(const TextBatch& batch, const std::uint64_t* values)>;

// cutLinesAhead with every line decoded by itself from `encoding` on the reading thread.
// `markEvery` must exceed the batch size (8192 lines), so a batch holds at most one mark.
// With `saved`, every line comes as the result will hold it (support/saved_forms.h); `saved`
// is used on the reading thread and has its tally when the call returns.
ReadStatus decodeLinesAhead(const ByteSource& source, std::size_t blockSize, TextView separator,
                            Encoding encoding, std::int64_t markEvery,
                            const TextBatchPrepare& prepare, const TextBatchHandler& onBatch,
                            CutMode mode = CutMode::Separator, const WaitHandler& whileWaiting = {},
                            SavedForms* saved = nullptr);

}  // namespace ravmo
