// The first pass: which piece every line goes to, the piece file format and the split progress.
#include "split_dedup/splitter.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/runtime/files.h"
#include "split_test_util.h"
#include "support/hash_table_array.h"
#include "unit/common/failing_files.h"

namespace ravmo::splittest {
namespace {

using rg_PelinMoKuai_JiBen::rg_p_HaXiBiaoShuZu;
using rg_QuChongFu_ChaoDaWenJian::rg_WenJianCaFenLei;

// What one split left behind, copied out because the splitter is local to splitSource. contents
// runs parallel to names: contents[k] is read back from names[k], so a piece index works for both.
struct SplitOutcome {
    bool ok = false;
    RunMessage failure = RunMessage::Done;
    std::vector<std::string> names;
    std::vector<std::vector<PieceLine>> contents;
    std::int64_t lastLine = 0;
};

// Writes sourceBytes to source.txt in dir, splits it into dir's pieces/ and reads each named piece
// back. Nothing is asserted here, so callers check ok first; a split that returns no names gives
// empty contents.
SplitOutcome splitSource(const TempDir& dir, const std::string& sourceBytes, TextView separator,
                         std::int32_t caseSensitive, RecordingHost* host = nullptr,
                         Encoding encoding = Encoding::Utf8) {
    const std::string source = dir.file("source.txt");
    writeBytes(source, sourceBytes);
    rg_WenJianCaFenLei splitter;
    splitter.host = host;
    SplitOutcome out;
    out.ok = splitter.splitFile(source, dir.file("pieces/"), separator, encoding, caseSensitive,
                                out.names);
    out.failure = splitter.failure();
    out.lastLine = splitter.lastLineNumber;
    for (const auto& n : out.names) out.contents.push_back(readPiece(n));
    return out;
}

// What the pieces must hold: every line with its line number, in source order, in the piece
// chosen by the line's CRC-32 over the piece count.
std::vector<std::vector<PieceLine>> expectedPieces(const std::vector<Text>& lines,
                                                   std::int32_t caseSensitive,
                                                   std::size_t count = 10) {
    // All the pieces are made up front, so one that receives no line still compares as an empty
    // vector against the empty piece on disk.
    std::vector<std::vector<PieceLine>> pieces(count);
    std::int64_t number = 0;
    for (const auto& line : lines) {
        // The index comes from the hash table's own bucketIndexOf, which ties the splitter's
        // placement to that function instead of to a second hash written for the test.
        const auto k = rg_p_HaXiBiaoShuZu::bucketIndexOf(line, static_cast<std::int64_t>(count),
                                                         caseSensitive);
        // The number counts lines of the whole source from 1, not lines of a piece: for a, b, a
        // the piece of "a" holds numbers 1 and 3. A freshly split line is expected unmarked.
        pieces[static_cast<std::size_t>(k)].push_back({line, ++number, false});
    }
    return pieces;
}

TEST(SplitFile, OneByteSourceGivesTenPiecesWithOneLine) {
    TempDir dir;
    // The source holds no separator at all, so its single line ends at the end of the file.
    const auto out = splitSource(dir, "x", u"\r\n", 0);
    ASSERT_TRUE(out.ok);
    ASSERT_EQ(out.names.size(), 10u);
    int nonEmpty = 0;
    for (const auto& c : out.contents) nonEmpty += c.empty() ? 0 : 1;
    // A piece holds records, not the text with separators: one ASCII line takes a few bytes
    // (its header, number and CRC, and the line).
    for (const auto& n : out.names) EXPECT_LE(readBytes(n).size(), 7u) << n;
    EXPECT_EQ(nonEmpty, 1);
    EXPECT_EQ(out.contents, expectedPieces({u"x"}, 0));
    EXPECT_EQ(out.lastLine, 1);
    for (const auto& n : out.names) {
        // rfind with position 0 can match only at the start, so this is a test that the name
        // begins with the split directory.
        EXPECT_EQ(n.rfind(dir.file("pieces/"), 0), 0u) << n;
        EXPECT_TRUE(split::isPieceFileName(n.substr(n.rfind('/') + 1))) << n;
    }
}

// Piece contents for small sources, in both case modes.
TEST(SplitFile, LinesGoToTheirCrcPieceInSourceOrder) {
    struct Case {
        const char* name;
        std::string source;  // UTF-8
        Text separator;
        std::vector<Text> lines;  // as they must be written
        std::int32_t caseSensitive;
    };
    // A separator ends a line and does not start another: "\n\nx\n\n" is the four lines "", "",
    // "x", "", with no fifth empty line after the last separator. A source that stops without one
    // still counts its last line.
    const Case cases[] = {
        {"same line twice stays in order",
         "a\nb\na\nc\na\n",
         u"\n",
         {u"a", u"b", u"a", u"c", u"a"},
         1},
        {"empty lines are bare separators in piece 0",
         "\n\nx\n\n",
         u"\n",
         {u"", u"", u"x", u""},
         0},
        {"last line without separator gets one", "one\r\ntwo", u"\r\n", {u"one", u"two"}, 0},
        {"tab separator", "p\tq\tp", u"\t", {u"p", u"q", u"p"}, 0},
        {"non-ASCII letters are not folded",
         "\xC3\x84\n\xC3\xA4\nAbc\naBC\n",
         u"\n",
         {u"\u00C4", u"\u00E4", u"Abc", u"aBC"},
         0},
        {"case-sensitive keeps case variants apart",
         "Abc\naBC\nabc\n",
         u"\n",
         {u"Abc", u"aBC", u"abc"},
         1},
    };
    for (const auto& c : cases) {
        // Each case gets its own directory, so pieces of an earlier case cannot mix with this
        // one's.
        TempDir dir;
        const auto out = splitSource(dir, c.source, c.separator, c.caseSensitive);
        ASSERT_TRUE(out.ok) << c.name;
        // Comparing whole vectors checks text, line number, order within the piece and the empty
        // pieces in one go.
        EXPECT_EQ(out.contents, expectedPieces(c.lines, c.caseSensitive)) << c.name;
        EXPECT_EQ(out.lastLine, static_cast<std::int64_t>(c.lines.size())) << c.name;
    }
    // The piece choice folds ASCII case when case-insensitive, so variants share a piece.
    EXPECT_EQ(rg_p_HaXiBiaoShuZu::bucketIndexOf(u"Abc", 10, 0),
              rg_p_HaXiBiaoShuZu::bucketIndexOf(u"aBC", 10, 0));
    // The CRC-32 of no bytes is 0, and 0 modulo 10 is piece 0.
    EXPECT_EQ(rg_p_HaXiBiaoShuZu::bucketIndexOf(u"", 10, 1), 0);
}

// The expected pieces are built from the decoded text and are the same for all three encodings, so
// neither placement nor contents may depend on the source's bytes. Characters added here must
// exist in GBK too, or they would be lost before the split.
TEST(SplitFile, EveryFileEncodingComesBackAsTheSameText) {
    const std::vector<Text> lines = {u"中文", u"abc", u"中文", u"Ωmega", u"caf\u00E9", u""};
    for (const Encoding enc : {Encoding::Utf8, Encoding::Gbk, Encoding::Utf16}) {
        TempDir dir;
        Text text;
        // The last entry is empty, so the text ends in two separators and the sixth line must
        // still come back.
        for (const auto& l : lines) text += l + u"\r\n";
        const auto out = splitSource(dir, platform::encode(text, enc), u"\r\n", 0, nullptr, enc);
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(out.contents, expectedPieces(lines, 0)) << static_cast<int>(enc);
    }
}

// Left out: exact copies of a line already in its piece, and only those. The loads stay those
// of every copy written, so a piece is split again as it would be without the filter.
TEST(SplitFile, RepeatsLeftOutOfThePiecesStillCountInTheirLoads) {
    // Stands for a line the filter does not hold: its four copies (i = 0, 5000, 10,000 and 15,000)
    // are all expected in the filtered pieces.
    const Text longLine(3000, u'w');
    std::vector<Text> lines;
    for (int i = 0; i < 20'000; ++i) {
        // 7919 and 500 share no factor, so n takes each value below 500 once in every 500 lines,
        // in scattered order. For i = 1, n is 7919 % 500 = 419 and the line is "key 419". The
        // prefix depends on n alone, so a given number always has the same spelling.
        const int n = i * 7919 % 500;
        Text line = (n % 3 == 0 ? u"Key " : u"key ") + platform::fromUtf8(std::to_string(n));
        if (n % 7 == 0) line += u" 中文";
        // The test for 5000 has to come first, since its multiples are multiples of 250 as well.
        // That leaves 76 empty lines, 4 long ones and 19,920 key lines, which are 40 copies each
        // of 498 texts.
        lines.push_back(i % 5000 == 0 ? longLine : i % 250 == 0 ? Text() : line);
    }
    Text text;
    for (const auto& l : lines) text += l + u"\n";
    // As bytes (UTF-8) and decoded (UTF-16).
    for (const Encoding enc : {Encoding::Utf8, Encoding::Utf16}) {
        SCOPED_TRACE(static_cast<int>(enc));
        TempDir dir;
        writeBytes(dir.file("source.txt"), platform::encode(text, enc));
        // "all" is the reference run and "once" the filtered one; they split the same source into
        // separate directories, so their pieces can be compared index by index.
        rg_WenJianCaFenLei all, once;
        once.leaveOutRepeats = true;
        std::vector<std::string> allNames, onceNames;
        ASSERT_TRUE(
            all.splitFile(dir.file("source.txt"), dir.file("all/"), u"\n", enc, 0, allNames));
        ASSERT_TRUE(
            once.splitFile(dir.file("source.txt"), dir.file("once/"), u"\n", enc, 0, onceNames));
        // Lines left out are still numbered, so the numbers kept in the pieces have gaps but go on
        // matching the source.
        EXPECT_EQ(once.lastLineNumber, all.lastLineNumber);
        ASSERT_EQ(onceNames.size(), allNames.size());
        std::uint64_t allBytes = 0, onceBytes = 0;
        for (std::size_t k = 0; k < allNames.size(); ++k) {
            // The load must be equal although the bytes written differ, so loads cannot be worked
            // out from the size of a filtered piece.
            EXPECT_EQ(once.pieceFileSet()->pieceLoad(k), all.pieceFileSet()->pieceLoad(k)) << k;
            allBytes += all.pieceFileSet()->pieceBytes(k);
            onceBytes += once.pieceFileSet()->pieceBytes(k);
            // Every first copy, in order, with its number; a line too long to hold every time.
            std::vector<PieceLine> expected;
            // One set per piece is enough, because equal lines go to the same piece.
            std::set<Text> seen;
            for (const PieceLine& l : readPiece(allNames[k]))
                if (l.text == longLine || seen.insert(l.text).second) expected.push_back(l);
            EXPECT_EQ(readPiece(onceNames[k]), expected) << k;
        }
        // Guards against a filter that does nothing. With 40 copies of each key line a factor of
        // five is a loose bound, leaving room for the long lines, which both runs write in full.
        EXPECT_LT(onceBytes * 5, allBytes);
    }
}

// The filter gives up where too few lines of a window of lookups repeat (the second window
// here, at line 524,288): every line after that is written, lines the reading thread hashed
// for the filter alone included, to the pieces and with the loads a run without the filter has.
TEST(SplitFile, RepeatFilterGivingUpMidSourceWritesTheRest) {
    // Tied to the filter's window size: if that changes, this number and the line ranges below
    // must change with it.
    constexpr int kGiveUp = 524'288;
    std::string source;
    for (int i = 1; i <= 600'000; ++i) {
        const bool distinct = i > 300'000 && i <= kGiveUp;
        source += (distinct     ? "d"
                   : i % 3 == 0 ? "R"
                                : "r") +
                  std::to_string(distinct ? i : i % 100) + "\n";
    }
    TempDir dir;
    writeBytes(dir.file("source.txt"), source);
    rg_WenJianCaFenLei all, once;
    once.leaveOutRepeats = true;
    std::vector<std::string> allNames, onceNames;
    ASSERT_TRUE(all.splitFile(dir.file("source.txt"), dir.file("all/"), u"\n", Encoding::Utf8, 0,
                              allNames));
    ASSERT_TRUE(once.splitFile(dir.file("source.txt"), dir.file("once/"), u"\n", Encoding::Utf8, 0,
                               onceNames));
    ASSERT_EQ(onceNames.size(), allNames.size());
    std::size_t afterGiveUp = 0;
    for (std::size_t k = 0; k < allNames.size(); ++k) {
        EXPECT_EQ(once.pieceFileSet()->pieceLoad(k), all.pieceFileSet()->pieceLoad(k)) << k;
        std::vector<PieceLine> expected;
        std::set<Text> seen;
        // The insert runs for every line, and a line past the give-up point is kept whether or not
        // its text was seen before.
        for (const PieceLine& l : readPiece(allNames[k]))
            if (seen.insert(l.text).second || l.number > kGiveUp) expected.push_back(l);
        for (const PieceLine& l : expected) afterGiveUp += l.number > kGiveUp ? 1 : 0;
        EXPECT_EQ(readPiece(onceNames[k]), expected) << k;
    }
    // The sum over all pieces must be 75,712, which shows that the expectation itself covers the
    // whole tail of the source.
    EXPECT_EQ(afterGiveUp, 600'000u - kGiveUp);
}

TEST(SplitFile, ProgressEvery100000LinesAndPumpEvery100) {
    struct Case {
        std::int64_t lines;
        std::size_t progressTexts;
        std::int64_t pumps;
    };
    for (const Case c : {Case{99'999, 0, 999}, Case{100'000, 1, 1000}}) {
        TempDir dir;
        std::string source;
        for (std::int64_t i = 0; i < c.lines; ++i) source += "x\n";
        RecordingHost host;
        const auto out = splitSource(dir, source, u"\n", 0, &host);
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(out.lastLine, c.lines);
        const auto progress = host.progressOf(ProgressEvent::Stage::Splitting);
        EXPECT_EQ(progress.size(), c.progressTexts);
        EXPECT_EQ(host.pumps, c.pumps);
        if (c.progressTexts == 1) {
            EXPECT_EQ(progress[0].lineNumber, 100'000);
            EXPECT_EQ(progress[0].percent, 100.0);
        }
    }
}

TEST(SplitFile, ProgressShowsRoundedPercent) {
    TempDir dir;
    // 100,000 lines "x\n" then one long last line: line 100,000 is at 200,000 of 300,000 bytes.
    std::string source;
    for (int i = 0; i < 100'000; ++i) source += "x\n";
    // This last line is number 100,001, short of the next step, so a single event is expected.
    source += std::string(100'000, 'y');
    RecordingHost host;
    ASSERT_TRUE(splitSource(dir, source, u"\n", 0, &host).ok);
    ASSERT_EQ(host.progressEvents.size(), 1u);
    EXPECT_EQ(host.progressEvents[0].stage, ProgressEvent::Stage::Splitting);
    EXPECT_EQ(host.progressEvents[0].lineNumber, 100'000);
    // The event carries the unrounded value, 66.666...; only the text shown to the user is rounded
    // to two decimals.
    EXPECT_DOUBLE_EQ(host.progressEvents[0].percent, 200'000.0 / 300'000.0 * 100.0);
    ASSERT_EQ(host.texts.size(), 1u);
    EXPECT_EQ(host.texts[0], u"正在拆分第:100000行  当前进度:66.67%");
}

TEST(SplitFile, FailuresRemoveThePiecesOfTheCall) {
    TempDir dir;
    const std::string pieces = dir.file("pieces/");
    // All cases share this directory, so a piece left behind by one would also show up in the
    // check of the next.
    ASSERT_TRUE(platform::createDirectories(pieces));
    writeBytes(dir.file("empty.txt"), "");
    ASSERT_TRUE(platform::createDirectories(dir.file("folder")));
    // Longer than one read block, so the read error below comes after a full block has been read
    // and split.
    std::string big;
    while (big.size() < platform::kReadBlockSize + 2'000'000) big += "some line of text\n";
    writeBytes(dir.file("big.txt"), big);
    struct Case {
        const char* name;
        std::string source;
        RunMessage failure;
        // Empty where the source path alone causes the failure.
        std::function<void(testutil::FailingFiles&)> arm;
    };
    // An empty or missing source and a failed piece write report SplitFailed; a source whose
    // reading fails, a directory included, reports ReadFailed.
    const Case cases[] = {
        {"empty source", dir.file("empty.txt"), RunMessage::SplitFailed, {}},
        {"missing source", dir.file("missing.txt"), RunMessage::SplitFailed, {}},
        {"directory source", dir.file("folder"), RunMessage::ReadFailed, {}},
        {"read error part-way", dir.file("big.txt"), RunMessage::ReadFailed,
         [](testutil::FailingFiles& files) {
             files.on(platform::FileUse::Source).readable = platform::kReadBlockSize + 1000;
         }},
        {"piece write error", dir.file("big.txt"), RunMessage::SplitFailed,
         [](testutil::FailingFiles& files) {
             // Every line of big.txt is the same, so they all go to one piece, which soon outgrows
             // 1000 bytes.
             files.on(platform::FileUse::PieceWrite).writeRoom = 1000;
         }},
    };
    for (const auto& c : cases) {
        testutil::FailingFiles files;
        // Calling an empty std::function throws, hence the check.
        if (c.arm) c.arm(files);
        // Declared after files, so it is destroyed first and its pointer stays valid for its whole
        // life.
        rg_WenJianCaFenLei splitter;
        splitter.files = &files;
        std::vector<std::string> names;
        const bool ok = splitter.splitFile(c.source, pieces, u"\n", Encoding::Utf8, 0, names);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(splitter.failure(), c.failure) << c.name;
        EXPECT_TRUE(names.empty()) << c.name;
        EXPECT_TRUE(pieceFilesIn(pieces).empty()) << c.name;
    }
}

TEST(SplitFile, UnwritableSplitDirectoryFails) {
    TempDir dir;
    writeBytes(dir.file("source.txt"), "a\n");
    const std::string locked = dir.file("locked");
    ASSERT_TRUE(platform::createDirectories(locked));
    // Read and search stay allowed and write is taken away, so the directory can be entered but
    // nothing can be created in it.
    std::filesystem::permissions(
        locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                    std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    // Root ignores these permission bits, so the split has to run without privileges. The result
    // comes back as a code: 2 if a split succeeded, 3 if it failed with another message, 0 if both
    // directories behaved.
    const int code = runWithoutPrivileges(dir.path(), [&] {
        // The first directory exists but takes no files; the second would have to be created
        // inside it.
        for (const std::string& splitDir : {locked + "/", locked + "/sub/"}) {
            rg_WenJianCaFenLei splitter;
            std::vector<std::string> names;
            if (splitter.splitFile(dir.file("source.txt"), splitDir, u"\n", Encoding::Utf8, 0,
                                   names)) {
                return 2;
            }
            if (splitter.failure() != RunMessage::SplitFailed) return 3;
        }
        return 0;
    });
    // 77 differs from the codes returned above, so a run that could not drop privileges is skipped
    // and not taken for a failure.
    if (code == 77) GTEST_SKIP() << "cannot drop privileges";
    EXPECT_EQ(code, 0);
}

TEST(SplitFile, ReusedSplitDirectoryKeepsOtherFiles) {
    TempDir dir;
    const std::string pieces = dir.file("pieces/");
    ASSERT_TRUE(platform::createDirectories(pieces));
    const std::string old = pieces + "00000000-0000-0000-0000-000000000000.txt";
    writeBytes(old, "old");
    writeBytes(pieces + "notes.txt", "mine");
    const std::string source = dir.file("source.txt");
    writeBytes(source, "a\nb\n");
    rg_WenJianCaFenLei splitter;
    std::vector<std::string> names;
    ASSERT_TRUE(splitter.splitFile(source, pieces, u"\n", Encoding::Utf8, 0, names));
    EXPECT_EQ(readBytes(old), "old");
    EXPECT_EQ(readBytes(pieces + "notes.txt"), "mine");
    // Exactly the ten new pieces: neither the old file nor notes.txt is counted.
    EXPECT_EQ(pieceFilesIn(pieces).size(), 10u);
    // Clean-up must also spare a file that was there before the split, even one with a .txt name
    // in the same directory.
    splitter.cleanUpSplitDirectory({});
    EXPECT_EQ(readBytes(old), "old");
}

}  // namespace
}  // namespace ravmo::splittest
