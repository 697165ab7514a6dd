// The read-ahead batch reader against the plain one: the same batches (lines, numbers,
// percents, end flag) in the same order, the same status, per-line values from either
// thread, stops and failures at any point, batches copied or lent.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "file_test_util.h"
#include "platform/runtime/files.h"
#include "platform/runtime/text_codec.h"
#include "support/line_reader.h"
#include "support/line_source.h"

namespace ravmo {
namespace {

using rg_PelinMoKuai_WenBenCaoZuo::rg_p_WenBenFenGeLei;

// What one run of a reader delivered, flattened so that expectSame() can compare two runs field by
// field. record() fills the per-line and per-batch lists, while plain() and ahead() add the values
// and the status. Entry k of lines, numbers, percents and values belongs to the same line.
struct Seen {
    std::vector<std::string> lines;
    std::vector<std::int64_t> numbers;
    std::vector<double> percents;
    std::vector<std::uint64_t> values;  // only from the read-ahead reader
    // Its length is also the number of batches, so two runs that group the same lines into a
    // different number of batches compare unequal.
    std::vector<bool> endsSource;       // per batch
    ReadStatus status = ReadStatus::Ok;
};

// A memory source that fails with a read error once `failAfter` bytes were read (-1: never).
ByteSource memorySource(const std::string& bytes, std::size_t& offset, std::int64_t failAfter) {
    // The read function holds references to `bytes` and `offset`, so both must outlive every read.
    // The size is the full length even when a failure is set.
    ByteSource src;
    src.size = static_cast<std::int64_t>(bytes.size());
    src.read = [&bytes, &offset, failAfter](char* dst, std::size_t max) -> std::int64_t {
        // The limit is looked at only when a call begins, so one call may run past it. With
        // 100'000 and calls of 4096 bytes, 24 calls reach 98'304, the 25th still succeeds and
        // reaches 102'400, and the 26th returns -1.
        if (failAfter >= 0 && offset >= static_cast<std::size_t>(failAfter)) return -1;
        // The offset never passes the size, so the subtraction cannot wrap. Once everything is
        // read, n is 0 and so is the result.
        const std::size_t n = std::min(max, bytes.size() - offset);
        std::memcpy(dst, bytes.data() + offset, n);
        offset += n;
        return static_cast<std::int64_t>(n);
    };
    return src;
}

void record(Seen& seen, const LineBatch& b) {
    for (std::size_t i = 0; i < b.count; ++i) {
        seen.lines.emplace_back(b.lines[i]);
        // A batch carries only its first number, and the rest follow from the position: with
        // firstNumber 101 the line at i = 2 is number 103.
        seen.numbers.push_back(b.firstNumber + static_cast<std::int64_t>(i));
        seen.percents.push_back(b.percentOf(i));
    }
    seen.endsSource.push_back(b.endsSource);
}

// A value only the line's own bytes give.
std::uint64_t valueOf(std::string_view line) {
    // Starts from the length, then folds in each byte, wrapping modulo 2^64. "ab" gives 2 * 131 +
    // 97 = 359, then 359 * 131 + 98 = 47'127. The cast keeps bytes above 0x7F from being
    // sign-extended where char is signed.
    std::uint64_t v = line.size();
    for (const char c : line) v = v * 131 + static_cast<unsigned char>(c);
    return v;
}

// `stopAtBatch`: the handler returns false on that batch (counting from 0; -1 never).
Seen plain(const std::string& bytes, std::size_t block, std::string_view sep, bool evenOnly,
           int stopAtBatch, std::int64_t failAfter) {
    Seen seen;
    std::size_t offset = 0;
    int batch = 0;
    seen.status = cutLines(memorySource(bytes, offset, failAfter), block,
                           LineCut{std::string(sep), evenOnly}, [&](const LineBatch& b) {
                               record(seen, b);
                               for (std::size_t i = 0; i < b.count; ++i)
                                   seen.values.push_back(valueOf(b.lines[i]));
                               // The batch is recorded before this test, so the one that stops the
                               // run is part of the result: with stopAtBatch 0 one batch is seen.
                               // The count starts at 0 and only grows, so -1 never matches.
                               return batch++ != stopAtBatch;
                           });
    return seen;
}

Seen ahead(const std::string& bytes, std::size_t block, std::string_view sep, bool evenOnly,
           std::size_t copyLimit, int stopAtBatch, std::int64_t failAfter) {
    // `seen` and `batch` have no lock, so only the second callback may touch them. The first can
    // run on the reader's thread and therefore captures nothing and writes only to the array it is
    // given.
    Seen seen;
    std::size_t offset = 0;
    int batch = 0;
    seen.status = cutLinesAhead(
        memorySource(bytes, offset, failAfter), block, LineCut{std::string(sep), evenOnly},
        copyLimit,
        [](const LineBatch& b, std::uint64_t* values) {
            for (std::size_t i = 0; i < b.count; ++i) values[i] = valueOf(b.lines[i]);
        },
        [&](const LineBatch& b, const std::uint64_t* values) {
            record(seen, b);
            // Appended in the order the batches arrive, right after their lines, so values
            // computed for one batch but handed over with another show up as a mismatch in
            // expectSame().
            seen.values.insert(seen.values.end(), values, values + b.count);
            return batch++ != stopAtBatch;
        });
    return seen;
}

void expectSame(const Seen& want, const Seen& got) {
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.lines, want.lines);
    EXPECT_EQ(got.numbers, want.numbers);
    // Compared exactly, without a tolerance: both readers have to arrive at the same doubles, not
    // just at close ones.
    EXPECT_EQ(got.percents, want.percents);
    EXPECT_EQ(got.values, want.values);
    EXPECT_EQ(got.endsSource, want.endsSource);
}

struct Source {
    const char* name;
    std::string bytes;
    std::string sep;
    bool evenOnly;
};

std::vector<Source> sources() {
    std::string many;
    // Comes to 395'490 bytes. The failure tests depend on that size, since their largest limit of
    // 300'000 has to fall inside the source.
    for (int i = 0; i < 40'000; ++i) many += "line " + std::to_string(i % 997) + "\r\n";
    std::string longLines;
    // Lengths run from 5000 to 6073 characters, so no line fits in a 4096-byte block, and they lie
    // on both sides of the 6000 copy limit used below.
    for (int i = 0; i < 30; ++i)
        longLines +=
            std::string(static_cast<std::size_t>(5000 + i * 37), char('a' + i % 26)) + "\n";
    std::string utf16;
    // The explicit length is needed because the literal holds zero bytes; without it the string
    // would end after "x".
    for (int i = 0; i < 3000; ++i) utf16 += std::string("x\0y\0\r\0\n\0", 8);
    // Other tests take entry 4, the many short lines, by its index, so a new source belongs after
    // it or those indexes must change too.
    return {
        {"empty", "", "\r\n", false},
        {"one line, no separator", "abc", "\r\n", false},
        {"ends with the separator", "a\r\nb\r\n", "\r\n", false},
        {"empty lines", "\n\n\nx\n", "\n", false},
        {"many short lines, several batches", many, "\r\n", false},
        {"no final separator", many + "tail", "\r\n", false},
        {"long lines", longLines, "\n", false},
        {"utf-16 separator at even offsets", utf16, std::string("\r\0\n\0", 4), true},
    };
}

TEST(ReadAhead, DeliversWhatThePlainReaderDelivers) {
    for (const auto& s : sources()) {
        // A block of 3 bytes is shorter than the 4-byte UTF-16 separator, so that separator always
        // spans reads of this size. A block of 1 MiB is larger than each of these sources.
        for (const std::size_t block : {std::size_t{3}, std::size_t{4096}, std::size_t{1} << 20}) {
            // 0: every batch lent; 1 << 30: every batch copied; 6000: some of each.
            for (const std::size_t limit :
                 {std::size_t{0}, std::size_t{6000}, std::size_t{1} << 30}) {
                SCOPED_TRACE(std::string(s.name) + ", block " + std::to_string(block) +
                             ", copy limit " + std::to_string(limit));
                expectSame(plain(s.bytes, block, s.sep, s.evenOnly, -1, -1),
                           ahead(s.bytes, block, s.sep, s.evenOnly, limit, -1, -1));
            }
        }
    }
}

TEST(ReadAhead, LargeBatchesBetweenSmallOnesKeepTheirOrder) {
    // Batches of over 256 KiB, which only the first few slots take, between small ones that
    // may take any slot.
    std::string mixed;
    for (int round = 0; round < 3; ++round) {
        // Each round adds 549'000 bytes of 61-byte lines and then 348'890 bytes of short numbers.
        // Three rounds make 2'693'670 bytes, more than two blocks of 1 MiB, so the source cannot
        // pass through in a single read.
        for (int i = 0; i < 9000; ++i) mixed += std::string(60, char('a' + i % 26)) + "\n";
        for (int i = 0; i < 60'000; ++i) mixed += std::to_string(i) + "\n";
    }
    for (const std::size_t limit : {std::size_t{100'000}, std::size_t{1} << 30}) {
        SCOPED_TRACE("copy limit " + std::to_string(limit));
        expectSame(plain(mixed, std::size_t{1} << 20, "\n", false, -1, -1),
                   ahead(mixed, std::size_t{1} << 20, "\n", false, limit, -1, -1));
    }
}

TEST(ReadAhead, StopsAndFailuresEndAfterTheSameBatches) {
    const Source s = sources()[4];  // several batches
    for (const std::size_t limit : {std::size_t{0}, std::size_t{1} << 30}) {
        for (const int stopAt : {0, 1, 2}) {
            SCOPED_TRACE("stop at batch " + std::to_string(stopAt) + ", limit " +
                         std::to_string(limit));
            const Seen want = plain(s.bytes, 4096, s.sep, false, stopAt, -1);
            // Guards the comparison itself: if the source had too few batches to reach stopAt, the
            // plain run would end with Ok and the stop would not be tested.
            ASSERT_EQ(want.status, ReadStatus::Stopped);
            expectSame(want, ahead(s.bytes, 4096, s.sep, false, limit, stopAt, -1));
        }
        // Zero fails on the very first read, before any line can be delivered; the other two fail
        // part-way, after some batches.
        for (const std::int64_t failAfter :
             {std::int64_t{0}, std::int64_t{100'000}, std::int64_t{300'000}}) {
            SCOPED_TRACE("read error after " + std::to_string(failAfter) + ", limit " +
                         std::to_string(limit));
            const Seen want = plain(s.bytes, 4096, s.sep, false, -1, failAfter);
            ASSERT_EQ(want.status, ReadStatus::ReadFailed);
            expectSame(want, ahead(s.bytes, 4096, s.sep, false, limit, -1, failAfter));
        }
    }
}

TEST(ReadAhead, AnExceptionFromEitherSideReachesTheCaller) {
    const Source s = sources()[4];
    for (const bool inPrepare : {false, true}) {
        std::size_t offset = 0;
        int batches = 0;
        EXPECT_THROW(cutLinesAhead(
                         memorySource(s.bytes, offset, -1), 4096, LineCut{s.sep, false},
                         std::size_t{1} << 30,
                         [&](const LineBatch& b, std::uint64_t*) {
                             // Batches that start within the first 1000 lines are prepared
                             // normally, so the exception comes from a run already under way. It
                             // can be thrown on either thread and must still reach the caller as
                             // std::bad_alloc.
                             if (inPrepare && b.firstNumber > 1000) throw std::bad_alloc();
                         },
                         [&](const LineBatch&, const std::uint64_t*) {
                             // One batch is consumed before the throw. The count moves only when
                             // the consumer is the side under test, because && skips it otherwise.
                             if (!inPrepare && ++batches == 2) throw std::bad_alloc();
                             return true;
                         }),
                     std::bad_alloc);
    }
}

TEST(ReadAhead, AConsumerWithNothingQueuedPreparesTheBatchItself) {
    // A slow preparation and a quick consumer: the reader leaves the batches to the consumer
    // rather than keep it waiting. Whoever prepares, the values are the same.
    const Source s = sources()[4];
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<bool> onCaller;
    Seen seen;
    std::size_t offset = 0;
    seen.status = cutLinesAhead(
        memorySource(s.bytes, offset, -1), 4096, LineCut{s.sep, false}, std::size_t{1} << 30,
        [&](const LineBatch& b, std::uint64_t* values) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            for (std::size_t i = 0; i < b.count; ++i) values[i] = valueOf(b.lines[i]);
            // Preparation may run on two threads, so the shared list needs the lock. It is taken
            // after the sleep and the computation, which lets two preparations overlap instead of
            // queueing on the mutex.
            std::lock_guard lock(mutex);
            onCaller.push_back(std::this_thread::get_id() == caller);
        },
        [&](const LineBatch& b, const std::uint64_t* values) {
            record(seen, b);
            seen.values.insert(seen.values.end(), values, values + b.count);
            return true;
        });
    expectSame(plain(s.bytes, 4096, s.sep, false, -1, -1), seen);
    ASSERT_FALSE(onCaller.empty());
    // The first batch finds nothing queued before it.
    EXPECT_TRUE(std::find(onCaller.begin(), onCaller.end(), true) != onCaller.end());
}

TEST(ReadAhead, APreparationFailingOnTheReaderEndsTheRunInsteadOfKeepingItWaiting) {
    // The reader fails while preparing a batch the consumer will wait for: the consumer
    // first takes the batch before it, which the reader left to it.
    const Source s = sources()[4];
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable failed;
    bool readerFailed = false;
    std::size_t offset = 0;
    int batches = 0;
    EXPECT_THROW(
        cutLinesAhead(
            memorySource(s.bytes, offset, -1), 4096, LineCut{s.sep, false}, std::size_t{1} << 30,
            [&](const LineBatch&, std::uint64_t*) {
                // On the caller's thread the preparation succeeds without writing values, which is
                // fine here because the consumer below ignores them. Only the reader's thread goes
                // on to fail.
                if (std::this_thread::get_id() == caller) return;
                // The flag is set under the mutex that the waiting consumer checks it with, so the
                // wake-up cannot be missed. The throw releases the lock on its way out.
                std::lock_guard lock(mutex);
                readerFailed = true;
                failed.notify_all();
                throw std::bad_alloc();
            },
            [&](const LineBatch&, const std::uint64_t*) {
                // Held until the reader has gone ahead and failed.
                std::unique_lock lock(mutex);
                // Only the first batch waits. wait_for gives up the mutex while it sleeps, without
                // which the reader could not set the flag. The 20 seconds bound the wait if the
                // reader never prepares anything.
                if (++batches == 1)
                    failed.wait_for(lock, std::chrono::seconds(20), [&] { return readerFailed; });
                return true;
            }),
        std::bad_alloc);
    // The flag is set just before the reader's throw, so this ties the exception to the reader and
    // also catches a wait that merely timed out.
    EXPECT_TRUE(readerFailed);
}

// Decoded batches: every line's text and number as readFileLines delivers them, and the
// percent of every marked line, in GBK, UTF-16 and UTF-8 (invalid bytes included).
// A signature at the very start of the source is not text, though its bytes count as read:
// offsets and percents stay those of the whole source. Anywhere else it is text.
TEST(LineSource, TheSignatureIsSkippedOnlyAtTheStart) {
    const std::string mark8 = "\xEF\xBB\xBF";
    const std::string mark16 = "\xFF\xFE";
    const std::string crlf16("\r\0\n\0", 4);
    struct Case {
        const char* name;
        std::string bytes;
        // A view into mark8 or mark16, which are declared before the cases and so outlive them.
        std::string_view signature;
        std::string sep;
        bool evenOnly;
        std::vector<std::string> lines;
        std::int64_t skipped;
    };
    // A source holding only the mark still gives one empty line. Two of the three mark bytes are
    // no mark and stay text. In the odd-length case the lone last byte is delivered as a line of
    // its own.
    const Case cases[] = {
        {"utf-8 mark", mark8 + "ab\r\ncd\r\n", mark8, "\r\n", false, {"ab", "cd"}, 3},
        {"only the mark", mark8, mark8, "\r\n", false, {""}, 3},
        {"part of the mark", "\xEF\xBB", mark8, "\r\n", false, {"\xEF\xBB"}, 0},
        {"a mark later stays",
         "ab\r\n" + mark8 + "cd",
         mark8,
         "\r\n",
         false,
         {"ab", mark8 + "cd"},
         0},
        {"no signature asked for", mark8 + "ab", {}, "\r\n", false, {mark8 + "ab"}, 0},
        {"utf-16 mark",
         mark16 + std::string("a\0\r\0\n\0b\0", 8),
         mark16,
         crlf16,
         true,
         {std::string("a\0", 2), std::string("b\0", 2)},
         2},
        {"utf-16 mark, odd length",
         mark16 + std::string("a\0\r\0\n\0b", 7),
         mark16,
         crlf16,
         true,
         {std::string("a\0", 2), "b"},
         2},
    };
    for (const Case& c : cases) {
        // Blocks of 1 and 2 bytes split the 3-byte mark over several reads, so it has to be
        // recognised across them.
        for (const std::size_t block :
             {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4096}}) {
            SCOPED_TRACE(std::string(c.name) + ", block " + std::to_string(block));
            std::size_t offset = 0;
            ByteSource source = memorySource(c.bytes, offset, -1);
            source.signature = c.signature;
            Seen seen;
            std::vector<std::int64_t> ends;
            const ReadStatus status =
                cutLines(source, block, LineCut{c.sep, c.evenOnly}, [&](const LineBatch& b) {
                    record(seen, b);
                    for (std::size_t i = 0; i < b.count; ++i) ends.push_back(b.endOf(i));
                    return true;
                });
            EXPECT_EQ(status, ReadStatus::Ok);
            // An ASSERT, because the loop below indexes the ends and percents by the expected
            // lines.
            ASSERT_EQ(seen.lines, c.lines);
            // Walks the byte offsets by hand. For "utf-8 mark", 11 bytes in all, it starts at 3;
            // "ab" ends at 5, the separator takes it to 7, so the percent is 7 / 11 * 100; "cd"
            // ends at 9.
            std::int64_t at = c.skipped;
            const auto size = static_cast<double>(c.bytes.size());
            for (std::size_t k = 0; k < c.lines.size(); ++k) {
                at += static_cast<std::int64_t>(c.lines[k].size());
                EXPECT_EQ(ends[k], at) << "line " << k;
                at += static_cast<std::int64_t>(c.sep.size());
                // The last line is left out because it may have no separator, and `at` would then
                // lie beyond the size. Its percent is checked on its own to be exactly 100.
                if (k + 1 < c.lines.size()) {
                    EXPECT_DOUBLE_EQ(seen.percents[k], static_cast<double>(at) / size * 100.0);
                }
            }
            EXPECT_EQ(seen.percents.back(), 100.0);
        }
    }
}

TEST(ReadAhead, TextBatchesMatchTheLineReader) {
    ravmo::test::TempDir dir;
    ravmo::Text text;
    for (int i = 0; i < 30'000; ++i) {
        // The test for 7 comes first, so a multiple of both, such as 21, gets no prefix. Short,
        // ASCII and multi-byte lines are mixed this way.
        text += i % 7 == 0 ? u"" : (i % 3 == 0 ? u"大数据" : u"line ");
        for (const char c : std::to_string(i % 1234)) text.push_back(static_cast<char16_t>(c));
        text += u"\r\n";
    }
    text += u"last line without separator";
    struct Case {
        ravmo::Encoding encoding;
        std::string bytes;
    };
    std::string utf8 = ravmo::platform::encode(text, ravmo::Encoding::Utf8, ravmo::Encoding::Utf8);
    utf8.insert(100, "\xFF\xC3");  // invalid bytes travel as escapes
    const Case cases[] = {
        {ravmo::Encoding::Gbk,
         ravmo::platform::encode(text, ravmo::Encoding::Gbk, ravmo::Encoding::Gbk)},
        {ravmo::Encoding::Utf16,
         ravmo::platform::encode(text, ravmo::Encoding::Utf16, ravmo::Encoding::Utf16)},
        {ravmo::Encoding::Utf8, utf8},
    };
    constexpr std::int64_t kMarkEvery = 10'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.encoding));
        const std::string path = dir.file("source.txt");
        ravmo::test::writeBytes(path, c.bytes);

        std::vector<ravmo::Text> wantLines;
        std::vector<std::pair<std::int64_t, double>> wantMarks;
        rg_p_WenBenFenGeLei reader;
        reader.onPiece = [&](ravmo::TextView line, std::int64_t number, double percent) {
            // Checked before the line is added, so the first must be number 1 and each later one
            // must follow without a gap.
            EXPECT_EQ(number, static_cast<std::int64_t>(wantLines.size()) + 1);
            wantLines.emplace_back(line);
            if (number % kMarkEvery == 0) wantMarks.emplace_back(number, percent);
            return true;
        };
        ASSERT_EQ(reader.readFileLines(path, u"\r\n", c.encoding), ReadStatus::Ok);

        std::vector<ravmo::Text> gotLines;
        std::vector<std::pair<std::int64_t, double>> gotMarks;
        const ReadStatus status = withFileSource(path, [&](const ByteSource& source) {
            return decodeLinesAhead(
                source, platform::kReadBlockSize, u"\r\n", c.encoding, kMarkEvery,
                [](const TextBatch& b, std::uint64_t* values) {
                    // The length serves as the value because the consumer can recompute it from
                    // the line and so notice values paired with the wrong batch.
                    for (std::size_t i = 0; i < b.count; ++i) values[i] = b.lines[i].size();
                },
                [&](const TextBatch& b, const std::uint64_t* values) {
                    EXPECT_EQ(b.firstNumber, static_cast<std::int64_t>(gotLines.size()) + 1);
                    for (std::size_t i = 0; i < b.count; ++i) {
                        EXPECT_EQ(values[i], b.lines[i].size());
                        gotLines.emplace_back(b.lines[i]);
                    }
                    // A negative number means that no line of this batch was marked.
                    if (b.markedNumber >= 0) gotMarks.emplace_back(b.markedNumber, b.markedPercent);
                    return true;
                });
        });
        EXPECT_EQ(status, ReadStatus::Ok);
        EXPECT_EQ(gotLines, wantLines);
        EXPECT_EQ(gotMarks, wantMarks);
        // With 30'001 lines the marks are 10'000, 20'000 and 30'000. Without this check two empty
        // lists would also compare equal.
        ASSERT_EQ(wantMarks.size(), 3u);
    }
}

}  // namespace
}  // namespace ravmo
