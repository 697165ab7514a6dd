// Piece count, piece names, the bounded pool of piece files and reading pieces back.
#include "split_dedup/piece_files.h"

#include <gtest/gtest.h>

#include <random>

#include "split_dedup/splitter.h"
#include "split_test_util.h"
#include "unit/common/failing_files.h"

namespace ravmo::splittest {
namespace {

using rg_QuChongFu_ChaoDaWenJian::pieceCountFor;

TEST(PieceCount, TenBelow220MillionBytesThenOnePer20Million) {
    struct Case {
        std::int64_t size;
        std::int64_t pieces;
    };
    const Case cases[] = {
        {1, 10},
        {199'999'999, 10},
        {219'999'999, 10},
        {220'000'000, 11},
        {1'073'741'824, 53},           // 1 GiB
        {100'000'000'000, 5'000},      // 100 GB: needs 64-bit sizes
        {5'000'000'000'000, 250'000},  // 5 TB
    };
    for (const auto& c : cases) EXPECT_EQ(pieceCountFor(c.size), c.pieces) << c.size;
}

TEST(PieceBuffers, LargeForFewPiecesAndBoundedInTotal) {
    EXPECT_GT(split::pieceBufferSize(10), 1u << 20);
    for (std::size_t n : {10u, 53u, 1000u, 5000u, 13000u}) {
        EXPECT_LE(split::pieceBufferSize(n) * n, split::kPieceBufferBudget) << n;
        EXPECT_GT(split::pieceBufferSize(n), split::kMinPieceBuffer) << n;
    }
    // Beyond the budget the buffers stay at the smallest size.
    EXPECT_EQ(split::pieceBufferSize(250'000), split::kMinPieceBuffer);
}

TEST(PieceNames, OnlyGuidTxtNamesArePieces) {
    struct Case {
        const char* name;
        bool piece;
    };
    const Case cases[] = {
        {"0123ABCD-4567-89EF-0123-456789ABCDEF.txt", true},
        {"0123abcd-4567-89ef-0123-456789abcdef.txt", false},  // lower case
        {"0123ABCD-4567-89EF-0123-456789ABCDEF", false},
        {"0123ABCD-4567-89EF-0123-456789ABCDEF.TXT", false},
        {"0123ABCD4567-89EF-0123-456789ABCDEF-.txt", false},
        {"0123ABCG-4567-89EF-0123-456789ABCDEF.txt", false},
        {"notes.txt", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(split::isPieceFileName(c.name), c.piece) << c.name;
    // The runtime's GUIDs make valid names.
    EXPECT_TRUE(split::isPieceFileName(platform::newGuidText() + ".txt"));
}

// Many pieces through a pool of few open files with tiny buffers: every byte arrives, in order,
// and the pool never holds more files open than allowed.
TEST(PieceFileSet, BoundedPoolKeepsEveryLineInOrder) {
    TempDir dir;
    const std::string splitDir = dir.path() + "/";
    struct Case {
        std::size_t pieces, maxOpen, buffer;
    };
    for (const Case c : {Case{10, 3, 16}, Case{7, 1, 6}, Case{12, 12, 1 << 16}, Case{5, 2, 2}}) {
        split::PieceFileSet set;
        std::vector<std::string> names;
        ASSERT_TRUE(set.create(splitDir, c.pieces, c.maxOpen, c.buffer, names));
        ASSERT_EQ(names.size(), c.pieces);
        EXPECT_LE(set.openCount(), c.maxOpen);
        std::vector<std::string> expected(c.pieces);
        std::mt19937 rng(42);
        const Text sep = u"\r\n";
        for (int i = 0; i < 3000; ++i) {
            const std::size_t k = rng() % c.pieces;
            Text line(rng() % 40, u'a' + static_cast<char16_t>(i % 26));
            if (i % 97 == 0) line.assign(100, u'中');  // longer than a small buffer
            ASSERT_TRUE(set.append(k, line, sep));
            ASSERT_LE(set.openCount(), c.maxOpen);
            expected[k] += utf16le(line) + utf16le(sep);
        }
        ASSERT_TRUE(set.finish());
        EXPECT_EQ(set.openCount(), 0u);
        for (std::size_t k = 0; k < c.pieces; ++k) {
            EXPECT_EQ(readBytes(names[k]), expected[k]) << "piece " << k;
            EXPECT_EQ(set.pieceBytes(k), expected[k].size());
        }
        if (c.maxOpen < c.pieces) {
            EXPECT_GT(set.reopenCount(), 0u);
        }
        set.removeFiles();
        for (const auto& n : names) EXPECT_FALSE(fileExists(n));
    }
}

TEST(PieceFileSet, CreateFailureLeavesNoFiles) {
    TempDir dir;
    const std::string missing = dir.path() + "/no/such/dir/";
    split::PieceFileSet set;
    std::vector<std::string> names;
    EXPECT_FALSE(set.create(missing, 10, 10, 1024, names));
    EXPECT_TRUE(names.empty());
}

// Reading a piece back: lines across block boundaries, a separator cut by a boundary, a last
// line that ends with the start of the separator, a leading U+FEFF (text like any other).
TEST(StreamPieceLines, DeliversEveryLineAcrossBlocks) {
    TempDir dir;
    const std::string path = dir.file("piece.txt");
    constexpr std::size_t kBlockUnits = (4u << 20) / 2;
    struct Case {
        Text separator;
        bool bom;
        bool lastEndsLikeSeparator;
    };
    const Case cases[] = {
        {u"\r\n", false, false}, {u"\r\n", true, true},    {u"\r\n", true, false},
        {u"\t", false, true},    {u"<sep>", false, false}, {u"\n\n", false, true},
    };
    for (const auto& c : cases) {
        std::vector<Text> lines;
        Text content;
        if (c.bom) content += u'\uFEFF';
        std::size_t i = 0;
        // Lines of varied length so that one separator straddles each block boundary.
        while (content.size() < 2 * kBlockUnits + 1000) {
            Text line;
            const std::size_t boundary = (content.size() / kBlockUnits + 1) * kBlockUnits;
            if (boundary - content.size() < 70'000 && boundary > content.size() + 1) {
                line.assign(boundary - content.size() - 1, u'x');  // separator starts 1 unit before
            } else {
                line.assign(i % 50 == 0 ? 60'000 : (i * 7) % 31,
                            static_cast<char16_t>(u'A' + i % 26));
            }
            content += line;
            content += c.separator;
            lines.push_back(line);
            ++i;
        }
        if (c.lastEndsLikeSeparator) {
            // Only the source's last line can: with "\n\n", "last\n" + "\n\n".
            const Text last = u"last" + c.separator.substr(0, c.separator.size() - 1);
            content += last + c.separator;
            lines.push_back(last);
        }
        if (c.bom) lines[0].insert(0, 1, u'\uFEFF');
        writeBytes(path, utf16le(content));

        std::vector<Text> got;
        const auto status = split::streamPieceLines(path, c.separator, [&](TextView l) {
            got.emplace_back(l);
            return true;
        });
        EXPECT_EQ(status, split::StreamStatus::Ok);
        ASSERT_EQ(got.size(), lines.size());
        for (std::size_t k = 0; k < lines.size(); ++k) {
            ASSERT_EQ(got[k], lines[k]) << "line " << k;
        }
    }
}

// Lines followed by a separator that overlaps itself come back as they were written.
TEST(StreamPieceLines, SelfOverlappingSeparators) {
    TempDir dir;
    const std::string path = dir.file("piece.txt");
    struct Case {
        Text separator;
        std::vector<Text> lines;
    };
    const Case cases[] = {
        {u"\n\n", {u"rec A\nline2", u"", u"rec C\n"}},
        {u"\r\n\r\n", {u"a\r\nb", u"\r\nc", u"c\r\n"}},
        {u"aa", {u"xa"}},
        {u"aba", {u"b", u"ab"}},
    };
    for (const auto& c : cases) {
        Text content;
        for (const auto& l : c.lines) content += l + c.separator;
        writeBytes(path, utf16le(content));
        std::vector<Text> got;
        EXPECT_EQ(split::streamPieceLines(path, c.separator,
                                          [&](TextView l) {
                                              got.emplace_back(l);
                                              return true;
                                          }),
                  split::StreamStatus::Ok);
        EXPECT_EQ(got, c.lines) << platform::toUtf8(c.separator);
    }
}

TEST(StreamPieceLines, EmptyLinesAndStops) {
    TempDir dir;
    const std::string path = dir.file("piece.txt");
    writeBytes(path, utf16le(u"\n\nx\n\n"));
    std::vector<Text> got;
    EXPECT_EQ(split::streamPieceLines(path, u"\n",
                                      [&](TextView l) {
                                          got.emplace_back(l);
                                          return true;
                                      }),
              split::StreamStatus::Ok);
    EXPECT_EQ(got, (std::vector<Text>{u"", u"", u"x", u""}));

    int calls = 0;
    EXPECT_EQ(split::streamPieceLines(path, u"\n", [&](TextView) { return ++calls < 2; }),
              split::StreamStatus::Stopped);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(
        split::streamPieceLines(dir.file("missing.txt"), u"\n", [&](TextView) { return true; }),
        split::StreamStatus::ReadFailed);
}

TEST(StreamPieceLines, ReadErrorIsReported) {
    TempDir dir;
    const std::string path = dir.file("faulty_piece.txt");
    writeBytes(path, utf16le(Text(100'000, u'a') + u"\n"));
    testutil::FailingFiles files;
    files.on(platform::FileUse::PieceRead).readable = 1000;
    const auto status = split::streamPieceLines(path, u"\n", &files, [](TextView) { return true; });
    EXPECT_EQ(status, split::StreamStatus::ReadFailed);
}

}  // namespace
}  // namespace ravmo::splittest
