// A run killed in the middle, a program directory that takes no files, and a result path that
// names the source under another spelling.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "faults_util.h"

namespace ravmo::faults {
namespace {

// Kills its own process when a progress text starting with `trigger` is shown.
class KillingHost : public RunHost {
public:
    explicit KillingHost(Text trigger) : trigger_(std::move(trigger)) {}
    void showText(TextView text) override {
        if (text.starts_with(trigger_)) ::kill(::getpid(), SIGKILL);
    }
    void pump() override {}
    bool stopRequested() override { return false; }

private:
    Text trigger_;
};

// 250,000 lines, 50,000 distinct, each five times.
constexpr int kLines = 250'000;
constexpr int kDistinct = 50'000;

void expectEveryLineFiveTimes(const std::string& resultBytes) {
    const auto records = recordsOf(resultBytes, u"\n");
    EXPECT_EQ(records.size(), static_cast<std::size_t>(kDistinct));
    const auto wrong =
        std::count_if(records.begin(), records.end(), [](const auto& r) { return r.second != 5; });
    EXPECT_EQ(wrong, 0);
}

// SIGKILL gives no chance to clean up: the piece files (and a partial result) stay. The next
// run in the same split directory must succeed, remove those leftovers and spare the user's
// own file there.
TEST(Killed, NextRunRemovesTheLeftoversAndIsCorrect) {
    struct Case {
        const char* name;
        Text trigger;
    };
    const Case cases[] = {
        {"while splitting", u"正在拆分第:100000"},
        {"while processing the pieces", u"正在处理第:4个"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace run;
        const std::string source = repeatedLines(kLines, kDistinct);
        writeBytes(run.source, source);
        ASSERT_TRUE(platform::createDirectories(run.pieces));
        const std::string userFile = run.pieces + "my notes.txt";
        writeBytes(userFile, "keep me");

        const int code = runInChild([&] {
            KillingHost host(c.trigger);
            runSplitDedup(run.splitRequest(), host);
            return 0;  // the trigger was never shown
        });
        ASSERT_EQ(code, 128 + SIGKILL);
        // Ten pieces; the ones counted before the kill may be gone already.
        const std::size_t leftovers = pieceFilesIn(run.pieces).size();
        EXPECT_GE(leftovers, 5u) << "the kill left few piece files: little was tested";

        const RunSummary s = run.split();
        EXPECT_EQ(s.message, RunMessage::Done);
        EXPECT_EQ(s.totalLines, kLines);
        EXPECT_EQ(s.remainingLines, kDistinct);
        expectEveryLineFiveTimes(readBytes(run.result));
        EXPECT_TRUE(pieceFilesIn(run.pieces).empty()) << leftovers << " leftovers were there";
        EXPECT_EQ(readBytes(userFile), "keep me");
        EXPECT_EQ(readBytes(run.source), source);
    }
}

// The program directory takes no files (a system-wide installation): the pieces go to the
// user's cache directory and the run works as usual.
TEST(ReadOnlyProgramDirectory, PiecesGoToTheUserCacheAndTheRunSucceeds) {
    const std::string program = platform::programDirectory();
    ASSERT_FALSE(program.empty());
    if (::geteuid() != 0 && platform::isWritableDirectory(program))
        GTEST_SKIP() << "the program directory " << program
                     << " is writable for this user; run as root (the test then drops to nobody)";

    Workspace run;
    std::filesystem::permissions(run.dir.path(), std::filesystem::perms::all);
    const std::string source = repeatedLines(kLines, kDistinct);
    writeBytes(run.source, source);
    const std::string cache = run.dir.file("cache");

    const int code = runAsNobody([&] {
        ::setenv("HOME", run.dir.path().c_str(), 1);
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        if (platform::programDirectory() != program) return 3;
        if (platform::isWritableDirectory(program)) return 77;
        SplitRunRequest r = run.splitRequest();
        r.splitDirectory.clear();  // the default place
        if (defaultSplitDirectory() != cache + "/ravmo/拆分目录/") return 4;
        NullHost host;
        const RunSummary s = runSplitDedup(r, host);
        return s.message == RunMessage::Done ? 0 : 10 + static_cast<int>(s.message);
    });
    if (code == 77) GTEST_SKIP() << "the program directory stays writable for nobody";
    ASSERT_EQ(code, 0);
    expectEveryLineFiveTimes(readBytes(run.result));
    EXPECT_TRUE(platform::isDirectory(cache + "/ravmo/拆分目录"));
    EXPECT_TRUE(pieceFilesIn(cache + "/ravmo/拆分目录").empty());
}

// The names of everything under `dir`, to see that nothing was created.
std::vector<std::string> treeOf(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A result path naming the source is refused before anything is created or truncated, by
// both engines, whatever the spelling.
TEST(SameFile, EverySpellingOfTheSourceIsRefusedBeforeAnythingIsTouched) {
    Workspace run;
    const std::string source = "keep\nme\nkeep\n";
    writeBytes(run.source, source);
    const std::string& dir = run.dir.path();
    ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(run.source.c_str(), (dir + "/link").c_str()), 0);
    ASSERT_EQ(::symlink((dir + "/link").c_str(), (dir + "/link-to-link").c_str()), 0);
    ASSERT_EQ(::link(run.source.c_str(), (dir + "/hard").c_str()), 0);
    ASSERT_EQ(::symlink(dir.c_str(), (dir + "/dir-link").c_str()), 0);
    struct stat before {};
    ASSERT_EQ(::stat(run.source.c_str(), &before), 0);
    const std::vector<std::string> treeBefore = treeOf(dir);

    const std::string spellings[] = {
        dir + "/hard",
        dir + "/link",
        dir + "/link-to-link",
        dir + "/sub/../source.txt",
        dir + "/./source.txt",
        dir + "//source.txt",
        dir + "/dir-link/source.txt",
        dir + "/dir-link/hard",
    };
    for (const std::string& resultPath : spellings) {
        SCOPED_TRACE(resultPath);
        FileRunRequest f = run.fileRequest();
        f.resultPath = resultPath;
        rg_PelinMoKuai_JiBen::rg_p_HaXiBiaoShuZu table;
        NullHost host;
        EXPECT_EQ(runFileDedup(f, table, host).message, RunMessage::SameFile);
        SplitRunRequest s = run.splitRequest();
        s.resultPath = resultPath;
        EXPECT_EQ(runSplitDedup(s, host).message, RunMessage::SameFile);
    }
    struct stat after {};
    ASSERT_EQ(::stat(run.source.c_str(), &after), 0);
    EXPECT_EQ(readBytes(run.source), source);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(treeOf(dir), treeBefore) << "something was created";
}

}  // namespace
}  // namespace ravmo::faults
