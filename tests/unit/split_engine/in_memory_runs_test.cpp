// A source whose count fits the memory budget is counted in memory, without piece files: the
// same bytes, totals, summary and progress as through the pieces, the same failures, and the
// same clean-up of the split directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/runtime/files.h"
#include "platform/runtime/text_codec.h"
#include "split_dedup/piece_files.h"
#include "split_dedup/split_engine.h"
#include "split_test_util.h"
#include "unit/common/failing_files.h"

namespace ravmo::splittest {
namespace {

using platform::FileUse;
using testutil::FailingFiles;

// One source with its options; `exclude` (same encoding) is left out when not empty.
struct Source {
    const char* name;
    std::string bytes;
    Encoding encoding;
    Text separator;
    CutMode cutMode = CutMode::Separator;
    std::string exclude;
};

Source src(const char* name, std::string bytes, Encoding encoding, Text separator,
           CutMode cutMode = CutMode::Separator, std::string exclude = {}) {
    return {name, std::move(bytes), encoding, std::move(separator), cutMode, std::move(exclude)};
}

struct Outcome {
    RunMessage message = RunMessage::Done;
    std::string result;
    std::int64_t totalLines = 0;
    std::int64_t remainingLines = 0;
    RecordingHost host;
    bool madeSplitDirectory = false;
};

class Runs {
public:
    SplitRunRequest request(const Source& s, const OutputOptions& output) const {
        writeBytes(source, s.bytes);
        SplitRunRequest r;
        r.sourcePath = source;
        r.resultPath = result;
        r.separator = s.separator;
        r.cutMode = s.cutMode;
        r.sourceEncoding = s.encoding;
        r.output = output;
        r.splitDirectory = pieces;
        if (!s.exclude.empty()) {
            writeBytes(exclude, s.exclude);
            r.excludePath = exclude;
        }
        return r;
    }
    // `inMemory`: counted in memory when it fits (the default budget holds these sources), or
    // always through piece files.
    void run(SplitRunRequest r, bool inMemory, Outcome& out) const {
        std::filesystem::remove_all(pieces);
        r.inMemoryWhenItFits = inMemory;
        const RunSummary s = runSplitDedup(r, out.host);
        out.message = s.message;
        out.result = fileExists(result) ? readBytes(result) : "<none>";
        out.totalLines = s.totalLines;
        out.remainingLines = s.remainingLines;
        out.madeSplitDirectory = platform::pathExists(pieces);
        if (out.madeSplitDirectory) {
            EXPECT_TRUE(pieceFilesIn(pieces).empty());
        }
    }

    TempDir dir;
    std::string source = dir.file("source.txt");
    std::string exclude = dir.file("exclude.txt");
    std::string result = dir.file("result.txt");
    std::string pieces = dir.file("pieces/");
};

void expectSameProgress(const std::vector<ProgressEvent>& a, const std::vector<ProgressEvent>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].lineNumber, b[i].lineNumber) << "event " << i;
        EXPECT_EQ(a[i].percent, b[i].percent) << "event " << i;
        EXPECT_EQ(a[i].piece, b[i].piece) << "event " << i;
        EXPECT_EQ(a[i].pieceCount, b[i].pieceCount) << "event " << i;
    }
}

std::string inEncoding(const std::string& utf8, Encoding encoding) {
    return platform::encode(platform::fromUtf8(utf8), encoding);
}

// Lines that differ in ASCII case only, in other letters' case, lines with "=", lines the GBK
// save encoding cannot hold (they become alike there), empty lines.
const std::string kMixed =
    "b\na\nb\nB\n中文\nΩmega\nωMEGA\nk=v\n\nk=v\n😀x\n🙂x\nabc\nABC\nAbc\n中文\n\n"
    "Ελληνικά\nελληνικά\nz\n";

std::vector<Source> sources() {
    std::vector<Source> out;
    auto crlf = [](std::string s) {
        std::string r;
        for (char c : s) {
            if (c == '\n') r += '\r';
            r += c;
        }
        return r;
    };
    out.push_back(src("UTF-8, CR LF, signature, invalid bytes, no last line end",
                      "\xEF\xBB\xBF" + crlf(kMixed) + "\xFF" + "ab\r\n\xC3(\r\n\xFF" + "ab\r\nlast",
                      Encoding::Utf8, u"\r\n"));
    out.push_back(src("UTF-8, LF, signature only on the first line",
                      "\xEF\xBB\xBF"
                      "a\n\xEF\xBB\xBF"
                      "a\na\n" +
                          kMixed,
                      Encoding::Utf8, u"\n"));
    out.push_back(src("UTF-8, every line end", "a\r\nb\rc\nA\n\r\nb\r\n" + kMixed, Encoding::Utf8,
                      u"\r\n", CutMode::EveryLineEnd));
    out.push_back(src("UTF-8, tab", "x\ty\tX\t\tx\tz", Encoding::Utf8, u"\t"));
    out.push_back(src("UTF-8, two-character separator", "a||b||A||||c||b", Encoding::Utf8, u"||"));
    out.push_back(src(
        "GBK, LF, exclude", inEncoding("中文\nabc\n中文\nABC\n汉字\nx\n汉字\ny\n", Encoding::Gbk),
        Encoding::Gbk, u"\n", CutMode::Separator, inEncoding("x\n中文\n", Encoding::Gbk)));
    out.push_back(src("UTF-16, CR LF, signature",
                      "\xFF\xFE" + inEncoding(crlf(kMixed), Encoding::Utf16), Encoding::Utf16,
                      u"\r\n"));
    out.push_back(src("UTF-16, every line end",
                      inEncoding("a\rb\nA\r\nc\n" + kMixed, Encoding::Utf16), Encoding::Utf16,
                      u"\n", CutMode::EveryLineEnd));
    // Progress every 100,000 lines, and results of several chunks.
    std::string many;
    for (int i = 0; i < 250'000; ++i)
        many += (i % 3 == 0 ? "Line " : "line ") + std::to_string(i % 70'001) + "\n";
    out.push_back(src("UTF-8, 250,000 lines, exclude", many, Encoding::Utf8, u"\n",
                      CutMode::Separator, "line 5\nLINE 7\nnot there\n"));
    return out;
}

// The two paths, for every source and every order and selection, with counts, case and save
// encoding varied among them.
TEST(InMemoryRuns, SameResultsAsThePieceFiles) {
    const OutputOrder orders[] = {OutputOrder::Unordered, OutputOrder::InputOrder,
                                  OutputOrder::ByCount, OutputOrder::ByText};
    const LineSelection selections[] = {LineSelection::All, LineSelection::Repeated,
                                        LineSelection::Once};
    int variant = 0;
    for (const Source& s : sources()) {
        for (const OutputOrder order : orders) {
            for (const LineSelection selection : selections) {
                ++variant;
                OutputOptions output;
                output.order = order;
                output.selection = selection;
                output.showCounts = variant % 2 == 0;
                output.saveEncodingCode = variant % 3;
                // The record end is the separator unless given.
                output.recordEnd = variant % 4 == 0 ? Text() : Text(u"\r\n");
                Runs runs;
                SplitRunRequest r = runs.request(s, output);
                r.caseSensitive = (variant / 2) % 2;
                SCOPED_TRACE(std::string(s.name) + ", order " +
                             std::to_string(static_cast<int>(order)) + ", selection " +
                             std::to_string(static_cast<int>(selection)) + ", counts " +
                             std::to_string(output.showCounts) + ", case " +
                             std::to_string(r.caseSensitive) + ", save " +
                             std::to_string(output.saveEncodingCode));
                Outcome inMemory, pieces;
                runs.run(r, true, inMemory);
                runs.run(r, false, pieces);
                ASSERT_EQ(pieces.message, RunMessage::Done);
                EXPECT_TRUE(pieces.madeSplitDirectory);
                EXPECT_FALSE(inMemory.madeSplitDirectory) << "piece files were made";
                EXPECT_EQ(inMemory.message, RunMessage::Done);
                // Not EXPECT_EQ: its diff of two results of megabytes takes gigabytes.
                EXPECT_TRUE(inMemory.result == pieces.result)
                    << inMemory.result.size() << " against " << pieces.result.size() << " bytes";
                EXPECT_EQ(inMemory.totalLines, pieces.totalLines);
                EXPECT_EQ(inMemory.remainingLines, pieces.remainingLines);
                // One summary, at the end, with the same numbers.
                ASSERT_EQ(inMemory.host.results.size(), 1u);
                ASSERT_EQ(pieces.host.results.size(), 1u);
                const ResultEvent& a = inMemory.host.results[0];
                const ResultEvent& b = pieces.host.results[0];
                EXPECT_EQ(a.linesRead, b.linesRead);
                EXPECT_EQ(a.removed, b.removed);
                EXPECT_EQ(a.remaining, b.remaining);
                EXPECT_EQ(a.changedBySaving, b.changedBySaving);
                EXPECT_EQ(a.firstChangedLine, b.firstChangedLine);
                // The split's progress; in the table order also its pieces, one by one as
                // their records are written.
                using Stage = ProgressEvent::Stage;
                expectSameProgress(inMemory.host.progressOf(Stage::Splitting),
                                   pieces.host.progressOf(Stage::Splitting));
                EXPECT_TRUE(inMemory.host.progressOf(Stage::Counting).empty());
                if (order == OutputOrder::Unordered) {
                    expectSameProgress(inMemory.host.progressOf(Stage::Pieces),
                                       pieces.host.progressOf(Stage::Pieces));
                }
            }
        }
    }
}

// A table kept in parts (a large source) gives the same order by pieces as a table in one
// part, which makes it from the input order, and as the piece files.
TEST(InMemoryRuns, TableInPartsSameOrderByPieces) {
    std::string bytes;
    for (int i = 0; i < 40'000; ++i)
        bytes += (i % 5 == 0 ? "Key " : "key ") + std::to_string(i * 7919 % 30'011) + "\n";
    for (const std::int32_t caseSensitive : {0, 1}) {
        Runs runs;
        SplitRunRequest split =
            runs.request(src("keys", bytes, Encoding::Utf8, u"\n"), {.recordEnd = u"\n"});
        split.caseSensitive = caseSensitive;
        Outcome pieces;
        runs.run(split, false, pieces);
        ASSERT_EQ(pieces.message, RunMessage::Done);
        for (const std::uint64_t bytesPerPart : {std::uint64_t{0}, std::uint64_t{4096}}) {
            SCOPED_TRACE("case " + std::to_string(caseSensitive) + ", bytes a part " +
                         std::to_string(bytesPerPart));
            FileRunRequest r;
            r.sourcePath = runs.source;
            r.resultPath = runs.result;
            r.separator = u"\n";
            r.caseSensitive = caseSensitive;
            r.outputOptions = [] { return OutputOptions{.recordEnd = u"\n"}; };
            r.sourceBytesPerPart = bytesPerPart;
            r.tablePieces = 10;
            NullHost host;
            ASSERT_EQ(runFileDedup(r, host).message, RunMessage::Done);
            EXPECT_TRUE(readBytes(runs.result) == pieces.result);
        }
    }
}

// A source of one table's size whose first lines are short and mostly distinct ASCII is
// counted in parts after all: the split's order by pieces is still the piece files', and the
// file engine's table order that of a table kept in parts from the start. 64 MiB is the least
// such a source.
TEST(InMemoryRuns, TableTurnedIntoPartsKeepsBothOrders) {
    std::string bytes;
    bytes.reserve((std::size_t{64} << 20) + 64);
    for (std::uint64_t i = 0; bytes.size() <= (std::size_t{64} << 20); ++i) {
        bytes += i % 3 == 0 ? 'K' : 'k';
        bytes += std::to_string(i * 2654435761u % 1'000'003);
        bytes += '\n';
    }
    Runs runs;
    SplitRunRequest split =
        runs.request(src("keys", bytes, Encoding::Utf8, u"\n"), {.recordEnd = u"\n"});
    Outcome pieces;
    runs.run(split, false, pieces);
    ASSERT_EQ(pieces.message, RunMessage::Done);
    Outcome inMemory;
    runs.run(split, true, inMemory);
    ASSERT_EQ(inMemory.message, RunMessage::Done);
    EXPECT_FALSE(inMemory.madeSplitDirectory);
    EXPECT_TRUE(inMemory.result == pieces.result);
    std::string results[2];
    for (const std::uint64_t bytesPerPart : {std::uint64_t{0}, std::uint64_t{8} << 20}) {
        FileRunRequest r;
        r.sourcePath = runs.source;
        r.resultPath = runs.result;
        r.separator = u"\n";
        r.outputOptions = [] { return OutputOptions{.recordEnd = u"\n"}; };
        r.sourceBytesPerPart = bytesPerPart;
        NullHost host;
        ASSERT_EQ(runFileDedup(r, host).message, RunMessage::Done);
        results[bytesPerPart == 0 ? 0 : 1] = readBytes(runs.result);
    }
    EXPECT_TRUE(results[0] == results[1]);
    EXPECT_FALSE(results[0] == inMemory.result);  // the two orders differ
}

// Taken exactly when the budget holds what the count may need; the bound grows with the
// source, and both sides of it give the same result.
TEST(InMemoryRuns, TakenOnlyWhenTheBudgetHoldsTheBound) {
    Runs runs;
    std::string bytes;
    for (int i = 0; i < 5000; ++i) bytes += "id" + std::to_string(i * 7919 % 4001) + "\n";
    SplitRunRequest r = runs.request(src("ids", bytes, Encoding::Utf8, u"\n"), OutputOptions{});
    const std::uint64_t need = inMemoryNeed(r);
    ASSERT_GT(need, bytes.size());
    writeBytes(runs.source, bytes + bytes);
    EXPECT_GT(inMemoryNeed(r), need) << "a larger source needs more";
    writeBytes(runs.source, bytes);

    Outcome fits, over;
    r.memoryBudget = need;
    runs.run(r, true, fits);
    r.memoryBudget = need - 1;
    runs.run(r, true, over);
    EXPECT_EQ(fits.message, RunMessage::Done);
    EXPECT_EQ(over.message, RunMessage::Done);
    EXPECT_FALSE(fits.madeSplitDirectory);
    EXPECT_TRUE(over.madeSplitDirectory);
    EXPECT_EQ(fits.result, over.result);
    EXPECT_EQ(over.host.progressOf(ProgressEvent::Stage::Pieces).size(), 10u);

    // Cutting at every line end with a longer separator weighs more in the pieces, and so
    // does an exclude file then: past a few megabytes that is what bounds the need.
    std::string large;
    while (large.size() < (std::size_t{4} << 20)) large += bytes;
    writeBytes(runs.source, large);
    const std::uint64_t largeNeed = inMemoryNeed(r);
    SplitRunRequest eol = r;
    eol.cutMode = CutMode::EveryLineEnd;
    eol.separator = u"<end of a line>";
    EXPECT_GT(inMemoryNeed(eol), largeNeed);
    SplitRunRequest excluding = eol;
    excluding.excludePath = runs.exclude;
    writeBytes(runs.exclude, large);
    EXPECT_GT(inMemoryNeed(excluding), inMemoryNeed(eol));
    writeBytes(runs.source, bytes);
    excluding.excludePath = runs.dir.file("missing.txt");
    EXPECT_EQ(inMemoryNeed(excluding), UINT64_MAX);
    writeBytes(runs.source, "");
    EXPECT_EQ(inMemoryNeed(r), UINT64_MAX);
    r.sourcePath = runs.dir.path();
    EXPECT_EQ(inMemoryNeed(r), UINT64_MAX);
}

// Failures and stops end the run as they do through the pieces: the same message, no result
// of its own, an earlier result as it was, and nothing made in the split directory.
TEST(InMemoryRuns, FailuresAsThroughThePieces) {
    std::string big;
    while (big.size() < platform::kReadBlockSize + 1'000'000)
        big += "line " + std::to_string(big.size() % 7919) + "\n";
    struct Case {
        const char* name;
        std::function<void(SplitRunRequest&, RecordingHost&, FailingFiles&)> arm;
        RunMessage message;
    };
    const Case cases[] = {
        {"result write error",
         [](SplitRunRequest&, RecordingHost&, FailingFiles& files) {
             files.on(FileUse::Result).writeRoom = 1;
         },
         RunMessage::WriteFailed},
        {"source read error part-way",
         [](SplitRunRequest&, RecordingHost&, FailingFiles& files) {
             files.on(FileUse::Source).readable = platform::kReadBlockSize + 100;
         },
         RunMessage::ReadFailed},
        {"exclude file unreadable",
         [](SplitRunRequest& r, RecordingHost&, FailingFiles& files) {
             r.excludePath = r.sourcePath;
             files.on(FileUse::Exclude).readable = 10;
         },
         RunMessage::ExcludeReadFailed},
        {"cancelled while reading",
         [](SplitRunRequest&, RecordingHost& h, FailingFiles&) {
             h.stopWhen = [](RecordingHost& host) {
                 return !host.progressOf(ProgressEvent::Stage::Splitting).empty();
             };
         },
         RunMessage::Cancelled},
        {"cancelled while writing",
         [](SplitRunRequest&, RecordingHost& h, FailingFiles&) {
             h.stopWhen = [](RecordingHost& host) {
                 return host.progressOf(ProgressEvent::Stage::Pieces).size() >= 3;
             };
         },
         RunMessage::Cancelled},
        {"same file",
         [](SplitRunRequest& r, RecordingHost&, FailingFiles&) { r.resultPath = r.sourcePath; },
         RunMessage::SameFile},
    };
    for (const auto& c : cases) {
        for (const bool inMemory : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (inMemory ? ", in memory" : ", pieces"));
            Runs runs;
            OutputOptions output;
            output.showCounts = true;
            SplitRunRequest r = runs.request(src("big", big, Encoding::Utf8, u"\n"), output);
            writeBytes(runs.result, "earlier");
            Outcome out;
            FailingFiles files;
            r.files = &files;
            c.arm(r, out.host, files);
            runs.run(r, inMemory, out);
            EXPECT_EQ(out.message, c.message);
            EXPECT_EQ(readBytes(runs.result), "earlier");
            EXPECT_LE(out.host.checksAfterStop, 1) << "went on after the stop";
            EXPECT_TRUE(out.host.results.empty());
            if (inMemory) {
                EXPECT_FALSE(out.madeSplitDirectory);
            }
        }
    }
}

// After a run in memory the split directory is cleaned up as after a split: the run
// directories a killed run left go; a live run's, the user's files, the source and the result
// stay. A missing split directory is not made.
TEST(InMemoryRuns, CleanUpAsAfterASplit) {
    Runs runs;
    ASSERT_TRUE(platform::createDirectories(runs.pieces));
    const std::string stale = runs.pieces + "ravmo-run-0123ABCD-4567-89EF-0123-456789ABCDEF/";
    ASSERT_TRUE(platform::createDirectories(stale));
    writeBytes(stale + "0123ABCD-4567-89EF-0123-456789ABCDEF.txt", "from a killed run");
    split::RunDirectory live;
    ASSERT_TRUE(live.create(runs.pieces));
    const std::string livePiece = live.path() + "0123ABCD-4567-89EF-0123-456789ABCDEE.txt";
    writeBytes(livePiece, "a piece of a run in progress");
    writeBytes(runs.pieces + "notes.txt", "mine");
    // The source may live there too (a piped source is kept there).
    SplitRunRequest r = runs.request(src("a", "a\nb\na\n", Encoding::Utf8, u"\n"), OutputOptions{});
    r.sourcePath = runs.pieces + "piped.txt";
    writeBytes(r.sourcePath, "a\nb\na\n");
    NullHost host;
    ASSERT_EQ(runSplitDedup(r, host).message, RunMessage::Done);
    const std::string result = readBytes(runs.result);
    EXPECT_TRUE(result == "a\r\nb\r\n" || result == "b\r\na\r\n") << result;
    EXPECT_FALSE(platform::pathExists(stale));
    EXPECT_TRUE(fileExists(livePiece));
    EXPECT_EQ(readBytes(runs.pieces + "notes.txt"), "mine");
    EXPECT_TRUE(fileExists(r.sourcePath));
    live.remove();

    Runs fresh;
    const SplitRunRequest q =
        fresh.request(src("a", "a\nb\na\n", Encoding::Utf8, u"\n"), OutputOptions{});
    ASSERT_EQ(runSplitDedup(q, host).message, RunMessage::Done);
    EXPECT_FALSE(platform::pathExists(fresh.pieces));
}

}  // namespace
}  // namespace ravmo::splittest
