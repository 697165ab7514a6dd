#pragma once
// Helpers of the split engine tests: a temp directory, byte files, a recording host, parsing
// of result files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/runtime/text.h"
#include "platform/runtime/text_codec.h"
#include "split_dedup/piece_files.h"
#include "support/run_host.h"
#include "unit/common/piece_dir.h"
#include "unit/common/recording_host.h"
#include "unit/common/test_files.h"

namespace ravmo::splittest {

using testutil::fileExists;
using testutil::pieceFilesIn;
using testutil::readBytes;
using testutil::RecordingHost;
using testutil::runInChild;
using testutil::runWithoutPrivileges;
using testutil::writeBytes;

class TempDir : public testutil::TempDir {
public:
    TempDir() : testutil::TempDir("ravmo_split_") {}
};

inline std::string utf16le(TextView text) {
    std::string out;
    split::appendUtf16le(out, text);
    return out;
}

// One line of a piece as read back.
struct PieceLine {
    Text text;
    std::int64_t number = 0;
    bool marked = false;
    bool operator==(const PieceLine&) const = default;
};

inline std::vector<PieceLine> readPiece(const std::string& path,
                                        split::StreamStatus* status = nullptr,
                                        platform::FileOpener* files = nullptr) {
    std::vector<PieceLine> out;
    const auto s = split::streamPieceLines(path, files, [&](TextView l, std::int64_t n, bool m) {
        out.push_back({Text(l), n, m});
        return true;
    });
    if (status) *status = s;
    return out;
}

// Cuts `text` at every `terminator`; the terminator must end the text.
inline std::vector<Text> cutRecords(TextView text, TextView terminator,
                                    bool* wellFormed = nullptr) {
    std::vector<Text> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t hit = text.find(terminator, start);
        if (hit == TextView::npos) {
            if (wellFormed) *wellFormed = false;
            out.emplace_back(text.substr(start));
            return out;
        }
        out.emplace_back(text.substr(start, hit - start));
        start = hit + terminator.size();
    }
    if (wellFormed) *wellFormed = true;
    return out;
}

// "line=count" records as a map; duplicates of a line make the count negative (an error).
inline std::map<Text, std::int64_t> countedRecords(const std::vector<Text>& records) {
    std::map<Text, std::int64_t> out;
    for (const auto& r : records) {
        const std::size_t eq = r.rfind(u'=');
        const Text line = r.substr(0, eq);
        const std::int64_t count = std::stoll(platform::toUtf8(r.substr(eq + 1)));
        auto [it, fresh] = out.emplace(line, count);
        if (!fresh) it->second = -1;
    }
    return out;
}

}  // namespace ravmo::splittest
