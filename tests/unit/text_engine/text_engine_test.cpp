#include "text_dedup/text_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

using ravmo::OutputOrder;
using ravmo::Text;
using ravmo::TextRunOptions;
using ravmo::TextRunResult;
using ravmo::TextView;
using rg_PelinMoKuai_JiBen::rg_p_HaXiBiaoShuZu;

// Allocation failure injection: once armed, every operator new in this binary throws.
// The replacements pair malloc with free, which GCC cannot see through once they are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<bool> gFailAllocations{false};
}

void* operator new(std::size_t size) {
    if (gFailAllocations.load(std::memory_order_relaxed)) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

constexpr int kUnordered = static_cast<int>(OutputOrder::Unordered);
constexpr int kInput = static_cast<int>(OutputOrder::InputOrder);
constexpr int kByCount = static_cast<int>(OutputOrder::ByCount);
constexpr int kByText = static_cast<int>(OutputOrder::ByText);

// Records what the engine shows and when it pumps.
class RecordingHost : public ravmo::RunHost {
public:
    struct Event {
        bool isPump;
        Text text;
    };
    std::vector<Event> events;
    int stopAfterPumps = -1;  // stopRequested turns true after this many pumps
    bool failAllocationsOnPump = false;

    void showText(TextView text) override { events.push_back({false, Text(text)}); }
    void pump() override {
        events.push_back({true, {}});
        ++pumps_;
        if (failAllocationsOnPump) gFailAllocations = true;
    }
    bool stopRequested() override { return stopAfterPumps >= 0 && pumps_ >= stopAfterPumps; }

private:
    int pumps_ = 0;
};

class TextEngineTest : public ::testing::Test {
protected:
    TextRunResult run(TextView input, int order, bool counts, int caseSensitive = 0) {
        TextRunOptions options;
        options.order = order;
        options.showCounts = counts;
        options.caseSensitive = caseSensitive;
        ravmo::NullHost host;
        TextRunResult r = ravmo::runTextDedup(input, options, table, host);
        EXPECT_EQ(table.memberCount(), 0) << "the table must be empty after every run";
        EXPECT_FALSE(r.outOfMemory);
        return r;
    }

    rg_p_HaXiBiaoShuZu table;  // one table for all runs, as the page keeps it
};

struct OrderCase {
    const char* name;
    Text input;
    int order;
    bool counts;
    int caseSensitive;
    Text expected;
    std::int64_t removed;
    std::int64_t remaining;
};

// "a" lies in bucket 61511 and "b" in bucket 120344, so the table walk yields a before b.
TEST_F(TextEngineTest, OrdersCountsAndLineRules) {
    const Text bab = u"b\r\na\r\nb\r\n";
    const std::vector<OrderCase> cases = {
        {"input order", bab, kInput, false, 0, u"b\r\na\r\n", 1, 2},
        {"input order with counts", bab, kInput, true, 0, u"b=2\r\na=1\r\n", 1, 2},
        {"by count", bab, kByCount, false, 0, u"b\r\na\r\n", 1, 2},
        {"by count with counts", bab, kByCount, true, 0, u"b=2\r\na=1\r\n", 1, 2},
        {"by text", bab, kByText, false, 0, u"a\r\nb\r\n", 1, 2},
        {"by text with counts", bab, kByText, true, 0, u"a=1\r\nb=2\r\n", 1, 2},
        {"table order", bab, kUnordered, false, 0, u"a\r\nb\r\n", 1, 2},
        {"table order with counts", bab, kUnordered, true, 0, u"a=1\r\nb=2\r\n", 1, 2},
        {"unknown order gives no lines", bab, 4, true, 0, u"", 1, 2},
        {"negative order gives no lines", bab, -1, false, 0, u"", 1, 2},
        {"last line without break", u"b\r\na\r\nb", kInput, true, 0, u"b=2\r\na=1\r\n", 1, 2},
        {"blank lines count nowhere", u"a\r\n\r\n   \r\n \t\r\na\r\n", kInput, true, 0, u"a=2\r\n",
         1, 1},
        {"blanks and tabs trimmed", u"  a\t\r\na\r\n", kInput, true, 0, u"a=2\r\n", 1, 1},
        {"control characters trimmed",
         u"\x01\x1f"
         u"a\x7f\x0b\r\n",
         kInput, false, 0, u"a\x7f\r\n", 0, 1},
        {"inner blanks kept", u"a  b\r\na b\r\n", kInput, false, 0, u"a  b\r\na b\r\n", 0, 2},
        {"ideographic blank not trimmed", u"\u3000a\r\na\r\n", kInput, false, 0,
         u"\u3000a\r\na\r\n", 0, 2},
        {"no-break space not trimmed", u"a\u00A0\r\na\r\n", kInput, false, 0, u"a\u00A0\r\na\r\n",
         0, 2},
        {"lone CR and lone LF", u"a\rb\nc", kInput, false, 0, u"a\r\nb\r\nc\r\n", 0, 3},
        {"LF CR is two breaks", u"a\n\rb\r\r\nc\n", kInput, false, 0, u"a\r\nb\r\nc\r\n", 0, 3},
        {"ASCII case folded, first spelling kept", u"Abc\r\nabc\r\nABC\r\n", kInput, true, 0,
         u"Abc=3\r\n", 2, 1},
        {"case sensitive", u"Abc\r\nabc\r\nABC\r\n", kInput, true, 1,
         u"Abc=1\r\nabc=1\r\nABC=1\r\n", 0, 3},
        {"accented letters never folded", u"\u00C9\r\n\u00E9\r\n", kInput, true, 0,
         u"\u00C9=1\r\n\u00E9=1\r\n", 0, 2},
        {"full-width letters never folded", u"\uFF21\r\n\uFF41\r\n", kInput, false, 0,
         u"\uFF21\r\n\uFF41\r\n", 0, 2},
        {"by text: upper case first", u"a\r\nB\r\n", kByText, false, 0, u"B\r\na\r\n", 0, 2},
        {"by text: 10 before 9", u"9\r\n10\r\n", kByText, false, 0, u"10\r\n9\r\n", 0, 2},
        {"by text: prefix first", u"ab\r\na\r\n", kByText, false, 0, u"a\r\nab\r\n", 0, 2},
        // Code units, not code points: a surrogate pair (D83D) sorts before U+FF21.
        {"by text: code units", u"\uFF21\r\n\U0001F600\r\n\u4E00\r\n", kByText, false, 0,
         u"\u4E00\r\n\U0001F600\r\n\uFF21\r\n", 0, 3},
        {"by text keeps first spelling", u"b\r\nB\r\nA\r\n", kByText, true, 0, u"A=1\r\nb=2\r\n", 1,
         2},
        {"equals sign not escaped", u"x=1\r\n", kInput, true, 0, u"x=1=1\r\n", 0, 1},
        {"equals sign by count", u"x=1\r\n", kByCount, true, 0, u"x=1=1\r\n", 0, 1},
        {"zero unit is an ordinary character", Text(u"a\0b\r\na", 6), kInput, false, 0,
         Text(u"a\0b\r\na\r\n", 8), 0, 2},
        {"empty input", u"", kInput, true, 0, u"", 0, 0},
        {"all blank input", u"\r\n \r\n\t\t\r\n\n\r", kByText, true, 0, u"", 0, 0},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TextRunResult r = run(c.input, c.order, c.counts, c.caseSensitive);
        EXPECT_EQ(r.resultText, c.expected);
        EXPECT_EQ(r.removed, c.removed);
        EXPECT_EQ(r.remaining, c.remaining);
        ASSERT_TRUE(r.summary.has_value());
        EXPECT_EQ(r.summary->removed, c.removed);
        EXPECT_EQ(r.summary->remaining, c.remaining);
        EXPECT_EQ(r.summary->linesRead, c.removed + c.remaining);
    }
}

TEST_F(TextEngineTest, SummaryEndsWithElapsedTimeAndIsShownLast) {
    RecordingHost host;
    TextRunOptions options;
    options.order = kInput;
    const TextRunResult r = ravmo::runTextDedup(u"a\r\nb\r\na\r\n", options, table, host);
    ASSERT_FALSE(host.events.empty());
    EXPECT_FALSE(host.events.back().isPump);
    ASSERT_TRUE(r.summary.has_value());
    EXPECT_EQ(host.events.back().text, resultText(*r.summary));
    // "耗时:" + a number + " " + a unit; a three-line run takes well under an hour.
    const Text s = resultText(*r.summary);
    const std::size_t at = s.find(u"   /   耗时:");
    ASSERT_NE(at, Text::npos);
    const Text elapsed = s.substr(at + 10);
    const std::size_t blank = elapsed.find(u' ');
    ASSERT_NE(blank, Text::npos);
    EXPECT_EQ(elapsed.find_first_not_of(u"0123456789."), blank);
    const Text unit = elapsed.substr(blank + 1);
    EXPECT_TRUE(unit == u"毫秒" || unit == u"秒" || unit == u"分钟");
}

// The first position is always due (the bar's last refresh starts at 0): the empty bar is
// shown and the window pumped before the counting goes on. 100% is never shown because the
// positions stop at N - 1.
TEST_F(TextEngineTest, ProgressBarShownAndPumpedAtFirstLine) {
    RecordingHost host;
    TextRunOptions options;
    Text input;
    for (int i = 0; i < 100; ++i) input += u"line\r\n";
    ravmo::runTextDedup(input, options, table, host);
    // Splitting the text pumps too; the first text comes after it.
    std::size_t first = 0;
    while (first < host.events.size() && host.events[first].isPump) ++first;
    ASSERT_GE(host.events.size(), first + 3);
    Text emptyBar;
    for (int i = 0; i < 38; ++i) emptyBar += u"□";
    EXPECT_EQ(host.events[first].text, emptyBar + u" 0%");
    EXPECT_TRUE(host.events[first + 1].isPump);
    for (std::size_t k = 0; k + 1 < host.events.size(); ++k) {
        if (host.events[k].isPump) continue;
        EXPECT_TRUE(host.events[k + 1].isPump)
            << "progress text " << k << " not followed by a pump";
        EXPECT_EQ(host.events[k].text.find(u"100%"), Text::npos);
    }
}

TEST_F(TextEngineTest, EmptyInputShowsOnlyTheSummary) {
    RecordingHost host;
    const TextRunResult r = ravmo::runTextDedup(u" \r\n", TextRunOptions{}, table, host);
    std::vector<Text> texts;
    for (const RecordingHost::Event& e : host.events) {
        if (!e.isPump) texts.push_back(e.text);
    }
    ASSERT_EQ(texts.size(), 1u);
    ASSERT_TRUE(r.summary.has_value());
    EXPECT_EQ(texts[0], resultText(*r.summary));
    EXPECT_TRUE(r.resultText.empty());
}

TEST_F(TextEngineTest, TwoRunsInARowGiveTheSameResult) {
    const Text input = u"q\r\np\r\nq\r\nP\r\n";
    const TextRunResult first = run(input, kInput, true);
    const TextRunResult second = run(input, kInput, true);
    EXPECT_EQ(first.resultText, u"q=2\r\np=2\r\n");
    EXPECT_EQ(second.resultText, first.resultText);
    EXPECT_EQ(second.removed, 2);
    EXPECT_EQ(table.bytesUsed(), 0);
    // The case flag is taken from each run's options, not kept from the last one.
    EXPECT_EQ(run(input, kInput, true, 1).resultText, u"q=2\r\np=1\r\nP=1\r\n");
    EXPECT_EQ(run(input, kInput, true, 0).resultText, first.resultText);
}

// Walk order of the single letters (ascending bucket): d g t y x a. The counts below make ties
// of two, three and six lines; equal counts must end in the order the partition scheme leaves.
TEST_F(TextEngineTest, ByCountTieOrderIsTheQuicksortOrder) {
    ASSERT_EQ(run(u"a\r\nx\r\ny\r\nt\r\ng\r\nd\r\n", kUnordered, false).resultText,
              u"d\r\ng\r\nt\r\ny\r\nx\r\na\r\n");

    struct TieCase {
        const char* row;
        Text input;
        Text expected;
    };
    const std::vector<TieCase> cases = {
        // A:1 B:3 C:2 -> B C A
        {"1 3 2", u"t\r\ng\r\nd\r\ng\r\nt\r\ng\r\n", u"g=3\r\nt=2\r\nd=1\r\n"},
        // A:1 B:2 C:1 D:2 -> D B A C
        {"1 2 1 2", u"y\r\ng\r\nt\r\nd\r\ny\r\ng\r\n", u"y=2\r\ng=2\r\nd=1\r\nt=1\r\n"},
        // A:5 B:5 C:5 -> C B A
        {"5 5 5", u"d\r\ng\r\nt\r\nd\r\ng\r\nt\r\nd\r\ng\r\nt\r\nd\r\ng\r\nt\r\nd\r\ng\r\nt\r\n",
         u"t=5\r\ng=5\r\nd=5\r\n"},
        // A:1 B:1 C:2 D:2 E:3 F:3 -> E F D C A B
        {"1 1 2 2 3 3", u"a\r\nx\r\ny\r\nt\r\ng\r\nd\r\na\r\nx\r\ny\r\nt\r\na\r\nx\r\n",
         u"x=3\r\na=3\r\ny=2\r\nt=2\r\nd=1\r\ng=1\r\n"},
    };
    for (const TieCase& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(run(c.input, kByCount, true).resultText, c.expected);
    }
}

TEST_F(TextEngineTest, CancelledRunLeavesTableEmpty) {
    RecordingHost host;
    host.stopAfterPumps = 1;
    TextRunOptions options;
    options.order = kInput;
    const TextRunResult r = ravmo::runTextDedup(u"a\r\nb\r\n", options, table, host);
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(r.resultText.empty());
    EXPECT_EQ(table.memberCount(), 0);
    EXPECT_EQ(run(u"b\r\na\r\n", kUnordered, false).resultText, u"a\r\nb\r\n");
}

// A long text keeps the window served in every pass, not only while counting: splitting,
// counting, readying the walk, collecting or ordering the entries and building the result
// each pump as they go; a sort order says that it is sorting.
TEST_F(TextEngineTest, EveryPassPumpsAndTheSortShowsItself) {
    Text input;
    constexpr int kLines = 3000;
    for (int i = 0; i < kLines; ++i) {
        input += u"row " + Text(1, static_cast<char16_t>(0x4E00 + i)) + u"\r\n";
    }
    std::map<int, int> pumpsOf;
    for (int order : {kUnordered, kInput, kByCount, kByText}) {
        SCOPED_TRACE(order);
        RecordingHost host;
        TextRunOptions options;
        options.order = order;
        const TextRunResult r = ravmo::runTextDedup(input, options, table, host);
        ASSERT_EQ(r.remaining, kLines);
        int pumps = 0;
        int pumpsFromSortStart = 0;
        std::vector<Text> sortTexts;
        for (const RecordingHost::Event& e : host.events) {
            if (e.isPump) ++pumps;
            if (e.isPump && !sortTexts.empty()) ++pumpsFromSortStart;
            if (!e.isPump && e.text.rfind(u"排序中... ", 0) == 0) sortTexts.push_back(e.text);
        }
        // The sort itself is served about as often as a pass over the lines: a few comparisons
        // a pump (after it, building the result pumps once a line).
        if (!sortTexts.empty()) {
            EXPECT_GE(pumpsFromSortStart - kLines, kLines / 2);
        }
        // split + count + entries + result lines
        EXPECT_GE(pumps, 4 * kLines);
        pumpsOf[order] = pumps;
        const bool sorts = order == kByCount || order == kByText;
        ASSERT_EQ(!sortTexts.empty(), sorts);
        if (sorts) {
            EXPECT_EQ(sortTexts.front(), u"排序中... 0%");
            for (const Text& t : sortTexts) EXPECT_EQ(t.find(u"100%"), Text::npos);
            ASSERT_TRUE(r.summary.has_value());
            EXPECT_EQ(host.events.back().text, resultText(*r.summary));
        }
    }
    // The table order readies the table's walk (the entries ordered by bucket), and that
    // pumps as it goes too; the input order has the same other passes but needs no walk.
    EXPECT_GE(pumpsOf[kUnordered] - pumpsOf[kInput], kLines / 32);
}

// A stop asked for while the result is being sorted or built ends the run there: no result,
// an empty table ready for the next run.
TEST_F(TextEngineTest, StopDuringTheSortOrTheResultCancels) {
    Text input;
    for (int i = 0; i < 2000; ++i) {
        input += u"s" + Text(1, static_cast<char16_t>(0x4E00 + i)) + u"\r\n";
    }
    for (int order : {kUnordered, kByCount, kByText}) {
        SCOPED_TRACE(order);
        class StopAfterCounting : public RecordingHost {
        public:
            explicit StopAfterCounting(int pumpLimit) : pumpLimit_(pumpLimit) {}
            bool stopRequested() override { return stop_; }
            void showText(TextView text) override {
                // The count's last refresh is at most 99.95%; its end is the sort or the walk.
                if (Text(text).rfind(u"排序中", 0) == 0) stop_ = true;
                RecordingHost::showText(text);
            }
            void pump() override {
                RecordingHost::pump();
                if (++pumps_ > pumpLimit_) stop_ = true;
            }

        private:
            int pumpLimit_;
            bool stop_ = false;
            int pumps_ = 0;
        };
        // Unordered: stop while the result is built, past the split and the count; the sort
        // orders: stop once the sort has begun.
        StopAfterCounting host(order == kUnordered ? 2 * 2000 + 10 : 1 << 30);
        TextRunOptions options;
        options.order = order;
        const TextRunResult r = ravmo::runTextDedup(input, options, table, host);
        EXPECT_TRUE(r.cancelled);
        EXPECT_TRUE(r.resultText.empty());
        EXPECT_FALSE(r.summary.has_value());
        EXPECT_EQ(table.memberCount(), 0);
    }
    EXPECT_EQ(run(u"b\r\na\r\n", kUnordered, false).resultText, u"a\r\nb\r\n");
}

// Memory running out part-way gives an empty result flagged as such, an empty table, and
// leaves the table usable for the next run.
TEST_F(TextEngineTest, OutOfMemoryGivesEmptyResultAndEmptyTable) {
    for (int order : {kUnordered, kInput, kByCount, kByText}) {
        SCOPED_TRACE(order);
        Text input;
        for (int i = 0; i < 2000; ++i) {
            input += u"line ";
            input += static_cast<char16_t>(u'A' + i % 26);
            input += static_cast<char16_t>(0x4E00 + i);
            input += u"\r\n";
        }
        RecordingHost host;
        host.events.reserve(16);
        host.failAllocationsOnPump = true;
        TextRunOptions options;
        options.order = order;
        TextRunResult r = ravmo::runTextDedup(input, options, table, host);
        gFailAllocations = false;
        EXPECT_TRUE(r.outOfMemory);
        EXPECT_TRUE(r.resultText.empty());
        EXPECT_FALSE(r.summary.has_value());
        EXPECT_EQ(table.memberCount(), 0);
        EXPECT_EQ(run(u"b\r\na\r\nb\r\n", kUnordered, true).resultText, u"a=1\r\nb=2\r\n");
    }
}

}  // namespace

// With a disposer the run's table entries and line lists are freed on the disposer's thread:
// every order gives the same result as without, the page's table is left empty and takes the
// next run (the case rule of that run included).
TEST_F(TextEngineTest, ADisposerTakesTheSpentTableAndTheNextRunStillWorks) {
    const Text input = u"q\r\np\r\nq\r\nP\r\nq\r\n";
    ravmo::Disposer disposer;
    for (int order : {kUnordered, kInput, kByCount, kByText}) {
        for (int caseSensitive : {0, 1}) {
            const Text expected = run(input, order, true, caseSensitive).resultText;
            TextRunOptions options;
            options.order = order;
            options.showCounts = true;
            options.caseSensitive = caseSensitive;
            options.disposer = &disposer;
            ravmo::NullHost host;
            const TextRunResult r = ravmo::runTextDedup(input, options, table, host);
            EXPECT_EQ(r.resultText, expected) << order << " " << caseSensitive;
            EXPECT_EQ(table.memberCount(), 0);
            EXPECT_EQ(table.bytesUsed(), 0);
            EXPECT_NE(disposer.threadId(), std::thread::id());
        }
    }
    disposer.drain();
    EXPECT_EQ(disposer.pending(), 0);
    // The table left behind works like a new one.
    EXPECT_EQ(run(input, kInput, true, 1).resultText, u"q=3\r\np=1\r\nP=1\r\n");
}
