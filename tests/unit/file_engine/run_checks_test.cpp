// Separator escapes, the run checks on their own, and the message texts.
#include "file_dedup/run_checks.h"

#include <gtest/gtest.h>

#include "file_dedup/run_messages.h"
#include "file_test_util.h"

namespace ravmo {
namespace {

TEST(DecodeSeparatorEscapes, Table) {
    // Escapes are consumed from left to right, a backslash together with the character after it.
    // The last row shows why that matters: of three backslashes and an n, the first two give one
    // backslash, and the third then joins the n to give a line feed.
    const std::vector<std::pair<Text, Text>> cases = {
        {u"\\r\\n", u"\r\n"},
        {u"\\r", u"\r"},
        {u"\\n", u"\n"},
        {u"\\t", u"\t"},
        {u"\\R\\N", u"\r\n"},
        {u"\\\\r", u"\\r"},  // a doubled backslash escapes nothing after it
        {u"\\\\", u"\\"},
        {u"\\", u"\\"},
        {u"\\x", u"\\"},  // unknown escape: backslash
                          // stays, the letter goes
        {u"a\\tb", u"a\tb"},
        {u"\\\"", u"\""},
        {u",", u","},
        {u"|", u"|"},
        {u"", u""},
        {u"\\\\\\n", u"\\\n"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(decodeSeparatorEscapes(in), out) << platform::toUtf8(in);
}

TEST(CheckRunPaths, ChecksNothingIsCreated) {
    test::TempDir dir;
    const std::string src = dir.file("a.txt");
    test::writeBytes(src, "x");
    const std::string result = dir.file("b.txt");
    // Each call leaves the later arguments bad as well, so the expected message also fixes the
    // order of the checks: with everything empty the missing source is reported, and with a source
    // given the empty separator comes before the empty result path.
    EXPECT_EQ(checkRunPaths("", u"", ""), RunMessage::SourceMissing);
    EXPECT_EQ(checkRunPaths(src, u"", ""), RunMessage::NoSeparator);
    EXPECT_EQ(checkRunPaths(src, u"\n", ""), RunMessage::NoResultPath);
    EXPECT_EQ(checkRunPaths(src, u"\n", src), RunMessage::SameFile);
    EXPECT_EQ(checkRunPaths(src, u"\n", result), RunMessage::Done);
    EXPECT_FALSE(test::fileExists(result));

    platform::ResultFile file;
    EXPECT_EQ(createResultFile(result, file), RunMessage::Done);
    EXPECT_TRUE(file.file().isOpen());
    // The object still holds b.txt open from the call above. A failed creation must leave it
    // closed, or later writes would land in the earlier file.
    EXPECT_EQ(createResultFile(dir.file("missing/dir.txt"), file), RunMessage::ResultOpenFailed);
    EXPECT_FALSE(file.file().isOpen());
}

// A separator is searched as its bytes in the source encoding: one with a character that
// encoding has no bytes for is refused rather than searched as the replacement ("?").
TEST(CheckSeparator, OnlySeparatorsTheSourceEncodingCanHold) {
    struct Case {
        const char16_t* separator;
        Encoding encoding;
        RunMessage expected;
    };
    // GBK has a euro sign but no Thai letters and no emoji. A real question mark must pass, so a
    // refusal cannot be decided by looking for "?" in the encoded bytes. The lone surrogate D800
    // is half a pair, which UTF-8 has no form for.
    const Case cases[] = {
        {u"\r\n", Encoding::Gbk, RunMessage::Done},
        {u"中", Encoding::Gbk, RunMessage::Done},
        {u"😀", Encoding::Gbk, RunMessage::SeparatorNotEncodable},
        {u"a€b", Encoding::Gbk, RunMessage::Done},
        {u"ก", Encoding::Gbk, RunMessage::SeparatorNotEncodable},
        {u"?", Encoding::Gbk, RunMessage::Done},
        {u"😀", Encoding::Utf8, RunMessage::Done},
        {u"😀", Encoding::Utf16, RunMessage::Done},
        {u"\xD800", Encoding::Utf8, RunMessage::SeparatorNotEncodable},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(checkSeparatorEncodable(c.separator, c.encoding), c.expected)
            << platform::toUtf8(c.separator) << " in encoding " << static_cast<int>(c.encoding);
    }
}

TEST(RunMessages, TextsShownToTheUser) {
    EXPECT_EQ(messageText(RunMessage::Done), u"处理完成!");
    EXPECT_FALSE(isFailure(RunMessage::Done));
    // The failures are listed by hand, so a new message is covered here only once it is added.
    for (RunMessage m :
         {RunMessage::SourceMissing, RunMessage::NoSeparator, RunMessage::NoResultPath,
          RunMessage::SameFile, RunMessage::ResultOpenFailed, RunMessage::SplitFailed,
          RunMessage::ReadFailed, RunMessage::WriteFailed, RunMessage::OutOfMemory,
          RunMessage::Cancelled, RunMessage::SeparatorNotEncodable,
          RunMessage::UnsafeSplitDirectory, RunMessage::ExcludeReadFailed}) {
        EXPECT_TRUE(isFailure(m));
        EXPECT_TRUE(messageText(m).ends_with(u"!")) << messageExplanation(m);
        // Wrapped in std::string to compare the characters; two plain pointers would be compared
        // by address.
        EXPECT_NE(std::string(messageExplanation(m)), "unknown");
    }
}

}  // namespace
}  // namespace ravmo
