// Finding a source's first line end and whether a separator occurs near its start.
#include "support/line_ends.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/runtime/files.h"
#include "platform/runtime/text_codec.h"
#include "unit/common/test_files.h"

namespace ravmo {
namespace {

using testutil::TempDir;
using testutil::writeBytes;

std::string bytesOf(TextView text, Encoding enc) {
    return platform::encode(text, enc);
}

TEST(LineEnds, FirstLineEndInEachEncoding) {
    struct Case {
        const char* name;
        Text text;
        LineEnd expected;
    };
    const Case cases[] = {
        {"CR LF", u"ab\r\ncd\n", LineEnd::CrLf},
        {"LF", u"ab\ncd\r\n", LineEnd::Lf},
        {"CR", u"ab\rcd\r\n", LineEnd::Cr},
        {"CR then LF later", u"a\rb\n", LineEnd::Cr},
        {"CR at the very end", u"abc\r", LineEnd::Cr},
        {"CR LF at the very end", u"abc\r\n", LineEnd::CrLf},
        {"CR CR LF", u"a\r\r\n", LineEnd::Cr},
        {"none", u"abc", LineEnd::None},
        {"empty", u"", LineEnd::None},
        {"first of many", u"\n\r\n", LineEnd::Lf},
        {"a CJK line", u"中文\r\n", LineEnd::CrLf},
    };
    for (const Case& c : cases) {
        for (const Encoding enc : {Encoding::Utf8, Encoding::Utf16, Encoding::Gbk}) {
            SCOPED_TRACE(std::string(c.name) + " in encoding " +
                         std::to_string(static_cast<int>(enc)));
            EXPECT_EQ(firstLineEndIn(bytesOf(c.text, enc), enc), c.expected);
        }
    }
}

TEST(LineEnds, Utf16CountsWholeUnitsAtEvenOffsetsOnly) {
    struct Case {
        const char* name;
        std::string bytes;
        LineEnd expected;
    };
    const Case cases[] = {
        // U+0A0D: the bytes 0D 0A inside one unit are no line end.
        {"unit 0A0D", std::string("\x0D\x0A", 2), LineEnd::None},
        // U+0D41 then U+000A: 0D at an odd offset is no CR; the LF unit is.
        {"odd 0D", std::string("\x41\x0D\x0A\x00", 4), LineEnd::Lf},
        // U+0D0A (a Malayalam letter) is neither.
        {"unit 0D0A", std::string("\x0A\x0D", 2), LineEnd::None},
        // CR followed by U+0D0A, then a real LF.
        {"CR then 0D0A", std::string("\x0D\x00\x0A\x0D\x0A\x00", 6), LineEnd::Cr},
        // An odd final byte 0A is no unit.
        {"odd final 0A", std::string("a\x00\x0A", 3), LineEnd::None},
        // CR and an odd final byte 0A: a lone CR.
        {"CR, odd final 0A", std::string("\x0D\x00\x0A", 3), LineEnd::Cr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(firstLineEndIn(c.bytes, Encoding::Utf16), c.expected);
    }
}

TEST(LineEnds, ALeadingByteOrderMarkIsSkipped) {
    // A UTF-16 mark FF FE followed by 0A 00 is the mark and an LF; misread by one byte it
    // would be FE 0A (no line end) and 00 ...
    EXPECT_EQ(firstLineEndIn(std::string("\xFF\xFE\x0A\x00", 4), Encoding::Utf16), LineEnd::Lf);
    EXPECT_EQ(findFirstLineEnd("\xEF\xBB\xBF"
                               "a\r\n",
                               Encoding::Utf8)
                  .offset,
              4u);
    // In GBK the same bytes are text before the line end.
    EXPECT_EQ(findFirstLineEnd("\xEF\xBB\xBF"
                               "a\r\n",
                               Encoding::Gbk)
                  .end,
              LineEnd::CrLf);
}

TEST(LineEnds, GbkTrailBytesAreNeverLineEnds) {
    // Every GBK trail byte is 40..FE, so a CR or LF byte is always a line end.
    const std::string bytes = bytesOf(u"汉字\n", Encoding::Gbk);
    EXPECT_EQ(findFirstLineEnd(bytes, Encoding::Gbk).offset, 4u);
}

TEST(LineEnds, FindCrOrLfAcrossWordBoundaries) {
    // Line ends at every position of a few machine words, and none at all.
    for (std::size_t at = 0; at < 40; ++at) {
        for (const char c : {'\r', '\n'}) {
            std::string bytes(40, 'x');
            bytes[at] = c;
            EXPECT_EQ(findCrOrLf(bytes.data(), bytes.size(), 0, 1), at);
            EXPECT_EQ(findCrOrLf(bytes.data(), bytes.size(), at + 1, 1), bytes.size());
        }
    }
    // Bytes that differ from 0D or 0A by one bit, and 8D / 8A, are no line ends.
    const std::string near = "\x0C\x0E\x0B\x09\x8D\x8A\x1D\x1A\x2D\x4A\x05\x02\x0F\x08\xFF\x00";
    const std::string bytes(near.data(), 16);
    EXPECT_EQ(findCrOrLf(bytes.data(), bytes.size(), 0, 1), bytes.size());
}

TEST(LineEnds, SeparatorOccursAsTheCutterWouldFindIt) {
    struct Case {
        const char* name;
        Text text;
        Text separator;
        Encoding enc;
        bool expected;
    };
    const Case cases[] = {
        {"CR LF in a CR LF file", u"a\r\nb", u"\r\n", Encoding::Utf8, true},
        {"CR LF in an LF file", u"a\nb\n", u"\r\n", Encoding::Utf8, false},
        {"LF in a CR LF file", u"a\r\nb", u"\n", Encoding::Utf8, true},
        {"comma", u"a,b", u",", Encoding::Gbk, true},
        {"CJK separator in GBK", u"a中b", u"中", Encoding::Gbk, true},
        {"CR LF in UTF-16", u"a\r\nb", u"\r\n", Encoding::Utf16, true},
        {"LF in a UTF-16 CR file", u"a\rb", u"\n", Encoding::Utf16, false},
        {"empty separator", u"a\r\nb", u"", Encoding::Utf8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(separatorOccursIn(bytesOf(c.text, c.enc), c.separator, c.enc), c.expected);
    }
    // UTF-16 LF at an odd offset only (inside U+0A41 U+0000 ...): not found.
    EXPECT_FALSE(separatorOccursIn(std::string("\x41\x0A\x00\x00", 4), u"\n", Encoding::Utf16));
}

TEST(LineEnds, FilesLookOnlyAtTheFirstBlock) {
    TempDir dir;
    const std::size_t block = platform::kReadBlockSize;
    const std::string path = dir.file("source.txt");

    // An LF only after the first block: not seen there, seen when the whole file is asked.
    writeBytes(path, std::string(block, 'x') + "\n");
    EXPECT_EQ(firstLineEnd(path, Encoding::Utf8), LineEnd::None);
    EXPECT_EQ(firstLineEnd(path, Encoding::Utf8, -1), LineEnd::Lf);
    EXPECT_FALSE(separatorInFirstBlock(path, u"\n", Encoding::Utf8));

    // A CR that ends the first block and an LF that starts the next: CR LF in both.
    writeBytes(path, std::string(block - 1, 'x') + "\r\nrest");
    EXPECT_EQ(firstLineEnd(path, Encoding::Utf8), LineEnd::CrLf);
    EXPECT_EQ(firstLineEnd(path, Encoding::Utf8, -1), LineEnd::CrLf);

    // The same in UTF-16: CR is the block's last unit.
    writeBytes(path, std::string(block - 2, 'x') + std::string("\r\0\n\0", 4));
    EXPECT_EQ(firstLineEnd(path, Encoding::Utf16), LineEnd::CrLf);
    EXPECT_EQ(firstLineEnd(path, Encoding::Utf16, -1), LineEnd::CrLf);

    // A whole-file search whose CR ends a later block.
    writeBytes(path, std::string(2 * block - 1, 'x') + "\r\n");
    EXPECT_EQ(firstLineEnd(path, Encoding::Utf8, -1), LineEnd::CrLf);
    writeBytes(path, std::string(2 * block - 1, 'x') + "\r");
    EXPECT_EQ(firstLineEnd(path, Encoding::Utf8, -1), LineEnd::Cr);

    // The block is counted after the mark.
    writeBytes(path, "\xEF\xBB\xBF" + std::string(block - 1, 'x') + "\n");
    EXPECT_EQ(firstLineEnd(path, Encoding::Utf8), LineEnd::Lf);

    EXPECT_EQ(firstLineEnd(dir.file("missing.txt"), Encoding::Utf8), LineEnd::None);
    EXPECT_EQ(firstLineEnd(dir.file("missing.txt"), Encoding::Utf8, -1), LineEnd::None);
    EXPECT_FALSE(separatorInFirstBlock(dir.file("missing.txt"), u"\n", Encoding::Utf8));
}

}  // namespace
}  // namespace ravmo
