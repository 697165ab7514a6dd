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

namespace ravmo::faults {

class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/ravmo_faults_XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Names of the piece files (GUID.txt) in a directory.
inline std::vector<std::string> pieceFilesIn(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (split::isPieceFileName(name)) out.push_back(name);
    }
    return out;
}

// Runs `body` in a forked child; its exit code comes back (128 + signal when killed).
inline int runInChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int code = 99;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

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
