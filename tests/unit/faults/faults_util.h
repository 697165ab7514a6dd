#pragma once
// Helpers of the fault tests: a temp directory, byte files, child processes, both engines
// behind one call, and the records of a result file.
#include <gtest/gtest.h>
#include <sys/prctl.h>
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

#include "file_dedup/file_engine.h"
#include "platform/runtime/files.h"
#include "platform/runtime/text_codec.h"
#include "split_dedup/piece_files.h"
#include "split_dedup/split_engine.h"
#include "support/hash_table_array.h"
#include "unit/common/piece_dir.h"
#include "unit/common/test_files.h"

namespace ravmo::faults {

using testutil::pieceFilesIn;
using testutil::readBytes;
using testutil::runInChild;
using testutil::writeBytes;

inline bool exists(const std::string& path) {
    return testutil::fileExists(path);
}

class TempDir : public testutil::TempDir {
public:
    TempDir() : testutil::TempDir("ravmo_faults_") {}
};

// Runs `body` in a child that cannot ignore file permissions: root becomes "nobody" (the
// directories the body uses must be open to everyone). Returns 77 when that is impossible.
inline int runAsNobody(const std::function<int()>& body) {
    return runInChild([&] {
        if (::geteuid() == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 77;
            // Changing the user makes /proc/self unreadable, which hides the program's path.
            ::prctl(PR_SET_DUMPABLE, 1);
        }
        return body();
    });
}

// "line=count" records of a result, cut at `terminator`; a line written twice maps to -1.
inline std::map<Text, std::int64_t> recordsOf(const std::string& bytes, TextView terminator,
                                              Encoding enc = Encoding::Utf8) {
    const Text text = platform::decode(bytes, enc);
    std::map<Text, std::int64_t> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t hit = text.find(terminator, start);
        if (hit == Text::npos) hit = text.size();
        const Text record = text.substr(start, hit - start);
        start = hit + terminator.size();
        const std::size_t eq = record.rfind(u'=');
        const std::int64_t count =
            eq == Text::npos ? 0 : std::stoll(platform::toUtf8(record.substr(eq + 1)));
        auto [it, fresh] = out.emplace(record.substr(0, eq), count);
        if (!fresh) it->second = -1;
    }
    return out;
}

// A source, its result path and a split directory in one temp directory; both engines with
// counts shown, UTF-8 in and out, LF separator.
struct Workspace {
    TempDir dir;
    std::string source = dir.file("source.txt");
    std::string result = dir.file("result.txt");
    std::string pieces = dir.file("pieces/");

    FileRunRequest fileRequest() const {
        FileRunRequest r;
        r.sourcePath = source;
        r.resultPath = result;
        r.separator = u"\n";
        r.outputOptions = [] { return OutputOptions{true, 1}; };
        return r;
    }
    SplitRunRequest splitRequest(std::uint64_t memoryBudget = 0) const {
        SplitRunRequest r;
        r.sourcePath = source;
        r.resultPath = result;
        r.separator = u"\n";
        r.output = {true, 1};
        r.output.recordEnd = r.separator;
        r.splitDirectory = pieces;
        r.memoryBudget = memoryBudget;
        return r;
    }
    RunSummary file() const {
        rg_PelinMoKuai_JiBen::rg_p_HaXiBiaoShuZu table;
        NullHost host;
        return runFileDedup(fileRequest(), table, host);
    }
    RunSummary split(std::uint64_t memoryBudget = 0) const {
        NullHost host;
        return runSplitDedup(splitRequest(memoryBudget), host);
    }
};

// Lines "line <i % distinct>" for i in [0, lines), LF-terminated.
inline std::string repeatedLines(int lines, int distinct) {
    std::string s;
    for (int i = 0; i < lines; ++i) s += "line " + std::to_string(i % distinct) + "\n";
    return s;
}

}  // namespace ravmo::faults
