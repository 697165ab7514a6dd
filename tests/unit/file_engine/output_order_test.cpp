// Orders, line selections and the exclude file of the in-memory file run, against a plain model
// of what the result should hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "file_dedup/file_engine.h"
#include "file_test_util.h"
#include "platform/runtime/text_codec.h"
#include "support/hash_table_array.h"

namespace ravmo {
namespace {

using rg_PelinMoKuai_JiBen::rg_p_HaXiBiaoShuZu;
using test::RecordingHost;
using test::TempDir;

Text folded(const Text& line, bool caseSensitive) {
    Text key = line;
    if (!caseSensitive)
        for (char16_t& u : key)
            if (u >= u'A' && u <= u'Z') u = static_cast<char16_t>(u + 32);
    return key;
}

struct Entry {
    Text spelling;  // the first occurrence
    std::int64_t count = 0;
    std::size_t first = 0;  // index of the first occurrence
};

// What the result holds: the records in their order, as text.
Text expectedRecords(const std::vector<Text>& lines, const std::vector<Text>& excluded,
                     bool caseSensitive, OutputOrder order, LineSelection selection,
                     bool showCounts) {
    std::map<Text, Entry> byKey;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        Entry& e = byKey[folded(lines[i], caseSensitive)];
        if (e.count++ == 0) {
            e.spelling = lines[i];
            e.first = i;
        }
    }
    for (const Text& x : excluded) byKey.erase(folded(x, caseSensitive));
    std::vector<Entry> records;
    for (const auto& [key, e] : byKey) {
        if (selection == LineSelection::Repeated && e.count < 2) continue;
        if (selection == LineSelection::Once && e.count != 1) continue;
        records.push_back(e);
    }
    std::sort(records.begin(), records.end(),
              [](const Entry& a, const Entry& b) { return a.first < b.first; });
    switch (order) {
        case OutputOrder::Unordered:
            // Ascending bucket, first occurrence first within one.
            std::stable_sort(records.begin(), records.end(),
                             [caseSensitive](const Entry& a, const Entry& b) {
                                 const int cs = caseSensitive ? 1 : 0;
                                 return rg_p_HaXiBiaoShuZu::bucketIndexOf(a.spelling, 166666, cs) <
                                        rg_p_HaXiBiaoShuZu::bucketIndexOf(b.spelling, 166666, cs);
                             });
            break;
        case OutputOrder::InputOrder:
            break;
        case OutputOrder::ByCount:
            std::stable_sort(records.begin(), records.end(),
                             [](const Entry& a, const Entry& b) { return a.count > b.count; });
            break;
        case OutputOrder::ByText:
            std::sort(records.begin(), records.end(),
                      [](const Entry& a, const Entry& b) { return a.spelling < b.spelling; });
            break;
    }
    Text out;
    for (const Entry& e : records) {
        out += e.spelling;
        if (showCounts) out += u"=" + platform::fromUtf8(std::to_string(e.count));
        out += u"\r\n";
    }
    return out;
}

Text joined(const std::vector<Text>& lines, const Text& separator) {
    Text out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != 0) out += separator;
        out += lines[i];
    }
    return out;
}

// Lines the encoding can hold (GBK has no supplementary characters).
std::vector<Text> representable(const std::vector<Text>& lines, Encoding enc) {
    std::vector<Text> out;
    for (const Text& l : lines)
        if (platform::decode(platform::encode(l, enc), enc) == l) out.push_back(l);
    return out;
}

TEST(FileOutputOrder, OrdersSelectionsEncodingsCaseAndExclude) {
    // Repeats in another case, empty lines, a supplementary character (its surrogates sort
    // below U+E000..U+FFFF in UTF-16, above them in UTF-8 byte order), U+FF01 and U+E000,
    // ties of count, and no separator after the last line.
    const std::vector<Text> base = {
        u"b",           u"a",  u"b",      u"B",       u"",        u"\U0001F600x", u"\uFF01", u"a",
        u"\U0001F600x", u"c",  u"\uE000", u"Zed",     u"zed",     u"c",           u"c",      u"",
        u"\u4E2D",      u"ab", u"\u4E2D", u"a\u00E9", u"A\u00E9", u"\u00E9",      u"last"};
    const std::vector<Text> excludeBase = {u"A", u"c", u"\U0001F600x", u"absent", u""};
    TempDir dir;
    for (Encoding enc : {Encoding::Utf8, Encoding::Utf16, Encoding::Gbk}) {
        const std::vector<Text> lines = representable(base, enc);
        const std::vector<Text> excluded = representable(excludeBase, enc);
        const std::string source = dir.file("source.txt");
        const std::string exclude = dir.file("exclude.txt");
        test::writeBytes(source, platform::encode(joined(lines, u"\r\n"), enc));
        // The exclude file ends with its separator; the source does not.
        test::writeBytes(exclude, platform::encode(joined(excluded, u"\r\n") + u"\r\n", enc));
        for (bool cs : {false, true}) {
            for (bool withExclude : {false, true}) {
                for (OutputOrder order : {OutputOrder::Unordered, OutputOrder::InputOrder,
                                          OutputOrder::ByCount, OutputOrder::ByText}) {
                    for (LineSelection sel :
                         {LineSelection::All, LineSelection::Repeated, LineSelection::Once}) {
                        // One table, and in table order also a table in parts: about 150 and
                        // about 10 of them.
                        for (std::uint64_t perPart : {0, 1, 16}) {
                            const bool counts = order != OutputOrder::Unordered || cs;
                            SCOPED_TRACE(testing::Message()
                                         << "encoding " << static_cast<int>(enc) << " case " << cs
                                         << " exclude " << withExclude << " order "
                                         << static_cast<int>(order) << " selection "
                                         << static_cast<int>(sel) << " bytes a part " << perPart);
                            FileRunRequest r;
                            r.sourcePath = source;
                            r.resultPath = dir.file("result.txt");
                            r.separator = u"\r\n";
                            r.sourceEncoding = enc;
                            r.caseSensitive = cs ? 1 : 0;
                            r.sourceBytesPerPart = perPart;
                            if (withExclude) r.excludePath = exclude;
                            OutputOptions out;
                            out.showCounts = counts;
                            out.order = order;
                            out.selection = sel;
                            out.saveEncodingCode = 1;  // UTF-8
                            r.outputOptions = [out] { return out; };
                            RecordingHost host;
                            const RunSummary s = runFileDedup(r, host);
                            ASSERT_EQ(s.message, RunMessage::Done);
                            const Text want =
                                expectedRecords(lines, withExclude ? excluded : std::vector<Text>{},
                                                cs, order, sel, counts);
                            const std::string got = test::readBytes(r.resultPath);
                            EXPECT_EQ(platform::toUtf8(platform::decode(got, Encoding::Utf8)),
                                      platform::toUtf8(want));
                            EXPECT_EQ(got, platform::encode(want, Encoding::Utf8));
                            // Remaining is what was written; removed the rest of the lines read.
                            const auto records = static_cast<std::int64_t>(
                                std::count(want.begin(), want.end(), u'\n'));
                            EXPECT_EQ(s.totalLines, static_cast<std::int64_t>(lines.size()));
                            EXPECT_EQ(s.remainingLines, records);
                            ASSERT_EQ(host.results.size(), 2u);
                            for (const ResultEvent& e : host.results) {
                                EXPECT_EQ(e.remaining, records);
                                EXPECT_EQ(e.removed, s.totalLines - records);
                            }
                        }
                    }
                }
            }
        }
    }
}

// UTF-8 lines in every save encoding and with their own bytes kept: an invalid byte is
// written back as itself in UTF-8, and the order by text sees it as its escape U+DC80 + byte.
TEST(FileOutputOrder, Utf8TextOrderFollowsTheDecodedUnits) {
    TempDir dir;
    const std::string source = dir.file("source.txt");
    // U+FFFD (EF BF BD) sorts above U+1F600 (F0 9F 98 80) in UTF-16 and below it as bytes;
    // the lone byte 0xFF is the escape U+DCFF, between the surrogates and U+E000.
    test::writeBytes(source, "\xEF\xBF\xBD\n\xF0\x9F\x98\x80\n\xFF\nz\n\xEE\x80\x80\n");
    FileRunRequest r;
    r.sourcePath = source;
    r.resultPath = dir.file("result.txt");
    r.separator = u"\n";
    OutputOptions out;
    out.order = OutputOrder::ByText;
    r.outputOptions = [out] { return out; };
    RecordingHost host;
    ASSERT_EQ(runFileDedup(r, host).message, RunMessage::Done);
    EXPECT_EQ(test::readBytes(r.resultPath),
              "z\r\n\xF0\x9F\x98\x80\r\n\xFF\r\n\xEE\x80\x80\r\n\xEF\xBF\xBD\r\n");
}

// Records end with what the options say, in the save encoding, whichever units counted them.
TEST(FileOutputOrder, RecordsEndWithTheRecordEnd) {
    TempDir dir;
    for (Encoding enc : {Encoding::Utf8, Encoding::Gbk}) {
        for (std::int32_t save : {1, 0}) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(enc) << " to " << save);
            const std::string source = dir.file("source.txt");
            test::writeBytes(source, platform::encode(u"x\ny\nx", enc));
            FileRunRequest r;
            r.sourcePath = source;
            r.resultPath = dir.file("result.txt");
            r.separator = u"\n";
            r.sourceEncoding = enc;
            OutputOptions out;
            out.order = OutputOrder::InputOrder;
            out.showCounts = true;
            out.saveEncodingCode = save;
            out.recordEnd = u"\n";
            r.outputOptions = [out] { return out; };
            RecordingHost host;
            ASSERT_EQ(runFileDedup(r, host).message, RunMessage::Done);
            EXPECT_EQ(
                test::readBytes(r.resultPath),
                platform::encode(u"x=2\ny=1\n", save == 1 ? Encoding::Utf8 : Encoding::Utf16));
        }
    }
}

// An exclude file that cannot be read fails the run before the result is touched.
TEST(FileOutputOrder, UnreadableExcludeFileLeavesTheResultAlone) {
    TempDir dir;
    const std::string source = dir.file("source.txt");
    test::writeBytes(source, "a\nb\n");
    std::filesystem::create_directory(dir.file("folder"));
    for (const std::string& exclude : {dir.file("missing.txt"), dir.file("folder")}) {
        SCOPED_TRACE(exclude);
        const std::string result = dir.file("result.txt");
        test::writeBytes(result, "old");
        FileRunRequest r;
        r.sourcePath = source;
        r.resultPath = result;
        r.separator = u"\n";
        r.excludePath = exclude;
        r.outputOptions = [] { return OutputOptions{}; };
        RecordingHost host;
        const RunSummary s = runFileDedup(r, host);
        EXPECT_EQ(s.message, RunMessage::ExcludeReadFailed);
        EXPECT_EQ(test::readBytes(result), "old");
        EXPECT_TRUE(host.results.empty());
        // Nothing was created beside it: source, folder, result.
        const auto entries = std::distance(std::filesystem::directory_iterator(dir.path()),
                                           std::filesystem::directory_iterator());
        EXPECT_EQ(entries, 3);
    }
}

}  // namespace
}  // namespace ravmo
