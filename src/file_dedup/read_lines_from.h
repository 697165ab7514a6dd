#pragma once
// The line reader's loop over any byte source, with any block size. readFileLines runs it on
// a file with 10 MiB blocks; tests and fuzzers run it on memory with tiny blocks, so that
// every block-boundary case is reachable with a few bytes of input.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/runtime/files.h"
#include "platform/runtime/text.h"
#include "support/line_reader.h"

namespace rg_PelinMoKuai_WenBenCaoZuo {

struct ByteSource {
    // Like RuntimeFile::read: bytes read, 0 at the end, -1 on a read error.
    std::function<std::int64_t(char* dst, std::size_t maxBytes)> read;
    std::int64_t size = -1;  // total bytes, -1 when unknown
};

ReadStatus readLinesFrom(const ByteSource& source, std::size_t blockSize, ravmo::TextView separator,
                         ravmo::Encoding encoding,
                         const rg_p_WenBenFenGeLei::PieceHandler& onPiece);

// Opens `path` for reading and runs `body(source)` on it; OpenFailed when it cannot be opened.
template <typename Body>
ReadStatus withFileSource(const std::string& path, Body&& body) {
    if (path.empty()) return ReadStatus::OpenFailed;
    ravmo::platform::RuntimeFile file;
    if (!file.openForReading(path)) return ReadStatus::OpenFailed;
    ByteSource source;
    source.size = file.size();
    source.read = [&file](char* dst, std::size_t maxBytes) { return file.read(dst, maxBytes); };
    return body(static_cast<const ByteSource&>(source));
}

}  // namespace rg_PelinMoKuai_WenBenCaoZuo
