// Cutting at every line end (CR LF, LF, CR) against a straightforward cutter, at every block
// size that puts a block boundary between the CR and the LF of a CR LF, in every encoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "file_test_util.h"
#include "platform/runtime/text_codec.h"
#include "support/line_reader.h"
#include "support/line_source.h"

namespace ravmo {
namespace {

struct Cut {
    std::vector<std::string> lines;
    std::vector<double> percents;
    std::vector<std::int64_t> ends;  // end of each line in the source, its line end excluded
    ReadStatus status = ReadStatus::Ok;
};

// The lines of `bytes` cut by hand: unit by unit, CR LF, LF and CR end a line; a source that
// ends with a line end has no empty line after it; an empty one is one empty line.
Cut referenceCut(const std::string& bytes, std::size_t unit, std::size_t markLength) {
    auto isUnit = [&](std::size_t at, char c) {
        return at + unit <= bytes.size() && bytes[at] == c && (unit == 1 || bytes[at + 1] == 0);
    };
    Cut cut;
    const double size = static_cast<double>(bytes.size());
    std::size_t start = markLength;
    std::size_t p = markLength;
    while (p + unit <= bytes.size()) {
        std::size_t endLength = 0;
        if (isUnit(p, '\n')) {
            endLength = unit;
        } else if (isUnit(p, '\r')) {
            endLength = isUnit(p + unit, '\n') ? 2 * unit : unit;
        }
        if (endLength == 0) {
            p += unit;
            continue;
        }
        cut.lines.push_back(bytes.substr(start, p - start));
        cut.ends.push_back(static_cast<std::int64_t>(p));
        p += endLength;
        cut.percents.push_back(std::min(static_cast<double>(p) / size * 100.0, 99.99999999999999));
        start = p;
    }
    if (start < bytes.size() || cut.lines.empty()) {
        cut.lines.push_back(bytes.substr(start));
        cut.ends.push_back(static_cast<std::int64_t>(bytes.size()));
        cut.percents.push_back(100.0);
    } else {
        cut.percents.back() = 100.0;
    }
    return cut;
}

ByteSource memorySource(const std::string& bytes, std::size_t& offset) {
    ByteSource src;
    src.size = static_cast<std::int64_t>(bytes.size());
    src.read = [&bytes, &offset](char* dst, std::size_t max) -> std::int64_t {
        const std::size_t n = std::min(max, bytes.size() - offset);
        std::memcpy(dst, bytes.data() + offset, n);
        offset += n;
        return static_cast<std::int64_t>(n);
    };
    return src;
}

Cut cutEveryLineEnd(const std::string& bytes, std::size_t block, Encoding enc) {
    Cut cut;
    std::size_t offset = 0;
    ByteSource source = memorySource(bytes, offset);
    source.signature = byteOrderMarkOf(enc);
    cut.status = cutLines(source, block, lineCutFor(u"", enc, CutMode::EveryLineEnd),
                          [&](const LineBatch& b) {
                              for (std::size_t i = 0; i < b.count; ++i) {
                                  cut.lines.emplace_back(b.lines[i]);
                                  cut.percents.push_back(b.percentOf(i));
                                  cut.ends.push_back(b.endOf(i));
                              }
                              return true;
                          });
    return cut;
}

struct Case {
    const char* name;
    Text text;
};

const Case kCases[] = {
    {"CR LF", u"ab\r\ncd\r\n"},
    {"LF", u"ab\ncd\n"},
    {"CR", u"ab\rcd\r"},
    {"mixed", u"a\r\nb\nc\rd\r\n\r\ne"},
    {"LF CR is two line ends", u"a\n\rb"},
    {"CR CR LF", u"a\r\r\nb"},
    {"empty lines", u"\n\n\r\r\r\n\r\n"},
    {"ends with a lone CR", u"abc\r"},
    {"no line end", u"abc"},
    {"empty", u""},
    {"only CR LF", u"\r\n"},
    {"CJK", u"中文\r\n数据\n去重\r复"},
    {"other controls stay", u"a\tb\x0B\x0C\r\nc"},
};

TEST(EveryLineEnd, CutsLikeTheReferenceAtEveryBlockSize) {
    for (const Case& c : kCases) {
        for (const Encoding enc : {Encoding::Utf8, Encoding::Gbk, Encoding::Utf16}) {
            const std::string bytes = platform::encode(c.text, enc);
            const std::size_t unit = enc == Encoding::Utf16 ? 2 : 1;
            const Cut want = referenceCut(bytes, unit, 0);
            for (std::size_t block = 1; block <= bytes.size() + 2; ++block) {
                SCOPED_TRACE(std::string(c.name) + ", encoding " +
                             std::to_string(static_cast<int>(enc)) + ", block " +
                             std::to_string(block));
                const Cut got = cutEveryLineEnd(bytes, block, enc);
                EXPECT_EQ(got.status, ReadStatus::Ok);
                EXPECT_EQ(got.lines, want.lines);
                EXPECT_EQ(got.percents, want.percents);
                EXPECT_EQ(got.ends, want.ends);
            }
        }
    }
}

TEST(EveryLineEnd, Utf16LineEndsAreWholeUnits) {
    const std::string crlf("\r\0\n\0", 4);
    struct Bytes {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Bytes cases[] = {
        // U+0A0D and U+0D0A hold the bytes of a line end but are letters.
        {"U+0A0D", std::string("\x0D\x0A", 2) + crlf + "x", {std::string("\x0D\x0A", 2), "x"}},
        {"U+0D0A then LF", std::string("\x0A\x0D\x0A\x00", 4), {std::string("\x0A\x0D", 2)}},
        // U+0D41 U+0A00: the bytes 0D 0A at an odd offset.
        {"odd offset", std::string("\x41\x0D\x00\x0A", 4), {std::string("\x41\x0D\x00\x0A", 4)}},
        // A CR, then an odd final byte 0A: the CR ends a line, the byte is the last line.
        {"CR and an odd final byte", std::string("a\0\r\0\n", 5), {std::string("a\0", 2), "\n"}},
        // The byte-order mark is the signature, not text.
        {"mark",
         std::string("\xFF\xFE"
                     "a\0\n\0",
                     6),
         {std::string("a\0", 2)}},
    };
    for (const Bytes& c : cases) {
        for (std::size_t block = 1; block <= c.bytes.size() + 1; ++block) {
            SCOPED_TRACE(std::string(c.name) + ", block " + std::to_string(block));
            EXPECT_EQ(cutEveryLineEnd(c.bytes, block, Encoding::Utf16).lines, c.lines);
        }
    }
    // The mark's bytes count as read: offsets are those of the whole source.
    const std::string marked = std::string(
        "\xFF\xFE"
        "a\0\r\0\n\0b\0",
        10);
    const Cut want = referenceCut(marked, 2, 2);
    for (const std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{4}}) {
        const Cut got = cutEveryLineEnd(marked, block, Encoding::Utf16);
        EXPECT_EQ(got.lines, want.lines);
        EXPECT_EQ(got.percents, want.percents);
        EXPECT_EQ(got.ends, want.ends);
    }
}

// Line ends are found many bytes at a time: random bytes, line ends among them at every
// offset, dense and far apart (a line of up to 300 bytes), zero bytes beside them for UTF-16.
TEST(EveryLineEnd, CutsLikeTheReferenceOnRandomBytes) {
    std::uint64_t seed = 12345;
    const auto next = [&seed](std::uint64_t bound) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (seed >> 33) % bound;
    };
    const char pick[] = {'\r', '\n', '\0', 'a', '\x8D', '\x8A', '\x0C', '\x1D'};
    for (int round = 0; round < 40; ++round) {
        std::string bytes;
        while (bytes.size() < 3000) {
            const std::uint64_t run = next(4) == 0 ? next(300) : next(12);
            for (std::uint64_t i = 0; i < run; ++i) bytes.push_back(pick[2 + next(6)]);
            bytes.push_back(pick[next(3)]);
        }
        for (const Encoding enc : {Encoding::Utf8, Encoding::Utf16}) {
            const Cut want = referenceCut(bytes, enc == Encoding::Utf16 ? 2 : 1, 0);
            for (const std::size_t block :
                 {std::size_t{7}, std::size_t{13}, std::size_t{31}, std::size_t{63},
                  std::size_t{64}, std::size_t{130}, std::size_t{4096}}) {
                SCOPED_TRACE("round " + std::to_string(round) + ", encoding " +
                             std::to_string(static_cast<int>(enc)) + ", block " +
                             std::to_string(block));
                const Cut got = cutEveryLineEnd(bytes, block, enc);
                ASSERT_EQ(got.lines, want.lines);
                ASSERT_EQ(got.ends, want.ends);
            }
        }
    }
}

// Many lines over several batches and blocks, a CR LF across every kind of boundary: the
// read-ahead and decoding readers see what the plain cutter and the line reader see.
TEST(EveryLineEnd, ReadAheadAndDecodedReadersAgree) {
    Text text;
    const TextView ends[] = {u"\r\n", u"\n", u"\r"};
    for (int i = 0; i < 20'000; ++i) {
        text += i % 5 == 0 ? u"数据" : u"line";
        for (const char c : std::to_string(i % 777)) text.push_back(static_cast<char16_t>(c));
        text += ends[(i * 7) % 3];
    }
    for (const Encoding enc : {Encoding::Utf8, Encoding::Gbk, Encoding::Utf16}) {
        SCOPED_TRACE(static_cast<int>(enc));
        const std::string bytes = platform::encode(text, enc);
        for (const std::size_t block : {std::size_t{4095}, std::size_t{4096}, std::size_t{65536}}) {
            const Cut want = referenceCut(bytes, enc == Encoding::Utf16 ? 2 : 1, 0);
            ASSERT_EQ(want.lines.size(), 20'000u);

            std::size_t offset = 0;
            std::vector<std::string> ahead;
            std::vector<double> aheadPercents;
            const ReadStatus aheadStatus = cutLinesAhead(
                memorySource(bytes, offset), block, lineCutFor(u"", enc, CutMode::EveryLineEnd),
                std::size_t{6000}, nullptr, [&](const LineBatch& b, const std::uint64_t*) {
                    for (std::size_t i = 0; i < b.count; ++i) {
                        ahead.emplace_back(b.lines[i]);
                        aheadPercents.push_back(b.percentOf(i));
                    }
                    return true;
                });
            EXPECT_EQ(aheadStatus, ReadStatus::Ok);
            EXPECT_EQ(ahead, want.lines);
            EXPECT_EQ(aheadPercents, want.percents);

            std::vector<Text> wantText;
            for (const std::string& line : want.lines)
                wantText.push_back(platform::decode(line, enc));

            std::vector<Text> reader;
            offset = 0;
            rg_PelinMoKuai_WenBenCaoZuo::rg_p_WenBenFenGeLei lineReader;
            double lastPercent = 0;
            lineReader.onPiece = [&](TextView line, std::int64_t, double percent) {
                reader.emplace_back(line);
                lastPercent = percent;
                return true;
            };
            EXPECT_EQ(lineReader.readLines(memorySource(bytes, offset), block, u"\r\n", enc,
                                           CutMode::EveryLineEnd),
                      ReadStatus::Ok);
            EXPECT_EQ(reader, wantText);
            EXPECT_EQ(lastPercent, 100.0);

            std::vector<Text> decoded;
            offset = 0;
            const ReadStatus decodedStatus = decodeLinesAhead(
                memorySource(bytes, offset), block, u"\r\n", enc, 10'000, nullptr,
                [&](const TextBatch& b, const std::uint64_t*) {
                    for (std::size_t i = 0; i < b.count; ++i) decoded.emplace_back(b.lines[i]);
                    return true;
                },
                CutMode::EveryLineEnd);
            EXPECT_EQ(decodedStatus, ReadStatus::Ok);
            EXPECT_EQ(decoded, wantText);
        }
    }
}

}  // namespace
}  // namespace ravmo
