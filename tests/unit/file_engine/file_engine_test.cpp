// The in-memory file run: counting, records, encodings, progress, summary and failures.
#include "file_dedup/file_engine.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "file_test_util.h"
#include "platform/runtime/files.h"
#include "platform/runtime/numbers.h"
#include "platform/runtime/text_codec.h"
#include "unit/common/failing_files.h"

namespace ravmo {
namespace {

using rg_PelinMoKuai_JiBen::rg_p_HaXiBiaoShuZu;
using test::RecordingHost;
using test::TempDir;
using namespace std::string_literals;

// Fixture shared by the tests below. Within one test the runs share the table, the host and the
// two paths, so a second run starts on the table the first one left and adds its events to the
// same host unless the test replaces it.
class FileEngineTest : public ::testing::Test {
protected:
    // By default the source is UTF-8, split at LF, with case ignored: cs 0 makes "b" and "B" one
    // entry, cs 1 keeps them apart.
    FileRunRequest request(const std::string& source, OutputOptions out = {},
                           Encoding enc = Encoding::Utf8, Text sep = u"\n", int cs = 0) {
        FileRunRequest r;
        r.sourcePath = source;
        r.resultPath = resultPath;
        r.separator = std::move(sep);
        r.sourceEncoding = enc;
        r.caseSensitive = cs;
        // The options are captured by value because the request outlives this function's
        // parameters.
        r.outputOptions = [out] { return out; };
        return r;
    }
    RunSummary run(const FileRunRequest& r) { return runFileDedup(r, table, host); }
    // The name is fixed, so a second call in the same test overwrites the earlier source. A test
    // that needs the old bytes must finish with them first.
    std::string source(const std::string& bytes) {
        const std::string path = dir.file("src.txt");
        test::writeBytes(path, bytes);
        return path;
    }

    // Must stay ahead of resultPath, whose initializer calls dir.file(): members are initialized
    // in declaration order.
    TempDir dir;
    std::string resultPath = dir.file("result.txt");
    rg_p_HaXiBiaoShuZu table;
    RecordingHost host;
};

// The walk order of a table holding `lines`: the order every result file follows.
std::vector<std::pair<Text, std::int64_t>> walkOf(const std::vector<Text>& lines, int cs) {
    // The expectation comes from a second table of the same type, filled in source order. The
    // tests therefore check the file against the table's own walk and do not fix an order of their
    // own.
    rg_p_HaXiBiaoShuZu t;
    t.initialize();
    // Set before the first line is added, since the mode decides which lines share an entry.
    t.caseSensitive = cs;
    for (const auto& l : lines) t.addText(l);
    std::vector<std::pair<Text, std::int64_t>> out;
    Text text;
    std::int64_t count = 0;
    while (t.nextEntry(text, &count)) out.emplace_back(text, count);
    return out;
}

// Builds the expected result as text: the entry {"b", 3} gives "b=3" with counts and "b" without,
// followed by CR LF whatever separator the source used.
Text recordsOf(const std::vector<std::pair<Text, std::int64_t>>& entries, bool counts) {
    Text out;
    for (const auto& [text, count] : entries) {
        out += text;
        if (counts) out += u"=" + platform::fromUtf8(std::to_string(count));
        out += u"\r\n";
    }
    return out;
}

// The four lines b, a, b, B become two entries when case is ignored and three when it counts.
// Fixed numbers guard the counts, while the walk of an equal table guards the order in the file.
TEST_F(FileEngineTest, CountsInBothCaseModes) {
    const std::string src = source("b\na\nb\nB\n");
    for (int cs : {0, 1}) {
        SCOPED_TRACE(cs);
        const RunSummary s = run(request(src, {true, 1}, Encoding::Utf8, u"\n", cs));
        EXPECT_EQ(s.message, RunMessage::Done);
        const auto expected = walkOf({u"b", u"a", u"b", u"B"}, cs);
        // The counts of both case modes, independent of order.
        std::vector<std::pair<Text, std::int64_t>> sorted = expected;
        // Only the copy is sorted; the byte comparison below still needs the walk order.
        std::sort(sorted.begin(), sorted.end());
        if (cs == 0) {
            // The extra parentheses keep the commas inside the braces from splitting the macro's
            // arguments.
            EXPECT_EQ(sorted, (decltype(sorted){{u"a", 1}, {u"b", 3}}));
        } else {
            // "B" comes first because the sort goes by code unit: 0x42 is below 0x61.
            EXPECT_EQ(sorted, (decltype(sorted){{u"B", 1}, {u"a", 1}, {u"b", 2}}));
        }
        EXPECT_EQ(test::readBytes(resultPath), platform::toUtf8(recordsOf(expected, true)));
        EXPECT_EQ(s.totalLines, 4);
        EXPECT_EQ(s.remainingLines, static_cast<std::int64_t>(expected.size()));
        // A finished run hands the table back empty, which is what lets the next pass reuse it.
        EXPECT_EQ(table.memberCount(), 0);
    }
}

TEST_F(FileEngineTest, EmptyLinesCountAsRemovedAndAreNeverWritten) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string result;
        std::int64_t removed, remaining;
    };
    // Line counts behind the cases: "\n\n\nx" is four lines, three of them empty. An empty file
    // still counts as one empty line, so 1 is removed and 0 remain. A separator at the very end
    // opens no further line: "p\r\np\r\n" is two lines "p\r", and the kept CR stands before the CR
    // LF of the record.
    const std::vector<Case> cases = {
        {"three empty lines and x", "\n\n\nx", "x\r\n", 3, 1},
        {"empty file", "", "", 1, 0},
        {"crlf read with lf keeps cr", "p\r\np\r\n", "p\r\r\n", 1, 1},
        {"utf-8 mark is the file's signature", "\xEF\xBB\xBFx\nx\n", "x\r\n", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a fresh host the events of the earlier cases would still be in the lists counted
        // below.
        host = RecordingHost{};
        const RunSummary s = run(request(source(c.bytes)));
        ASSERT_EQ(s.message, RunMessage::Done);
        EXPECT_EQ(s.totalLines - s.remainingLines, c.removed);
        EXPECT_EQ(s.remainingLines, c.remaining);
        EXPECT_EQ(test::readBytes(resultPath), c.result);
        // The summary before writing and again after it, nothing else.
        EXPECT_TRUE(host.progressEvents.empty());
        // Fatal on purpose: results[1] is read further down.
        ASSERT_EQ(host.results.size(), 2u);
        for (const ResultEvent& e : host.results) {
            EXPECT_EQ(e.removed, c.removed);
            EXPECT_EQ(e.remaining, c.remaining);
            EXPECT_EQ(e.linesRead, c.removed + c.remaining);
        }
        ASSERT_TRUE(s.result.has_value());
        // The summary carries the second event, the one sent after writing.
        EXPECT_EQ(s.result->elapsedMs, host.results[1].elapsedMs);
    }
}

// Every source encoding to every save encoding, no byte-order mark in the result.
TEST_F(FileEngineTest, EncodingsInAndOut) {
    struct In {
        Encoding enc;
        std::string bytes;  // 你好 <sep> 你好
        Text sep;
    };
    // Each source holds the same two equal lines, so one record is expected. Only the GBK source
    // ends with a separator, which must not add a line. The s suffix keeps the zero bytes of the
    // UTF-16 literals; a plain literal would end at the first one.
    const std::vector<In> inputs = {
        {Encoding::Utf8, "\xE4\xBD\xA0\xE5\xA5\xBD\r\n\xE4\xBD\xA0\xE5\xA5\xBD", u"\r\n"},
        {Encoding::Gbk, "\xC4\xE3\xBA\xC3,\xC4\xE3\xBA\xC3,", u","},
        {Encoding::Utf16, "\x60\x4F\x7D\x59\t\0\x60\x4F\x7D\x59"s, u"\t"},
    };
    // Save codes are numbers apart from the Encoding type: 0 writes UTF-16 with the low byte first
    // (U+4F60 is 60 4F), 1 writes UTF-8 and 2 writes GBK. The record end is CR LF in the saved
    // encoding, so it takes four bytes under code 0.
    const std::vector<std::pair<std::int32_t, std::string>> outputs = {
        {0, "\x60\x4F\x7D\x59\r\0\n\0"s},
        {1, "\xE4\xBD\xA0\xE5\xA5\xBD\r\n"},
        {2, "\xC4\xE3\xBA\xC3\r\n"},
    };
    for (const auto& in : inputs) {
        for (const auto& [code, expected] : outputs) {
            SCOPED_TRACE(std::to_string(static_cast<int>(in.enc)) + " -> " + std::to_string(code));
            const RunSummary s = run(request(source(in.bytes), {false, code}, in.enc, in.sep));
            ASSERT_EQ(s.message, RunMessage::Done);
            EXPECT_EQ(test::readBytes(resultPath), expected);
        }
    }
}

// Bytes that are not valid text (and zero bytes) pass through unchanged when the result is
// written in the source's encoding.
// Sources of several batches: the reading thread cuts, decodes and hashes ahead of the
// counting in every encoding and both case modes (the ThreadSanitizer run watches this).
TEST_F(FileEngineTest, SourcesOfSeveralBatchesInEveryEncoding) {
    static const Text kinds[] = {u"Line", u"line", u"中文", u"LINE 中", u"x", u""};
    std::vector<Text> lines;
    // 6 and 7001 share no factor and their product exceeds 30,000, so no kind meets the same
    // number twice and all lines differ when case counts. When it is ignored, some merge: i = 1
    // gives "line1" and i = 7002 gives "Line1".
    for (int i = 0; i < 30'000; ++i)
        lines.push_back(kinds[i % std::size(kinds)] + platform::formatInteger(i % 7001));
    Text text;
    // Every line ends with the separator, the last one too, so the line total equals lines.size().
    for (const auto& l : lines) text += l + u"\r\n";
    for (const Encoding enc : {Encoding::Gbk, Encoding::Utf8, Encoding::Utf16}) {
        const std::string path = source(platform::encode(text, enc));
        for (const int cs : {0, 1}) {
            SCOPED_TRACE("encoding " + std::to_string(static_cast<int>(enc)) + " case " +
                         std::to_string(cs));
            // The result is saved as UTF-8 for each source encoding, so the expected bytes depend
            // on the case mode alone.
            const RunSummary s = run(request(path, {true, 1}, enc, u"\r\n", cs));
            ASSERT_EQ(s.message, RunMessage::Done);
            EXPECT_EQ(s.totalLines, static_cast<std::int64_t>(lines.size()));
            const auto walk = walkOf(lines, cs);
            EXPECT_EQ(s.remainingLines, static_cast<std::int64_t>(walk.size()));
            EXPECT_EQ(test::readBytes(resultPath), platform::toUtf8(recordsOf(walk, true)));
        }
    }
}

TEST_F(FileEngineTest, InvalidAndZeroBytesSurvive) {
    struct Case {
        Encoding enc;
        std::int32_t code;
        std::string bytes, result;
    };
    // Each save code matches its source encoding. The split literals are needed because a hex
    // escape swallows every hex digit after it: "\xC0b" would be one escape, not C0 and then b.
    // Two cases cut a multi-byte character right before the LF, which must still end the line, and
    // equal damaged lines must still merge into one record.
    const std::vector<Case> cases = {
        {Encoding::Utf8, 1,
         "a\xFF\xC0"
         "b\na\xFF\xC0"
         "b\n",
         "a\xFF\xC0"
         "b\r\n"},
        {Encoding::Utf8, 1, "a\0b\na\0b"s, "a\0b\r\n"s},
        {Encoding::Utf8, 1, "\xE4\xBD\n\xE4\xBD\n", "\xE4\xBD\r\n"},
        {Encoding::Gbk, 2,
         "\xFF"
         "a\x81\n",
         "\xFF"
         "a\x81\r\n"},
        {Encoding::Utf16, 0, "a\0\0\0b\0\n\0"s, "a\0\0\0b\0\r\0\n\0"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        const RunSummary s = run(request(source(c.bytes), {false, c.code}, c.enc));
        ASSERT_EQ(s.message, RunMessage::Done);
        EXPECT_EQ(test::readBytes(resultPath), c.result);
    }
}

// A UTF-16 source of odd length: its last byte comes back as itself, a line ending in it is
// not the line of the two bytes "b\xDC", and it never joins a high surrogate before it into a
// character that was not in the file.
TEST_F(FileEngineTest, Utf16OddFinalByteStaysItself) {
    struct Case {
        const char* what;
        std::string bytes;
        std::int32_t saveCode;
        std::int64_t remaining;
        std::string result;
    };
    const Case cases[] = {
        {"written back alone", "a\0\r\0\n\0b"s, 0, 2, ""},
        {"apart from the unit 0xDC62", "b\xDC\r\0\n\0b"s, 0, 2, ""},
        {"a cut emoji saved as UTF-8", "\x3D\xD8\0"s, 1, 1,
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunSummary s =
            run(request(source(c.bytes), {false, c.saveCode}, Encoding::Utf16, u"\r\n"));
        ASSERT_EQ(s.message, RunMessage::Done);
        EXPECT_EQ(s.remainingLines, c.remaining);
        const std::string result = test::readBytes(resultPath);
        // An empty expected result selects checks that hold in either walk order. Both such
        // sources have 7 bytes and a last line without separator, so the result has 11: the 4
        // added bytes are that line's CR LF in UTF-16.
        if (!c.result.empty()) {
            EXPECT_EQ(result, c.result);
        } else {
            // Every source line with its CR LF, in some order: the odd byte alone, not "b\0".
            EXPECT_EQ(result.size(), c.bytes.size() + 4);
            EXPECT_NE(result.find("b\r\0\n\0"s), std::string::npos);
            EXPECT_EQ(result.find("b\0\r\0"s), std::string::npos);
        }
    }
}

TEST_F(FileEngineTest, ProgressEvery50000LinesThenSummaryTwice) {
    std::string bytes;
    char line[8];
    for (int i = 0; i < 100'000; ++i) {
        std::snprintf(line, sizeof line, "L%03d\n", i % 1000);
        bytes += line;
    }
    int asked = 0;
    FileRunRequest r = request(source(bytes));
    // Runs inside the engine, so its checks see what the host had received at that moment.
    r.outputOptions = [&] {
        ++asked;
        // Asked once, before the reading: the save encoding decides which lines are alike.
        EXPECT_EQ(host.progressEvents.size(), 0u);
        EXPECT_EQ(host.results.size(), 0u);
        return OutputOptions{};
    };
    const RunSummary s = run(r);
    ASSERT_EQ(s.message, RunMessage::Done);
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(host.progressEvents.size(), 2u);
    for (const auto& [i, line, percent] : {std::tuple{0, 50'000, 50.0}, {1, 100'000, 100.0}}) {
        EXPECT_EQ(host.progressEvents[i].stage, ProgressEvent::Stage::Counting);
        EXPECT_EQ(host.progressEvents[i].lineNumber, line);
        EXPECT_EQ(host.progressEvents[i].percent, percent);
    }
    ASSERT_EQ(host.results.size(), 2u);
    for (const ResultEvent& e : host.results) {
        EXPECT_EQ(e.linesRead, 100'000);
        EXPECT_EQ(e.removed, 99'000);
        EXPECT_EQ(e.remaining, 1000);
    }
    // Both times belong to one run, and the second is taken after the writing.
    EXPECT_LE(host.results[0].elapsedMs, host.results[1].elapsedMs);
    // What the window shows of them.
    ASSERT_EQ(host.texts.size(), 4u);
    EXPECT_EQ(host.texts[0], u"当前行数:50000    当前进度:50%");
    EXPECT_EQ(host.texts[3], resultText(host.results[1]));
    EXPECT_GE(host.pumps, 100'000);
    EXPECT_EQ(s.totalLines, 100'000);
    EXPECT_EQ(s.remainingLines, 1000);

    // At every multiple of any step, the first and last lines of every batch among them.
    for (const std::int64_t every : {1, 3, 8192}) {
        // The reset also serves the outputOptions callback, which r still carries and which
        // expects empty event lists at the start of each run.
        host = RecordingHost{};
        r.progressEvery = every;
        ASSERT_EQ(run(r).message, RunMessage::Done);
        ASSERT_EQ(host.progressEvents.size(), static_cast<std::size_t>(100'000 / every));
        for (std::size_t i = 0; i < host.progressEvents.size(); ++i)
            ASSERT_EQ(host.progressEvents[i].lineNumber, static_cast<std::int64_t>(i + 1) * every)
                << "step " << every;
    }
}

// Large contents: gtest's diff of two megabyte strings would take gigabytes.
void expectSameBytes(const std::string& actual, const std::string& expected) {
    EXPECT_EQ(actual.size(), expected.size());
    // The form with four iterators stops at the end of the shorter string. If one content is a
    // prefix of the other, only one iterator reaches its end, the check fails, and the offset
    // shown is the shorter length.
    const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    EXPECT_TRUE(diff.first == actual.end() && diff.second == expected.end())
        << "first difference at byte " << (diff.first - actual.begin());
}

// 150,000 distinct lines twice: records well over 1,048,576 characters, written in chunks
// that together equal one single conversion of the whole result.
class LargeResultTest : public FileEngineTest {
protected:
    // The file holds the whole sequence twice, one pass after the other, so each line's duplicate
    // is 150,000 lines away from it.
    void SetUp() override {
        std::string bytes;
        char line[16];
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < 150'000; ++i) {
                std::snprintf(line, sizeof line, "line-%06d\n", i);
                bytes += line;
                // 11 characters: "line-" and six digits, without the LF.
                if (pass == 0) lines.push_back(platform::fromUtf8(std::string(line, 11)));
            }
        src = source(bytes);
        // Repeats each line side by side, unlike the file. First appearances come in the same
        // order and each count is 2 either way.
        for (auto& l : lines) doubled.push_back(l), doubled.push_back(l);
    }
    std::string src;
    std::vector<Text> lines, doubled;
};

TEST_F(LargeResultTest, ChunkedResultEqualsOneConversion) {
    const Text records = recordsOf(walkOf(doubled, 0), true);
    // Guards the premise of the test. "line-000000=2" and CR LF are 15 characters, so 150,000
    // records make 2,250,000.
    ASSERT_GT(records.size(), 1'048'576u);
    for (std::int32_t code : {0, 1}) {
        const Encoding enc = code == 0 ? Encoding::Utf16 : Encoding::Utf8;
        const RunSummary s = run(request(src, {true, code}));
        ASSERT_EQ(s.message, RunMessage::Done);
        expectSameBytes(test::readBytes(resultPath), platform::encode(records, enc));
    }
}

TEST_F(LargeResultTest, FailedWriteRemovesTheResult) {
    // With 0 the first write already fails. With 1,500,000 the failure comes part-way: even
    // without counts and in UTF-8, the records take 13 bytes each, 1,950,000 in all.
    for (std::int64_t after : {std::int64_t{0}, std::int64_t{1'500'000}}) {
        SCOPED_TRACE(after);
        testutil::FailingFiles files;
        files.on(platform::FileUse::Result).writeRoom = after;
        FileRunRequest r = request(src);
        r.files = &files;
        const RunSummary s = run(r);
        EXPECT_EQ(s.message, RunMessage::WriteFailed);
        EXPECT_FALSE(test::fileExists(resultPath));
        EXPECT_EQ(table.memberCount(), 0);
    }
}

TEST_F(LargeResultTest, CancelWhileReadingOrWriting) {
    struct Case {
        const char* name;
        std::function<bool(RecordingHost&)> stopWhen;
    };
    // The first case stops by the number of pumps, while lines are still being counted. The second
    // waits for the first summary event, which is sent just before writing.
    const std::vector<Case> cases = {
        {"reading", [](RecordingHost& h) { return h.pumps >= 10'000; }},
        {"writing", [](RecordingHost& h) { return !h.results.empty(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host = RecordingHost{};
        host.stopWhen = c.stopWhen;
        const RunSummary s = run(request(src));
        EXPECT_EQ(s.message, RunMessage::Cancelled);
        EXPECT_FALSE(test::fileExists(resultPath));
        EXPECT_EQ(table.memberCount(), 0);
        if (std::string(c.name) == "reading") {
            // The slack of 4096 covers lines counted between the host's wish to stop and the point
            // where the run acts on it.
            EXPECT_LE(s.totalLines, 10'000 + 4096);
        }
    }
    // The interrupted walk left nothing behind: the next run writes the whole result.
    host = RecordingHost{};
    ASSERT_EQ(run(request(src, {true, 1})).message, RunMessage::Done);
    expectSameBytes(test::readBytes(resultPath),
                    platform::toUtf8(recordsOf(walkOf(doubled, 0), true)));
}

// Few but long lines: a stop must not wait for thousands of them.
TEST_F(FileEngineTest, CancelWithLongLines) {
    std::string bytes;
    for (int i = 0; i < 20; ++i) bytes += std::string(1 << 20, static_cast<char>('a' + i)) + "\n";
    host.stopWhen = [](RecordingHost&) { return true; };
    const RunSummary s = run(request(source(bytes)));
    EXPECT_EQ(s.message, RunMessage::Cancelled);
    // The host wants to stop from the first time it is asked, so at most a few of the 20 lines of
    // 1 MiB may have been counted.
    EXPECT_LE(s.totalLines, 5);
    EXPECT_FALSE(test::fileExists(resultPath));
}

// The checks in their order; a failed check never creates or touches a file.
TEST_F(FileEngineTest, ChecksComeFirstAndInOrder) {
    const std::string src = source("keep\n");
    const std::string elsewhere = dir.file("other.txt");
    ASSERT_EQ(::symlink(src.c_str(), dir.file("link.txt").c_str()), 0);
    ASSERT_EQ(::link(src.c_str(), dir.file("hard.txt").c_str()), 0);
    ::mkdir(dir.file("sub").c_str(), 0700);
    struct Case {
        const char* name;
        std::string source;
        Text sep;
        std::string result;
        RunMessage expected;
    };
    // Each row passes the checks that the rows before it fail, so the order of the messages is
    // tested too: with everything empty, the missing source is the one reported. The successful
    // row must stay last, because it creates the file whose absence the other rows check.
    const std::vector<Case> cases = {
        {"everything empty", "", u"", "", RunMessage::SourceMissing},
        {"missing source", dir.file("nope.txt"), u"", "", RunMessage::SourceMissing},
        {"no separator", src, u"", "", RunMessage::NoSeparator},
        {"no result", src, u"\n", "", RunMessage::NoResultPath},
        {"same text", src, u"\n", src, RunMessage::SameFile},
        {"dot-dot", src, u"\n", dir.file("sub/../src.txt"), RunMessage::SameFile},
        {"symlink", src, u"\n", dir.file("link.txt"), RunMessage::SameFile},
        {"hard link", src, u"\n", dir.file("hard.txt"), RunMessage::SameFile},
        {"cannot create", src, u"\n", dir.file("no/such/dir.txt"), RunMessage::ResultOpenFailed},
        {"fine", src, u"\n", elsewhere, RunMessage::Done},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileRunRequest r = request(c.source, {}, Encoding::Utf8, c.sep);
        r.resultPath = c.result;
        EXPECT_EQ(run(r).message, c.expected);
        EXPECT_EQ(test::readBytes(src), "keep\n");
        EXPECT_EQ(test::fileExists(elsewhere), c.expected == RunMessage::Done);
    }
}

TEST_F(FileEngineTest, UnreadableSourceIsReadFailed) {
    testutil::FailingFiles files;
    struct Case {
        const char* name;
        std::function<std::string()> prepare;
    };
    const std::vector<Case> cases = {
        {"directory", [&] { return dir.path(); }},
        {"i/o error part-way",
         [&] {
             std::string bytes;
             for (int i = 0; i < 5000; ++i) bytes += std::to_string(i) + "\n";
             // The numbers 0 to 4999 with their LFs take 23,890 bytes, so reading breaks off after
             // 1,000 of them, well inside the file.
             files.on(platform::FileUse::Source).readable = 1000;
             return source(bytes);
         }},
        {"no permission",
         [&] {
             std::string path = source("x\n");
             ::chmod(path.c_str(), 0);
             // The source now has mode 0 and could not be rewritten by an ordinary user, so this
             // case belongs at the end of the list.
             return path;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "no permission" && ::geteuid() == 0) continue;  // root reads
        // Must come before prepare(), which may set a read limit on this same object; a later
        // reset would wipe it out.
        files = testutil::FailingFiles{};
        FileRunRequest r = request(c.prepare());
        r.files = &files;
        const RunSummary s = run(r);
        EXPECT_EQ(s.message, RunMessage::ReadFailed);
        EXPECT_FALSE(test::fileExists(resultPath));
        EXPECT_EQ(table.memberCount(), 0);
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Set for ThreadSanitizer as well, despite the name.
#define RAVMO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test sits in a nested #if because a compiler without __has_feature could not parse the call,
// even behind a defined() in the same condition.
#define RAVMO_ASAN 1
#endif
#endif

// Distinct lines until the address space runs out, in a child with a small RLIMIT_AS.
TEST_F(FileEngineTest, OutOfMemoryEndsTheRunAndRemovesTheResult) {
#ifdef RAVMO_ASAN
    GTEST_SKIP() << "the sanitizer reserves more address space than any useful RLIMIT_AS";
#else
    std::string bytes;
    char line[24];
    // As 16-bit text, the 17 characters of each line come to 68,000,000 bytes over all lines, more
    // than the 64 MiB the child may add.
    for (int i = 0; i < 2'000'000; ++i) {
        std::snprintf(line, sizeof line, "distinct-%08d\n", i);
        bytes += line;
    }
    const std::string src = source(bytes);
    bytes = std::string();

    // The limit cannot be raised again by an ordinary process, so it is set in a child and the
    // test program keeps its memory.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::ifstream status("/proc/self/status");
        std::string key;
        long kb = 0;
        // Reads word by word; the number after the key is the current address space in kB.
        while (status >> key)
            if (key == "VmSize:") {
                status >> kb;
                break;
            }
        rlimit lim{};
        // The limit is relative to what the process already maps; a fixed one could lie below that
        // and make even the first allocation fail.
        lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(kb) * 1024 + (64ull << 20);
        // 100 tells the parent that no limit could be set, which it turns into a skip. The child
        // leaves through _exit, so it never unwinds into the fixture and the test runner it copied
        // from the parent.
        if (kb == 0 || ::setrlimit(RLIMIT_AS, &lim) != 0) ::_exit(100);
        rg_p_HaXiBiaoShuZu t;
        NullHost h;
        const RunSummary s = runFileDedup(request(src), t, h);
        ::_exit(static_cast<int>(s.message));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The run must end by itself with a message; a child killed by a signal or an abort fails
    // here.
    ASSERT_TRUE(WIFEXITED(status)) << "child died with signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "setrlimit(RLIMIT_AS) not available";
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(RunMessage::OutOfMemory));
    EXPECT_FALSE(test::fileExists(resultPath));
#endif
}

}  // namespace
}  // namespace ravmo
