// Disk full and read errors at every kind of point of a run, for both file engines: the run
// reports the failure, leaves no incomplete result and no piece file, and never touches the
// source. With exactly enough room the same run succeeds.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "faults_util.h"
#include "split_dedup/splitter.h"

namespace ravmo::faults {
namespace {

enum class Engine { File, Split };

const char* nameOf(Engine e) {
    return e == Engine::File ? "file engine" : "split engine";
}

RunSummary runEngine(const Workspace& run, Engine e, std::uint64_t memoryBudget = 0) {
    return e == Engine::File ? run.file() : run.split(memoryBudget);
}

// The result's bytes, or nothing when there is no result.
std::optional<std::string> resultState(const Workspace& run) {
    if (!exists(run.result)) return std::nullopt;
    return readBytes(run.result);
}

// What a failed run must leave: the source as it was, the result as it was before the run
// (absent, or an earlier run's), no temporary result and no piece.
void expectCleanFailure(const Workspace& run, const std::string& sourceBytes, const RunSummary& s,
                        RunMessage expected, const std::optional<std::string>& resultBefore) {
    EXPECT_EQ(s.message, expected);
    EXPECT_EQ(readBytes(run.source), sourceBytes) << "the source changed";
    EXPECT_EQ(resultState(run), resultBefore) << "the failed run changed the result";
    for (const auto& e : std::filesystem::directory_iterator(run.dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".ravmo-"), std::string::npos)
            << "a temporary result was left behind: " << e.path();
    EXPECT_TRUE(pieceFilesIn(run.pieces).empty()) << "piece files were left behind";
}

class Faults : public ::testing::Test {
protected:
    void TearDown() override { platform::fault::clear(); }
};

// 200,000 lines, 100,000 distinct: the in-memory result (about 2.2 million characters) is
// written in several chunks.
TEST_F(Faults, ResultDiskFullAtAnyByteFailsTheRunAndRemovesTheResult) {
    Workspace run;
    const std::string source = repeatedLines(200'000, 100'000);
    writeBytes(run.source, source);
    for (Engine e : {Engine::File, Engine::Split}) {
        SCOPED_TRACE(nameOf(e));
        ASSERT_EQ(runEngine(run, e).message, RunMessage::Done);
        const std::string whole = readBytes(run.result);
        const auto size = static_cast<std::int64_t>(whole.size());
        ASSERT_GT(size, 1'100'000);  // more than one chunk of 1,048,576 characters
        for (std::int64_t room : {std::int64_t{0}, size / 2, size - 1, size}) {
            SCOPED_TRACE("room for " + std::to_string(room) + " of " + std::to_string(size));
            const auto before = resultState(run);
            platform::fault::failWritesAfter(room, "result.txt");
            const RunSummary s = runEngine(run, e);
            platform::fault::clear();
            if (room == size) {
                EXPECT_EQ(s.message, RunMessage::Done);
                EXPECT_EQ(readBytes(run.result), whole);
                EXPECT_TRUE(pieceFilesIn(run.pieces).empty());
            } else {
                expectCleanFailure(run, source, s, RunMessage::WriteFailed, before);
            }
        }
    }
}

// Bytes the split of the workspace's source writes to its pieces (and reads back from them).
std::int64_t pieceBytesOf(const Workspace& run) {
    rg_QuChongFu_ChaoDaWenJian::rg_WenJianCaFenLei splitter;
    std::vector<std::string> names;
    if (!splitter.splitFile(run.source, run.pieces, u"\n", Encoding::Utf8, 0, names)) return -1;
    std::int64_t total = 0;
    for (const auto& name : names) total += static_cast<std::int64_t>(readBytes(name).size());
    splitter.removeOwnFiles();
    return total;
}

TEST_F(Faults, PieceDiskFullAtAnyByteFailsTheSplit) {
    Workspace run;
    const std::string source = repeatedLines(60'000, 20'000);
    writeBytes(run.source, source);
    const std::int64_t pieceBytes = pieceBytesOf(run);
    ASSERT_GT(pieceBytes, 0);
    for (std::int64_t room :
         {std::int64_t{0}, std::int64_t{1}, pieceBytes / 2, pieceBytes - 1, pieceBytes}) {
        SCOPED_TRACE("room for " + std::to_string(room) + " of " + std::to_string(pieceBytes));
        const auto before = resultState(run);
        platform::fault::failWritesAfter(room, run.pieces);
        const RunSummary s = run.split();
        platform::fault::clear();
        if (room == pieceBytes) {
            EXPECT_EQ(s.message, RunMessage::Done);
            EXPECT_EQ(recordsOf(readBytes(run.result), u"\n").size(), 20'000u);
            EXPECT_TRUE(pieceFilesIn(run.pieces).empty());
        } else {
            expectCleanFailure(run, source, s, RunMessage::SplitFailed, before);
        }
    }
}

// A small memory budget makes every piece be split again into sub-pieces, written after all
// pieces. The disk fills up while the first, a middle or the last piece is split again: by
// then the result may already hold the records of the pieces before.
TEST_F(Faults, SubPieceDiskFullFailsTheRunAndRemovesThePartialResult) {
    Workspace run;
    const std::string source = repeatedLines(60'000, 20'000);
    writeBytes(run.source, source);
    const std::uint64_t budget = 64 << 10;
    const std::int64_t pieceBytes = pieceBytesOf(run);
    ASSERT_GT(pieceBytes, 0);
    ASSERT_EQ(run.split(budget).message, RunMessage::Done);
    const std::string whole = readBytes(run.result);
    for (std::int64_t extra : {std::int64_t{0}, pieceBytes / 2, pieceBytes - 1}) {
        SCOPED_TRACE("room for the pieces and " + std::to_string(extra) + " bytes of sub-pieces");
        const auto before = resultState(run);
        platform::fault::failWritesAfter(pieceBytes + extra, run.pieces);
        const RunSummary s = run.split(budget);
        platform::fault::clear();
        expectCleanFailure(run, source, s, RunMessage::SplitFailed, before);
    }
    // Sub-pieces hold the same lines with larger line-number steps, a little more than the
    // pieces: with room for all of them the run succeeds.
    platform::fault::failWritesAfter(4 * pieceBytes, run.pieces);
    ASSERT_EQ(run.split(budget).message, RunMessage::Done);
    EXPECT_EQ(readBytes(run.result), whole);
}

// Read errors of the source at its start, at the first block boundary and at its last byte; with
// the whole file readable the run succeeds.
TEST_F(Faults, SourceReadErrorAtAnyPointFailsTheRun) {
    Workspace run;
    std::string source;
    for (int i = 0; source.size() < platform::kReadBlockSize + 5000; ++i)
        source += std::string(90, static_cast<char>('a' + i % 5000 % 26)) +
                  std::to_string(i % 5000) + "\n";
    writeBytes(run.source, source);
    const auto size = static_cast<std::int64_t>(source.size());
    const auto block = static_cast<std::int64_t>(platform::kReadBlockSize);
    for (Engine e : {Engine::File, Engine::Split}) {
        SCOPED_TRACE(nameOf(e));
        for (std::int64_t readable : {std::int64_t{0}, block, size - 1, size}) {
            SCOPED_TRACE("readable " + std::to_string(readable) + " of " + std::to_string(size));
            const auto before = resultState(run);
            platform::fault::failReadsAfter(readable, "source.txt");
            const RunSummary s = runEngine(run, e);
            platform::fault::clear();
            if (readable == size) {
                EXPECT_EQ(s.message, RunMessage::Done);
                EXPECT_EQ(
                    recordsOf(readBytes(run.result), e == Engine::File ? u"\r\n" : u"\n").size(),
                    5000u);
            } else {
                expectCleanFailure(run, source, s, RunMessage::ReadFailed, before);
            }
        }
    }
}

// Piece files that stop being readable part-way through the second pass.
TEST_F(Faults, PieceReadErrorPartWayFailsTheRun) {
    Workspace run;
    const std::string source = repeatedLines(60'000, 20'000);
    writeBytes(run.source, source);
    const std::int64_t pieceBytes = pieceBytesOf(run);
    ASSERT_GT(pieceBytes, 0);
    for (std::uint64_t budget : {std::uint64_t{0}, std::uint64_t{64} << 10}) {
        for (std::int64_t readable : {std::int64_t{1}, pieceBytes / 2, pieceBytes - 1}) {
            SCOPED_TRACE("budget " + std::to_string(budget) + ", readable " +
                         std::to_string(readable));
            const auto before = resultState(run);
            platform::fault::failReadsAfter(readable, run.pieces);
            const RunSummary s = run.split(budget);
            platform::fault::clear();
            expectCleanFailure(run, source, s, RunMessage::ReadFailed, before);
        }
    }
}

}  // namespace
}  // namespace ravmo::faults
