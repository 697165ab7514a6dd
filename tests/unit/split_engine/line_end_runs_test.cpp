// Both engines cutting at every line end (CR LF, LF, CR) and ending their records with the
// record end asked for, in every encoding and with pieces split again.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

#include "file_dedup/file_engine.h"
#include "platform/runtime/text_codec.h"
#include "split_dedup/split_engine.h"
#include "split_test_util.h"
#include "support/hash_table_array.h"

namespace ravmo {
namespace {

using splittest::countedRecords;
using splittest::cutRecords;
using splittest::readBytes;
using splittest::TempDir;
using splittest::writeBytes;

// What a correct run must report for a source: `lines` is checked against the engines' totalLines
// and `counts` against the records read back from the result. The two differ on purpose, since
// empty lines are counted but leave no record.
struct Expected {
    std::map<Text, std::int64_t> counts;  // non-empty lines
    std::int64_t lines = 0;               // empty lines included
};

// The lines of `text` cut by hand at CR LF, LF and CR.
Expected referenceCounts(TextView text) {
    // For "a\r\n\nb" this gives lines = 3 (a, an empty line, b) and counts of one each for a and
    // b.
    Expected e;
    Text line;
    bool open = false;  // text after the last line end
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'\r' || c == u'\n') {
            // Steps over the LF of a CR LF pair, so the pair ends one line. Without this, each
            // pair would add an empty line to the total.
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            ++e.lines;
            if (!line.empty()) ++e.counts[line];
            line.clear();
            open = false;
        } else {
            line.push_back(c);
            open = true;
        }
    }
    // Text after the last line end is a line of its own, while a source that ends in a line end
    // gains no extra one. An empty source still counts as one line, with nothing put in `counts`.
    if (open || e.lines == 0) {
        ++e.lines;
        if (!line.empty()) ++e.counts[line];
    }
    return e;
}

Text mixedSource(std::mt19937& rng, int lines) {
    // Each word must exist in GBK as well as in the Unicode encodings, because the text is encoded
    // in each of them and compared after decoding.
    static const TextView kWords[] = {u"alpha", u"beta", u"数据", u"去重", u"x=1", u"", u"a\tb"};
    static const TextView kEnds[] = {u"\r\n", u"\n", u"\r"};
    Text text;
    for (int i = 0; i < lines; ++i) {
        text += kWords[rng() % std::size(kWords)];
        // The digit keeps even the empty word from making an empty line, and keeps a lone CR from
        // meeting an LF at the start of the next line. Seven words and ten digits give at most 70
        // different lines, so a long source is full of duplicates.
        text += std::u16string(1, static_cast<char16_t>(u'0' + rng() % 10));
        if (rng() % 4 == 0) text += u"\r\n";  // an empty line next
        text += kEnds[rng() % std::size(kEnds)];
    }
    // No line end follows, so the source also covers a last line that is left open.
    text += u"last";
    return text;
}

TEST(EveryLineEndRuns, BothEnginesCountTheLinesOfMixedLineEnds) {
    std::mt19937 rng(20261216);
    const Text text = mixedSource(rng, 12'000);
    const Expected want = referenceCounts(text);
    const TextView recordEnds[] = {u"\n", u"\r", u"\r\n"};
    int round = 0;
    for (const Encoding enc : {Encoding::Utf8, Encoding::Gbk, Encoding::Utf16}) {
        for (const std::int32_t saveCode : {0, 1, 2}) {
            Encoding saveEnc;
            // The result's encoding follows from the save code, not from the source's encoding, so
            // results are decoded with saveEnc below.
            ASSERT_TRUE(platform::encodingFromSaveCode(saveCode, saveEnc));
            // With three save codes per encoding, the round number pairs code 0 with LF, 1 with CR
            // and 2 with CR LF in each encoding. Adding a save code or a record end shifts these
            // pairs.
            const TextView recordEnd = recordEnds[round++ % std::size(recordEnds)];
            SCOPED_TRACE("encoding " + std::to_string(static_cast<int>(enc)) + " save " +
                         std::to_string(saveCode));
            TempDir dir;
            const std::string source = dir.file("source.txt");
            writeBytes(source, platform::encode(text, enc));

            FileRunRequest fr;
            fr.sourcePath = source;
            fr.resultPath = dir.file("file.txt");
            // The source also holds lone LF and CR, so an engine that cut only at this separator
            // would miss the expected totals.
            fr.separator = u"\r\n";
            fr.cutMode = CutMode::EveryLineEnd;
            fr.sourceEncoding = enc;
            fr.caseSensitive = 1;
            OutputOptions options{true, saveCode};
            options.recordEnd = Text(recordEnd);
            // The lambda holds a copy, so recordEnd has to be set before this line.
            fr.outputOptions = [options] { return options; };
            rg_PelinMoKuai_JiBen::rg_p_HaXiBiaoShuZu table;
            NullHost host;
            const RunSummary file = runFileDedup(fr, table, host);
            ASSERT_EQ(file.message, RunMessage::Done);
            EXPECT_EQ(file.totalLines, want.lines);
            bool wellFormed = false;
            // Compared as a map, so the order of the records is not checked.
            EXPECT_EQ(countedRecords(cutRecords(platform::decode(readBytes(fr.resultPath), saveEnc),
                                                recordEnd, &wellFormed)),
                      want.counts);
            EXPECT_TRUE(wellFormed);

            // The default budget, and one so small that every piece is split again.
            for (const std::uint64_t budget : {std::uint64_t{0}, std::uint64_t{4096}}) {
                SplitRunRequest sr;
                sr.sourcePath = source;
                sr.resultPath = dir.file("split.txt");
                sr.separator = u"\r\n";
                sr.cutMode = CutMode::EveryLineEnd;
                sr.sourceEncoding = enc;
                sr.caseSensitive = 1;
                sr.output = options;
                sr.splitDirectory = dir.file("pieces/");
                sr.memoryBudget = budget;
                const RunSummary split = runSplitDedup(sr, host);
                ASSERT_EQ(split.message, RunMessage::Done) << budget;
                EXPECT_EQ(split.totalLines, want.lines);
                // The reference has no figure for remaining lines, so the two engines are held to
                // each other.
                EXPECT_EQ(split.remainingLines, file.remainingLines);
                EXPECT_EQ(
                    countedRecords(cutRecords(platform::decode(readBytes(sr.resultPath), saveEnc),
                                              recordEnd, &wellFormed)),
                    want.counts)
                    << budget;
                EXPECT_TRUE(wellFormed);
            }
        }
    }
}

// A separator given keeps cutting only there; the split engine ends its records with the
// record end it is given (the page gives its separator).
TEST(EveryLineEndRuns, AGivenSeparatorIgnoresOtherLineEnds) {
    TempDir dir;
    const std::string source = dir.file("source.txt");
    // Cut at LF only, this is "a\rb", "c\r" and "a\rb" again: three lines, two of them different.
    // The CR before an LF stays part of its line.
    writeBytes(source, "a\rb\nc\r\na\rb\n");
    SplitRunRequest sr;
    sr.sourcePath = source;
    sr.resultPath = dir.file("split.txt");
    sr.separator = u"\n";
    // A character that the source does not contain, so the result can be cut at it without
    // ambiguity.
    sr.output.recordEnd = u";";
    sr.splitDirectory = dir.file("pieces/");
    NullHost host;
    const RunSummary split = runSplitDedup(sr, host);
    ASSERT_EQ(split.message, RunMessage::Done);
    EXPECT_EQ(split.totalLines, 3);
    EXPECT_EQ(split.remainingLines, 2);
    const auto records =
        cutRecords(platform::decode(readBytes(sr.resultPath), Encoding::Utf8), u";");
    // A multiset leaves the order open but still fails if a record is written twice.
    EXPECT_EQ(std::multiset<Text>(records.begin(), records.end()),
              (std::multiset<Text>{u"a\rb", u"c\r"}));
}

// The exclude file is cut by the source's rule too: with every line end, its lines meet the
// source's whatever their line ends, in both engines.
TEST(EveryLineEndRuns, TheExcludeFileIsCutAtEveryLineEndToo) {
    TempDir dir;
    const std::string source = dir.file("source.txt");
    writeBytes(source, "a\nb\rc\r\nd\n");
    const std::string exclude = dir.file("exclude.txt");
    // Here b, c and d each end differently than in the source, and x matches nothing there. Only a
    // is left.
    writeBytes(exclude, "b\r\nc\nx\rd");
    OutputOptions options;
    options.recordEnd = u"\n";
    NullHost host;

    FileRunRequest fr;
    fr.sourcePath = source;
    fr.resultPath = dir.file("file.txt");
    // Cut at this separator alone, the exclude file would be "b" and "c\nx\rd", and c and d would
    // stay in the result.
    fr.separator = u"\r\n";
    fr.cutMode = CutMode::EveryLineEnd;
    fr.excludePath = exclude;
    fr.outputOptions = [options] { return options; };
    ASSERT_EQ(runFileDedup(fr, host).message, RunMessage::Done);
    // Raw bytes are compared, so the record end after the last record is checked too.
    EXPECT_EQ(readBytes(fr.resultPath), "a\n");

    SplitRunRequest sr;
    sr.sourcePath = source;
    sr.resultPath = dir.file("split.txt");
    sr.separator = u"\r\n";
    sr.cutMode = CutMode::EveryLineEnd;
    sr.excludePath = exclude;
    sr.output = options;
    sr.splitDirectory = dir.file("pieces/");
    ASSERT_EQ(runSplitDedup(sr, host).message, RunMessage::Done);
    EXPECT_EQ(readBytes(sr.resultPath), "a\n");
}

}  // namespace
}  // namespace ravmo
