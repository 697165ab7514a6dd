// Whole runs: records and their order, summary, progress, encodings, clean-up of the split
// directory, and how every failure ends a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <random>

#include "file_dedup/file_engine.h"
#include "platform/runtime/files.h"
#include "platform/runtime/numbers.h"
#include "split_dedup/split_engine.h"
#include "split_dedup/splitter.h"
#include "split_test_util.h"
#include "support/hash_table_array.h"
#include "unit/common/failing_files.h"

namespace ravmo::splittest {
namespace {

using platform::FileUse;
using rg_PelinMoKuai_JiBen::rg_p_HaXiBiaoShuZu;
using rg_QuChongFu_ChaoDaWenJian::rg_WenJianCaFenLei;
using testutil::FailingFiles;

// The paths one test works with, all inside its own temporary directory. The members are
// initialized in the order they are declared, so dir has to stay first: the other three are
// computed from it.
struct Fixture {
    TempDir dir;
    std::string source = dir.file("source.txt");
    std::string result = dir.file("result.txt");
    std::string pieces = dir.file("pieces/");

    // Gives a request that is valid as it stands, for tests to alter where they need to. Save code
    // 1 is UTF-8, 0 is UTF-16 and 2 is GBK, as the rows of EveryEncodingInAndOut pair them.
    SplitRunRequest request(TextView separator = u"\r\n", std::int32_t caseSensitive = 0,
                            bool showCounts = false, std::int32_t saveCode = 1,
                            Encoding enc = Encoding::Utf8) const {
        SplitRunRequest r;
        r.sourcePath = source;
        r.resultPath = result;
        r.separator = Text(separator);
        r.sourceEncoding = enc;
        r.caseSensitive = caseSensitive;
        r.output.showCounts = showCounts;
        r.output.saveEncodingCode = saveCode;
        // Records end with the source's separator, so a result must be cut at that same separator.
        // The file engine's requests below set no record end, and their results are cut at CR LF
        // instead.
        r.output.recordEnd = r.separator;
        r.splitDirectory = pieces;
        // The piece files, which these tests are about (in_memory_runs_test.cpp: a source that
        // fits is counted without them).
        r.inMemoryWhenItFits = false;
        return r;
    }
    // The encoding to pass is the one the result was saved in, which may differ from the one the
    // source was read in.
    Text resultText(Encoding enc = Encoding::Utf8) const {
        return platform::decode(readBytes(result), enc);
    }
};

// Records must come piece by piece, and within a piece in the table's bucket order.
void expectPieceThenBucketOrder(const std::vector<Text>& lines, std::int32_t cs) {
    // Neighbours are compared, so an empty list or a single record passes.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // The pair compares the piece first and the table bucket second: a record may have a lower
        // bucket than the one before it if it comes from a later piece. Equal keys are allowed,
        // since two lines can share both.
        const auto key = [cs](const Text& l) {
            return std::pair{rg_p_HaXiBiaoShuZu::bucketIndexOf(l, 10, cs),
                             rg_p_HaXiBiaoShuZu::bucketIndexOf(l, 166666, cs)};
        };
        EXPECT_LE(key(lines[i - 1]), key(lines[i])) << "record " << i;
    }
}

TEST(SplitRun, RecordsCountsAndSummary) {
    struct Case {
        const char* name;
        std::string source;
        Text separator;
        std::int32_t caseSensitive;
        std::map<Text, std::int64_t> records;
        std::int64_t total;
    };
    const Case cases[] = {
        {"b a b B folded", "b\na\nb\nB\n", u"\n", 0, {{u"b", 3}, {u"a", 1}}, 4},
        {"b a b B case-sensitive", "b\na\nb\nB\n", u"\n", 1, {{u"b", 2}, {u"B", 1}, {u"a", 1}}, 4},
        {"first spelling is kept", "Abc\nabc\nABC\n", u"\n", 0, {{u"Abc", 3}}, 3},
        {"tab separator ends records with tab", "x\ty\tx", u"\t", 0, {{u"x", 2}, {u"y", 1}}, 3},
        {"three empty lines and x", "\r\n\r\n\r\nx", u"\r\n", 0, {{u"x", 1}}, 4},
        {"leading mark is the file's signature",
         "\xEF\xBB\xBF"
         "a\r\nb\r\n",
         u"\r\n",
         0,
         {{u"a", 1}, {u"b", 1}},
         2},
        {"equals sign inside a line", "k=v\nk=v\n", u"\n", 0, {{u"k=v", 2}}, 2},
    };
    for (const auto& c : cases) {
        for (const bool twoAtOnce : {false, true}) {
            SCOPED_TRACE(twoAtOnce ? "two pieces at once" : "one piece at a time");
            Fixture f;
            writeBytes(f.source, c.source);
            RecordingHost host;
            SplitRunRequest request = f.request(c.separator, c.caseSensitive, true);
            request.countTwoAtOnce = twoAtOnce;
            const RunSummary s = runSplitDedup(request, host);
            ASSERT_EQ(s.message, RunMessage::Done) << c.name;
            bool wellFormed = false;
            const auto records = cutRecords(f.resultText(), c.separator, &wellFormed);
            EXPECT_TRUE(wellFormed) << c.name << ": every record ends with the separator";
            EXPECT_EQ(countedRecords(records), c.records) << c.name;
            std::vector<Text> lines;
            for (const auto& r : records) lines.push_back(r.substr(0, r.rfind(u'=')));
            expectPieceThenBucketOrder(lines, c.caseSensitive);
            const auto remaining = static_cast<std::int64_t>(c.records.size());
            EXPECT_EQ(s.totalLines, c.total) << c.name;
            EXPECT_EQ(s.remainingLines, remaining) << c.name;
            ASSERT_EQ(host.results.size(), 1u) << c.name;
            EXPECT_EQ(host.results[0].linesRead, c.total) << c.name;
            EXPECT_EQ(host.results[0].removed, c.total - remaining) << c.name;
            EXPECT_EQ(host.results[0].remaining, remaining) << c.name;
            ASSERT_TRUE(s.result.has_value());
            EXPECT_EQ(s.result->elapsedMs, host.results[0].elapsedMs);
            ASSERT_FALSE(host.texts.empty());
            EXPECT_EQ(host.texts.back(), resultText(host.results[0])) << c.name;
            // Pumped every 100 lines while splitting and after every line it counts; the records
            // are written on another thread, and this one pumps while it waits for them. Lines
            // counted on the other thread are not pumped for one by one.
            if (!twoAtOnce) {
                EXPECT_GE(host.pumps, c.total / 100 + c.total) << c.name;
            }
        }
    }
}

TEST(SplitRun, DefaultsWriteCrLfRecordsWithoutCounts) {
    Fixture f;
    writeBytes(f.source, "hello\r\nhello\r\n");
    NullHost host;
    ASSERT_EQ(runSplitDedup(f.request(), host).message, RunMessage::Done);
    EXPECT_EQ(readBytes(f.result), "hello\r\n");
}

// Two lines can fill at most two of the ten pieces, but ten events are expected: empty pieces are
// announced too. Their numbers start at 1.
TEST(SplitRun, OneProgressTextPerPiece) {
    Fixture f;
    writeBytes(f.source, "a\r\nb\r\n");
    RecordingHost host;
    ASSERT_EQ(runSplitDedup(f.request(), host).message, RunMessage::Done);
    const auto processing = host.progressOf(ProgressEvent::Stage::Pieces);
    ASSERT_EQ(processing.size(), 10u);
    for (std::size_t i = 0; i < processing.size(); ++i) {
        EXPECT_EQ(processing[i].piece, static_cast<std::int64_t>(i) + 1);
        EXPECT_EQ(processing[i].pieceCount, 10);
    }
}

TEST(SplitRun, EveryEncodingInAndOut) {
    // These lines must be expressible in GBK as well, or one expected map could not serve all nine
    // pairs of encodings.
    const std::vector<Text> lines = {u"中文", u"abc", u"中文", u"Ωmega", u"abc", u"中文"};
    const std::map<Text, std::int64_t> expected = {{u"中文", 3}, {u"abc", 2}, {u"Ωmega", 1}};
    struct Out {
        std::int32_t code;
        Encoding enc;
    };
    for (const Encoding in : {Encoding::Utf8, Encoding::Gbk, Encoding::Utf16}) {
        for (const Out out :
             {Out{0, Encoding::Utf16}, Out{1, Encoding::Utf8}, Out{2, Encoding::Gbk}}) {
            Fixture f;
            Text text;
            for (const auto& l : lines) text += l + u"\r\n";
            writeBytes(f.source, platform::encode(text, in));
            NullHost host;
            // The input encoding and the save code are passed independently; the result is then
            // decoded by the encoding paired with that code, so a result saved in the source's
            // encoding by mistake would not match.
            const auto s = runSplitDedup(f.request(u"\r\n", 0, true, out.code, in), host);
            ASSERT_EQ(s.message, RunMessage::Done);
            bool wellFormed = false;
            const auto records = cutRecords(f.resultText(out.enc), u"\r\n", &wellFormed);
            EXPECT_TRUE(wellFormed);
            EXPECT_EQ(countedRecords(records), expected)
                << "in " << static_cast<int>(in) << " out " << out.code;
        }
    }
}

TEST(SplitRun, InvalidSourceBytesComeBackUnchanged) {
    Fixture f;
    // The literal is broken after \xFF because a hex escape takes in all hex digits that follow,
    // and the a and b of the next text are such digits.
    const std::string source =
        "\xFF"
        "ab\n\xC3(\n\xFF"
        "ab\n";
    writeBytes(f.source, source);
    NullHost host;
    ASSERT_EQ(runSplitDedup(f.request(u"\n", 1, false, 1), host).message, RunMessage::Done);
    const std::string result = readBytes(f.result);
    // Of the three lines the first and last are alike, so 4 + 3 = 7 bytes remain. Size and content
    // are checked apart because the two records come in bucket order, not source order.
    EXPECT_EQ(result.size(), std::string("\xFF"
                                         "ab\n\xC3(\n")
                                 .size());
    EXPECT_NE(result.find("\xFF"
                          "ab\n"),
              std::string::npos);
    EXPECT_NE(result.find("\xC3(\n"), std::string::npos);
}

// A source without a single byte is reported as a failed split, not as a run with zero lines.
// Unlike the failures tested further down, it leaves a result file, with nothing in it.
TEST(SplitRun, EmptySourceFailsTheSplitAndKeepsTheEmptyResult) {
    Fixture f;
    writeBytes(f.source, "");
    NullHost host;
    const auto s = runSplitDedup(f.request(), host);
    EXPECT_EQ(s.message, RunMessage::SplitFailed);
    EXPECT_TRUE(fileExists(f.result));
    EXPECT_EQ(readBytes(f.result), "");
    EXPECT_TRUE(pieceFilesIn(f.pieces).empty());
}

// The clean-up removes this run's pieces and the run directories a killed run left, and
// nothing else: a user's file there is kept whatever its name, also a GUID.txt name (an
// earlier result named so), and so is a subdirectory of the user's.
TEST(SplitRun, CleanUpRemovesPiecesOnlyAndLeftoversOfEarlierRuns) {
    Fixture f;
    ASSERT_TRUE(platform::createDirectories(f.pieces + "sub"));
    // The directory carries the name pattern of a run directory and nobody holds a lock on it,
    // which marks it as left over. The next test has the same kind of directory with the lock
    // held.
    const std::string staleRun = f.pieces + "ravmo-run-0123ABCD-4567-89EF-0123-456789ABCDEF/";
    ASSERT_TRUE(platform::createDirectories(staleRun));
    writeBytes(staleRun + "0123ABCD-4567-89EF-0123-456789ABCDEF.txt", "from a killed run");
    // The same name as the stale piece, but directly in the split directory: what decides is the
    // place inside a run directory, not the GUID name.
    const std::string userGuidFile = f.pieces + "0123ABCD-4567-89EF-0123-456789ABCDEF.txt";
    writeBytes(userGuidFile, "a result of mine");
    writeBytes(f.pieces + "notes.txt", "mine");
    writeBytes(f.pieces + "sub/0123ABCD-4567-89EF-0123-456789ABCDEE.txt", "in a subdirectory");
    writeBytes(f.source, "a\nb\na\n");
    NullHost host;
    ASSERT_EQ(runSplitDedup(f.request(u"\n"), host).message, RunMessage::Done);
    EXPECT_TRUE(pieceFilesIn(f.pieces).empty());
    // Zero covers both the stale run directory and the one this run made for itself.
    EXPECT_EQ(testutil::runDirectoriesIn(f.pieces), 0u);
    EXPECT_EQ(readBytes(userGuidFile), "a result of mine");
    EXPECT_EQ(readBytes(f.pieces + "notes.txt"), "mine");
    EXPECT_TRUE(fileExists(f.pieces + "sub/0123ABCD-4567-89EF-0123-456789ABCDEE.txt"));
    EXPECT_TRUE(platform::isDirectory(f.pieces));
}

// The pieces of a run in progress (its run directory is locked) are spared.
TEST(SplitRun, CleanUpSparesTheRunDirectoryOfARunInProgress) {
    Fixture f;
    // Stands for a second run in progress: create makes its directory and holds the lock until
    // remove is called, so the run below meets it as locked.
    split::RunDirectory otherRun;
    ASSERT_TRUE(platform::createDirectories(f.pieces));
    ASSERT_TRUE(otherRun.create(f.pieces));
    // flock conflicts between two opens of the directory, also within one process.
    const std::string other = otherRun.path() + "0123ABCD-4567-89EF-0123-456789ABCDEF.txt";
    writeBytes(other, "a piece of a run in progress");
    writeBytes(f.source, "a\nb\n");
    NullHost host;
    ASSERT_EQ(runSplitDedup(f.request(u"\n"), host).message, RunMessage::Done);
    // The one piece file still found must be the other run's; this run's own pieces are gone by
    // then.
    EXPECT_EQ(pieceFilesIn(f.pieces).size(), 1u);
    EXPECT_TRUE(fileExists(other));
    otherRun.remove();
    EXPECT_EQ(testutil::runDirectoriesIn(f.pieces), 0u);
}

// A split directory that others may write to without the sticky bit is refused before any
// piece is made; with the sticky bit (like /tmp) it is used.
TEST(SplitRun, SplitDirectoryWritableByOthersNeedsTheStickyBit) {
    Fixture f;
    writeBytes(f.source, "a\nb\na\n");
    ASSERT_TRUE(platform::createDirectories(f.pieces));
    // The mode is set with chmod after the directory exists, because the mode given on creation is
    // reduced by the process's umask.
    ASSERT_EQ(::chmod(f.pieces.c_str(), 0777), 0);
    NullHost host;
    const RunSummary refused = runSplitDedup(f.request(u"\n"), host);
    EXPECT_EQ(refused.message, RunMessage::UnsafeSplitDirectory);
    // The refusal comes early enough that not even an empty result file has been created.
    EXPECT_FALSE(fileExists(f.result));
    EXPECT_EQ(testutil::runDirectoriesIn(f.pieces), 0u);
    // 01777 is the same mode with the sticky bit added, under which a user cannot delete or rename
    // files that belong to others. The same request then succeeds, so the mode alone made the
    // difference.
    ASSERT_EQ(::chmod(f.pieces.c_str(), 01777), 0);
    EXPECT_EQ(runSplitDedup(f.request(u"\n"), host).message, RunMessage::Done);
}

// A link planted where a piece goes is never followed: piece files are created only as new
// files and read and reopened without following links.
TEST(PieceFiles, LinksAreNeverFollowed) {
    TempDir dir;
    const std::string victim = dir.file("victim.txt");
    // The target exists and can be read and written, so an open that followed the link would
    // succeed. Each failure below is thus caused by the link itself.
    writeBytes(victim, "keep");
    const std::string link = dir.file("0123ABCD-4567-89EF-0123-456789ABCDEF.txt");
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    platform::RuntimeFile file;
    EXPECT_FALSE(file.createNew(link));
    EXPECT_FALSE(file.openForAppend(link));
    EXPECT_FALSE(file.openForReading(link, false));
    // The callback accepts whatever it is given, so ReadFailed can come only from the reading side
    // and not from a caller that stopped it.
    EXPECT_EQ(split::streamPieceLines(link, [](TextView, std::int64_t, bool) { return true; }),
              split::StreamStatus::ReadFailed);
    EXPECT_EQ(readBytes(victim), "keep");
}

TEST(SplitRun, ChecksComeFirstAndTouchNothing) {
    Fixture f;
    writeBytes(f.source, "keep\n");
    // The result path is a link to the source for all rows, so a run that opened it for writing
    // would destroy the source. Reading "keep" back after each row shows that this did not happen.
    ASSERT_EQ(::symlink(f.source.c_str(), f.result.c_str()), 0);
    NullHost host;
    struct Case {
        const char* name;
        SplitRunRequest request;
        RunMessage message;
    };
    // Starts from a complete request and lets the row spoil one part, so the expected message has
    // one cause.
    auto req = [&](auto change) {
        SplitRunRequest r = f.request(u"\n");
        change(r);
        return r;
    };
    // The last row changes nothing, as the link is the fault it tests. The row without a separator
    // has that link too, so its message shows that the separator is checked before the same-file
    // test.
    const Case cases[] = {
        {"missing source", req([&](auto& r) { r.sourcePath = f.dir.file("nope.txt"); }),
         RunMessage::SourceMissing},
        {"no separator", req([](auto& r) { r.separator.clear(); }), RunMessage::NoSeparator},
        {"no result path", req([](auto& r) { r.resultPath.clear(); }), RunMessage::NoResultPath},
        {"result is a link to the source", req([](auto&) {}), RunMessage::SameFile},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runSplitDedup(c.request, host).message, c.message) << c.name;
        EXPECT_EQ(readBytes(f.source), "keep\n") << c.name;
        // The split directory must not exist at all afterwards, not merely be empty.
        EXPECT_FALSE(platform::pathExists(f.pieces)) << c.name;
    }
}

// Failures after the result file was created: the message, and what is left on disk.
TEST(SplitRun, FailuresEndTheRunAndRemoveTheirFiles) {
    // The arm function of a row prepares the failure just before the run starts. It may change the
    // request, the host or the file layer, and it is called after the source has been written.
    struct Case {
        const char* name;
        std::string sourceBytes;
        std::function<void(Fixture&, SplitRunRequest&, RecordingHost&, FailingFiles&)> arm;
        RunMessage message;
        bool resultKept;
    };
    std::string big;
    while (big.size() < platform::kReadBlockSize + 1'000'000) {
        big += "line " + std::to_string(big.size() % 7919) + "\n";
    }
    const Case cases[] = {
        {"result write error", "a\nb\nc\n",
         [](Fixture&, SplitRunRequest&, RecordingHost&, FailingFiles& files) {
             files.on(FileUse::Result).writeRoom = 1;
         },
         RunMessage::WriteFailed, false},
        // The first piece fails on the writing thread while the next ones are being counted.
        {"result write error with pieces still to count", big,
         [](Fixture&, SplitRunRequest&, RecordingHost&, FailingFiles& files) {
             files.on(FileUse::Result).writeRoom = 1;
         },
         RunMessage::WriteFailed, false},
        {"piece write error", big,
         [](Fixture&, SplitRunRequest&, RecordingHost&, FailingFiles& files) {
             files.on(FileUse::PieceWrite).writeRoom = 100'000;
         },
         RunMessage::SplitFailed, false},
        {"source read error part-way", big,
         [](Fixture&, SplitRunRequest&, RecordingHost&, FailingFiles& files) {
             // The limit lies 100 bytes beyond the first block, so the error comes when lines from
             // that block may already be in the pieces, and those have to be removed too.
             files.on(FileUse::Source).readable = platform::kReadBlockSize + 100;
         },
         RunMessage::ReadFailed, false},
        {"piece read error", "a\nb\nc\n",
         [](Fixture&, SplitRunRequest&, RecordingHost&, FailingFiles& files) {
             files.on(FileUse::PieceRead).readable = 0;
         },
         RunMessage::ReadFailed, false},
        {"source is a directory", "",
         [](Fixture& f, SplitRunRequest& r, RecordingHost&, FailingFiles&) {
             // The path exists, so this is not a missing source: the run gets past that check and
             // has to fail on reading.
             platform::createDirectories(f.dir.file("folder"));
             r.sourcePath = f.dir.file("folder");
         },
         RunMessage::ReadFailed, false},
        {"cancelled while splitting", big,
         [](Fixture&, SplitRunRequest&, RecordingHost& h, FailingFiles&) {
             h.stopWhen = [](RecordingHost& host) { return host.pumps >= 50; };
         },
         RunMessage::Cancelled, false},
        {"cancelled while processing", big,
         [](Fixture&, SplitRunRequest&, RecordingHost& h, FailingFiles&) {
             // The stop begins once three of the ten pieces have been announced, with others still
             // to count.
             h.stopWhen = [](RecordingHost& host) {
                 return host.progressOf(ProgressEvent::Stage::Pieces).size() >= 3;
             };
         },
         RunMessage::Cancelled, false},
    };
    for (const auto& c : cases) {
        Fixture f;
        writeBytes(f.source, c.sourceBytes);
        SplitRunRequest r = f.request(u"\n", 0, true);
        RecordingHost host;
        FailingFiles files;
        // The request holds a plain pointer, so the failing file layer must outlive the run; both
        // live until the end of this pass.
        r.files = &files;
        c.arm(f, r, host, files);
        const RunSummary s = runSplitDedup(r, host);
        EXPECT_EQ(s.message, c.message) << c.name;
        EXPECT_EQ(fileExists(f.result), c.resultKept) << c.name;
        if (c.resultKept) {
            EXPECT_EQ(readBytes(f.result), "") << c.name;
        }
        EXPECT_TRUE(pieceFilesIn(f.pieces).empty()) << c.name;
        // After the host has said stop, the run may ask it once more at most. A higher number
        // means that some loop ignored the answer.
        EXPECT_LE(host.checksAfterStop, 1) << c.name << ": went on after the stop";
        // A run that did not finish reports no result by either way, the summary or the host.
        EXPECT_FALSE(s.result.has_value()) << c.name;
        EXPECT_TRUE(host.results.empty()) << c.name;
    }
}

// A stop is seen in the phase it comes in, also when the lines are so long that a few of them
// take seconds: three copies of an 8 MiB line, in UTF-8 and in UTF-16 (the two ways in).
TEST(SplitRun, StopIsSeenWhateverTheLineLengths) {
    // One line has 8,388,608 characters, so counting lines between checks would leave a stop
    // unseen for a long time: the source has only three.
    const std::string line(8u << 20, 'q');
    // The piece that will hold the lines, found with the same function as in
    // expectPieceThenBucketOrder. It counts from 0 while progress counts pieces begun, which is
    // why the limit below is piece + 1.
    const std::size_t piece = static_cast<std::size_t>(
        rg_p_HaXiBiaoShuZu::bucketIndexOf(platform::fromUtf8(line), 10, 0));
    for (Encoding enc : {Encoding::Utf8, Encoding::Utf16}) {
        Fixture f;
        const Text text = platform::fromUtf8(line + "\n" + line + "\n" + line + "\n");
        writeBytes(f.source, platform::encode(text, enc));
        // An earlier result must survive both stops. The two passes share the file, so the second
        // also depends on the first having left it alone.
        writeBytes(f.result, "earlier");
        for (bool whileProcessing : {false, true}) {
            SCOPED_TRACE(std::string(enc == Encoding::Utf8 ? "UTF-8" : "UTF-16") +
                         (whileProcessing ? ", stop while processing" : ", stop while splitting"));
            RecordingHost host;
            // For a stop while splitting the answer is yes from the very first check. Otherwise it
            // turns to yes once a piece has been announced, which happens after the split.
            host.stopWhen = [whileProcessing](RecordingHost& h) {
                return !whileProcessing || !h.progressOf(ProgressEvent::Stage::Pieces).empty();
            };
            const RunSummary s = runSplitDedup(f.request(u"\n", 0, false, 1, enc), host);
            EXPECT_EQ(s.message, RunMessage::Cancelled);
            EXPECT_LE(host.checksAfterStop, 1);
            // Stopped by the piece that holds the lines at the latest (an empty piece before it
            // may see the stop while its end is still on the way), never after the last piece.
            const std::size_t piecesBegun = host.progressOf(ProgressEvent::Stage::Pieces).size();
            if (whileProcessing) {
                EXPECT_GE(piecesBegun, 1u);
                EXPECT_LE(piecesBegun, piece + 1);
            } else {
                EXPECT_EQ(piecesBegun, 0u);
            }
            EXPECT_EQ(readBytes(f.result), "earlier");
            EXPECT_TRUE(pieceFilesIn(f.pieces).empty());
        }
    }
}

TEST(SplitRun, UnreadableSourceFailsToRead) {
    Fixture f;
    writeBytes(f.source, "a\n");
    std::filesystem::permissions(f.source, std::filesystem::perms::none);
    // Root can read a file whatever its permission bits say, so the run is made with privileges
    // dropped. The exit code tells what went wrong: 10 and up is another message, 3 a result left
    // on disk, 4 a piece left behind, and 77 means the privileges could not be dropped.
    const int code = runWithoutPrivileges(f.dir.path(), [&] {
        NullHost host;
        const RunMessage m = runSplitDedup(f.request(u"\n"), host).message;
        if (m != RunMessage::ReadFailed) return 10 + static_cast<int>(m);
        if (fileExists(f.result)) return 3;
        return pieceFilesIn(f.pieces).empty() ? 0 : 4;
    });
    if (code == 77) GTEST_SKIP() << "cannot drop privileges";
    EXPECT_EQ(code, 0);
}

// --- Where the pieces go ------------------------------------------------------------------------

TEST(SplitDirectory, BesideTheProgramWhenWritable) {
    const std::string program = platform::programDirectory();
    if (!platform::isWritableDirectory(program)) GTEST_SKIP() << "program directory read-only";
    EXPECT_EQ(defaultSplitDirectory(), program + "拆分目录/");
}

// The program directory cannot take the split directory: the user's cache directory does.
TEST(SplitDirectory, CacheDirectoryWhenTheProgramDirectoryIsNotUsable) {
    TempDir home;
    const std::string program = platform::programDirectory();
    const std::string beside = program + "拆分目录";
    bool madeBlocker = false;
    // As root no blocking file is needed, because the checks run with privileges dropped and the
    // program directory is then normally closed to them. Otherwise the user may own that
    // directory, and the name has to be occupied.
    if (::geteuid() != 0) {
        // A file of that name makes the place unusable without touching permissions.
        if (platform::pathExists(beside)) GTEST_SKIP() << beside << " exists";
        writeBytes(beside, "");
        madeBlocker = true;
    }
    struct Case {
        const char* xdg;  // null: unset
        std::string expected;
    };
    // An empty or relative XDG_CACHE_HOME counts as unset and leads to .cache under the home
    // directory. A slash at the end of the value must not be doubled in the path.
    const Case cases[] = {
        {"/var/cache/someone", "/var/cache/someone/ravmo/拆分目录/"},
        {"/var/cache/slash/", "/var/cache/slash/ravmo/拆分目录/"},
        {"relative/ignored", home.path() + "/.cache/ravmo/拆分目录/"},
        {"", home.path() + "/.cache/ravmo/拆分目录/"},
        {nullptr, home.path() + "/.cache/ravmo/拆分目录/"},
    };
    for (const auto& c : cases) {
        const int code = runWithoutPrivileges(home.path(), [&] {
            ::setenv("HOME", home.path().c_str(), 1);
            if (c.xdg)
                ::setenv("XDG_CACHE_HOME", c.xdg, 1);
            else
                ::unsetenv("XDG_CACHE_HOME");
            // With no blocking file and a directory that is still writable, the program directory
            // would rightly be chosen, so the fallback cannot be observed: the case is skipped,
            // not failed.
            if (platform::isWritableDirectory(program) && !madeBlocker) return 77;
            return defaultSplitDirectory() == c.expected ? 0 : 2;
        });
        if (code == 77) {
            // GTEST_SKIP returns from the test at once, so the blocking file has to be removed
            // before it as well as at the normal end.
            if (madeBlocker) platform::removeFile(beside);
            GTEST_SKIP() << "program directory stays usable";
        }
        EXPECT_EQ(code, 0) << (c.xdg ? c.xdg : "(unset)");
    }
    if (madeBlocker) platform::removeFile(beside);
}

// An installed program keeps its pieces in the user's cache even where it could write beside
// itself (run by root, or installed into a writable prefix), so /usr/bin never fills up.
TEST(SplitDirectory, InstalledProgramsUseTheCache) {
    TempDir bin;
    const std::string program = bin.path() + "/";
    ASSERT_TRUE(platform::isWritableDirectory(program));
    const char* before = std::getenv("XDG_CACHE_HOME");
    // The value is copied because the pointer from getenv may no longer be valid after setenv. It
    // is needed again to restore the variable for later tests in this process.
    const std::string saved = before ? before : "";
    ::setenv("XDG_CACHE_HOME", "/var/cache/someone", 1);
    struct Case {
        std::string programDirectory;
        std::string installedBinDirectory;
        std::string expected;
    };
    const std::string cache = "/var/cache/someone/ravmo/拆分目录/";
    // The second and third rows give the installed directory without and with a slash at its end,
    // and both must be recognized as the program's own. The /usr/bin and /usr/local/bin rows use
    // the cache though the program is installed elsewhere.
    const Case cases[] = {
        {program, "/opt/elsewhere/bin", program + "拆分目录/"},
        {program, bin.path(), cache},
        {program, program, cache},
        {"/usr/bin/", "/opt/elsewhere/bin", cache},
        {"/usr/local/bin/", "/opt/elsewhere/bin", cache},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(splitDirectoryFor(c.programDirectory, c.installedBinDirectory), c.expected)
            << c.programDirectory << " installed in " << c.installedBinDirectory;
    }
    if (before)
        ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
    // Working out the path must not create the directory: one row chose this very place.
    EXPECT_FALSE(platform::pathExists(program + "拆分目录"));
}

// --- Same result as the in-memory engine -------------------------------------------------------

std::string randomSource(std::mt19937& rng, int lines, TextView separator) {
    // The letters come in pairs that differ by case, in ASCII and beyond it (é and É), so a
    // difference between the engines in how they fold case shows up as different records.
    static const Text alphabet[] = {u"a", u"A", u"b", u"B", u"中", u"é", u"É", u" ", u"zz"};
    Text text;
    for (int i = 0; i < lines; ++i) {
        // A line has 0 to 4 entries of the alphabet, so empty lines and repeats are frequent. The
        // modulo of rng() gives the same text everywhere, since the sequence of mt19937 is fixed
        // by the standard.
        const int len = static_cast<int>(rng() % 5);
        for (int k = 0; k < len; ++k) text += alphabet[rng() % std::size(alphabet)];
        text += separator;
    }
    // About half of the sources end without a separator. At least one line is required, or the
    // size would wrap below zero.
    if (rng() % 2) text.resize(text.size() - separator.size());  // no final separator
    return platform::toUtf8(text);
}

struct EngineResult {
    RunMessage message;
    std::int64_t total, remaining;
    std::map<Text, std::int64_t> records;
};

// Runs the file engine with counts shown and UTF-8 saved, as the reference for runSplitEngine. Its
// result goes to a name of its own so the split engine does not overwrite it.
EngineResult runFileEngine(Fixture& f, TextView separator, std::int32_t cs) {
    FileRunRequest r;
    r.sourcePath = f.source;
    r.resultPath = f.dir.file("file_result.txt");
    r.separator = Text(separator);
    r.sourceEncoding = Encoding::Utf8;
    r.caseSensitive = cs;
    r.outputOptions = [] { return OutputOptions{true, 1}; };
    rg_p_HaXiBiaoShuZu table;
    NullHost host;
    const RunSummary s = runFileDedup(r, table, host);
    const Text text = platform::decode(readBytes(r.resultPath), Encoding::Utf8);
    // No record end was set in this request, so the records are cut at CR LF whatever the source's
    // separator was.
    return {s.message, s.totalLines, s.remainingLines, countedRecords(cutRecords(text, u"\r\n"))};
}

// The records are cut at the source's separator here because Fixture::request makes it the record
// end. Only the parsed maps are comparable with runFileEngine, not the raw files.
EngineResult runSplitEngine(Fixture& f, TextView separator, std::int32_t cs, std::uint64_t budget) {
    SplitRunRequest r = f.request(separator, cs, true);
    r.memoryBudget = budget;
    NullHost host;
    const RunSummary s = runSplitDedup(r, host);
    return {s.message, s.totalLines, s.remainingLines,
            countedRecords(cutRecords(f.resultText(), separator))};
}

TEST(SplitRun, SameRecordsAsTheInMemoryEngine) {
    std::mt19937 rng(20240611);
    for (int round = 0; round < 6; ++round) {
        // Odd rounds are case-sensitive, the first four use a bare line feed, and the sources grow
        // from 2,000 to 9,500 lines. The fixed seed makes a failing round repeatable.
        const std::int32_t cs = round % 2;
        const Text separator = round < 4 ? Text(u"\n") : Text(u"\r\n");
        Fixture f;
        writeBytes(f.source, randomSource(rng, 2000 + round * 1500, separator));
        const EngineResult expected = runFileEngine(f, separator, cs);
        ASSERT_EQ(expected.message, RunMessage::Done);
        // The default budget, and one so small that every piece is split again.
        for (const std::uint64_t budget : {std::uint64_t{0}, std::uint64_t{4096}}) {
            const EngineResult got = runSplitEngine(f, separator, cs, budget);
            ASSERT_EQ(got.message, RunMessage::Done) << round;
            EXPECT_EQ(got.total, expected.total) << round;
            EXPECT_EQ(got.remaining, expected.remaining) << round;
            EXPECT_EQ(got.records, expected.records) << "round " << round << " budget " << budget;
            EXPECT_TRUE(pieceFilesIn(f.pieces).empty());
        }
    }
}

// Records "line=count" + terminator; a line never holds '=' or digits here, so the
// record ends at the first terminator after "=digits", whatever the line holds.
std::map<Text, std::int64_t> parseCounted(TextView text, TextView terminator, bool& ok) {
    std::map<Text, std::int64_t> out;
    ok = true;
    std::size_t start = 0;
    while (start < text.size()) {
        // With the terminator "aa" and the text "baa=2aa", the first hit at 1 has no digits before
        // it and is passed over. The next, at 5, follows "=2": digits becomes 4, the line is "baa"
        // and its count 2.
        std::size_t hit = text.find(terminator, start);
        std::size_t digits = hit;
        // The search moves on by one unit, not by the terminator's length, because hits can
        // overlap when the line's end and the terminator share characters.
        for (;; hit = text.find(terminator, hit + 1)) {
            // Text is left but no terminator ends it: the caller learns this through ok and gets
            // the records read so far.
            if (hit == TextView::npos) {
                ok = false;
                return out;
            }
            digits = hit;
            while (digits > start && text[digits - 1] >= u'0' && text[digits - 1] <= u'9') --digits;
            // A hit ends a record only if there is at least one digit before it and an equals sign
            // before those. The comparison with start keeps the look back inside this record.
            if (digits < hit && digits > start && text[digits - 1] == u'=') break;
        }
        const Text line(text.substr(start, digits - 1 - start));
        const auto count = std::stoll(platform::toUtf8(text.substr(digits, hit - digits)));
        auto [it, fresh] = out.emplace(line, count);
        // No real count is negative, so the -1 makes the comparison with the expected map fail and
        // shows which line was written twice.
        if (!fresh) it->second = -1;  // a line written twice
        start = hit + terminator.size();
    }
    return out;
}

// Separators that overlap themselves: a line that ends with the start of the separator
// (the source's unterminated last line can) is followed in its piece by the separator, and
// the two together hold a separator earlier than where the line ends.
// Every order, every choice of lines, with and without an exclude file, in both encodings of
// text: the split engine writes the file engine's records in the file engine's order (table
// order: the same records), whether the pieces are split again or not.
TEST(SplitRun, OrdersSelectionsAndExcludeAsTheInMemoryEngine) {
    struct Case {
        OutputOrder order;
        LineSelection selection;
        bool exclude;
        Encoding encoding;
        std::int32_t cs;
        bool counts = true;
    };
    std::vector<Case> cases;
    // Four orders, three selections and two exclude settings give 24 rows. Encoding and case mode
    // follow from the number of rows so far: every third row is UTF-16, and every second one is
    // case-sensitive.
    for (OutputOrder order : {OutputOrder::Unordered, OutputOrder::InputOrder, OutputOrder::ByCount,
                              OutputOrder::ByText})
        for (LineSelection sel : {LineSelection::All, LineSelection::Repeated, LineSelection::Once})
            for (bool exclude : {false, true})
                cases.push_back({order, sel, exclude,
                                 cases.size() % 3 == 0 ? Encoding::Utf16 : Encoding::Utf8,
                                 static_cast<std::int32_t>(cases.size() % 2)});
    // Input order without counts reads the source again instead of merging runs.
    for (LineSelection sel : {LineSelection::All, LineSelection::Once})
        for (Encoding encoding : {Encoding::Utf8, Encoding::Utf16})
            cases.push_back({OutputOrder::InputOrder, sel, sel == LineSelection::Once, encoding,
                             encoding == Encoding::Utf8 ? 0 : 1, false});
    std::mt19937 rng(7);
    Fixture f;
    const Text sep = u"\r\n";
    // The texts are made once and only encoded anew for each row, so rows differ in their options
    // and not in their lines.
    const std::string sourceUtf8 = randomSource(rng, 6000, sep);
    const std::string excludeUtf8 = randomSource(rng, 300, sep);
    const std::string exclude = f.dir.file("exclude.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE("order " + std::to_string(static_cast<int>(c.order)) + " selection " +
                     std::to_string(static_cast<int>(c.selection)) + " exclude " +
                     std::to_string(c.exclude) + " cs " + std::to_string(c.cs) + " counts " +
                     std::to_string(c.counts));
        writeBytes(f.source, platform::encode(platform::fromUtf8(sourceUtf8), c.encoding));
        writeBytes(exclude, platform::encode(platform::fromUtf8(excludeUtf8), c.encoding));
        OutputOptions output{c.counts, 1};
        output.order = c.order;
        output.selection = c.selection;
        FileRunRequest fr;
        fr.sourcePath = f.source;
        fr.resultPath = f.dir.file("file_result.txt");
        fr.separator = sep;
        fr.sourceEncoding = c.encoding;
        fr.caseSensitive = c.cs;
        fr.excludePath = c.exclude ? exclude : std::string();
        fr.outputOptions = [output] { return output; };
        NullHost host;
        const RunSummary fileRun = runFileDedup(fr, host);
        ASSERT_EQ(fileRun.message, RunMessage::Done);
        const std::string expected = readBytes(fr.resultPath);
        // Two empty files would be equal as well, so the reference has to hold something for the
        // comparison below to mean anything.
        ASSERT_FALSE(expected.empty());
        for (const std::uint64_t budget : {std::uint64_t{0}, std::uint64_t{4096}}) {
            SplitRunRequest r = f.request(sep, c.cs, c.counts, 1, c.encoding);
            // Replaces the options as a whole, including the record end that request set. Both
            // engines then run with identical options, which the byte comparison depends on.
            r.output = output;
            r.excludePath = fr.excludePath;
            r.memoryBudget = budget;
            const RunSummary s = runSplitDedup(r, host);
            ASSERT_EQ(s.message, RunMessage::Done) << budget;
            EXPECT_EQ(s.totalLines, fileRun.totalLines);
            EXPECT_EQ(s.remainingLines, fileRun.remainingLines);
            const std::string got = readBytes(f.result);
            // Without an order the two engines lay out their tables differently, one for the whole
            // source and one per piece, so the contents are compared as maps. In the other orders
            // the files have to match byte for byte.
            if (c.order == OutputOrder::Unordered) {
                EXPECT_EQ(countedRecords(cutRecords(platform::fromUtf8(got), sep)),
                          countedRecords(cutRecords(platform::fromUtf8(expected), sep)))
                    << budget;
            } else {
                EXPECT_TRUE(got == expected) << "budget " << budget;
            }
            EXPECT_TRUE(pieceFilesIn(f.pieces).empty());
        }
    }
}

// Input order against a model of its own: each distinct line (ASCII case folded) once, where
// it first appears, with its count, leaving out the lines of the exclude file.
TEST(SplitRun, InputOrderAndExcludeFollowAModel) {
    Fixture f;
    std::mt19937 rng(99);
    std::string source, excluded;
    std::vector<std::string> order;
    // The key is the folded line; the value keeps the spelling that came first and counts all
    // spellings. The order of first appearance is held separately, since a map sorts by key.
    std::map<std::string, std::pair<std::string, std::int64_t>> seen;  // folded -> first, count
    auto fold = [](std::string s) {
        for (char& ch : s)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        return s;
    };
    for (int i = 0; i < 20'000; ++i) {
        // There are 20,000 lines but at most 3,000 distinct ones after folding, so nearly all
        // repeat and many do so in the other spelling.
        const std::string line = (rng() % 2 ? "Key" : "key") + std::to_string(rng() % 3000);
        source += line + "\n";
        auto [it, fresh] = seen.emplace(fold(line), std::make_pair(line, 0));
        if (fresh) order.push_back(fold(line));
        ++it->second.second;
    }
    std::map<std::string, bool> left;
    for (int i = 0; i < 500; ++i) {
        // The excluded lines are in capitals, a spelling the source does not have, so they can
        // match only after folding. Numbers from 3000 up occur nowhere in the source and must have
        // no effect.
        const std::string line = "KEY" + std::to_string(rng() % 6000);
        excluded += line + "\n";
        left[fold(line)] = true;
    }
    writeBytes(f.source, source);
    writeBytes(f.dir.file("exclude.txt"), excluded);
    std::string expected;
    for (const auto& key : order)
        if (!left.count(key))
            expected += seen[key].first + "=" + std::to_string(seen[key].second) + "\n";
    SplitRunRequest r = f.request(u"\n", 0, true);
    r.output.order = OutputOrder::InputOrder;
    r.excludePath = f.dir.file("exclude.txt");
    r.memoryBudget = 4096;  // many pieces, each split again: many runs to merge
    NullHost host;
    const RunSummary s = runSplitDedup(r, host);
    ASSERT_EQ(s.message, RunMessage::Done);
    EXPECT_TRUE(readBytes(f.result) == expected);
    EXPECT_EQ(s.totalLines, 20'000);
}

TEST(SplitRun, SameRecordsAsTheInMemoryEngineForEverySeparator) {
    struct Case {
        TextView separator;
        TextView border;  // the longest start of the separator that is also its end
    };
    const Case cases[] = {{u"\n\n", u"\n"}, {u"\r\n\r\n", u"\r\n"}, {u"aa", u"a"},
                          {u"aba", u"a"},   {u"\n", u""},           {u"\r\n", u""}};
    static const Text alphabet[] = {u"a", u"A", u"b", u"B", u"中", u"\n", u"\r", u" "};
    std::mt19937 rng(20261216);
    for (const Case& c : cases) {
        for (const Encoding enc : {Encoding::Utf8, Encoding::Utf16, Encoding::Gbk}) {
            const std::int32_t cs = static_cast<std::int32_t>(rng() % 2);
            SCOPED_TRACE(platform::toUtf8(c.separator) + " encoding " +
                         std::to_string(static_cast<int>(enc)) + " case " + std::to_string(cs));
            // More lines than one batch of the reader; the last line is not terminated and
            // ends with the border.
            Text text;
            // The alphabet holds characters of the separators, so a random line may contain a
            // separator or form one with its neighbour. The true number of lines is therefore not
            // 12,001, and the file engine's total serves as the reference.
            for (int i = 0; i < 12'000; ++i) {
                const int len = static_cast<int>(rng() % 5);
                for (int k = 0; k < len; ++k) text += alphabet[rng() % std::size(alphabet)];
                text += c.separator;
            }
            // For the separator "aa" the last line is "lasta". Once "aa" follows it in its piece
            // the text reads "lastaaa", where the first "aa" starts one character before the end
            // of the line.
            text += u"last";
            text += c.border;
            Fixture f;
            writeBytes(f.source, platform::encode(text, enc));

            FileRunRequest fr;
            fr.sourcePath = f.source;
            fr.resultPath = f.dir.file("file_result.txt");
            fr.separator = Text(c.separator);
            fr.sourceEncoding = enc;
            fr.caseSensitive = cs;
            fr.outputOptions = [] { return OutputOptions{true, 1}; };
            rg_p_HaXiBiaoShuZu table;
            NullHost host;
            const RunSummary fileRun = runFileDedup(fr, table, host);
            ASSERT_EQ(fileRun.message, RunMessage::Done);
            bool fileOk = false;
            // parseCounted is needed instead of cutRecords, because lines may hold carriage
            // returns and line feeds, and cutting at the first terminator would split them.
            const auto expected = parseCounted(
                platform::decode(readBytes(fr.resultPath), Encoding::Utf8), u"\r\n", fileOk);
            ASSERT_TRUE(fileOk);
            // Guards the reference itself: if parsing had merged or lost a record, the map's size
            // would differ from the count the engine reported.
            ASSERT_EQ(static_cast<std::int64_t>(expected.size()), fileRun.remainingLines);

            SplitRunRequest sr = f.request(c.separator, cs, true, 1, enc);
            const RunSummary splitRun = runSplitDedup(sr, host);
            ASSERT_EQ(splitRun.message, RunMessage::Done);
            EXPECT_EQ(splitRun.totalLines, fileRun.totalLines);
            EXPECT_EQ(splitRun.remainingLines, fileRun.remainingLines);
            bool splitOk = false;
            // The split result is cut at its own separator and must give the map that the file
            // engine's CR LF records gave.
            EXPECT_EQ(parseCounted(f.resultText(), c.separator, splitOk), expected);
            EXPECT_TRUE(splitOk);
        }
    }
}

// A byte-order mark of the source's encoding at its very start is the file's signature: the
// first line meets its copies. Anywhere else, in another encoding, or cut short, it is text.
TEST(SplitRun, ByteOrderMarkIsTheSignatureOnlyAtTheStartInBothEngines) {
    struct Case {
        const char* name;
        std::string bytes;
        Encoding enc;
        Encoding save;  // one in which the result's records can be told apart
        std::map<Text, std::int64_t> records;
        std::int64_t total;
    };
    const std::string mark8 = "\xEF\xBB\xBF";
    const std::string mark16 = "\xFF\xFE";
    const auto utf8 = Encoding::Utf8;
    const auto utf16 = Encoding::Utf16;
    // A mark with nothing after it still makes one line, an empty one, so the total is 1 with no
    // record. In the odd-length row the single byte left over is half a UTF-16 unit: it becomes a
    // third line, read as U+FFFD.
    const Case cases[] = {
        {"utf-8 mark", mark8 + "hello\r\nhello\r\n", utf8, utf8, {{u"hello", 2}}, 2},
        {"utf-16 mark", mark16 + utf16le(u"hello\r\nhello"), utf16, utf16, {{u"hello", 2}}, 2},
        {"utf-8 mark and nothing else", mark8, utf8, utf8, {}, 1},
        {"utf-16 mark and nothing else", mark16, utf16, utf16, {}, 1},
        {"part of a utf-8 mark",
         "\xEF\xBB",
         utf8,
         utf8,
         {{platform::decode("\xEF\xBB", utf8), 1}},
         1},
        {"part of a utf-16 mark", "\xFF", utf16, utf8, {{u"\uFFFD", 1}}, 1},
        {"marks after the start stay",
         mark8 + "a\r\n" + mark8 + "a\r\na\r\n" + mark8,
         utf8,
         utf8,
         {{u"a", 2}, {u"\uFEFFa", 1}, {u"\uFEFF", 1}},
         4},
        {"a mark begins a later line",
         "a\r\n" + mark8 + "a\r\n",
         utf8,
         utf8,
         {{u"a", 1}, {u"\uFEFFa", 1}},
         2},
        {"utf-16 mark begins a later line",
         utf16le(u"a\r\n\uFEFFa"),
         utf16,
         utf16,
         {{u"a", 1}, {u"\uFEFFa", 1}},
         2},
        {"gbk has no mark",
         mark8 + "a\r\na\r\n",
         Encoding::Gbk,
         Encoding::Gbk,
         {{platform::decode(mark8 + "a", Encoding::Gbk), 1}, {u"a", 1}},
         2},
        {"the utf-16 mark in utf-8",
         mark16 + "a\r\na",
         utf8,
         utf8,
         {{platform::decode(mark16 + "a", utf8), 1}, {u"a", 1}},
         2},
        {"utf-16 mark, odd length",
         mark16 + utf16le(u"a\r\na\r\n") + "b",
         utf16,
         utf8,
         {{u"a", 2}, {u"\uFFFD", 1}},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::map<Text, std::int64_t>& expected = c.records;
        const auto remaining = static_cast<std::int64_t>(expected.size());
        // Turns the row's encoding into the save code for the request; the same encoding is used
        // to decode both results below.
        const std::int32_t saveCode = c.save == utf16 ? 0 : (c.save == utf8 ? 1 : 2);
        Fixture f;
        writeBytes(f.source, c.bytes);

        FileRunRequest fr;
        fr.sourcePath = f.source;
        fr.resultPath = f.dir.file("file_result.txt");
        fr.separator = u"\r\n";
        fr.sourceEncoding = c.enc;
        fr.outputOptions = [saveCode] { return OutputOptions{true, saveCode}; };
        rg_p_HaXiBiaoShuZu table;
        RecordingHost fileHost;
        const RunSummary fileRun = runFileDedup(fr, table, fileHost);
        ASSERT_EQ(fileRun.message, RunMessage::Done);
        EXPECT_EQ(fileRun.totalLines, c.total);
        EXPECT_EQ(fileRun.remainingLines, remaining);
        ASSERT_TRUE(fileRun.result.has_value());
        EXPECT_EQ(fileRun.result->removed, c.total - remaining);
        EXPECT_EQ(fileRun.result->remaining, remaining);
        EXPECT_EQ(
            countedRecords(cutRecords(platform::decode(readBytes(fr.resultPath), c.save), u"\r\n")),
            expected);

        RecordingHost splitHost;
        const RunSummary splitRun =
            runSplitDedup(f.request(u"\r\n", 0, true, saveCode, c.enc), splitHost);
        ASSERT_EQ(splitRun.message, RunMessage::Done);
        EXPECT_EQ(splitRun.totalLines, c.total);
        EXPECT_EQ(splitRun.remainingLines, remaining);
        ASSERT_TRUE(splitRun.result.has_value());
        EXPECT_EQ(splitRun.result->removed, c.total - remaining);
        EXPECT_EQ(splitRun.result->remaining, remaining);
        EXPECT_EQ(countedRecords(cutRecords(f.resultText(c.save), u"\r\n")), expected);
    }
}

// --- Pieces too large for the memory budget ------------------------------------------------

struct DirectRun {
    bool ok = false;
    RunMessage failure = RunMessage::Done;
    std::int64_t resplits = 0, total = 0, remaining = 0;
    std::map<Text, std::int64_t> records;
    std::size_t maxOpen = 0;
    std::uint64_t reopens = 0;
    std::uint64_t subPieces = 0;
    std::int64_t pairs = 0, pairsGivenUp = 0;
};

DirectRun splitAndProcess(Fixture& f, std::uint64_t budget, std::size_t maxOpenFiles = 0) {
    rg_WenJianCaFenLei splitter;
    splitter.memoryBudget = budget;
    splitter.maxOpenPieceFiles = maxOpenFiles;
    std::vector<std::string> names;
    DirectRun out;
    if (!splitter.splitFile(f.source, f.pieces, u"\n", Encoding::Utf8, 0, names)) {
        out.failure = splitter.failure();
        return out;
    }
    out.maxOpen = splitter.pieceFileSet()->maxOpen();
    out.reopens = splitter.pieceFileSet()->reopenCount();
    platform::RuntimeFile result;
    if (!result.createForWriting(f.result)) return out;
    const auto totals = splitter.processPieces(result, names, true, 1);
    result.close();
    out.failure = splitter.failure();
    out.ok = out.failure == RunMessage::Done;
    out.resplits = splitter.resplitCount();
    out.subPieces = splitter.subPieceCount();
    out.pairs = splitter.pairCount();
    out.pairsGivenUp = splitter.pairsGivenUp();
    out.total = totals.totalLines;
    out.remaining = totals.remainingLines;
    out.records = countedRecords(cutRecords(f.resultText(), u"\n"));
    splitter.cleanUpSplitDirectory({});
    return out;
}

// Input order without counts reads the source a second time: a source changed since it was
// split fails the run instead of giving other lines under the numbers of the first reading.
TEST(SplitRun, InputOrderFailsWhenTheSourceChangedSinceTheSplit) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
        RunMessage expected;
    };
    const Case cases[] = {
        {"unchanged", [](const std::string&) {}, RunMessage::Done},
        {"a line more", [](const std::string& p) { writeBytes(p, readBytes(p) + "new\n"); },
         RunMessage::ReadFailed},
        {"the same size, written later",
         [](const std::string& p) {
             // Only the first byte changes, so the size gives nothing away. The modification time
             // is moved 100 seconds ahead because a write soon after the first could get the same
             // time stamp; UTIME_OMIT leaves the access time as it is.
             std::string bytes = readBytes(p);
             bytes[0] = 'X';
             writeBytes(p, bytes);
             const timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 100, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), later, 0), 0);
         },
         RunMessage::ReadFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        writeBytes(f.source, "b\na\nb\nc\na\n");
        rg_WenJianCaFenLei splitter;
        splitter.output.order = OutputOrder::InputOrder;
        std::vector<std::string> names;
        ASSERT_TRUE(splitter.splitFile(f.source, f.pieces, u"\n", Encoding::Utf8, 0, names));
        // The change falls between the two readings: the pieces are already written, and the
        // source is read again in processPieces.
        c.change(f.source);
        platform::RuntimeFile result;
        ASSERT_TRUE(result.createForWriting(f.result));
        splitter.processPieces(result, names, false, 1);
        result.close();
        EXPECT_EQ(splitter.failure(), c.expected);
        if (c.expected == RunMessage::Done) {
            // Each line stands where it first appeared in b, a, b, c, a, which differs from sorted
            // order.
            EXPECT_EQ(readBytes(f.result), "b\na\nc\n");
        }
        splitter.cleanUpSplitDirectory({});
    }
}

// A few lines repeated over and over leave little in the pieces once their repeats are left
// out: their runs are merged, and the source is read once only.
TEST(SplitRun, InputOrderOfFewRepeatedLinesMergesTheirRuns) {
    Fixture f;
    std::string source;
    // The numbers i * 7 % 5 run 0, 2, 4, 1, 3 and start over, so 20,000 lines hold five distinct
    // ones, and that is the order expected in the result.
    for (int i = 0; i < 20'000; ++i) source += "line " + std::to_string(i * 7 % 5) + "\n";
    writeBytes(f.source, source);
    rg_WenJianCaFenLei splitter;
    splitter.output.order = OutputOrder::InputOrder;
    splitter.leaveOutRepeats = true;
    std::vector<std::string> names;
    ASSERT_TRUE(splitter.splitFile(f.source, f.pieces, u"\n", Encoding::Utf8, 0, names));
    // Not read again: a change now cannot fail the run.
    writeBytes(f.source, "changed\n");
    platform::RuntimeFile result;
    ASSERT_TRUE(result.createForWriting(f.result));
    splitter.processPieces(result, names, false, 1);
    result.close();
    EXPECT_EQ(splitter.failure(), RunMessage::Done);
    EXPECT_EQ(readBytes(f.result), "line 0\nline 2\nline 4\nline 1\nline 3\n");
    splitter.cleanUpSplitDirectory({});
}

TEST(OversizedPieces, AreSplitAgainWithoutLosingLines) {
    Fixture f;
    std::string source;
    std::map<Text, std::int64_t> expected;
    for (int i = 0; i < 60'000; ++i) {
        // 7919 shares no factor with 20,000, so each stretch of 20,000 steps hits every value
        // once. The 60,000 lines thus hold 20,000 distinct values, three copies of each, with
        // copies far apart.
        const std::string line = "value " + std::to_string((i * 7919) % 20'000);
        source += line + "\n";
        ++expected[platform::fromUtf8(line)];
    }
    writeBytes(f.source, source);
    // With the assumed need of 5 times the UTF-16 bytes, a line of about 11 characters needs 110
    // bytes. A piece holds about 6,000 lines, or 660,000 bytes, ten times the budget of 65,536.
    const DirectRun run = splitAndProcess(f, 64 * 1024);
    ASSERT_TRUE(run.ok) << static_cast<int>(run.failure);
    EXPECT_GE(run.resplits, 10);  // every one of the ten pieces
    EXPECT_EQ(run.total, 60'000);
    EXPECT_EQ(run.remaining, 20'000);
    EXPECT_EQ(run.records, expected);
    EXPECT_TRUE(pieceFilesIn(f.pieces).empty());
}

// A budget of one byte makes every piece and sub-piece too large. The run still gives every
// record, and creates a bounded number of sub-piece files instead of one per few lines.
TEST(OversizedPieces, ATinyBudgetCreatesABoundedNumberOfSubPieces) {
    Fixture f;
    std::string source;
    std::map<Text, std::int64_t> expected;
    for (int i = 0; i < 40'000; ++i) {
        // The first 25,000 steps give every value once and the other 15,000 repeat some of them,
        // so counts of 1 and 2 both occur.
        const std::string line = "value " + std::to_string((i * 7919) % 25'000);
        source += line + "\n";
        ++expected[platform::fromUtf8(line)];
    }
    writeBytes(f.source, source);
    const DirectRun run = splitAndProcess(f, 1);
    ASSERT_TRUE(run.ok) << static_cast<int>(run.failure);
    EXPECT_EQ(run.records, expected);
    // Shows that pieces really were split again; without it the upper limit would also hold for a
    // run that made no sub-pieces.
    EXPECT_GT(run.subPieces, 0u);
    EXPECT_LE(run.subPieces, rg_QuChongFu_ChaoDaWenJian::kMaxTotalSubPieces);
    EXPECT_TRUE(pieceFilesIn(f.pieces).empty());
}

TEST(OversizedPieces, OneLineRepeatedEndsTheRecursion) {
    Fixture f;
    std::string source;
    // The case is ignored, so both spellings are one line. Number 0 is even, so "SAME" comes first
    // and is the spelling kept.
    for (int i = 0; i < 50'000; ++i) source += i % 2 ? "same\n" : "SAME\n";
    writeBytes(f.source, source);
    const DirectRun run = splitAndProcess(f, 1024);
    ASSERT_TRUE(run.ok) << static_cast<int>(run.failure);
    // The first split again puts all the lines into one sub-piece, and dividing that further could
    // not make it smaller, so the splitter has to stop after one.
    EXPECT_EQ(run.resplits, 1);
    EXPECT_EQ(run.records, (std::map<Text, std::int64_t>{{u"SAME", 50'000}}));
    EXPECT_EQ(run.remaining, 1);
}

// Copies of one long line filled a piece beyond the budget; every split again rewrote all of
// them into one sub-piece, which was still too large, down to the last level. One split,
// which takes the other lines away, is all that can help.
TEST(OversizedPieces, CopiesOfOneLongLineAreSplitAgainOnlyOnce) {
    struct Case {
        const char* what;
        std::size_t length;  // of the long line
        int copies;
    };
    // Budget 32 KiB, assumed need 5 times the UTF-16 bytes: a 6000-character line alone needs
    // more than the budget, a 1000-character one fits once but not 40 times.
    const Case cases[] = {{"one copy exceeds the budget", 6000, 6},
                          {"one copy fits, all copies do not", 1000, 40}};
    for (const Case& c : cases) {
        Fixture f;
        std::string longLine = "long-";
        while (longLine.size() < c.length)
            longLine += static_cast<char>('a' + longLine.size() % 26);
        std::string source;
        std::map<Text, std::int64_t> expected;
        for (int i = 0; i < 3000; ++i) {
            // Spreads the copies over the source: 6 copies come at every 500th short line, 40
            // copies at every 75th. The second condition keeps their number from going beyond the
            // row's value.
            if (i % (3000 / c.copies) == 0 && expected[platform::fromUtf8(longLine)] < c.copies) {
                source += longLine + "\n";
                ++expected[platform::fromUtf8(longLine)];
            }
            const std::string line = "s" + std::to_string(i);
            source += line + "\n";
            ++expected[platform::fromUtf8(line)];
        }
        ASSERT_EQ(expected[platform::fromUtf8(longLine)], c.copies) << c.what;
        writeBytes(f.source, source);
        const DirectRun run = splitAndProcess(f, 32 * 1024);
        ASSERT_TRUE(run.ok) << c.what << ": " << static_cast<int>(run.failure);
        // The one split is that of the long line's piece. The others hold about 300 short lines of
        // at most 5 characters, which need some 300 * 5 * 2 * 5 = 15,000 bytes and fit the budget
        // of 32,768.
        EXPECT_EQ(run.resplits, 1) << c.what;
        EXPECT_EQ(run.records, expected) << c.what;
        // The 3,000 short lines are all different, and the long one is the last of the 3,001.
        EXPECT_EQ(run.remaining, 3001) << c.what;
        EXPECT_TRUE(pieceFilesIn(f.pieces).empty()) << c.what;
    }
}

// Pieces of UTF-8 lines are counted as their bytes, and split again as bytes, exclude file
// included; the same text read as UTF-16 goes to the pieces as text. Both give the same records
// in the same order: the bytes go to the sub-piece their text goes to, other letters' case and
// long lines of copies included.
TEST(OversizedPieces, BytesAndTextSplitAgainAlike) {
    Fixture f;
    std::string source;
    for (int i = 0; i < 30'000; ++i) {
        const int v = (i * 7919) % 12'000;
        static const char* const kinds[] = {"Wert ", "wert \xC3\xBC", "\xE5\x80\xA4 ",
                                            "\xF0\x9F\x98\x80"};
        source += kinds[v % 4] + std::to_string(v) + "\n";
        if (i % 1000 == 0) source += std::string(2000, 'x') + "\xE4\xB8\xAD\n";
        if (i % 1500 == 0) source += "\xE4\xB8\xAD" + std::string(1500, 'y') + "\n";
    }
    const std::string exclude =
        "WERT 4\nwert \xC3\xBC"
        "5\n\xF0\x9F\x98\x80"
        "7\nnot there\n";
    const std::string utf16Source = f.dir.file("source16.txt");
    const std::string utf8Exclude = f.dir.file("exclude.txt");
    const std::string utf16Exclude = f.dir.file("exclude16.txt");
    writeBytes(f.source, source);
    writeBytes(utf16Source, platform::encode(platform::fromUtf8(source), Encoding::Utf16));
    writeBytes(utf8Exclude, exclude);
    writeBytes(utf16Exclude, platform::encode(platform::fromUtf8(exclude), Encoding::Utf16));
    for (const OutputOrder order : {OutputOrder::Unordered, OutputOrder::ByText}) {
        std::string results[2];
        for (int text = 0; text < 2; ++text) {
            SCOPED_TRACE(std::string(text ? "text" : "bytes") + ", order " +
                         std::to_string(static_cast<int>(order)));
            const Encoding encoding = text ? Encoding::Utf16 : Encoding::Utf8;
            rg_WenJianCaFenLei splitter;
            splitter.memoryBudget = 96 * 1024;
            splitter.output.order = order;
            splitter.sourceEncoding = encoding;
            splitter.savedForms = SavedForms(encoding, Encoding::Utf8);
            splitter.excludePath = text ? utf16Exclude : utf8Exclude;
            std::vector<std::string> names;
            ASSERT_TRUE(splitter.splitFile(text ? utf16Source : f.source, f.pieces, u"\n", encoding,
                                           0, names));
            EXPECT_EQ(splitter.pieceFileSet()->holdsOnlyUtf8(), text == 0);
            platform::RuntimeFile result;
            ASSERT_TRUE(result.createForWriting(f.result));
            splitter.processPieces(result, names, true, 1);
            result.close();
            ASSERT_EQ(splitter.failure(), RunMessage::Done);
            EXPECT_GE(splitter.resplitCount(), 10);
            results[text] = readBytes(f.result);
            splitter.cleanUpSplitDirectory({});
        }
        EXPECT_EQ(results[0].find("\nWert 4="), std::string::npos);
        EXPECT_NE(results[0].find("\nWert 8="), std::string::npos);
        EXPECT_TRUE(results[0] == results[1])
            << results[0].size() << " against " << results[1].size() << " bytes";
    }
}

// --- Two pieces counted at once -------------------------------------------------------------

// Every order, selection, encoding and exclude file gives the same result bytes, totals and
// progress whether the pieces are counted one at a time or two at once.
TEST(TwoPiecesAtOnce, WriteWhatOnePieceAtATimeWrites) {
    std::mt19937 rng(20270103);
    std::string source;
    std::string exclude;
    for (int i = 0; i < 30'000; ++i) {
        const auto v = static_cast<int>(rng() % 9000);
        const std::string line = (v % 3 == 0   ? "Key "
                                  : v % 3 == 1 ? "key "
                                               : "\xE5\x80\xBC ") +
                                 std::to_string(v / 3);
        source += line + "\n";
        if (i % 40 == 0) exclude += line + "\n";
    }
    struct Case {
        const char* name;
        std::function<void(SplitRunRequest&)> set;
        Encoding encoding = Encoding::Utf8;
    };
    const Case cases[] = {
        {"table order", [](SplitRunRequest&) {}},
        {"counts, case-sensitive",
         [](SplitRunRequest& r) {
             r.output.showCounts = true;
             r.caseSensitive = 1;
         }},
        {"input order", [](SplitRunRequest& r) { r.output.order = OutputOrder::InputOrder; }},
        {"input order, counts, once only",
         [](SplitRunRequest& r) {
             r.output.order = OutputOrder::InputOrder;
             r.output.showCounts = true;
             r.output.selection = LineSelection::Once;
         }},
        {"count order, counts",
         [](SplitRunRequest& r) {
             r.output.order = OutputOrder::ByCount;
             r.output.showCounts = true;
         }},
        {"text order, repeated only",
         [](SplitRunRequest& r) {
             r.output.order = OutputOrder::ByText;
             r.output.selection = LineSelection::Repeated;
         }},
        {"exclude file", [](SplitRunRequest&) {}},
        {"UTF-16 source", [](SplitRunRequest&) {}, Encoding::Utf16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes[2];
        RunSummary summary[2];
        for (const bool twoAtOnce : {false, true}) {
            Fixture f;
            const Text text = platform::fromUtf8(source);
            writeBytes(f.source, platform::encode(text, c.encoding));
            SplitRunRequest r = f.request(u"\n", 0, false, 1, c.encoding);
            c.set(r);
            if (std::string_view(c.name) == "exclude file") {
                r.excludePath = f.dir.file("exclude.txt");
                writeBytes(r.excludePath, exclude);
            }
            r.countTwoAtOnce = twoAtOnce;
            RecordingHost host;
            summary[twoAtOnce] = runSplitDedup(r, host);
            ASSERT_EQ(summary[twoAtOnce].message, RunMessage::Done);
            bytes[twoAtOnce] = readBytes(f.result);
            const auto pieces = host.progressOf(ProgressEvent::Stage::Pieces);
            ASSERT_EQ(pieces.size(), 10u);
            for (std::size_t i = 0; i < pieces.size(); ++i)
                EXPECT_EQ(pieces[i].piece, static_cast<std::int64_t>(i) + 1);
            EXPECT_TRUE(pieceFilesIn(f.pieces).empty());
        }
        EXPECT_FALSE(bytes[0].empty());
        EXPECT_EQ(bytes[1], bytes[0]);
        EXPECT_EQ(summary[1].totalLines, summary[0].totalLines);
        EXPECT_EQ(summary[1].remainingLines, summary[0].remainingLines);
    }
}

// Pairs are counted while two tables fit the budget; when only one does, the second piece of
// the pair is given up and counted after the first, and the run goes on one piece at a time.
// `count` lines "value N" of `distinct` values, spread over them; `counts` gets each one's
// number of copies for which `wanted` holds.
std::string valueLines(int count, int distinct, std::map<Text, std::int64_t>& counts,
                       const std::function<bool(const Text&)>& wanted) {
    std::string source;
    for (int i = 0; i < count; ++i) {
        const std::string line = "value " + std::to_string((i * 7919) % distinct);
        source += line + "\n";
        const Text text = platform::fromUtf8(line);
        if (wanted(text)) ++counts[text];
    }
    return source;
}

TEST(TwoPiecesAtOnce, AreGivenUpWhenTheBudgetHoldsOneTableOnly) {
    std::map<Text, std::int64_t> expected;
    const std::string source =
        valueLines(40'000, 25'000, expected, [](const Text&) { return true; });
    struct Case {
        std::uint64_t budget;
        std::int64_t minPairs, maxPairs, givenUp;
    };
    // Every piece fits 1.5 MiB by itself; two counters hold more than that once one of them
    // has counted a piece (the first pair may still make it, as the threads' timing goes).
    for (const Case c :
         {Case{std::uint64_t{1} << 30, 5, 5, 0}, Case{std::uint64_t{3} << 19, 0, 1, 1}}) {
        SCOPED_TRACE("budget " + std::to_string(c.budget));
        Fixture f;
        writeBytes(f.source, source);
        const DirectRun run = splitAndProcess(f, c.budget);
        ASSERT_TRUE(run.ok) << static_cast<int>(run.failure);
        EXPECT_EQ(run.resplits, 0);
        EXPECT_GE(run.pairs, c.minPairs);
        EXPECT_LE(run.pairs, c.maxPairs);
        EXPECT_EQ(run.pairsGivenUp, c.givenUp);
        EXPECT_EQ(run.total, 40'000);
        EXPECT_EQ(run.records, expected);
        EXPECT_TRUE(pieceFilesIn(f.pieces).empty());
    }
}

// The second piece of a pair cannot be read: the run fails with the first piece's records
// written in full, as when the pieces are counted one at a time.
TEST(TwoPiecesAtOnce, AFailedReadOfTheSecondPieceFailsTheRunAfterTheFirst) {
    std::map<Text, std::int64_t> firstPiece;
    const std::string source = valueLines(20'000, 9'000, firstPiece, [](const Text& line) {
        return rg_p_HaXiBiaoShuZu::bucketIndexOf(line, 10, 0) == 0;
    });
    for (const bool twoAtOnce : {false, true}) {
        SCOPED_TRACE(twoAtOnce ? "two pieces at once" : "one piece at a time");
        Fixture f;
        writeBytes(f.source, source);
        rg_WenJianCaFenLei splitter;
        splitter.memoryBudget = std::uint64_t{1} << 30;
        splitter.countTwoAtOnce = twoAtOnce;
        std::vector<std::string> names;
        ASSERT_TRUE(splitter.splitFile(f.source, f.pieces, u"\n", Encoding::Utf8, 0, names));
        FailingFiles files;
        files.onlyPathsWith(names[1]);
        files.on(FileUse::PieceRead).readable = 0;
        splitter.files = &files;
        platform::RuntimeFile result;
        ASSERT_TRUE(result.createForWriting(f.result));
        splitter.processPieces(result, names, true, 1);
        result.close();
        EXPECT_EQ(splitter.failure(), RunMessage::ReadFailed);
        EXPECT_EQ(splitter.pairCount(), 0);
        EXPECT_EQ(countedRecords(cutRecords(f.resultText(), u"\n")), firstPiece);
        splitter.cleanUpSplitDirectory({});
    }
}

// --- Process limits ------------------------------------------------------------------------------

TEST(OpenFileLimit, FewerDescriptorsThanPiecesStillSplits) {
    Fixture f;
    std::string source;
    std::map<Text, std::int64_t> expected;
    for (int i = 0; i < 30'000; ++i) {
        const std::string line = "n" + std::to_string(i % 3000);
        source += line + "\n";
        ++expected[platform::fromUtf8(line)];
    }
    writeBytes(f.source, source);
    // The limit is lowered in a child process, because a lowered hard limit cannot be raised again
    // without privileges and would hamper the tests that follow.
    const int code = runInChild([&] {
        // Ten pieces, but only a handful of descriptors left.
        std::size_t open = 0;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
            (void)e;
            ++open;
        }
        // The count includes the descriptor of the directory listing itself, which is closed after
        // the loop. About nine are therefore free, and the ten pieces plus the source cannot be
        // open together.
        rlimit lim{open + 8, open + 8};
        if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) return 77;
        const DirectRun run = splitAndProcess(f, 0);
        if (!run.ok) return 2;
        // Fewer than ten files open at once and at least one reopened show that the set closed
        // files to make room; the last check shows that no line was lost by it.
        if (run.maxOpen >= 10) return 3;
        if (run.reopens == 0) return 4;
        if (run.records != expected) return 5;
        return 0;
    });
    if (code == 77) GTEST_SKIP() << "setrlimit refused";
    EXPECT_EQ(code, 0);
}

TEST(OpenFileLimit, SoftLimitIsRaisedTowardsTheHardLimit) {
    const int code = runInChild([] {
        rlimit lim{};
        // A hard limit of at least 512 leaves a real gap above the 256 set next, so the raise can
        // be seen. Lowering the soft limit alone can be undone up to the hard one.
        if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_max < 512) return 77;
        lim.rlim_cur = 256;
        if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) return 77;
        split::raiseOpenFileLimit();
        rlimit now{};
        ::getrlimit(RLIMIT_NOFILE, &now);
        return now.rlim_cur == lim.rlim_max ? 0 : 2;
    });
    if (code == 77) GTEST_SKIP() << "no room between the soft and the hard limit";
    EXPECT_EQ(code, 0);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test stands in a nested #if because a compiler without __has_feature could not parse
// the call, even behind a defined() check on the same line.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Reads the status file word by word until the VmSize label, whose next word is the size in KiB.
// It gives 0 if the file or the label is absent, and limitAddressSpace takes that as a failure.
std::uint64_t virtualMemoryKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string key; status >> key;) {
        if (key == "VmSize:") {
            std::uint64_t kib = 0;
            status >> kib;
            return kib;
        }
    }
    return 0;
}

// Lets the process grow by `extra` bytes of address space from now on.
bool limitAddressSpace(std::uint64_t extra) {
    ::malloc_trim(0);  // memory kept by the allocator would be reused without growing
    const std::uint64_t vm = virtualMemoryKiB();
    if (vm == 0) return false;
    // The limit applies to the whole address space and not to its growth, so the present size is
    // added to the allowance. Soft and hard limit are set alike, so this must be called only in a
    // child process.
    const rlim_t limit = vm * 1024 + extra;
    rlimit lim{limit, limit};
    return ::setrlimit(RLIMIT_AS, &lim) == 0;
}

// Writes a source of 24 MB whose lines are all different, so repeats cannot reduce what a table
// must hold. This happens in the parent, before any limit is set; a skip in SetUp also skips the
// test body.
class OutOfMemory : public ::testing::Test {
protected:
    void SetUp() override {
        if (kSanitized) GTEST_SKIP() << "address-space limits do not work under the sanitizer";
        std::string source;
        for (int i = 0; source.size() < 24'000'000; ++i) {
            source += "distinct line number " + std::to_string(i) + "\n";
        }
        writeBytes(f.source, source);
    }
    Fixture f;
};

TEST_F(OutOfMemory, TableFullEndsTheProcessing) {
    const int code = runInChild([&] {
        rg_WenJianCaFenLei splitter;
        // 2^40 bytes is far more than any piece needs, so splitting again cannot rescue the run.
        splitter.memoryBudget = std::uint64_t{1}
                                << 40;  // never split again: the table must overflow
        splitter.pieceBufferBudget = 1 << 20;
        std::vector<std::string> names;
        if (!splitter.splitFile(f.source, f.pieces, u"\n", Encoding::Utf8, 0, names)) return 2;
        platform::RuntimeFile result;
        if (!result.createForWriting(f.result)) return 3;
        // Each piece holds about 2.4 MB of distinct lines: its table cannot fit in 1 MiB.
        if (!limitAddressSpace(1 << 20)) return 77;
        splitter.processPieces(result, names, true, 1);
        // The limit was set after the split had succeeded and the result was open, so running out
        // of memory here belongs to the processing of the pieces.
        if (splitter.failure() != RunMessage::OutOfMemory)
            return 10 + static_cast<int>(splitter.failure());
        return 0;
    });
    if (code == 77) GTEST_SKIP() << "cannot limit the address space";
    EXPECT_EQ(code, 0);
}

TEST_F(OutOfMemory, EndsTheRunAndRemovesTheResult) {
    const int code = runInChild([&] {
        // Here the limit covers the run from its start, unlike the test above, and the run goes
        // through runSplitDedup. So the clean-up of the result and the pieces must also manage
        // within the little memory left.
        if (!limitAddressSpace(8u << 20)) return 77;
        NullHost host;
        SplitRunRequest r = f.request(u"\n", 0, true);
        const RunMessage m = runSplitDedup(r, host).message;
        if (m != RunMessage::OutOfMemory) return 10 + static_cast<int>(m);
        if (fileExists(f.result)) return 3;
        if (!pieceFilesIn(f.pieces).empty()) return 4;
        return 0;
    });
    if (code == 77) GTEST_SKIP() << "cannot limit the address space";
    EXPECT_EQ(code, 0);
}

// A line longer than a piece buffer was copied whole (as UTF-16) before it was written, so a
// line of 3 GiB took 6 GiB more than it needed while it was split. It now goes to the file a
// buffer at a time: with only a few MiB of address space left, both kinds of append succeed.
TEST(HugeLines, GoToTheirPieceWithoutACopyOfTheWholeLine) {
    if (kSanitized) GTEST_SKIP() << "address-space limits do not work under the sanitizer";
    TempDir dir;
    const std::string splitDir = dir.path() + "/";
    constexpr std::size_t kUnits = 24u << 20;  // 48 MiB as UTF-16
    const int code = runInChild([&] {
        split::PieceFileSet set;
        std::vector<std::string> created;
        if (!set.create(splitDir, 2, 2, 64 * 1024, created)) return 2;
        // Both lines are built before the limit is set, so the 8 MiB left are for append alone. A
        // full copy of the wide line would take 48 MiB and fail.
        const Text wide(kUnits, u'中');
        const std::string ascii(kUnits, 'b');
        if (!limitAddressSpace(8u << 20)) return 77;
        try {
            if (!set.append(0, wide, 1)) return 3;
            if (!set.appendUtf8(1, ascii, 1)) return 4;
            if (!set.finish()) return 5;
        } catch (const std::bad_alloc&) {
            // Turns a failed allocation into an exit code of its own, so it can be told from an
            // append that returned false.
            return 6;
        }
        return 0;
    });
    if (code == 77) GTEST_SKIP() << "cannot limit the address space";
    ASSERT_EQ(code, 0);
    // The names were collected in the child's memory and are gone with it, so the parent finds the
    // pieces by listing the directory.
    std::vector<std::string> names;
    for (const auto& name : platform::listFiles(splitDir))
        if (split::isPieceFileName(name)) names.push_back(name);
    ASSERT_EQ(names.size(), 2u);
    // The pieces hold the lines exactly.
    std::vector<std::vector<PieceLine>> got;
    for (const auto& name : names) got.push_back(readPiece(splitDir + name));
    // The listing does not tell which file was piece 0, so the first character of the line decides
    // and the two are swapped if need be.
    if (!got[0].empty() && !got[0][0].text.empty() && got[0][0].text[0] == u'b')
        std::swap(got[0], got[1]);
    ASSERT_EQ(got[0].size(), 1u);
    ASSERT_EQ(got[1].size(), 1u);
    // The comparison is made inside EXPECT_TRUE so that a failure does not print both lines of
    // 25,165,824 units.
    EXPECT_TRUE(got[0][0].text == Text(kUnits, u'中'));
    EXPECT_TRUE(got[1][0].text == Text(kUnits, u'b'));
}

}  // namespace
}  // namespace ravmo::splittest
