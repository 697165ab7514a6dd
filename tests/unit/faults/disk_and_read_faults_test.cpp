// Disk full and read errors at every kind of point of a run, for both file engines: the run
// reports the failure, leaves no incomplete result and no piece file, and never touches the
// source. With exactly enough room the same run succeeds.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "faults_util.h"
#include "split_dedup/splitter.h"
#include "support/line_source.h"

namespace ravmo::faults {
namespace {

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

// 200,000 lines, 100,000 distinct: the in-memory result (about 2.2 million characters) is
// written in several chunks.
TEST(Faults, ResultDiskFullAtAnyByteFailsTheRunAndRemovesTheResult) {
    Workspace run;
    const std::string source = repeatedLines(200'000, 100'000);
    writeBytes(run.source, source);
    for (Engine e : kBothEngines) {
        SCOPED_TRACE(nameOf(e));
        ASSERT_EQ(run.runEngine(e).message, RunMessage::Done);
        const std::string whole = readBytes(run.result);
        const auto size = static_cast<std::int64_t>(whole.size());
        ASSERT_GT(size, 1'100'000);  // more than one chunk of 1,048,576 characters
        for (std::int64_t room : {std::int64_t{0}, size / 2, size - 1, size}) {
            SCOPED_TRACE("room for " + std::to_string(room) + " of " + std::to_string(size));
            const auto before = resultState(run);
            FailingFiles files;
            files.on(FileUse::Result).writeRoom = room;
            const RunSummary s = run.runEngine(e, {.files = &files});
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

// A close that reports a delayed write error (as NFS or a full disk can) fails the run like a
// failed write: of the result in both engines, of a piece file in the split.
TEST(Faults, ADelayedWriteErrorAtCloseFailsTheRun) {
    Workspace run;
    const std::string source = repeatedLines(20'000, 5'000);
    writeBytes(run.source, source);
    struct Case {
        Engine engine;
        FileUse use;
        RunMessage expected;
    };
    const Case cases[] = {
        {Engine::File, FileUse::Result, RunMessage::WriteFailed},
        {Engine::Split, FileUse::Result, RunMessage::WriteFailed},
        {Engine::Split, FileUse::PieceWrite, RunMessage::SplitFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(nameOf(c.engine)) +
                     (c.use == FileUse::Result ? ", result" : ", piece"));
        writeBytes(run.result, "an earlier result\r\n");
        FailingFiles files;
        files.on(c.use).closeFails = true;
        const RunSummary s = run.runEngine(c.engine, {.files = &files});
        EXPECT_GT(files.seen(c.use).closes, 0);
        expectCleanFailure(run, source, s, c.expected, "an earlier result\r\n");
    }
}

// Reads and writes that move a few bytes per call, cutting lines and UTF-16 units anywhere,
// give the same result as whole blocks do.
TEST(Faults, ShortReadsAndWritesGiveTheSameResult) {
    Workspace run;
    writeBytes(run.source, repeatedLines(60'000, 20'000));
    for (Engine e : kBothEngines) {
        SCOPED_TRACE(nameOf(e));
        ASSERT_EQ(run.runEngine(e, {.memoryBudget = 64 << 10}).message, RunMessage::Done);
        const std::string whole = readBytes(run.result);
        FailingFiles files;
        for (FileUse use :
             {FileUse::Source, FileUse::Result, FileUse::PieceWrite, FileUse::PieceRead})
            files.on(use).perCall = 4093;
        ASSERT_EQ(run.runEngine(e, {.memoryBudget = 64 << 10, .files = &files}).message,
                  RunMessage::Done);
        EXPECT_EQ(readBytes(run.result), whole);
        EXPECT_GT(files.seen(FileUse::Source).read, 0);
        EXPECT_GT(files.seen(FileUse::Result).written, 0);
        if (e == Engine::Split) {
            EXPECT_GT(files.seen(FileUse::PieceRead).read, 0);
        }
        EXPECT_TRUE(pieceFilesIn(run.pieces).empty());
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

TEST(Faults, PieceDiskFullAtAnyByteFailsTheSplit) {
    Workspace run;
    const std::string source = repeatedLines(60'000, 20'000);
    writeBytes(run.source, source);
    const std::int64_t pieceBytes = pieceBytesOf(run);
    ASSERT_GT(pieceBytes, 0);
    for (std::int64_t room :
         {std::int64_t{0}, std::int64_t{1}, pieceBytes / 2, pieceBytes - 1, pieceBytes}) {
        SCOPED_TRACE("room for " + std::to_string(room) + " of " + std::to_string(pieceBytes));
        const auto before = resultState(run);
        FailingFiles files;
        files.on(FileUse::PieceWrite).writeRoom = room;
        const RunSummary s = run.runEngine(Engine::Split, {.files = &files});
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
TEST(Faults, SubPieceDiskFullFailsTheRunAndRemovesThePartialResult) {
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
        FailingFiles files;
        files.on(FileUse::PieceWrite).writeRoom = pieceBytes + extra;
        const RunSummary s =
            run.runEngine(Engine::Split, {.memoryBudget = budget, .files = &files});
        expectCleanFailure(run, source, s, RunMessage::SplitFailed, before);
    }
    // Sub-pieces hold the same lines with larger line-number steps, a little more than the
    // pieces: with room for all of them the run succeeds.
    FailingFiles files;
    files.on(FileUse::PieceWrite).writeRoom = 4 * pieceBytes;
    ASSERT_EQ(run.runEngine(Engine::Split, {.memoryBudget = budget, .files = &files}).message,
              RunMessage::Done);
    EXPECT_EQ(readBytes(run.result), whole);
}

// Read errors of the source at its start, at the first block boundary and at its last byte; with
// the whole file readable the run succeeds.
TEST(Faults, SourceReadErrorAtAnyPointFailsTheRun) {
    Workspace run;
    std::string source;
    for (int i = 0; source.size() < kCutBlockSize + 5000; ++i)
        source += std::string(90, static_cast<char>('a' + i % 5000 % 26)) +
                  std::to_string(i % 5000) + "\n";
    writeBytes(run.source, source);
    const auto size = static_cast<std::int64_t>(source.size());
    const auto block = static_cast<std::int64_t>(kCutBlockSize);
    for (Engine e : kBothEngines) {
        SCOPED_TRACE(nameOf(e));
        for (std::int64_t readable : {std::int64_t{0}, block, size - 1, size}) {
            SCOPED_TRACE("readable " + std::to_string(readable) + " of " + std::to_string(size));
            const auto before = resultState(run);
            FailingFiles files;
            files.on(FileUse::Source).readable = readable;
            const RunSummary s = run.runEngine(e, {.files = &files});
            if (readable == size) {
                EXPECT_EQ(s.message, RunMessage::Done);
                EXPECT_EQ(recordsOf(readBytes(run.result), recordEndOf(e)).size(), 5000u);
            } else {
                expectCleanFailure(run, source, s, RunMessage::ReadFailed, before);
            }
        }
    }
}

// Piece files that stop being readable part-way through the second pass.
TEST(Faults, PieceReadErrorPartWayFailsTheRun) {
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
            FailingFiles files;
            files.on(FileUse::PieceRead).readable = readable;
            const RunSummary s =
                run.runEngine(Engine::Split, {.memoryBudget = budget, .files = &files});
            expectCleanFailure(run, source, s, RunMessage::ReadFailed, before);
        }
    }
}

}  // namespace
}  // namespace ravmo::faults
