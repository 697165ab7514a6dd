/*
 * Tests the counting table that finds duplicate lines, from its CRC and bucket functions up to
 * long random runs. Adding a text returns its new count, and a walk with a cursor held in the
 * table gives the entries back by bucket and, within a bucket, in order of creation. Small cases
 * fix the edges by hand. The random tests feed the same operations to the table and to a simple
 * reference model and compare results, sizes and walks. Others interrupt long internal work by
 * throwing from a tick and expect the table to carry on unharmed.
 */
#include "support/hash_table_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "table_reference.h"

namespace {

using ravmo::Text;
using ravmo::TextView;
using rg_PelinMoKuai_JiBen::rg_p_HaXiBiaoShuZu;
using table_test::referenceCrc32;
using table_test::ReferenceTable;

constexpr std::int64_t kBuckets = rg_p_HaXiBiaoShuZu::kBucketCount;

// Changes only a to z, the same range the table folds, so in the case-insensitive mode the result
// must count as the same line as its source.
Text asciiUpper(Text t) {
    for (auto& u : t)
        if (u >= u'a' && u <= u'z') u = static_cast<char16_t>(u - 32);
    return t;
}

// Collects entries from the cursor's present place to the end, so it gives the whole table only if
// no walk is under way. The final call that returns 0 rewinds the cursor, which lets callers use
// this repeatedly on one table.
std::vector<std::pair<Text, std::int64_t>> walkAll(rg_p_HaXiBiaoShuZu& table) {
    std::vector<std::pair<Text, std::int64_t>> out;
    Text text;
    std::int64_t count = 0;
    while (table.nextEntry(text, &count) != 0) out.emplace_back(text, count);
    return out;
}

TEST(TableFunctions, BucketIndexOfKnownTexts) {
    struct Case {
        const char16_t* text;
        int caseSensitive;
        std::int32_t bucket;
    };
    // Folding goes to lower case: ABC without case sensitivity lands in 99622, the bucket of abc,
    // while the exact ABC lands in 22190.
    const Case cases[] = {
        {u"abc", 1, 99622}, {u"abc", 0, 99622}, {u"ABC", 1, 22190}, {u"ABC", 0, 99622},
        {u"a", 1, 61511},   {u"a", 0, 61511},   {u"A", 0, 61511},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rg_p_HaXiBiaoShuZu::bucketIndexOf(c.text, kBuckets, c.caseSensitive), c.bucket)
            << "text " << std::u16string_view(c.text).size() << " units, cs " << c.caseSensitive;
    }
    // An empty text, a zero bucket count and a negative one all give bucket 0, so no division by
    // zero can arise from them.
    EXPECT_EQ(rg_p_HaXiBiaoShuZu::bucketIndexOf(u"", kBuckets, 1), 0);
    EXPECT_EQ(rg_p_HaXiBiaoShuZu::bucketIndexOf(u"abc", 0, 1), 0);
    EXPECT_EQ(rg_p_HaXiBiaoShuZu::bucketIndexOf(u"abc", -7, 1), 0);
    // Another bucket count, as the splitter uses it.
    EXPECT_EQ(rg_p_HaXiBiaoShuZu::bucketIndexOf(u"abc", 7, 1),
              static_cast<std::int32_t>(referenceCrc32(u"abc", 1, 0) % 7));
}

TEST(TableFunctions, Crc32MatchesBitwiseReferenceForEveryLengthAndSeed) {
    // Lengths 0..40 cover every tail length of a routine that consumes several units per step.
    std::mt19937 rng(7);
    // The characters @, [, ` and { sit right next to the ASCII letters and catch a folding range
    // that is one too wide. The zero unit, the lone surrogate and 0xFFFF must pass through as
    // plain units.
    const char16_t pool[] = {u'a', u'Z', u'@', u'[', u'`', u'{', 0, 0x4E2D, 0xD800, 0xFFFF, u'A'};
    for (int len = 0; len <= 40; ++len) {
        Text text;
        for (int i = 0; i < len; ++i) text.push_back(pool[rng() % std::size(pool)]);
        for (const std::uint32_t seed : {0u, 1u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
            for (const int cs : {0, 1}) {
                EXPECT_EQ(rg_p_HaXiBiaoShuZu::crc32Of(text, cs, seed),
                          referenceCrc32(text, cs, seed))
                    << "len " << len << " seed " << seed << " cs " << cs;
            }
        }
    }
}

TEST(TableFunctions, Crc32SeedContinuesAnEarlierCrc) {
    const Text a = u"Hello 世界";
    // The explicit length of 7 keeps the zero unit and the x after it, which a plain literal would
    // lose. The text also begins with a lone surrogate.
    const Text b(u"\xD800Tail\0x", 7);
    Text ab = a;
    ab.append(b);
    for (const int cs : {0, 1}) {
        const std::uint32_t whole = rg_p_HaXiBiaoShuZu::crc32Of(ab, cs, 0);
        const std::uint32_t first = rg_p_HaXiBiaoShuZu::crc32Of(a, cs, 0);
        // The CRC of the first part, given as the seed for the second, must equal the CRC of both
        // parts joined, so a long text can be worked through in pieces.
        EXPECT_EQ(rg_p_HaXiBiaoShuZu::crc32Of(b, cs, first), whole);
    }
    // The usual CRC-32 check value of "12345678", fed as UTF-16 units of two bytes each.
    const Text bytes = {0x3231, 0x3433, 0x3635, 0x3837};  // "12345678"
    EXPECT_EQ(rg_p_HaXiBiaoShuZu::crc32Of(bytes, 1, 0), 0x9AE0DAAFu);
}

// Gives every test its own initialized, empty table with caseSensitive at its default of 0. A
// failed initialize in SetUp keeps the test body from running.
class TableEdges : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(table.initialize(), 1); }
    rg_p_HaXiBiaoShuZu table;
};

TEST_F(TableEdges, RepeatedTextCounts) {
    EXPECT_EQ(table.addText(u"x"), 1);
    EXPECT_EQ(table.addText(u"x"), 2);
    EXPECT_EQ(table.addText(u"x"), 3);
    EXPECT_EQ(table.memberCount(), 1);
    EXPECT_EQ(table.countOf(u"x"), 3);
    EXPECT_EQ(table.countOf(u"y"), 0);
    EXPECT_EQ(table.countOf(u"X"), 3);  // caseSensitive starts at 0
}

// A return of 0 means nothing was stored: the one member and its 16 bytes are those of abc.
TEST_F(TableEdges, EmptyTextIsRefused) {
    table.addText(u"abc");
    EXPECT_EQ(table.addText(u""), 0);
    EXPECT_EQ(table.memberCount(), 1);
    EXPECT_EQ(table.bytesUsed(), 16);
    EXPECT_EQ(table.countOf(u""), 0);
}

TEST_F(TableEdges, CaseModesAndFirstSpelling) {
    table.caseSensitive = 0;
    EXPECT_EQ(table.addText(u"Abc"), 1);
    EXPECT_EQ(table.addText(u"aBC"), 2);
    EXPECT_EQ(table.memberCount(), 1);
    // The entry keeps the spelling that came first, so the walk shows Abc with the count of both
    // spellings.
    EXPECT_EQ(walkAll(table), (std::vector<std::pair<Text, std::int64_t>>{{u"Abc", 2}}));

    rg_p_HaXiBiaoShuZu exact;
    exact.initialize();
    exact.caseSensitive = 1;
    EXPECT_EQ(exact.addText(u"Abc"), 1);
    EXPECT_EQ(exact.addText(u"aBC"), 1);
    EXPECT_EQ(exact.memberCount(), 2);
    EXPECT_EQ(exact.countOf(u"abc"), 0);
}

// The flag takes effect only while the table is empty. Changing it later would leave entries that
// were stored under the folded rule, so both adding and counting go on with the old mode until
// clear.
TEST_F(TableEdges, CaseFlagChangeWaitsForClear) {
    table.caseSensitive = 0;
    EXPECT_EQ(table.addText(u"abc"), 1);
    table.caseSensitive = 1;  // too late for the entries already held
    EXPECT_EQ(table.addText(u"ABC"), 2);
    EXPECT_EQ(table.countOf(u"aBc"), 2);
    table.clear();
    EXPECT_EQ(table.addText(u"abc"), 1);
    EXPECT_EQ(table.addText(u"ABC"), 1);
    EXPECT_EQ(table.memberCount(), 2);
}

TEST(TableComparison, OnlyAsciiLettersFold) {
    // Whether two spellings count as one line, in each case mode.
    struct Case {
        Text a;
        Text b;
        int caseSensitive;
        bool same;
    };
    // Two texts are the same only if their lengths match and each unit matches, after folding A to
    // Z in mode 0. The pairs @ and ` or [ and { differ by 0x20 just as letters do, so folding by
    // that bit alone would wrongly join them. Ä and ä stay apart in both modes' sense of a letter.
    const Case cases[] = {
        {u"abc", u"ABC", 0, true},
        {u"abc", u"ABC", 1, false},
        {u"abc", u"abc", 1, true},
        {u"Zz", u"zZ", 0, true},
        {u"Ä", u"ä", 0, false},
        {u"@", u"`", 0, false},  // 0x40 and 0x60 sit just outside the letters
        {u"[", u"{", 0, false},
        {u"a", u"ab", 0, false},
        {Text(u"a\0b", 3), Text(u"A\0B", 3), 0, true},
        {Text(u"a\0b", 3), u"a", 0, false},
        {u"中", u"中", 1, true},
        // Long enough for word-wise comparison, differing only in the last unit.
        {u"abcdefghijklmnopqrstuvwxyz0123456789x", u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789X", 0,
         true},
        {u"abcdefghijklmnopqrstuvwxyz0123456789x", u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789y", 0,
         false},
    };
    for (const auto& c : cases) {
        // Each pair is tried both ways round, since the stored text and the text asked for take
        // different roles in the comparison.
        for (const bool reversed : {false, true}) {
            SCOPED_TRACE(testing::Message() << "cs " << c.caseSensitive << " sizes " << c.a.size()
                                            << "/" << c.b.size() << " reversed " << reversed);
            rg_p_HaXiBiaoShuZu table;
            ASSERT_EQ(table.initialize(), 1);
            table.caseSensitive = c.caseSensitive;
            const Text& first = reversed ? c.b : c.a;
            const Text& second = reversed ? c.a : c.b;
            EXPECT_EQ(table.addText(first), 1);
            EXPECT_EQ(table.addText(second), c.same ? 2 : 1);
            EXPECT_EQ(table.memberCount(), c.same ? 1 : 2);
            EXPECT_EQ(table.countOf(second), c.same ? 2 : 1);
        }
    }
}

TEST_F(TableEdges, ZeroUnitsAreOrdinaryUnits) {
    const Text withZero(u"a\0b", 3);
    EXPECT_EQ(table.addText(withZero), 1);
    EXPECT_EQ(table.addText(u"a"), 1);
    EXPECT_EQ(table.addText(Text(u"A\0B", 3)), 2);
    EXPECT_EQ(table.memberCount(), 2);
    // An entry costs two bytes per unit plus 10: 16 for the three units with the zero inside and
    // 12 for the single a. Recased repeats add nothing.
    EXPECT_EQ(table.bytesUsed(), (2 * 3 + 10) + (2 * 1 + 10));
    bool sawZeroText = false;
    for (const auto& [text, count] : walkAll(table))
        if (text == withZero) sawZeroText = count == 2;
    EXPECT_TRUE(sawZeroText);
}

// The text a comes out first although it was added second, because its bucket 61511 lies before
// 99622, the bucket of abc. After the call that returns 0, the next one starts over.
TEST_F(TableEdges, WalkOrderIsByBucketAndRewinds) {
    table.addText(u"abc");
    table.addText(u"a");
    Text text;
    std::int64_t count = -1;
    ASSERT_EQ(table.nextEntry(text, &count), 1);
    EXPECT_EQ(text, u"a");
    EXPECT_EQ(count, 1);
    ASSERT_EQ(table.nextEntry(text), 1);  // no count wanted
    EXPECT_EQ(text, u"abc");
    EXPECT_EQ(table.nextEntry(text, &count), 0);
    ASSERT_EQ(table.nextEntry(text, &count), 1);
    EXPECT_EQ(text, u"a");
}

TEST_F(TableEdges, SharedBucketKeepsCreationOrder) {
    // Find two short texts that share a bucket, then add them in both orders.
    const auto textNo = [](std::int32_t i) {
        Text t = u"k";
        t.push_back(static_cast<char16_t>(0x4E00 + i % 20000));
        t.push_back(static_cast<char16_t>(u'a' + i / 20000));
        return t;
    };
    // Holds for each bucket the last number that fell into it, or -1. The search must end, since
    // one more text than there are buckets forces two of them to share.
    std::vector<std::int32_t> seen(kBuckets, -1);
    Text first, second;
    for (std::int32_t i = 0; first.empty(); ++i) {
        const Text t = textNo(i);
        const std::int32_t b = rg_p_HaXiBiaoShuZu::bucketIndexOf(t, kBuckets, 1);
        if (seen[b] >= 0) {
            first = textNo(seen[b]);
            second = t;
        }
        seen[b] = i;
    }
    // Trying both orders shows that the order of adding decides the walk, not the texts
    // themselves. The full walk of the first round leaves the cursor at the start for the second.
    for (const auto& order : {std::pair{first, second}, std::pair{second, first}}) {
        table.clear();
        table.addText(order.first);
        table.addText(order.second);
        const auto walked = walkAll(table);
        ASSERT_EQ(walked.size(), 2u);
        EXPECT_EQ(walked[0].first, order.first);
        EXPECT_EQ(walked[1].first, order.second);
    }
}

TEST_F(TableEdges, ClearKeepsCursorButWalkEndsAtOnce) {
    table.addText(u"abc");
    table.addText(u"a");
    Text text;
    ASSERT_EQ(table.nextEntry(text), 1);  // cursor now inside the walk
    table.clear();
    EXPECT_EQ(table.memberCount(), 0);
    EXPECT_EQ(table.bytesUsed(), 0);
    EXPECT_EQ(table.countOf(u"a"), 0);
    // The cursor stood past the first entry when the table was cleared, yet the walk must not give
    // out anything left from before.
    EXPECT_EQ(table.nextEntry(text), 0);
    // The failed walk left the cursor at the start: a new fill walks from the first bucket.
    table.addText(u"abc");
    table.addText(u"a");
    EXPECT_EQ(walkAll(table), (std::vector<std::pair<Text, std::int64_t>>{{u"a", 1}, {u"abc", 1}}));
    EXPECT_EQ(table.bucketCount(), kBuckets);
}

TEST_F(TableEdges, BytesUsedPerEntry) {
    table.addText(u"abc");
    EXPECT_EQ(table.bytesUsed(), 16);
    table.addText(u"abc");
    EXPECT_EQ(table.bytesUsed(), 16);
    table.addText(u"中文");
    // The two units of the new text cost 2 * 2 + 10 = 14 bytes, on top of the 16 for abc, whose
    // repeat cost nothing.
    EXPECT_EQ(table.bytesUsed(), 16 + 14);
    table.clear();
    EXPECT_EQ(table.bytesUsed(), 0);
}

// Before initialize there are no buckets: adds are refused with 0, counts and walks find nothing,
// and clear may still be called. A later initialize makes the same object usable.
TEST(TableLifecycle, UninitializedTableIsInert) {
    rg_p_HaXiBiaoShuZu table;
    EXPECT_EQ(table.bucketCount(), 0);
    Text text;
    std::int64_t count = 0;
    EXPECT_EQ(table.nextEntry(text, &count), 0);
    EXPECT_EQ(table.addText(u"a"), 0);
    EXPECT_EQ(table.countOf(u"a"), 0);
    EXPECT_EQ(table.memberCount(), 0);
    table.clear();
    EXPECT_EQ(table.initialize(), 1);
    EXPECT_EQ(table.bucketCount(), kBuckets);
    EXPECT_EQ(table.addText(u"a"), 1);
    // initialize again empties the table.
    EXPECT_EQ(table.initialize(), 1);
    EXPECT_EQ(table.memberCount(), 0);
    EXPECT_EQ(table.nextEntry(text, &count), 0);
}

// Readying the walk of a large table (two threads above 65,536 new entries) ticks on the
// calling thread throughout, not once at the end; a tick that throws leaves the walk to be
// readied again, and the walk is then the same as an untouched table's.
TEST(TableLifecycle, PreparingTheWalkTicksAndSurvivesAThrowingTick) {
    // A type of its own, so that the expected throw can come only from the tick and not from the
    // library.
    struct Stop {};
    constexpr int kEntries = 200000;
    const auto fill = [](rg_p_HaXiBiaoShuZu& table) {
        table.initialize();
        for (int i = 0; i < kEntries; ++i) {
            const std::string s = "entry " + std::to_string(i);
            table.addText(Text(s.begin(), s.end()));
        }
    };
    rg_p_HaXiBiaoShuZu plain;
    fill(plain);
    const auto expected = walkAll(plain);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(kEntries));

    // Each stop must come before the work runs out of ticks. The lower bound checked below is
    // 200,000 / 100 * 2 + 200,000 / 200 = 5,000, so even the last of these is reached.
    for (const int stopAt : {1, 1000, 3000, 5000}) {
        rg_p_HaXiBiaoShuZu table;
        fill(table);
        int ticks = 0;
        EXPECT_THROW(table.prepareWalk([&] {
            if (++ticks == stopAt) throw Stop{};
        }),
                     Stop);
        // Equality shows that the exception left prepareWalk at once and that no tick was called
        // after the one that threw.
        EXPECT_EQ(ticks, stopAt);
        ticks = 0;
        table.prepareWalk([&] { ++ticks; });
        // Every pass over the entries ticks: at least one tick per 100 entries of the caller's
        // share of the buckets, the counting and the ordering.
        EXPECT_GE(ticks, kEntries / 100 * 2 + kEntries / 200) << "after a stop at " << stopAt;
        EXPECT_EQ(walkAll(table), expected) << "after a stop at " << stopAt;
    }
}

// The index's growth ticks while it zeroes and refills its slots; a tick that throws stops
// the add that needed the growth, with the table as it was, and adding then goes on as if
// nothing had happened.
TEST(TableLifecycle, GrowingTheIndexTicksAndSurvivesAThrowingTick) {
    struct Stop {};
    constexpr int kEntries = 200000;
    const auto text = [](int i) {
        const std::string s = "entry " + std::to_string(i);
        return Text(s.begin(), s.end());
    };
    rg_p_HaXiBiaoShuZu plain;
    plain.initialize();
    for (int i = 0; i < kEntries; ++i) plain.addText(text(i));
    const auto expected = walkAll(plain);

    rg_p_HaXiBiaoShuZu table;
    table.initialize();
    // Armed, the third tick throws; the add is then made again unarmed, and the tick armed.
    bool armed = true;
    int sinceArmed = 0;
    int stops = 0;
    // Ticks are counted only while armed, and the count runs on across growths, so the third tick
    // may belong to a later growth than the first. Disarming before the throw lets the repeated
    // add finish its growth.
    table.setGrowTick([&] {
        if (armed && ++sinceArmed == 3) {
            armed = false;
            ++stops;
            throw Stop{};
        }
    });
    for (int i = 0; i < kEntries; ++i) {
        const std::int64_t before = table.memberCount();
        try {
            ASSERT_EQ(table.addText(text(i)), 1);
        } catch (const Stop&) {
            // The interrupted add must leave no trace: the member count is unchanged, its text is
            // not found, and the entry added before it can still be looked up.
            EXPECT_EQ(table.memberCount(), before);
            EXPECT_EQ(table.countOf(text(i)), 0);
            if (i > 0) {
                EXPECT_EQ(table.countOf(text(i - 1)), 1);
            }
            // The result must be 1 again. A 2 would mean that the interrupted add had already
            // stored the text.
            ASSERT_EQ(table.addText(text(i)), 1);
            armed = true;
            sinceArmed = 0;
        }
    }
    // 200,000 entries outgrow the first index seven times.
    EXPECT_GE(stops, 3);
    // The tick refers to local variables declared after the table, which are destroyed before it,
    // so it is taken off once the filling is done.
    table.setGrowTick({});
    EXPECT_EQ(walkAll(table), expected);
}

TEST(TableLifecycle, ViewWalkMatchesCopyWalk) {
    rg_p_HaXiBiaoShuZu table;
    table.initialize();
    // The 40 characters and 7 lengths give 280 combinations, all reached within 500 steps. The
    // last eight characters, a to h, fold onto A to H, so 32 * 7 = 224 entries remain and many
    // have counts above 1.
    for (int i = 0; i < 500; ++i) {
        Text t = u"line ";
        t.push_back(static_cast<char16_t>(u'A' + i % 40));
        t.append(static_cast<std::size_t>(i % 7), u'中');
        table.addText(t);
    }
    const auto copies = walkAll(table);
    std::vector<std::pair<Text, std::int64_t>> views;
    TextView view;
    std::int64_t count = 0;
    while (table.nextEntryView(view, count) != 0) views.emplace_back(Text(view), count);
    EXPECT_EQ(views, copies);
    EXPECT_EQ(static_cast<std::int64_t>(copies.size()), table.memberCount());
}

// ---- Randomized comparison with the literal reference model ----

class TextMaker {
public:
    explicit TextMaker(std::uint32_t seed) : rng_(seed) {}

    // Most texts have 1 to 6 units from a small pool, so repeats also arise by chance. About 30 in
    // 100 have 6 to 35 units, and roughly one in 5,000 has 70,000 or more. The length is never 0,
    // since the table refuses empty texts.
    Text fresh() {
        static const char16_t pool[] = {u'a',   u'b',   u'A', u'B', u'z',   u'Z',   u'@',
                                        u'[',   u'`',   u'{', 0,    0x4E2D, 0x6587, 0xD800,
                                        0xDC00, 0xDFFF, 0xC4, 0xE4, 0xFFFF, u' '};
        const int roll = static_cast<int>(rng_() % 100);
        std::size_t len = 1 + rng_() % 6;
        if (roll < 30) len = 6 + rng_() % 30;
        if (roll == 99 && rng_() % 50 == 0) len = 70000 + rng_() % 100;  // past the block split
        Text t;
        t.reserve(len);
        for (std::size_t i = 0; i < len; ++i) t.push_back(pool[rng_() % std::size(pool)]);
        return t;
    }

    // An earlier text with its ASCII letters randomly recased.
    Text variant(const Text& base) {
        Text t = base;
        for (auto& u : t) {
            // Flipping 0x20 swaps the case of an ASCII letter, such as 0x41 and 0x61. The range
            // check is needed because the same flip would turn @ into `, a different text in both
            // modes.
            if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z'))
                if (rng_() % 2 != 0) u ^= 0x20;
        }
        return t;
    }

    // Callers draw from the same generator as the texts, so one seed fixes the whole sequence of
    // operations and a failure can be repeated.
    std::mt19937& rng() { return rng_; }

private:
    std::mt19937 rng_;
};

// A failed ASSERT here ends only this helper, not the test that called it, so where tells which
// comparison failed.
void expectSameState(rg_p_HaXiBiaoShuZu& table, ReferenceTable& model, const char* where) {
    ASSERT_EQ(table.memberCount(), model.memberCount()) << where;
    ASSERT_EQ(table.bytesUsed(), model.bytesUsed()) << where;
}

// Steps both walks together from wherever their cursors stand until both end, which also checks
// that neither has entries left over. Both cursors are then back at the start.
void expectSameWalk(rg_p_HaXiBiaoShuZu& table, ReferenceTable& model, const char* where) {
    std::size_t steps = 0;
    for (;;) {
        Text a, b;
        std::int64_t ca = -1, cb = -1;
        const int ra = table.nextEntry(a, &ca);
        const int rb = model.nextEntry(b, &cb);
        ASSERT_EQ(ra, rb) << where << " at step " << steps;
        if (ra == 0) break;
        ASSERT_EQ(a, b) << where << " at step " << steps;
        ASSERT_EQ(ca, cb) << where << " at step " << steps;
        ++steps;
    }
}

// Runs the same random operations on the table and the model through several fills and clears.
// History lives on across the clears, so texts from earlier cycles come back and must count from 1
// again.
void runRandomCycles(int caseSensitive, std::uint32_t seed, int cycles, int opsPerCycle) {
    rg_p_HaXiBiaoShuZu table;
    ASSERT_EQ(table.initialize(), 1);
    table.caseSensitive = caseSensitive;
    ReferenceTable model(caseSensitive);
    TextMaker maker(seed);
    std::vector<Text> history;

    for (int cycle = 0; cycle < cycles; ++cycle) {
        // Later cycles are larger, so the index has to grow again after a clear.
        const int ops = opsPerCycle * (cycle + 1) / cycles + 50;
        for (int i = 0; i < ops; ++i) {
            const int roll = static_cast<int>(maker.rng()() % 100);
            Text t;
            // Out of 100 operations about 55 add a fresh text, 25 a recased earlier one and 20 an
            // exact repeat. The first operation is always fresh, so the later picks from history
            // never divide by a size of zero.
            if (roll < 55 || history.empty()) {
                t = maker.fresh();
                history.push_back(t);
            } else if (roll < 80) {
                t = maker.variant(history[maker.rng()() % history.size()]);
            } else {
                t = history[maker.rng()() % history.size()];
            }
            ASSERT_EQ(table.addText(t), model.addText(t)) << "cycle " << cycle << " op " << i;
            if (i % 7 == 0) {
                const Text probe = history[maker.rng()() % history.size()];
                const Text asked = maker.variant(probe);
                ASSERT_EQ(table.countOf(asked), model.countOf(asked));
            }
            // An occasional step of the walk in the middle of filling.
            if (i % 997 == 0) {
                // Both cursors move by one entry and stay there, so entries get added around a
                // walk already under way. The first full walk below may therefore start in the
                // middle, while the second covers the whole table.
                Text a, b;
                std::int64_t ca = 0, cb = 0;
                ASSERT_EQ(table.nextEntry(a, &ca), model.nextEntry(b, &cb));
                ASSERT_EQ(a, b);
                ASSERT_EQ(ca, cb);
            }
        }
        expectSameState(table, model, "after fill");
        expectSameWalk(table, model, "first walk");
        expectSameWalk(table, model, "second walk");
        // A partial walk before the clear of some cycles leaves the cursor in place.
        if (cycle % 2 == 1) {
            Text a, b;
            for (int k = 0; k < 3; ++k) ASSERT_EQ(table.nextEntry(a), model.nextEntry(b));
        }
        table.clear();
        model.clear();
        expectSameState(table, model, "after clear");
        // Forgets the oldest texts to bound the memory. More than 10,000 remain, so history is
        // never empty afterwards.
        if (history.size() > 50000) history.erase(history.begin(), history.begin() + 40000);
    }
}

// Here a recased text raises the count of an existing entry, while in the case-sensitive run it
// mostly becomes an entry of its own.
TEST(TableAgainstReference, CaseInsensitiveCycles) {
    runRandomCycles(0, 11, 5, 60000);
}

TEST(TableAgainstReference, CaseSensitiveCycles) {
    runRandomCycles(1, 23, 5, 60000);
}

TEST(TableAgainstReference, ManyDistinctLinesCrossEveryGrowthStep) {
    // Enough entries for many index doublings, more than one entry chunk and text block,
    // and several hundred buckets holding more than one entry.
    rg_p_HaXiBiaoShuZu table;
    table.initialize();
    // The 0 must match the table's default mode, which is not set here.
    ReferenceTable model(0);
    std::mt19937 rng(5);
    for (int i = 0; i < 150000; ++i) {
        Text t = u"Line-";
        t.push_back(static_cast<char16_t>(u'a' + rng() % 26));
        // Writes i in base 26 with the lowest digit first, so 28 becomes CB. No two values of i
        // give the same digits, so every text is new even after folding.
        for (int v = i; v > 0; v /= 26) t.push_back(static_cast<char16_t>(u'A' + v % 26));
        t.append(static_cast<std::size_t>(rng() % 8), u'中');
        ASSERT_EQ(table.addText(t), model.addText(t));
        if (i % 3 == 0) {
            // Every third text comes back in upper case and must raise its entry to 2 without
            // adding a member.
            const Text upper = asciiUpper(t);
            ASSERT_EQ(table.addText(upper), model.addText(upper));
        }
    }
    expectSameState(table, model, "after fill");
    expectSameWalk(table, model, "walk");
}

}  // namespace
