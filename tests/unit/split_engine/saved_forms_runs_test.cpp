// Lines the save encoding makes identical are one record in both engines, their counts added,
// and the changed lines are reported; a run saved in its source's encoding changes nothing.
#include <gtest/gtest.h>

#include <map>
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
using splittest::RecordingHost;
using splittest::TempDir;
using splittest::writeBytes;

// One source text, the encodings it is read and saved in, and what either engine must report for
// it. A run passes through runFile or runSplit and then expectOutcome, so a new row tests both
// engines at once.
struct Case {
    const char* name;
    std::string source;
    Encoding sourceEncoding;
    std::int32_t saveCode;
    std::map<Text, std::int64_t> records;  // as read back from the result
    std::int64_t changed;
    // Lines are numbered from 1; a row where nothing changes expects 0 here, together with a
    // changed count of 0.
    std::int64_t firstChanged;
};

// The explicit length of 4 is needed because the literal holds zero bytes: built from the pointer
// alone, the string would end after the first byte.
const std::string kCrLf16("\r\0\n\0", 4);

// A changed line is one whose own text is altered by saving, not one that merely gains copies. In
// the question mark row, the lines x\x81 and x\xFF both become "x?" and join the real "x?" for a
// count of 3, yet changed is 2 because the real one is saved as it stood.
std::vector<Case> cases() {
    return {
        {"GBK invalid bytes to UTF-8",
         "x\x81\r\nx\x82\r\nx\x83\r\n",
         Encoding::Gbk,
         1,
         {{u"x\uFFFD", 3}},
         3,
         1},
        {"GBK invalid bytes to UTF-16",
         "a\r\nx\x81\r\nx\x82\r\na",
         Encoding::Gbk,
         0,
         {{u"a", 2}, {u"x\uFFFD", 2}},
         2,
         2},
        {"UTF-8 invalid bytes to GBK meet a real question mark",
         "a\r\nx\x81\r\nx?\r\nx\xFF",
         Encoding::Utf8,
         2,
         {{u"a", 1}, {u"x?", 3}},
         2,
         2},
        {"characters GBK lacks",
         "\xE4\xB8\xAD\r\n\xF0\x9F\x98\x80\r\n\xF0\x9F\x98\x81\r\n\xE4\xB8\xAD",
         Encoding::Utf8,
         2,
         {{u"中", 2}, {u"?", 2}},
         2,
         2},
        {"UTF-8 invalid bytes to UTF-16",
         "\xC3\r\n\xC4\r\nok",
         Encoding::Utf8,
         0,
         {{u"\uFFFD", 2}, {u"ok", 1}},
         2,
         1},
        {"UTF-16 lone surrogates to UTF-8",
         std::string("\x00\xD8", 2) + kCrLf16 + std::string("\x01\xD8", 2) + kCrLf16 +
             std::string("b\0", 2),
         Encoding::Utf16,
         1,
         {{u"\uFFFD", 2}, {u"b", 1}},
         2,
         1},
        {"nothing to change across encodings",
         "\xE4\xB8\xAD\r\nb\r\n\xE4\xB8\xAD",
         Encoding::Utf8,
         2,
         {{u"中", 2}, {u"b", 1}},
         0,
         0},
    };
}

// What one run left behind: its summary, the last result event and the records read back from
// disk. The event keeps its default values when the host received none.
struct Outcome {
    RunMessage message = RunMessage::Done;
    std::int64_t remaining = 0;
    std::map<Text, std::int64_t> records;
    ResultEvent event;
};

// The result is decoded with the save encoding, not the source's, then cut at CR LF and turned
// into a map from line to count. The order of the records is therefore not compared.
Outcome readOutcome(const RunSummary& summary, const RecordingHost& host, const std::string& result,
                    Encoding saveEnc) {
    Outcome o;
    o.message = summary.message;
    o.remaining = summary.remainingLines;
    // Calling back() on an empty vector is undefined, so a run that sent no result event leaves
    // the default one.
    if (!host.results.empty()) o.event = host.results.back();
    o.records = countedRecords(cutRecords(platform::decode(readBytes(result), saveEnc), u"\r\n"));
    return o;
}

Outcome runFile(const TempDir& dir, const Case& c) {
    FileRunRequest r;
    r.sourcePath = dir.file("source.txt");
    r.resultPath = dir.file("file.txt");
    r.separator = u"\r\n";
    r.sourceEncoding = c.sourceEncoding;
    const std::int32_t saveCode = c.saveCode;
    r.outputOptions = [saveCode] { return OutputOptions{true, saveCode}; };
    rg_PelinMoKuai_JiBen::rg_p_HaXiBiaoShuZu table;
    RecordingHost host;
    Encoding saveEnc;
    EXPECT_TRUE(platform::encodingFromSaveCode(saveCode, saveEnc));
    return readOutcome(runFileDedup(r, table, host), host, r.resultPath, saveEnc);
}

// Writes to another result name than runFile, so both results can lie in one directory beside the
// same source. The budget goes straight into memoryBudget.
Outcome runSplit(const TempDir& dir, const Case& c, std::uint64_t budget) {
    SplitRunRequest r;
    r.sourcePath = dir.file("source.txt");
    r.resultPath = dir.file("split.txt");
    r.separator = u"\r\n";
    r.sourceEncoding = c.sourceEncoding;
    r.output = {true, c.saveCode};
    r.splitDirectory = dir.file("pieces/");
    r.memoryBudget = budget;
    RecordingHost host;
    Encoding saveEnc;
    EXPECT_TRUE(platform::encodingFromSaveCode(c.saveCode, saveEnc));
    return readOutcome(runSplitDedup(r, host), host, r.resultPath, saveEnc);
}

// The number of map entries is also the expected remaining count, because lines made alike by
// saving share one key. A fatal check here returns from this helper alone, so the caller goes on
// with its next run.
void expectOutcome(const Outcome& got, const Case& c) {
    ASSERT_EQ(got.message, RunMessage::Done);
    EXPECT_EQ(got.records, c.records);
    EXPECT_EQ(got.remaining, static_cast<std::int64_t>(c.records.size()));
    EXPECT_EQ(got.event.remaining, static_cast<std::int64_t>(c.records.size()));
    EXPECT_EQ(got.event.changedBySaving, c.changed);
    EXPECT_EQ(got.event.firstChangedLine, c.firstChanged);
}

TEST(SavedForms, LinesTheSaveEncodingMakesAlikeAreOneRecord) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeBytes(dir.file("source.txt"), c.source);
        expectOutcome(runFile(dir, c), c);
        // Each source goes through the split engine twice after the file engine, with a budget of
        // 0 and with one of 64 bytes. Neither may alter the records, the counts or the reported
        // changes.
        for (const std::uint64_t budget : {std::uint64_t{0}, std::uint64_t{64}}) {
            SCOPED_TRACE("budget " + std::to_string(budget));
            expectOutcome(runSplit(dir, c, budget), c);
        }
    }
}

// Saved in the source's encoding every line comes back byte for byte, invalid bytes included:
// nothing is merged or reported.
TEST(SavedForms, TheSourcesOwnEncodingChangesNothing) {
    struct Same {
        const char* name;
        std::string source;
        Encoding enc;
        std::int32_t saveCode;
    };
    const Same cases[] = {
        {"UTF-8", "x\x81\r\nx\x82\r\nx\xFF\xFE\r\n", Encoding::Utf8, 1},
        {"GBK", "x\x81\r\nx\x82\r\nx\xFF\r\n", Encoding::Gbk, 2},
        {"UTF-16", std::string("\x00\xD8", 2) + kCrLf16 + std::string("\x01\xD8", 2) + kCrLf16,
         Encoding::Utf16, 0},
    };
    for (const Same& s : cases) {
        SCOPED_TRACE(s.name);
        TempDir dir;
        writeBytes(dir.file("source.txt"), s.source);
        // Only the source encoding and the save code are read by runFile and runSplit, so the
        // expected fields stay empty here; expectOutcome must not be given this Case.
        const Case c{s.name, s.source, s.enc, s.saveCode, {}, 0, 0};
        for (int engine = 0; engine < 2; ++engine) {
            const Outcome got = engine == 0 ? runFile(dir, c) : runSplit(dir, c, 0);
            ASSERT_EQ(got.message, RunMessage::Done);
            EXPECT_EQ(got.remaining, s.enc == Encoding::Utf16 ? 2 : 3);
            EXPECT_EQ(got.event.changedBySaving, 0);
            // Every source line is a record, its bytes as they were.
            const std::string result = readBytes(dir.file(engine == 0 ? "file.txt" : "split.txt"));
            const std::string lineEnd = s.enc == Encoding::Utf16 ? kCrLf16 : "\r\n";
            // Walks the source bytes line by line. Each source above ends with its line end, so
            // find has a hit on every pass and the loop stops exactly at the end of the string.
            for (std::size_t start = 0; start < s.source.size();) {
                const std::size_t end = s.source.find(lineEnd, start);
                // The expected record is built from raw source bytes, without decoding them, so a
                // replaced invalid byte would show. For UTF-8 the first one is x, \x81, "=1" and
                // CR LF.
                const std::string record =
                    s.source.substr(start, end - start) + platform::encode(u"=1", s.enc) + lineEnd;
                EXPECT_NE(result.find(record), std::string::npos) << "line at " << start;
                start = end + lineEnd.size();
            }
            // With every record found, the size shows that nothing else was written. In the UTF-8
            // row the source has 4 + 4 + 5 = 13 bytes and three records add 2 each for "=1", which
            // makes 19.
            EXPECT_EQ(result.size(),
                      s.source.size() + got.remaining * platform::encode(u"=1", s.enc).size());
        }
    }
}

}  // namespace
}  // namespace ravmo
