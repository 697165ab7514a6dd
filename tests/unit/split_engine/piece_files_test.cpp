// Piece count, piece names, the bounded pool of piece files and reading pieces back.
#include "split_dedup/piece_files.h"

#include <gtest/gtest.h>

#include <fstream>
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

// Many pieces through a pool of few open files with tiny buffers: every line arrives, in order,
// and the pool never holds more files open than allowed; written here or on the writing thread.
TEST(PieceFileSet, BoundedPoolKeepsEveryLineInOrder) {
    TempDir dir;
    const std::string splitDir = dir.path() + "/";
    struct Case {
        std::size_t pieces, maxOpen, buffer;
        bool background;
    };
    for (const Case c : {Case{10, 3, 16, false}, Case{7, 1, 6, false}, Case{12, 12, 1 << 16, false},
                         Case{5, 2, 2, false}, Case{10, 3, 16, true}, Case{7, 1, 6, true},
                         Case{12, 12, 4096, true}}) {
        SCOPED_TRACE(testing::Message()
                     << c.pieces << " pieces, " << c.maxOpen << " open, " << c.buffer << " bytes"
                     << (c.background ? ", background" : ""));
        split::PieceFileSet set;
        std::vector<std::string> names;
        ASSERT_TRUE(set.create(splitDir, c.pieces, c.maxOpen, c.buffer, names));
        if (c.background) set.writeInBackground();
        ASSERT_EQ(names.size(), c.pieces);
        EXPECT_LE(set.openCount(), c.maxOpen);
        std::vector<std::vector<PieceLine>> expected(c.pieces);
        std::mt19937 rng(42);
        for (int i = 0; i < 3000; ++i) {
            const std::size_t k = rng() % c.pieces;
            Text line(rng() % 40, u'a' + static_cast<char16_t>(i % 26));
            if (i % 97 == 0) line.assign(100, u'中');  // longer than a small buffer
            const bool marked = i % 13 == 0;
            if (i % 2 == 0) {
                ASSERT_TRUE(set.append(k, line, i + 1, marked));
            } else {
                ASSERT_TRUE(set.appendUtf8(k, platform::toUtf8(line), i + 1, marked));
            }
            // The writing thread opens and closes the files while it runs.
            if (!c.background) {
                ASSERT_LE(set.openCount(), c.maxOpen);
            }
            expected[k].push_back({line, marked ? 0 : i + 1, marked});
        }
        ASSERT_TRUE(set.finish());
        EXPECT_EQ(set.openCount(), 0u);
        for (std::size_t k = 0; k < c.pieces; ++k) {
            EXPECT_EQ(readPiece(names[k]), expected[k]) << "piece " << k;
            EXPECT_EQ(set.pieceBytes(k), readBytes(names[k]).size());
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

// Reading a piece back: every kind of line comes back as the text it was, with its number,
// across read blocks and batches, whatever its length.
TEST(PieceRecords, EveryLineComesBackAsWritten) {
    TempDir dir;
    struct Line {
        Text text;         // what must come back
        std::string utf8;  // given as UTF-8 bytes when not empty
        std::int64_t number;
        bool marked;
    };
    std::vector<Line> lines = {
        {u"", {}, 1, false},
        {u"\uFEFFabc", {}, 2, false},   // U+FEFF stays text in a piece
        {u"caf\u00E9", {}, 3, false},   // Latin-1 units, one byte each
        {u"中文\u00E9", {}, 3, false},  // same number twice: copies of a line
        {u"\xD800x", {}, 70, false},    // a lone surrogate
        {u"skip me", {}, 0, true},
        {platform::decode("a\xff\xc3", Encoding::Utf8), "a\xff\xc3", 71, false},  // invalid UTF-8
        {u"Ωmega", "\xCE\xA9mega", 5'000'000'000, false},   // numbers beyond 32 bits
        {Text(5'000'000, u'x'), {}, 5'000'000'001, false},  // several read blocks long
        {Text(3'000'000, u'中'), {}, 5'000'000'002, false},
        {u"end", std::string(), 5'000'000'003, true},
    };
    // Enough short lines among them to fill many batches, of every length up to 40 and with
    // a different unit at every place, some of them Latin-1.
    std::vector<Line> many(100'000, Line{u"q", {}, 71, false});
    for (std::size_t i = 0; i < many.size(); ++i) {
        many[i].text.clear();
        for (std::size_t j = 0; j < i % 41; ++j)
            many[i].text.push_back(
                static_cast<char16_t>(j % 7 == 3 ? 0xC0 + (i + j) % 64 : u'a' + (i + j) % 26));
    }
    lines.insert(lines.begin() + 7, many.begin(), many.end());
    for (const std::size_t buffer : {std::size_t{4096}, std::size_t{1} << 20}) {
        split::PieceFileSet set;
        std::vector<std::string> names;
        ASSERT_TRUE(set.create(dir.path() + "/", 1, 1, buffer, names));
        for (const auto& l : lines) {
            if (!l.utf8.empty()) {
                ASSERT_TRUE(set.appendUtf8(0, l.utf8, l.number, l.marked));
            } else {
                ASSERT_TRUE(set.append(0, l.text, l.number, l.marked));
            }
        }
        ASSERT_TRUE(set.finish());
        split::StreamStatus status{};
        const auto got = readPiece(names[0], &status);
        EXPECT_EQ(status, split::StreamStatus::Ok);
        ASSERT_EQ(got.size(), lines.size());
        for (std::size_t k = 0; k < lines.size(); ++k) {
            ASSERT_TRUE(got[k].text == lines[k].text) << "line " << k;
            ASSERT_EQ(got[k].number, lines[k].marked ? 0 : lines[k].number) << "line " << k;
            ASSERT_EQ(got[k].marked, lines[k].marked) << "line " << k;
        }
        set.removeFiles();
    }
}

// The feed hands out piece after piece in order, each ending with an end item, with the values
// worked out on its thread; what waits ahead stays within the bound (plus the item in hand); a
// piece that cannot be read ends the feed with a failed end item.
TEST(PieceFeed, PiecesInOrderWithinTheBound) {
    TempDir dir;
    split::PieceFileSet set;
    std::vector<std::string> names;
    ASSERT_TRUE(set.create(dir.path() + "/", 4, 4, 1 << 16, names));
    for (int i = 1; i <= 200'000; ++i) ASSERT_TRUE(set.append(i % 3, Text(i % 50, u'v'), i));
    ASSERT_TRUE(set.finish());  // piece 3 stays empty
    names.push_back(dir.file("missing.txt"));
    names.push_back(names[0]);  // never reached
    const std::size_t ahead = 256 << 10;
    split::PieceFeed feed(
        names,
        [](const split::PieceBatch& b, std::uint64_t* v) {
            for (std::size_t i = 0; i < b.count(); ++i) v[i] = b.lines[i].size();
        },
        ahead);
    std::size_t largest = 0;
    std::vector<std::int64_t> linesOf(names.size());
    std::vector<split::StreamStatus> endOf;
    for (;;) {
        split::PieceFeed::Item* item = feed.next({});
        if (item == nullptr) break;
        ASSERT_EQ(item->piece, endOf.size());
        largest = std::max(largest, item->bytes);
        if (item->end) {
            endOf.push_back(item->status);
        } else {
            for (std::size_t i = 0; i < item->batch.count(); ++i) {
                ASSERT_EQ(item->values[i], item->batch.lines[i].size());
                ASSERT_EQ(item->batch.numbers[i] % 3, static_cast<std::int64_t>(item->piece));
            }
            linesOf[item->piece] += static_cast<std::int64_t>(item->batch.count());
        }
        feed.done(item);
    }
    ASSERT_EQ(endOf.size(), 5u);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(endOf[k], split::StreamStatus::Ok) << k;
    EXPECT_EQ(endOf[4], split::StreamStatus::ReadFailed);
    EXPECT_EQ(linesOf[0] + linesOf[1] + linesOf[2], 200'000);
    EXPECT_EQ(linesOf[3], 0);
    EXPECT_LE(feed.peakBytes(), ahead + 2 * largest);
}

// The runs of a merge, taken in any interleaving, each give their records in order with their
// counts; a run cut inside a record fails when the merge reaches the cut, and a run that
// cannot be opened fails at once.
TEST(RunFeed, EveryRunInOrderWhateverTheInterleavingAndDamageIsSeen) {
    TempDir dir;
    split::PieceFileSet set;
    std::vector<std::string> names;
    ASSERT_TRUE(set.create(dir.path() + "/", 4, 4, 1 << 16, names));
    for (int i = 1; i <= 60'000; ++i)
        ASSERT_TRUE(set.append(i % 3, Text(1 + i % 40, u'r'), i, false, i % 7 + 1));
    ASSERT_TRUE(set.finish());  // run 3 stays empty
    const std::string whole = readBytes(names[2]);
    writeBytes(dir.file("cut.txt"), whole.substr(0, whole.size() / 2 + 1));
    names.push_back(dir.file("cut.txt"));

    split::RunFeed feed(names, 4096, 300);
    ASSERT_TRUE(feed.opened());
    std::vector<std::int64_t> last(names.size(), 0);
    std::vector<const split::PieceBatch*> held(names.size(), nullptr);
    std::vector<split::StreamStatus> endOf(names.size(), split::StreamStatus::Ok);
    std::vector<bool> ended(names.size(), false);
    std::mt19937 pick(7);
    std::size_t open = names.size();
    while (open > 0) {
        const std::size_t r = pick() % names.size();
        if (ended[r]) continue;
        split::StreamStatus status{};
        const split::PieceBatch* batch = feed.next(r, status, {});
        if (batch == nullptr || batch->count() == 0) {
            endOf[r] = batch == nullptr ? status : split::StreamStatus::Ok;
            ended[r] = true;
            held[r] = nullptr;
            --open;
            continue;
        }
        // The batch held before for another run is still intact.
        for (std::size_t k = 0; k < names.size(); ++k) {
            if (k == r || held[k] == nullptr) continue;
            ASSERT_EQ(held[k]->numbers.back(), last[k]);
        }
        for (std::size_t i = 0; i < batch->count(); ++i) {
            const std::int64_t number = batch->numbers[i];
            ASSERT_GT(number, last[r]);
            ASSERT_EQ(number % 3, static_cast<std::int64_t>(r == 4 ? 2 : r));
            ASSERT_EQ(batch->lines[i], Text(1 + number % 40, u'r'));
            ASSERT_EQ(batch->counts[i], number % 7 + 1);
            last[r] = number;
        }
        held[r] = batch;
    }
    for (std::size_t r = 0; r < 4; ++r) EXPECT_EQ(endOf[r], split::StreamStatus::Ok) << r;
    EXPECT_EQ(endOf[4], split::StreamStatus::ReadFailed);
    EXPECT_EQ(last[0], 60'000);
    EXPECT_EQ(last[1], 59'998);
    EXPECT_EQ(last[2], 59'999);
    EXPECT_EQ(last[3], 0);

    names.push_back(dir.file("missing.txt"));
    EXPECT_FALSE(split::RunFeed(names, 4096, 300).opened());
}

TEST(PieceRecords, StopsAndDamagedPieces) {
    TempDir dir;
    split::PieceFileSet set;
    std::vector<std::string> names;
    ASSERT_TRUE(set.create(dir.path() + "/", 1, 1, 1024, names));
    for (int i = 1; i <= 5; ++i) ASSERT_TRUE(set.append(0, u"line", i));
    ASSERT_TRUE(set.finish());
    int calls = 0;
    EXPECT_EQ(split::streamPieceLines(names[0],
                                      [&](TextView, std::int64_t, bool) { return ++calls < 2; }),
              split::StreamStatus::Stopped);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(split::streamPieceLines(dir.file("missing.txt"),
                                      [&](TextView, std::int64_t, bool) { return true; }),
              split::StreamStatus::ReadFailed);
    // A piece cut inside a record is a read failure, not a shorter line.
    const std::string whole = readBytes(names[0]);
    for (std::size_t cut : {whole.size() - 1, whole.size() - 4, std::size_t{1}}) {
        writeBytes(dir.file("cut.txt"), whole.substr(0, cut));
        split::StreamStatus status{};
        readPiece(dir.file("cut.txt"), &status);
        EXPECT_EQ(status, split::StreamStatus::ReadFailed) << cut;
    }
}

// Lines given as UTF-8 bytes come back as the same bytes, with their numbers, marks and
// counts, over batches and blocks; a piece with a line given as text cannot be read as bytes.
TEST(PieceRecords, Utf8LinesComeBackAsTheirBytes) {
    TempDir dir;
    struct Line {
        std::string bytes;
        std::int64_t number;
        bool marked;
        std::int64_t count;
    };
    std::vector<Line> lines = {
        {"", 1, false, 0},
        {"plain", 2, false, 3},
        {"\xE4\xB8\xAD\xE6\x96\x87", 2, false, 0},  // several bytes a character
        {"a\xFF\xC3", 4, false, 0},                 // invalid bytes stay as they are
        {"\xF0\x9F\x98\x80", 5'000'000'000, false, 7},
        {"left out", 0, true, 0},
        {"ab", 0, true, 0},
        {std::string(5'000'000, 'x') + "\xC3\xA9", 5'000'000'001, false, 0},  // blocks long
        {std::string(63, 'm'), 5'000'000'002, false, 0},  // the longest of the short form
        {std::string(64, 'n'), 5'000'000'003, false, 0},
    };
    for (int i = 0; i < 40'000; ++i)
        lines.push_back(
            {std::string(static_cast<std::size_t>(i % 37), static_cast<char>('a' + i % 26)) +
                 (i % 5 == 0 ? "\xC3\xA9" : ""),
             5'000'000'002 + i % 9, false, i % 3});
    // Every record of piece 0 with a CRC (the largest included), piece 2 with one missing.
    const auto crcOf = [](std::size_t k) {
        return k == 1 ? std::int64_t{0xFFFFFFFF}
                      : static_cast<std::int64_t>((k * 2654435761u) & 0xFFFFFFFFu);
    };
    split::PieceFileSet set;
    std::vector<std::string> names;
    ASSERT_TRUE(set.create(dir.path() + "/", 3, 3, 4096, names));
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const Line& l = lines[k];
        ASSERT_TRUE(set.appendUtf8(0, l.bytes, l.number, l.marked, l.count, crcOf(k)));
    }
    ASSERT_TRUE(set.appendUtf8(2, "with", 1, false, 0, 5));
    ASSERT_TRUE(set.appendUtf8(2, "without", 2));
    ASSERT_TRUE(set.appendUtf8(2, "x", 3));
    EXPECT_TRUE(set.holdsOnlyUtf8());
    ASSERT_TRUE(set.appendUtf8(1, "fine", 1));
    ASSERT_TRUE(set.append(1, u"中文", 2));
    EXPECT_FALSE(set.holdsOnlyUtf8());
    ASSERT_TRUE(set.finish());
    std::vector<Line> got;
    std::vector<std::int64_t> crcs;
    const auto status =
        split::streamPieceBatches(names[0], nullptr, [&](const split::PieceByteBatch& batch) {
            EXPECT_EQ(batch.crcs.size(), batch.count());
            for (std::size_t i = 0; i < batch.count(); ++i) {
                got.push_back({std::string(batch.lines[i]), batch.numbers[i], batch.marked[i] != 0,
                               batch.counts[i]});
                crcs.push_back(i < batch.crcs.size() ? batch.crcs[i] : -2);
            }
            return true;
        });
    EXPECT_EQ(status, split::StreamStatus::Ok);
    ASSERT_EQ(got.size(), lines.size());
    for (std::size_t k = 0; k < lines.size(); ++k) {
        ASSERT_TRUE(got[k].bytes == lines[k].bytes) << "line " << k;
        ASSERT_EQ(got[k].number, lines[k].marked ? 0 : lines[k].number) << "line " << k;
        ASSERT_EQ(got[k].marked, lines[k].marked) << "line " << k;
        ASSERT_EQ(got[k].count, lines[k].count) << "line " << k;
        ASSERT_EQ(crcs[k], crcOf(k)) << "line " << k;
    }
    // Read as text, the CRCs are passed over.
    std::size_t n = 0;
    EXPECT_EQ(split::streamPieceBatches(
                  names[0], nullptr,
                  [&](const split::PieceBatch& batch) {
                      for (std::size_t i = 0; i < batch.count(); ++i, ++n)
                          if (batch.lines[i] != platform::decode(lines[n].bytes, Encoding::Utf8))
                              return false;
                      return true;
                  }),
              split::StreamStatus::Ok);
    EXPECT_EQ(n, lines.size());
    EXPECT_EQ(split::streamPieceBatches(names[2], nullptr,
                                        [](const split::PieceByteBatch& batch) {
                                            return batch.count() == 3 && batch.crcs.empty();
                                        }),
              split::StreamStatus::Ok);
    EXPECT_EQ(split::streamPieceBatches(names[1], nullptr,
                                        [](const split::PieceByteBatch&) { return true; }),
              split::StreamStatus::ReadFailed);
    set.removeFiles();
}

// The splitter's inline path for the source's lines writes what appendUtf8 writes: around the
// short form's limits of length and line step, ASCII or not, with buffers filling up; and every
// line comes back with its number, steps of one byte, two, three and more alike.
TEST(PieceRecords, SourceLinesWriteTheRecordsOfAppendUtf8) {
    TempDir dir;
    std::mt19937 rng(11);
    const std::string shapes[] = {"",
                                  "a",
                                  std::string(63, 'b'),
                                  std::string(64, 'c'),
                                  std::string(200, 'd'),
                                  "\xE4\xB8\xAD",
                                  "x\xC3\xA9"};
    const std::int64_t steps[] = {1, 2, 127, 128, 129, 16383, 16384, 16385, 5'000'000'000};
    split::PieceFileSet viaUtf8, viaSource;
    std::vector<std::string> utf8Names, sourceNames;
    ASSERT_TRUE(viaUtf8.create(dir.path() + "/", 3, 3, 4096, utf8Names));
    ASSERT_TRUE(viaSource.create(dir.path() + "/", 3, 3, 4096, sourceNames));
    std::int64_t number = 0;
    std::vector<std::pair<std::string, std::int64_t>> written[3];
    for (int i = 0; i < 20'000; ++i) {
        const std::string& line = shapes[rng() % std::size(shapes)];
        number += steps[rng() % std::size(steps)];
        const std::size_t k = rng() % 3;
        const auto crc = static_cast<std::uint32_t>(rng());
        const bool ascii = line.find_first_of("\x80\xA9\xB8\xC3\xE4") == std::string::npos;
        ASSERT_TRUE(viaUtf8.appendUtf8(k, line, number, false, 0, crc));
        ASSERT_TRUE(viaSource.appendSourceLine(k, line, ascii, number, crc));
        written[k].emplace_back(line, number);
    }
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(viaSource.pieceLoad(k), viaUtf8.pieceLoad(k));
        EXPECT_EQ(viaSource.pieceBytes(k), viaUtf8.pieceBytes(k));
    }
    ASSERT_TRUE(viaUtf8.finish());
    ASSERT_TRUE(viaSource.finish());
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_TRUE(readBytes(sourceNames[k]) == readBytes(utf8Names[k])) << "piece " << k;
        std::vector<std::pair<std::string, std::int64_t>> read;
        EXPECT_EQ(split::streamPieceBatches(sourceNames[k], nullptr,
                                            [&read](const split::PieceByteBatch& batch) {
                                                for (std::size_t i = 0; i < batch.count(); ++i)
                                                    read.emplace_back(batch.lines[i],
                                                                      batch.numbers[i]);
                                                return true;
                                            }),
                  split::StreamStatus::Ok);
        EXPECT_TRUE(read == written[k]) << "piece " << k;
    }
    viaUtf8.removeFiles();
    viaSource.removeFiles();
}

TEST(PieceRecords, ReadErrorIsReported) {
    TempDir dir;
    split::PieceFileSet set;
    std::vector<std::string> names;
    ASSERT_TRUE(set.create(dir.path() + "/faulty_", 1, 1, 1024, names));
    ASSERT_TRUE(set.append(0, Text(100'000, u'a'), 1));
    ASSERT_TRUE(set.finish());
    testutil::FailingFiles files;
    files.on(platform::FileUse::PieceRead).readable = 1000;
    split::StreamStatus status{};
    readPiece(names[0], &status, &files);
    EXPECT_EQ(status, split::StreamStatus::ReadFailed);
}

// A damaged record that claims more bytes than its file holds fails the read at once, as
// bytes and as text, instead of growing a buffer for a terabyte.
TEST(PieceRecords, ALengthPastTheFileFailsTheRead) {
    TempDir dir;
    const std::string path = dir.file("damaged.txt");
    {
        // Long form: LEB128 of 2^40 << 5 (kind 0), the step 1 as zigzag, then more than a
        // block of bytes, so the reader has not met the end of the file yet.
        std::string bytes(6, static_cast<char>(0x80));
        bytes += static_cast<char>(0x08);
        bytes += static_cast<char>(0x02);
        bytes += std::string(split::PieceReader::kBlockSize + 1000, 'x');
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    EXPECT_EQ(
        split::streamPieceBatches(path, nullptr, [](const split::PieceByteBatch&) { return true; }),
        split::StreamStatus::ReadFailed);
    EXPECT_EQ(split::streamPieceBatches(path, [](const split::PieceBatch&) { return true; }),
              split::StreamStatus::ReadFailed);
}

}  // namespace
}  // namespace ravmo::splittest
