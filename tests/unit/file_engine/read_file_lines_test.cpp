// The line reader: cutting, numbering, percent, encodings, block boundaries and failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "file_test_util.h"
#include "platform/runtime/files.h"
#include "support/line_reader.h"
#include "support/line_source.h"
#include "unit/common/failing_files.h"

namespace ravmo {
namespace {

using rg_PelinMoKuai_WenBenCaoZuo::rg_p_WenBenFenGeLei;
using test::TempDir;
using namespace std::string_literals;

// The block the file is read in, and the 10 MiB one the lines were once read in: a file of
// either size ending with its separator has no empty line after it.
constexpr std::size_t kBlock = kCutBlockSize;
// BlockBoundaries builds its files from these sizes and needs each to be even and a multiple of
// 1024.
constexpr std::size_t kBlockSizes[] = {kCutBlockSize, 10'485'760};

// One call of the line handler. The text is an owned copy, so it can be compared after the read
// has ended.
struct Delivered {
    Text text;
    std::int64_t number;
    double percent;
};

struct ReadResult {
    ReadStatus status;
    std::vector<Delivered> lines;
    std::vector<Text> texts() const {
        std::vector<Text> out;
        for (const auto& l : lines) out.push_back(l.text);
        return out;
    }
};

// Reads a whole file with a handler that never stops, so the status is either Ok or a failure.
// Lines delivered before a failure stay in the result.
ReadResult readAll(const std::string& path, TextView sep, Encoding enc) {
    ReadResult result;
    rg_p_WenBenFenGeLei reader;
    reader.onPiece = [&](TextView line, std::int64_t number, double percent) {
        result.lines.push_back({Text(line), number, percent});
        return true;
    };
    result.status = reader.readFileLines(path, sep, enc);
    return result;
}

// Every complete read numbers its lines from 1 and gives exactly 100.0 to the last only.
void expectWellFormed(const ReadResult& r) {
    // An ASSERT here leaves only this helper, not the test that called it, so a caller that
    // indexes the lines needs its own check of their number.
    ASSERT_EQ(r.status, ReadStatus::Ok);
    ASSERT_FALSE(r.lines.empty());
    for (std::size_t i = 0; i < r.lines.size(); ++i) {
        EXPECT_EQ(r.lines[i].number, static_cast<std::int64_t>(i + 1));
        if (i + 1 < r.lines.size()) {
            EXPECT_LT(r.lines[i].percent, 100.0) << "line " << i + 1;
        }
    }
    EXPECT_EQ(r.lines.back().percent, 100.0);
}

struct CutCase {
    const char* name;
    std::string bytes;
    Text separator;
    Encoding encoding;
    std::vector<Text> lines;
};

TEST(ReadFileLines, CutsAtTheSeparatorInEveryEncoding) {
    // A separator at the very end adds no empty line, but two in a row do: "x,y,,z" gives four
    // lines and "1\t2\t" two. Literals holding zero bytes need the s suffix or an explicit length.
    // Some are split in two because "\xC0b" would be read as one escape. An invalid UTF-8 byte is
    // expected as 0xDC00 plus its value, so C0 becomes U+DCC0.
    const std::vector<CutCase> cases = {
        {"lf", "a\nb\n", u"\n", Encoding::Utf8, {u"a", u"b"}},
        {"no final separator", "a\nb", u"\n", Encoding::Utf8, {u"a", u"b"}},
        {"empty file", "", u"\r\n", Encoding::Utf8, {u""}},
        {"only a separator", "\r\n", u"\r\n", Encoding::Utf8, {u""}},
        {"crlf read with lf keeps cr", "a\r\nb\r\n", u"\n", Encoding::Utf8, {u"a\r", u"b\r"}},
        {"crlf read with crlf", "a\r\nb\r\n", u"\r\n", Encoding::Utf8, {u"a", u"b"}},
        {"comma with empty field", "x,y,,z", u",", Encoding::Utf8, {u"x", u"y", u"", u"z"}},
        {"tab", "1\t2\t", u"\t", Encoding::Utf8, {u"1", u"2"}},
        {"backslash", "a\\b\\\\c", u"\\", Encoding::Utf8, {u"a", u"b", u"", u"c"}},
        {"multi-char separator", "a||b|c||", u"||", Encoding::Utf8, {u"a", u"b|c"}},
        {"empty separator is one line", "a\nb\n", u"", Encoding::Utf8, {u"a\nb\n"}},
        {"utf-8 bom stays", "\xEF\xBB\xBFx\ny", u"\n", Encoding::Utf8, {u"\uFEFFx", u"y"}},
        {"utf-8 text", "你好\n世界", u"\n", Encoding::Utf8, {u"你好", u"世界"}},
        {"utf-8 invalid bytes kept",
         "a\xFF\xC0"
         "b\nc",
         u"\n",
         Encoding::Utf8,
         {u"a\xDCFF\xDCC0"
          u"b",
          u"c"}},
        {"zero byte does not end a line",
         "a\0b\nc"s,
         u"\n",
         Encoding::Utf8,
         {Text(u"a\0b", 3), u"c"}},
        {"gbk text",
         "\xC4\xE3\xBA\xC3\n\xCA\xC0\xBD\xE7",
         u"\n",
         Encoding::Gbk,
         {u"你好", u"世界"}},
        {"gbk full-width comma separator",
         "\xC4\xE3\xA3\xAC\xBA\xC3",
         u"，",
         Encoding::Gbk,
         {u"你", u"好"}},
        {"utf-16", "a\0\n\0b\0\n\0"s, u"\n", Encoding::Utf16, {u"a", u"b"}},
        {"utf-16 bom stays",
         "\xFF\xFE"
         "a\0\r\0\n\0b\0"s,
         u"\r\n",
         Encoding::Utf16,
         {u"\uFEFFa", u"b"}},
        {"utf-16 zero unit kept", "a\0\0\0b\0\n\0"s, u"\n", Encoding::Utf16, {Text(u"a\0b", 3)}},
        // Bytes 41 0A 00 42 hold "0A 00" at an odd offset: two units, not a line break.
        {"utf-16 separator never straddles units",
         "\x41\x0A\x00\x42\n\0c\0"s,
         u"\n",
         Encoding::Utf16,
         {u"\u0A41\u4200", u"c"}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("in.txt");
        test::writeBytes(path, c.bytes);
        const ReadResult r = readAll(path, c.separator, c.encoding);
        expectWellFormed(r);
        EXPECT_EQ(r.texts(), c.lines);
    }
}

// Texts cut by hand at `sep`: a text that ends with it has no empty line after it.
std::vector<Text> cutByHand(const Text& text, const Text& sep) {
    // The separator must not be empty, or find() would match at the same place forever. For
    // "a\nb\n" the matches at 1 and 3 give "a" and "b", and start ends at 4, the size, so nothing
    // follows.
    std::vector<Text> lines;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(sep, start)) != Text::npos; start = at + sep.size())
        lines.push_back(text.substr(start, at - start));
    // The second condition covers an empty text, which counts as one empty line.
    if (start < text.size() || lines.empty()) lines.push_back(text.substr(start));
    return lines;
}

// Random texts full of near misses (the separator's first unit alone, its units at odd byte
// offsets in UTF-16), with lines of every length around the 64 bytes looked at in one step.
TEST(ReadFileLines, CutsLikeAPlainSearchWithNearMisses) {
    TempDir dir;
    const std::string path = dir.file("in.txt");
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937 rng(5);
    struct Kind {
        Text separator;
        Encoding encoding;
        std::u16string_view alphabet;
    };
    // The first unit of each alphabet is the filler that the loop below repeats; the others are
    // drawn less often. The separator "|y|" can overlap itself: "|y|y|" has to be cut at the first
    // match, leaving "" and "y|".
    const Kind kinds[] = {
        {u"\r\n", Encoding::Utf8, u"ab\r\n"},
        {u"||", Encoding::Utf8, u"x|"},
        {u"|y|", Encoding::Utf8, u"y|z"},
        {u"\n", Encoding::Utf8, u"q\n"},
        // U+0D00 and U+0A00 hold the bytes of CR and LF one byte off the units.
        {u"\r\n", Encoding::Utf16, u"a\r\n\u0D00\u0A00\u0A0D"},
    };
    for (const Kind& kind : kinds) {
        for (int round = 0; round < 60; ++round) {
            Text text;
            const std::size_t n = rng() % 600;
            for (std::size_t i = 0; i < n; ++i) {
                // Runs of ordinary units make lines of 0 to 40 units; every second round is
                // dense with near misses.
                const bool rare = round % 2 == 0;
                // Even rounds draw from the whole alphabet once in 8 units on average, odd rounds
                // once in 2, and the filler is used otherwise. The draw may also pick the filler.
                text += rng() % (rare ? 8 : 2) == 0 ? kind.alphabet[rng() % kind.alphabet.size()]
                                                    : kind.alphabet[0];
            }
            SCOPED_TRACE(platform::toUtf8(text));
            test::writeBytes(path, platform::encode(text, kind.encoding, kind.encoding));
            const ReadResult r = readAll(path, kind.separator, kind.encoding);
            // ASSERT stops at the first text that differs, and the trace above prints that text.
            ASSERT_EQ(r.status, ReadStatus::Ok);
            ASSERT_EQ(r.texts(), cutByHand(text, kind.separator));
        }
    }
}

TEST(ReadFileLines, PercentIsTheShareOfBytesConsumed) {
    TempDir dir;
    const std::string path = dir.file("in.txt");
    test::writeBytes(path, "a\nb\n");
    ReadResult r = readAll(path, u"\n", Encoding::Utf8);
    ASSERT_EQ(r.lines.size(), 2u);
    // The separator counts as consumed along with its line: "a\n" is 2 of 4 bytes. In the second
    // file the same 2 bytes are out of 3.
    EXPECT_EQ(r.lines[0].percent, 50.0);
    EXPECT_EQ(r.lines[1].percent, 100.0);

    test::writeBytes(path, "a\nb");
    r = readAll(path, u"\n", Encoding::Utf8);
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_DOUBLE_EQ(r.lines[0].percent, 2.0 / 3.0 * 100.0);
    EXPECT_EQ(r.lines[1].percent, 100.0);
}

// Files as large as a block or larger: lines and separators across a block boundary.
TEST(ReadFileLines, BlockBoundaries) {
    TempDir dir;
    const std::string path = dir.file("big.txt");
    for (const std::size_t block : kBlockSizes) {
        SCOPED_TRACE("block " + std::to_string(block));
        {
            SCOPED_TRACE("exactly one block ending with the separator");
            std::string bytes;
            const std::string line = std::string(1023, 'x') + "\n";
            while (bytes.size() < block) bytes += line;
            // Lines of 1024 bytes fill the block exactly only if its size is a multiple of 1024.
            // The 10'485'760-byte block then holds 10'240 lines.
            ASSERT_EQ(bytes.size(), block);
            test::writeBytes(path, bytes);
            const ReadResult r = readAll(path, u"\n", Encoding::Utf8);
            expectWellFormed(r);
            EXPECT_EQ(r.lines.size(), block / 1024);
            EXPECT_EQ(r.lines.back().text, Text(1023, u'x'));
        }
        {
            SCOPED_TRACE("CR LF cut by the block boundary");
            // The CR is the last byte of the first block and the LF the first byte of the next, so
            // neither block holds the whole separator.
            const std::string bytes = std::string(block - 1, 'a') + "\r\nb";
            test::writeBytes(path, bytes);
            const ReadResult r = readAll(path, u"\r\n", Encoding::Utf8);
            expectWellFormed(r);
            ASSERT_EQ(r.lines.size(), 2u);
            EXPECT_EQ(r.lines[0].text.size(), block - 1);
            EXPECT_EQ(r.lines[1].text, u"b");
        }
        {
            SCOPED_TRACE("UTF-16 CR LF cut by the block boundary");
            std::string bytes;
            // These units take block - 2 bytes, so the CR unit fills the block and the LF unit
            // opens the next one. The cut falls between two units, not inside one.
            for (std::size_t i = 0; i < (block - 2) / 2; ++i) bytes += "z\0"s;
            bytes += "\r\0\n\0q\0"s;
            test::writeBytes(path, bytes);
            const ReadResult r = readAll(path, u"\r\n", Encoding::Utf16);
            expectWellFormed(r);
            ASSERT_EQ(r.lines.size(), 2u);
            EXPECT_EQ(r.lines[0].text, Text((block - 2) / 2, u'z'));
            EXPECT_EQ(r.lines[1].text, u"q");
        }
        {
            SCOPED_TRACE("a line longer than two blocks");
            // The long line starts at offset 2 and ends at 2 * block + 7, so it crosses two block
            // boundaries and covers the whole second block.
            const std::string bytes = "s\n" + std::string(2 * block + 5, 'L') + "\ne";
            test::writeBytes(path, bytes);
            const ReadResult r = readAll(path, u"\n", Encoding::Utf8);
            expectWellFormed(r);
            ASSERT_EQ(r.lines.size(), 3u);
            EXPECT_EQ(r.lines[1].text.size(), 2 * block + 5);
            EXPECT_EQ(r.lines[2].text, u"e");
        }
    }
}

// Lines appended while the file is read: the old end is no longer the last line.
TEST(ReadFileLines, FileGrowingWhileReadGivesOneHundredOnlyAtItsEnd) {
    TempDir dir;
    const std::string path = dir.file("grow.txt");
    std::string bytes;
    const std::string line = std::string(1023, 'g') + "\n";
    while (bytes.size() < kBlock) bytes += line;
    test::writeBytes(path, bytes);
    ReadResult r;
    rg_p_WenBenFenGeLei reader;
    reader.onPiece = [&](TextView text, std::int64_t number, double percent) {
        // The stream is a temporary, closed at the end of this statement, so the new lines are in
        // the file before the handler returns. The file was exactly one block long until then.
        if (number == 1) std::ofstream(path, std::ios::binary | std::ios::app) << "x\ny\n";
        r.lines.push_back({Text(text), number, percent});
        return true;
    };
    r.status = reader.readFileLines(path, u"\n", Encoding::Utf8);
    // Fails if the line that was last before the append, number kBlock / 1024, was given 100
    // percent.
    expectWellFormed(r);
    ASSERT_EQ(r.lines.size(), kBlock / 1024 + 2);
    EXPECT_EQ(r.lines.back().text, u"y");
}

TEST(ReadFileLines, HandlerCanStop) {
    TempDir dir;
    const std::string path = dir.file("in.txt");
    test::writeBytes(path, "1\n2\n3\n4\n");
    int calls = 0;
    rg_p_WenBenFenGeLei reader;
    reader.onPiece = [&](TextView, std::int64_t number, double) {
        ++calls;
        return number < 2;
    };
    EXPECT_EQ(reader.readFileLines(path, u"\n", Encoding::Utf8), ReadStatus::Stopped);
    EXPECT_EQ(calls, 2);
}

TEST(ReadFileLines, OpenAndReadFailures) {
    TempDir dir;
    const std::string path = dir.file("in.txt");
    int calls = 0;
    rg_p_WenBenFenGeLei reader;
    reader.onPiece = [&](TextView, std::int64_t, double) {
        ++calls;
        return true;
    };
    EXPECT_EQ(reader.readFileLines("", u"\n", Encoding::Utf8), ReadStatus::OpenFailed);
    EXPECT_EQ(reader.readFileLines(dir.file("missing.txt"), u"\n", Encoding::Utf8),
              ReadStatus::OpenFailed);
    // A directory counts as a failure to open, not as one to read.
    EXPECT_EQ(reader.readFileLines(dir.path(), u"\n", Encoding::Utf8), ReadStatus::OpenFailed);
    EXPECT_EQ(calls, 0);

    // An I/O error part-way: the lines before it arrive, none of them claims the end.
    std::string bytes;
    for (int i = 0; i < 1000; ++i) bytes += "line" + std::to_string(i) + "\n";
    test::writeBytes(path, bytes);
    testutil::FailingFiles files;
    files.on(platform::FileUse::Source).readable = 100;
    platform::RuntimeFile file;
    ASSERT_TRUE(file.openForReading(path));
    file.useDeviceOf(&files, platform::FileUse::Source);
    ReadResult r;
    // Replaces the counting handler on the same reader, which also shows that it can be used again
    // after failed opens.
    reader.onPiece = [&](TextView line, std::int64_t number, double percent) {
        r.lines.push_back({Text(line), number, percent});
        return true;
    };
    // Calls readLines on the open file because the failure is attached to that file and the block
    // has to be small. The first 64 bytes hold "line0" to "line9" whole, 60 bytes with their
    // separators, and fewer than 100 bytes are needed for them.
    r.status = reader.readLines(fileSource(file), 64, u"\n", Encoding::Utf8);
    EXPECT_EQ(r.status, ReadStatus::ReadFailed);
    EXPECT_FALSE(r.lines.empty());  // the first block's
    for (const auto& l : r.lines) EXPECT_LT(l.percent, 100.0);
}

}  // namespace
}  // namespace ravmo
