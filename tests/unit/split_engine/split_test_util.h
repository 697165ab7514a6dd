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

namespace ravmo::splittest {

class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/ravmo_split_XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = buf.data();
    }
    ~TempDir() {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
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

inline bool fileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

inline std::string utf16le(TextView text) {
    std::string out;
    split::appendUtf16le(out, text);
    return out;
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

// Records everything an engine reports; `stopWhen` decides stopRequested.
class RecordingHost : public RunHost {
public:
    std::vector<Text> texts;
    std::int64_t pumps = 0;
    std::int64_t stopChecks = 0;
    std::int64_t checksAfterStop = 0;
    std::function<bool(RecordingHost&)> stopWhen;

    void showText(TextView text) override { texts.emplace_back(text); }
    void pump() override { ++pumps; }
    bool stopRequested() override {
        ++stopChecks;
        const bool stop = stopWhen && stopWhen(*this);
        if (stop) ++checksAfterStop;
        return stop;
    }
    std::size_t countStartingWith(TextView prefix) const {
        std::size_t n = 0;
        for (const auto& t : texts) n += t.starts_with(prefix) ? 1 : 0;
        return n;
    }
};

// Cuts `text` at every `terminator`; the terminator must end the text.
inline std::vector<Text> cutRecords(TextView text, TextView terminator, bool* wellFormed = nullptr) {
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

// Runs `body` in a forked child (for process limits); the child's exit code is its result:
// 0 pass, 77 skip, anything else a failure code the body chose.
inline int runInChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 1;
        try {
            code = body();
        } catch (...) {
            code = 99;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Runs `body` in a child without root's right to ignore file permissions (root switches to
// "nobody"; the temp directory must then be open to everyone). 77 when that is impossible.
inline int runWithoutPrivileges(const std::string& tempDir, const std::function<int()>& body) {
    if (::geteuid() == 0) {
        std::error_code ec;
        std::filesystem::permissions(tempDir, std::filesystem::perms::all, ec);
        if (ec) return 77;
    }
    return runInChild([&] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 77;
        return body();
    });
}

}  // namespace ravmo::splittest
