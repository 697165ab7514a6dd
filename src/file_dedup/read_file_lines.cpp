// Reading a text file as a stream of lines, in fixed blocks, cut at the separator's bytes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "file_dedup/line_batches.h"
#include "file_dedup/read_lines_from.h"
#include "platform/runtime/files.h"
#include "platform/runtime/text_codec.h"
#include "support/line_reader.h"

namespace rg_PelinMoKuai_WenBenCaoZuo {

namespace {

constexpr std::size_t kNoMatch = static_cast<std::size_t>(-1);
// The largest double below 100.
constexpr double kBelow100 = 99.99999999999999;
// Lines handed out at once: enough to look ahead, few enough that their views stay small.
constexpr std::size_t kBatchLines = 8192;

// Holds the unfinished line followed by the block just read. Not zero-filled on growth.
class WorkBuffer {
public:
    char* data() { return data_.get(); }
    std::size_t size() const { return size_; }

    // Room for `extra` more bytes behind the current content.
    void reserveMore(std::size_t extra) {
        const std::size_t need = size_ + extra;
        if (need <= capacity_) return;
        // Geometric growth: a line of many blocks must not be copied once per block.
        std::size_t cap = std::max(need, capacity_ + capacity_ / 2);
        std::unique_ptr<char[]> grown(new char[cap]);
        if (size_ != 0) std::memcpy(grown.get(), data_.get(), size_);
        data_ = std::move(grown);
        capacity_ = cap;
    }
    void grow(std::size_t added) { size_ += added; }
    // Drops the first `count` bytes.
    void dropFront(std::size_t count) {
        if (count == 0) return;
        const std::size_t rest = size_ - count;
        if (rest != 0) std::memmove(data_.get(), data_.get() + count, rest);
        size_ = rest;
    }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Reads until `want` bytes arrived or the source ended. -1 on a read error.
std::int64_t readBlock(const ByteSource& source, char* dst, std::size_t want) {
    std::size_t got = 0;
    while (got < want) {
        const std::int64_t n = source.read(dst + got, want - got);
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(got);
}

// First match of `sep` at or after `from` whose end fits in `len`. With `evenOnly` a match
// must start at an even offset (a UTF-16 code-unit boundary).
std::size_t findSeparator(const char* base, std::size_t len, std::size_t from, std::string_view sep,
                          bool evenOnly) {
    const std::size_t sepLen = sep.size();
    if (sepLen == 0 || len < sepLen) return kNoMatch;
    const std::size_t last = len - sepLen;  // last possible start
    const char first = sep[0];
    std::size_t p = from;
    while (p <= last) {
        const void* hit = std::memchr(base + p, first, last - p + 1);
        if (hit == nullptr) return kNoMatch;
        p = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
        if ((!evenOnly || (p & 1u) == 0) &&
            (sepLen == 1 || std::memcmp(base + p + 1, sep.data() + 1, sepLen - 1) == 0))
            return p;
        ++p;
    }
    return kNoMatch;
}

}  // namespace

double LineBatch::percentOf(std::size_t i) const {
    if (endsSource && i + 1 == count) return 100.0;
    // Lines follow each other in the buffer, each but the last one with its separator.
    const auto consumed =
        consumedBefore +
        static_cast<std::int64_t>(lines[i].data() + lines[i].size() - lines[0].data()) +
        static_cast<std::int64_t>(separatorSize);
    // Not the last line: never 100.0, even when the file grew while being read.
    return std::min(static_cast<double>(consumed) / sourceSize * 100.0, kBelow100);
}

// Lines are handed out as soon as they are found (one that ends exactly at the end of a block
// waits for the next read); the last line of a complete read carries exactly 100.0 and no
// other line does. Invalid and zero bytes are kept in the text (the codec
// decodes losslessly), so they never cut or shorten a line.
ReadStatus rg_p_WenBenFenGeLei::readFileLines(const std::string& path, ravmo::TextView separator,
                                              ravmo::Encoding encoding) {
    return withFileSource(path, [&](const ByteSource& source) {
        return readLinesFrom(source, ravmo::platform::kReadBlockSize, separator, encoding, onPiece);
    });
}

ReadStatus readLinesFrom(const ByteSource& source, std::size_t blockSize, ravmo::TextView separator,
                         ravmo::Encoding encoding,
                         const rg_p_WenBenFenGeLei::PieceHandler& onPiece) {
    const std::string sep = ravmo::platform::encode(separator, encoding, encoding);
    ravmo::Text line;  // reused for every line
    return readLineBatchesFrom(
        source, blockSize, sep, encoding == ravmo::Encoding::Utf16, [&](const LineBatch& batch) {
            for (std::size_t i = 0; i < batch.count; ++i) {
                line.clear();
                ravmo::platform::decodeAppend(batch.lines[i], encoding, line);
                if (onPiece &&
                    !onPiece(ravmo::TextView(line),
                             batch.firstNumber + static_cast<std::int64_t>(i), batch.percentOf(i)))
                    return false;
            }
            return true;
        });
}

ReadStatus readFileLineBatches(const std::string& path, ravmo::TextView separator,
                               ravmo::Encoding encoding, const BatchHandler& onBatch) {
    const std::string sep = ravmo::platform::encode(separator, encoding, encoding);
    return withFileSource(path, [&](const ByteSource& source) {
        return readLineBatchesFrom(source, ravmo::platform::kReadBlockSize, sep,
                                   encoding == ravmo::Encoding::Utf16, onBatch);
    });
}

ReadStatus readLineBatchesFrom(const ByteSource& source, std::size_t blockSize,
                               std::string_view sep, bool evenOnly, const BatchHandler& onBatch) {
    const std::size_t block = blockSize != 0 ? blockSize : 1;
    const std::size_t sepLen = sep.size();

    WorkBuffer buf;
    std::vector<std::string_view> lines;
    lines.reserve(kBatchLines);
    std::int64_t lineCount = 0;
    std::int64_t consumed = 0;
    std::size_t searchFrom = 0;

    LineBatch batch;
    batch.separatorSize = sepLen;
    batch.sourceSize = static_cast<double>(source.size);
    // Hands out the lines collected so far; `endsSource`: the last of them ends the source.
    auto flush = [&](bool endsSource) {
        if (lines.empty()) return true;
        batch.lines = lines.data();
        batch.count = lines.size();
        batch.firstNumber = lineCount + 1;
        batch.consumedBefore = consumed;
        batch.endsSource = endsSource;
        lineCount += static_cast<std::int64_t>(lines.size());
        consumed += static_cast<std::int64_t>(lines.back().data() + lines.back().size() -
                                              lines.front().data() + sepLen);
        const bool go = !onBatch || onBatch(batch);
        lines.clear();
        return go;
    };

    for (;;) {
        buf.reserveMore(block);
        const std::int64_t got = readBlock(source, buf.data() + buf.size(), block);
        if (got < 0) return ReadStatus::ReadFailed;
        buf.grow(static_cast<std::size_t>(got));
        const bool lastBlock = static_cast<std::size_t>(got) < block;

        const char* base = buf.data();
        const std::size_t len = buf.size();
        std::size_t lineStart = 0;
        std::size_t heldAt = kNoMatch;
        for (;;) {
            const std::size_t p = findSeparator(base, len, searchFrom, sep, evenOnly);
            if (p == kNoMatch) break;
            const bool endsBuffer = p + sepLen == len;
            if (endsBuffer && !lastBlock) {
                // Whether this is the file's last line (100.0) shows only after the next read.
                heldAt = p;
                break;
            }
            lines.emplace_back(base + lineStart, p - lineStart);
            if (endsBuffer) return flush(true) ? ReadStatus::Ok : ReadStatus::Stopped;
            if (lines.size() == kBatchLines && !flush(false)) return ReadStatus::Stopped;
            lineStart = p + sepLen;
            searchFrom = lineStart;
        }

        const std::size_t rest = len - lineStart;
        if (lastBlock) {
            if (rest == 0 && lineCount + static_cast<std::int64_t>(lines.size()) != 0)
                return flush(false) ? ReadStatus::Ok : ReadStatus::Stopped;
            // The unterminated last line (an empty file: one empty line).
            lines.emplace_back(base + lineStart, rest);
            return flush(true) ? ReadStatus::Ok : ReadStatus::Stopped;
        }
        if (!flush(false)) return ReadStatus::Stopped;
        // Positions before this cannot start a match any more: don't search them again.
        std::size_t resume = heldAt;
        if (resume == kNoMatch) {
            resume = sepLen != 0 && len >= sepLen ? len - sepLen + 1 : lineStart;
            resume = std::max(resume, lineStart);
        }
        buf.dropFront(lineStart);
        searchFrom = resume - lineStart;
        if (evenOnly && (searchFrom & 1u) != 0) ++searchFrom;  // lineStart is always even
    }
}

}  // namespace rg_PelinMoKuai_WenBenCaoZuo
