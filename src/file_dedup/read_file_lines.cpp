// Reading a text file as a stream of lines, in fixed blocks, cut at the separator's bytes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "file_dedup/read_lines_from.h"
#include "platform/runtime/files.h"
#include "platform/runtime/text_codec.h"
#include "support/line_reader.h"

namespace rg_PelinMoKuai_WenBenCaoZuo {

namespace {

constexpr std::size_t kNoMatch = static_cast<std::size_t>(-1);
// The largest double below 100.
constexpr double kBelow100 = 99.99999999999999;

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
std::size_t findSeparator(const char* base, std::size_t len, std::size_t from,
                          const std::string& sep, bool evenOnly) {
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

// Lines are handed out as soon as they are found (one that ends exactly at the end of a block
// waits for the next read); the last line of a complete read carries exactly 100.0 and no
// other line does. Invalid and zero bytes are kept in the text (the codec
// decodes losslessly), so they never cut or shorten a line.
ReadStatus rg_p_WenBenFenGeLei::readFileLines(const std::string& path,
                                              ravmo::TextView separator,
                                              ravmo::Encoding encoding) {
    if (path.empty()) return ReadStatus::OpenFailed;
    ravmo::platform::RuntimeFile file;
    if (!file.openForReading(path)) return ReadStatus::OpenFailed;
    ByteSource source;
    source.size = file.size();
    source.read = [&file](char* dst, std::size_t maxBytes) { return file.read(dst, maxBytes); };
    return readLinesFrom(source, ravmo::platform::kReadBlockSize, separator, encoding, onPiece);
}

ReadStatus readLinesFrom(const ByteSource& source, std::size_t blockSize,
                         ravmo::TextView separator, ravmo::Encoding encoding,
                         const rg_p_WenBenFenGeLei::PieceHandler& onPiece) {
    namespace rt = ravmo::platform;
    const std::size_t block = blockSize != 0 ? blockSize : 1;
    const std::int64_t fileSize = source.size;
    const double sizeAsDouble = static_cast<double>(fileSize);
    const std::string sep = rt::encode(separator, encoding, encoding);
    const std::size_t sepLen = sep.size();
    const bool evenOnly = encoding == ravmo::Encoding::Utf16;

    WorkBuffer buf;
    ravmo::Text line;  // reused for every line
    std::int64_t lineCount = 0;
    std::int64_t consumed = 0;
    std::size_t searchFrom = 0;

    auto deliver = [&](const char* bytes, std::size_t length, double percent) {
        line.clear();
        rt::decodeAppend(std::string_view(bytes, length), encoding, line);
        ++lineCount;
        return !onPiece || onPiece(ravmo::TextView(line), lineCount, percent);
    };

    for (;;) {
        buf.reserveMore(block);
        const std::int64_t got = readBlock(source, buf.data() + buf.size(), block);
        if (got < 0) return ReadStatus::ReadFailed;
        buf.grow(static_cast<std::size_t>(got));
        const bool lastBlock = static_cast<std::size_t>(got) < block;

        char* base = buf.data();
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
            const std::size_t lineLen = p - lineStart;
            consumed += static_cast<std::int64_t>(lineLen + sepLen);
            double percent = 100.0;
            if (!(endsBuffer && lastBlock)) {
                // Not the last line: never 100.0, even when the file grew while being read.
                percent = std::min(static_cast<double>(consumed) / sizeAsDouble * 100.0,
                                   kBelow100);
            }
            if (!deliver(base + lineStart, lineLen, percent)) return ReadStatus::Stopped;
            lineStart = p + sepLen;
            searchFrom = lineStart;
        }

        const std::size_t rest = len - lineStart;
        if (lastBlock) {
            if (rest == 0 && lineCount != 0) break;  // ended with the separator
            // The unterminated last line (an empty file: one empty line).
            if (!deliver(base + lineStart, rest, 100.0)) return ReadStatus::Stopped;
            break;
        }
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
    return ReadStatus::Ok;
}

}  // namespace rg_PelinMoKuai_WenBenCaoZuo
