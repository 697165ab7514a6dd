#pragma once
// Helpers of the fault tests: a temp directory, byte files, child processes, both engines
// behind one call (with failing files when asked), and the records of a result file.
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
#include "unit/common/failing_files.h"
#include "unit/common/piece_dir.h"
#include "unit/common/test_files.h"

namespace ravmo::faults {

using platform::FileUse;
using testutil::FailingFiles;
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

enum class Engine { File, Split };
inline constexpr Engine kBothEngines[] = {Engine::File, Engine::Split};

inline const char* nameOf(Engine e) {
    return e == Engine::File ? "file engine" : "split engine";
}

// What ends a result record: the file engine writes CR LF, the split engine the separator.
inline TextView recordEndOf(Engine e) {
    return e == Engine::File ? u"\r\n" : u"\n";
}

// What one run changes of the workspace's request.
struct RunChanges {
    std::string sourcePath{};               // empty: the workspace's source
    std::string resultPath{};               // empty: the workspace's result
    std::uint64_t memoryBudget = 0;         // the split engine's; 0: half of physical memory
    platform::FileOpener* files = nullptr;  // null: the system's files
    RunHost* host = nullptr;                // null: a host that never stops the run
};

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
        // Through piece files, whose faults these are; a source that fits is counted as the
        // file engine counts it.
        r.inMemoryWhenItFits = false;
        return r;
    }
    RunSummary runEngine(Engine e, const RunChanges& changes = {}) const {
        NullHost quiet;
        RunHost& host = changes.host != nullptr ? *changes.host : quiet;
        const auto adjust = [&](auto& request) {
            if (!changes.sourcePath.empty()) request.sourcePath = changes.sourcePath;
            if (!changes.resultPath.empty()) request.resultPath = changes.resultPath;
            request.files = changes.files;
        };
        if (e == Engine::File) {
            FileRunRequest request = fileRequest();
            adjust(request);
            rg_PelinMoKuai_JiBen::rg_p_HaXiBiaoShuZu table;
            return runFileDedup(request, table, host);
        }
        SplitRunRequest request = splitRequest(changes.memoryBudget);
        adjust(request);
        return runSplitDedup(request, host);
    }
    RunSummary file() const { return runEngine(Engine::File); }
    RunSummary split(std::uint64_t memoryBudget = 0) const {
        return runEngine(Engine::Split, {.memoryBudget = memoryBudget});
    }
};

// Lines "line <i % distinct>" for i in [0, lines), LF-terminated.
inline std::string repeatedLines(int lines, int distinct) {
    std::string s;
    for (int i = 0; i < lines; ++i) s += "line " + std::to_string(i % distinct) + "\n";
    return s;
}

}  // namespace ravmo::faults
