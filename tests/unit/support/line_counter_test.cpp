// The counter both engines count in: first numbers of its records, and the text order of UTF-8
// lines, which must be the order of the text they decode to.
#include "support/line_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include "platform/runtime/text_codec.h"
#include "support/crc32.h"
#include "support/line_index.h"
#include "support/short_copy.h"
#include "support/text_order.h"

namespace ravmo {
namespace {

// Random short byte strings over the bytes where UTF-8 is interesting: ASCII, continuation
// bytes, lead bytes of every length (the 3-byte ones around U+E000 and the surrogates), and
// bytes that never start a sequence.
TEST(LineCounter, Utf8TextOrderIsTheOrderOfTheDecodedUnits) {
    const unsigned char alphabet[] = {'a',  'z',  0x7F, 0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xC3,
                                      0xDF, 0xE0, 0xED, 0xEE, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    std::mt19937 rng(7);
    auto randomBytes = [&] {
        // Past 8 bytes too: common prefixes are found a word at a time.
        std::string s(rng() % 21, '\0');
        for (char& c : s) c = static_cast<char>(alphabet[rng() % sizeof alphabet]);
        return s;
    };
    for (int i = 0; i < 200'000; ++i) {
        std::string a = randomBytes();
        std::string b = randomBytes();
        // Shared prefixes make the interesting cases: the first difference deep inside.
        if (i % 2 == 0) b = a.substr(0, rng() % (a.size() + 1)) + b;
        const Text ta = platform::decode(a, Encoding::Utf8);
        const Text tb = platform::decode(b, Encoding::Utf8);
        ASSERT_EQ(utf8LessAsUtf16(a, b), ta < tb)
            << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
    }
}

// The same for text: the sign of compareUtf16 is that of comparing the units as numbers, with
// units whose bytes differ in either half, and first differences in every place of a word.
TEST(LineCounter, Utf16TextOrderComparesUnitsAsNumbers) {
    const char16_t alphabet[] = {u'a',   u'b',   0x00FF, 0x0100, 0x0161,
                                 0x6100, 0xD800, 0xDC00, 0xE000, 0xFFFF};
    std::mt19937 rng(11);
    auto randomText = [&] {
        std::u16string s(rng() % 21, u'\0');
        for (char16_t& c : s) c = alphabet[rng() % std::size(alphabet)];
        return s;
    };
    const auto sign = [](int c) { return (c > 0) - (c < 0); };
    for (int i = 0; i < 200'000; ++i) {
        const std::u16string a = randomText();
        std::u16string b = randomText();
        if (i % 2 == 0) b = a.substr(0, rng() % (a.size() + 1)) + b;
        ASSERT_EQ(sign(compareUtf16(a, b)), sign(std::u16string_view(a).compare(b)))
            << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
    }
}

// Every length the short copy has a case for, at every alignment: exactly the bytes of the
// range, none outside it.
TEST(LineCounter, ShortCopyTouchesOnlyItsRange) {
    std::string source(128, '\0');
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i + 1);
    for (std::size_t n = 0; n <= 70; ++n) {
        for (std::size_t at = 0; at < 8; ++at) {
            std::string out(96, '#');
            copyShort(out.data() + at + 8, source.data() + at, n);
            std::string want(96, '#');
            want.replace(at + 8, n, source, at, n);
            ASSERT_EQ(out, want) << n << " bytes at " << at;
        }
    }
}

// Lines by text, as UTF-8 bytes and as text: beginnings shared for every length up to past the
// units the sort compares as numbers, lines ending inside them or going on with zero units,
// pairs of units, invalid bytes. The records come in the order of their units.
TEST(LineCounter, TextOrderOfLongSharedBeginnings) {
    const std::string base = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUV";
    const std::string tails[] = {std::string(1, '\0'),
                                 "a",
                                 "b",
                                 "\xC3\xA9",
                                 "\xE4\xB8\xAD",
                                 "\xEF\xBC\xA1",
                                 "\xF0\x9F\x98\x80",
                                 "\xF0\x9F\x98\x81",
                                 "\xFF",
                                 "\xC3"};
    std::mt19937 rng(5);
    std::vector<std::string> lines;
    for (int i = 0; i < 40'000; ++i) {
        // Half of them in families whose beginnings part at every place of a four-unit number:
        // all lines of a group then tie, and the sort goes on from where they part.
        std::string line = i % 2 ? base.substr(0, rng() % (base.size() + 1))
                                 : "~" + base.substr(0, 9 + 7 * (rng() % 8));
        // And lines that part inside a character: after the bytes it shares with another.
        if (i % 10 == 0)
            line = "^" + base.substr(0, 14) + (rng() % 2 ? "\xE4\xB8\xAD" : "\xE4\xB8\xAE");
        for (std::size_t k = rng() % 5; k > 0; --k) line += tails[rng() % std::size(tails)];
        if (!line.empty()) lines.push_back(line);
    }
    std::vector<Text> expected;
    for (const auto& line : lines) expected.push_back(platform::decode(line, Encoding::Utf8));
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    const auto check = [&](auto& counter, const auto& views) {
        ASSERT_TRUE(counter.initialize());
        ASSERT_EQ(counter.addLines(views.data(), views.size(), 1), views.size());
        ASSERT_EQ(counter.prepareRecords(OutputOrder::ByText, LineSelection::All), expected.size());
        for (std::uint64_t i = 0; i < counter.recordCount(); ++i) {
            std::int64_t count = 0;
            const auto line = counter.record(i, count);
            Text text;
            if constexpr (std::is_same_v<std::decay_t<decltype(line)>, std::string_view>) {
                text = platform::decode(line, Encoding::Utf8);
            } else {
                text = Text(line);
            }
            ASSERT_TRUE(text == expected[i]) << "record " << i;
        }
    };
    LineCounter<char> bytes(true);
    check(bytes, std::vector<std::string_view>(lines.begin(), lines.end()));
    LineCounter<char16_t> units(true);
    std::vector<std::u16string_view> textViews;
    for (const Text& t : expected) textViews.push_back(t);
    std::shuffle(textViews.begin(), textViews.end(), rng);
    check(units, textViews);
}

// By count: the largest first, ties in the order the lines first came, also among counts of
// tens of thousands, where one count more or less decides.
TEST(LineCounter, ByCountLargestFirstTiesInInputOrder) {
    const std::vector<std::pair<std::string, int>> copies = {
        {"h", 1},      {"e", 65'536}, {"b", 65'536}, {"g", 3},      {"a", 70'000},
        {"d", 65'534}, {"f", 3},      {"c", 65'535}, {"i", 65'535}, {"j", 2}};
    std::vector<std::string_view> lines;
    for (const auto& [line, n] : copies) lines.push_back(line);
    for (const auto& [line, n] : copies)
        for (int k = 1; k < n; ++k) lines.push_back(line);
    LineCounter<char> counter(true);
    ASSERT_TRUE(counter.initialize());
    ASSERT_EQ(counter.addLines(lines.data(), lines.size(), 1), lines.size());
    ASSERT_EQ(counter.prepareRecords(OutputOrder::ByCount, LineSelection::All), copies.size());
    std::string order;
    for (std::uint64_t i = 0; i < counter.recordCount(); ++i) {
        std::int64_t count = 0;
        order += counter.record(i, count);
        order += "=" + std::to_string(count) + " ";
    }
    EXPECT_EQ(order, "a=70000 e=65536 b=65536 c=65535 i=65535 d=65534 g=3 f=3 j=2 h=1 ");
}

// Records keep the number their line first came with, whatever the order; a split's pieces
// merge their runs by it.
TEST(LineCounter, RecordsKeepTheirFirstNumbers) {
    for (bool keep : {false, true}) {
        LineCounter<char16_t> counter(false, keep);
        ASSERT_TRUE(counter.initialize());
        const std::vector<std::u16string_view> first = {u"x", u"y", u"X"};
        const std::vector<std::u16string_view> second = {u"", u"z", u"y", u"y"};
        ASSERT_EQ(counter.addLines(first.data(), first.size(), 101), first.size());
        // Lines of a piece are not consecutive: each brings its own number.
        const std::vector<std::int64_t> numbers = {400, 501, 777, 900};
        ASSERT_EQ(counter.addNumberedLines(second.data(), nullptr, numbers.data(), second.size()),
                  second.size());
        // Leaving out a line that is not there changes nothing; one that is there goes, also
        // when the counter hashes it itself.
        const std::u16string_view absent[] = {u"w", u"Z"};
        counter.excludeLines(absent, nullptr, 2);
        ASSERT_EQ(counter.prepareRecords(OutputOrder::ByCount, LineSelection::All), 2u);
        std::vector<std::tuple<std::u16string, std::int64_t, std::int64_t>> got;
        for (std::uint64_t i = 0; i < counter.recordCount(); ++i) {
            std::int64_t count = 0;
            const auto line = counter.record(i, count);
            got.emplace_back(std::u16string(line), count, counter.firstNumberOf(i));
        }
        using Row = std::tuple<std::u16string, std::int64_t, std::int64_t>;
        const std::vector<Row> want = {{u"y", 3, keep ? 102 : 0}, {u"x", 2, keep ? 101 : 0}};
        EXPECT_EQ(got, want);
        counter.clear(true);
        EXPECT_EQ(counter.distinctLines(), 0u);
    }
}

}  // namespace
}  // namespace ravmo

namespace ravmo {
namespace {

// A long sort lets the window paint now and then; the order is the same with or without.
TEST(LineCounter, LongSortsPump) {
    for (OutputOrder order : {OutputOrder::ByCount, OutputOrder::ByText}) {
        LineCounter<char> counter(true);
        ASSERT_TRUE(counter.initialize());
        std::vector<std::string> lines;
        for (int i = 0; i < 60'000; ++i) lines.push_back(std::to_string((i * 7919) % 100'003));
        std::vector<std::string_view> views(lines.begin(), lines.end());
        ASSERT_EQ(counter.addLines(views.data(), views.size(), 1), views.size());
        int pumps = 0;
        counter.prepareRecords(order, LineSelection::All, [&pumps] { ++pumps; });
        EXPECT_GT(pumps, 0);
        std::int64_t before = 0;
        std::int64_t count = 0;
        for (std::uint64_t i = 1; i < counter.recordCount(); ++i) {
            const auto previous = counter.record(i - 1, before);
            const auto line = counter.record(i, count);
            if (order == OutputOrder::ByText) {
                EXPECT_LT(previous, line);
            } else {
                EXPECT_GE(before, count);
            }
        }
    }
}

}  // namespace
}  // namespace ravmo

namespace ravmo {
namespace {

// Random lines with repeats in other letter cases, empty lines and a few long ones.
template <typename Unit>
std::vector<std::basic_string<Unit>> mixedLines(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    const std::vector<Unit> alphabet = {Unit('a'), Unit('B'), Unit('b'), Unit('Z'),
                                        Unit('z'), Unit('0'), Unit('_'), static_cast<Unit>(0xE4)};
    std::vector<std::basic_string<Unit>> lines;
    for (std::size_t i = 0; i < n; ++i) {
        if (rng() % 50 == 0) {
            lines.emplace_back();
            continue;
        }
        const std::size_t length = rng() % 200 == 0 ? 300 + rng() % 3000 : 1 + rng() % 12;
        std::basic_string<Unit> line(length, Unit('a'));
        // Few distinct short lines, so most are repeats.
        for (Unit& u : line) u = alphabet[rng() % (length < 4 ? alphabet.size() : 3)];
        lines.push_back(std::move(line));
    }
    return lines;
}

template <typename Unit>
using Records = std::vector<std::tuple<std::basic_string<Unit>, std::int64_t, std::int64_t>>;

// The counter's records in table order, with their counts and first numbers.
template <typename Unit>
Records<Unit> tableOrderRecords(LineCounter<Unit>& counter, LineSelection selection) {
    counter.prepareRecords(OutputOrder::Unordered, selection);
    Records<Unit> records;
    for (std::uint64_t i = 0; i < counter.recordCount(); ++i) {
        std::int64_t count = 0;
        const auto line = counter.record(i, count);
        records.emplace_back(std::basic_string<Unit>(line), count, counter.firstNumberOf(i));
    }
    return records;
}

// Counts `lines` in batches of 1000 in a counter of `parts` parts (some numbered, some spread
// over the parts before they are added) and returns its records in table order.
template <typename Unit>
Records<Unit> tableRecords(
    const std::vector<std::basic_string<Unit>>& lines, bool caseSensitive, bool keepNumbers,
    std::uint32_t parts, std::size_t held, LineSelection selection, bool exclude, bool hashedHere,
    typename LineCounter<Unit>::PartRule rule = LineCounter<Unit>::PartRule::BucketRanges) {
    using View = std::basic_string_view<Unit>;
    LineCounter<Unit> counter(caseSensitive, keepNumbers, parts, held, rule);
    EXPECT_EQ(counter.pieceCount(), parts);
    EXPECT_TRUE(counter.initialize());
    std::vector<View> views(lines.begin(), lines.end());
    std::vector<std::uint64_t> hashes(views.size());
    const auto room = LineCounter<Unit>::makeRoutedRoom();
    for (std::size_t from = 0; from < views.size(); from += 1000) {
        const std::size_t k = std::min<std::size_t>(1000, views.size() - from);
        // Batch by batch, as a reading thread hashes them.
        counter.hashLines(views.data() + from, k, hashes.data() + from);
        const auto first = static_cast<std::int64_t>(from) + 1;
        std::size_t added;
        if (from % 3000 == 2000) {
            // A piece's way: numbered lines.
            std::vector<std::int64_t> numbers(k);
            for (std::size_t i = 0; i < k; ++i) numbers[i] = first + static_cast<std::int64_t>(i);
            added = counter.addNumberedLines(views.data() + from,
                                             hashedHere ? nullptr : hashes.data() + from,
                                             numbers.data(), k);
        } else if (hashedHere) {
            added = counter.addLines(views.data() + from, k, first);
        } else if (from % 3000 == 1000) {
            // Spread over the parts first, as a reading thread may.
            counter.routeLines(views.data() + from, k, hashes.data() + from, room.get());
            added =
                counter.addLines(views.data() + from, hashes.data() + from, k, first, room.get());
        } else {
            added = counter.addLines(views.data() + from, hashes.data() + from, k, first);
        }
        EXPECT_EQ(added, k);
    }
    if (exclude) {
        // Every 7th line of the source, in upper case.
        std::vector<std::basic_string<Unit>> out;
        for (std::size_t i = 0; i < lines.size(); i += 7) {
            std::basic_string<Unit> x = lines[i];
            for (Unit& u : x)
                if (u >= Unit('a') && u <= Unit('z')) u = static_cast<Unit>(u - 32);
            out.push_back(std::move(x));
        }
        std::vector<View> outViews(out.begin(), out.end());
        std::vector<std::uint64_t> outHashes(outViews.size());
        counter.hashLines(outViews.data(), outViews.size(), outHashes.data());
        counter.excludeLines(outViews.data(), hashedHere ? nullptr : outHashes.data(),
                             outViews.size());
    }
    return tableOrderRecords(counter, selection);
}

// A table in parts walks exactly the records of one table, in the same order, whatever the
// parts, the lines held back, the case rule, the selection and the exclusions.
template <typename Unit>
void partsAgreeWithOneTable() {
    const auto lines = mixedLines<Unit>(8000, sizeof(Unit));
    for (bool cs : {false, true}) {
        for (bool keep : {false, true}) {
            for (LineSelection sel :
                 {LineSelection::All, LineSelection::Repeated, LineSelection::Once}) {
                for (bool exclude : {false, true}) {
                    const auto one = tableRecords<Unit>(lines, cs, keep, 1, 0, sel, exclude, false);
                    ASSERT_FALSE(one.empty());
                    struct Split {
                        std::uint32_t parts;
                        std::size_t held;
                        bool hashedHere;
                    };
                    constexpr std::size_t atOnce = LineCounter<Unit>::kCountAtOnce;
                    for (const Split& split :
                         {Split{2, 0, false}, Split{7, 64, true}, Split{64, 16, false},
                          Split{200, 1, true}, Split{5, atOnce, false}, Split{3, atOnce, true}}) {
                        SCOPED_TRACE(testing::Message()
                                     << "case " << cs << " numbers " << keep << " selection "
                                     << static_cast<int>(sel) << " exclude " << exclude << " parts "
                                     << split.parts << " held " << split.held);
                        EXPECT_EQ(tableRecords<Unit>(lines, cs, keep, split.parts, split.held, sel,
                                                     exclude, split.hashedHere),
                                  one);
                    }
                }
            }
        }
    }
}

TEST(LineCounter, PartsWalkLikeOneTable) {
    partsAgreeWithOneTable<char>();
    partsAgreeWithOneTable<char16_t>();
}

// Parts grown past their first record blocks and CRCs, whose later blocks and CRCs are mapped
// in huge pages and moved rather than copied as they grow, walk like one table: 1.46 million
// distinct lines of 2 million, every fifth spelled in capitals.
TEST(LineCounter, LargePartsWalkLikeOneTable) {
    std::mt19937_64 rng(11);
    std::vector<std::string> lines;
    lines.reserve(2'000'000);
    for (int i = 0; i < 2'000'000; ++i) {
        const std::uint64_t x = rng() % 3'000'000;
        lines.push_back((i % 5 == 0 ? "ID" : "id") + std::to_string(x) +
                        std::string(14, static_cast<char>('a' + x % 26)));
    }
    const auto one =
        tableRecords<char>(lines, false, false, 1, 0, LineSelection::All, false, false);
    ASSERT_GT(one.size(), 1'400'000u);
    EXPECT_EQ(tableRecords<char>(lines, false, false, 2, 0, LineSelection::All, false, false), one);
}

// Batches spread over the parts where they were hashed count as they would line by line, also
// while some parts count their lines at once and others hold them back, and with spread and
// unspread batches taking turns: a line first seen in a spread batch keeps its first spelling.
TEST(LineCounter, SpreadBatchesCountAsLineByLine) {
    constexpr std::uint32_t kParts = 4;
    constexpr std::size_t kHeld = 4096;  // a part counts its first 512 lines at once
    LineCounter<char> probe(false, false, kParts, kHeld);
    const auto partOf = [&probe](const std::string& line) {
        std::string_view view = line;
        std::uint64_t hash = 0;
        probe.hashLines(&view, 1, &hash);
        return hash & LineCounter<char>::kPartBits;
    };
    // Part 0 grows past its first 512 lines; the other parts see a few lines, a new one every
    // 300 lines, each spelled now in capitals, now not.
    std::vector<std::string> lines;
    for (int i = 0, d = 0; i < 12'000; ++i) {
        std::string line = (i % 3 == 0 ? "R" : "r") + std::to_string(i / 300);
        if (i % 2 == 0) {
            do line = "d" + std::to_string(d++);
            while (partOf(line) != 0);
        }
        lines.push_back(std::move(line));
    }
    const auto one =
        tableRecords<char>(lines, false, false, 1, 0, LineSelection::All, false, false);
    EXPECT_EQ(
        tableRecords<char>(lines, false, false, kParts, kHeld, LineSelection::All, false, false),
        one);
}

// UTF-8 records saved as UTF-8 are gathered into chunks of about a megabyte: every record
// comes out whole and in order, with its count and record end, also one far longer than a
// chunk after most of a chunk, and every chunk but the last is at least a megabyte.
TEST(LineCounter, RecordsGatheredIntoChunksComeOutWhole) {
    std::mt19937 rng(4);
    std::vector<std::string> lines;
    for (int i = 0; i < 60'000; ++i) lines.push_back(std::string(1 + rng() % 30, 'a' + i % 26));
    lines.push_back(std::string(3'000'000, 'L'));
    for (int i = 0; i < 40'000; ++i) lines.push_back(std::to_string(i));
    lines.push_back(std::string(700'000, 'M'));
    for (const bool counts : {false, true}) {
        for (const TextView end : {TextView(u"\n"), TextView(u"\r\n"), TextView(u"|分隔|")}) {
            OutputOptions options;
            options.showCounts = counts;
            options.recordEnd = Text(end);
            const std::string endBytes = platform::encode(Text(end), Encoding::Utf8);
            std::vector<std::string> chunks;
            RecordWriter<char> writer(options, Encoding::Utf8, [&chunks](std::string_view b) {
                chunks.emplace_back(b);
                return true;
            });
            std::string want;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                const auto count = static_cast<std::int64_t>(i * 7919 % 100'003);
                ASSERT_NE(writer.add(lines[i], count), RecordWriter<char>::Added::WriteFailed);
                want += lines[i];
                if (counts) want += "=" + std::to_string(count);
                want += endBytes;
            }
            ASSERT_TRUE(writer.flush());
            std::string got;
            for (std::size_t c = 0; c < chunks.size(); ++c) {
                if (c + 1 < chunks.size()) {
                    EXPECT_GE(chunks[c].size(), std::size_t{1} << 20);
                }
                got += chunks[c];
            }
            EXPECT_TRUE(got == want) << "counts " << counts;
        }
    }
}

std::uint32_t crcOf(std::string_view line, bool fold) {
    return crc32Utf8AsUtf16(0, line.data(), line.size(), fold);
}
std::uint32_t crcOf(std::u16string_view line, bool fold) {
    return crc32Utf16(0, line.data(), line.size(), fold);
}

// Parts by CRC modulo the part count walk the records of one table grouped by that remainder,
// each group in table order: the order of a source cut into that many pieces.
template <typename Unit>
void piecePartsGroupTheTableOrder() {
    const auto lines = mixedLines<Unit>(8000, sizeof(Unit));
    constexpr auto byCrc = LineCounter<Unit>::PartRule::CrcModulo;
    for (bool cs : {false, true}) {
        for (LineSelection sel : {LineSelection::All, LineSelection::Repeated}) {
            for (bool exclude : {false, true}) {
                const auto one = tableRecords<Unit>(lines, cs, false, 1, 0, sel, exclude, false);
                for (std::uint32_t parts : {2u, 10u, 37u}) {
                    auto grouped = one;
                    std::stable_sort(grouped.begin(), grouped.end(),
                                     [cs, parts](const auto& a, const auto& b) {
                                         return crcOf(std::get<0>(a), !cs) % parts <
                                                crcOf(std::get<0>(b), !cs) % parts;
                                     });
                    for (std::size_t held :
                         {std::size_t{0}, std::size_t{64}, LineCounter<Unit>::kCountAtOnce}) {
                        SCOPED_TRACE(testing::Message()
                                     << "case " << cs << " selection " << static_cast<int>(sel)
                                     << " exclude " << exclude << " parts " << parts << " held "
                                     << held);
                        EXPECT_EQ(tableRecords<Unit>(lines, cs, false, parts, held, sel, exclude,
                                                     held == 64, byCrc),
                                  grouped);
                    }
                }
            }
        }
    }
}

TEST(LineCounter, PiecePartsGroupTheTableOrderByPiece) {
    piecePartsGroupTheTableOrder<char>();
    piecePartsGroupTheTableOrder<char16_t>();
}

// Under the case rule only ASCII letters match regardless of case, at every length: the lanes
// compared a word or 16 bytes at a time fold exactly the units one at a time would. The
// neighbours of the letters ('@' and '`', '[' and '{') and units whose low bits are a
// letter's (0xC1, U+8041) stay apart from their twins 0x20 above, even with equal hashes.
template <typename Unit>
void keysMatchRegardlessOfCase() {
    using View = std::basic_string_view<Unit>;
    using Key = std::basic_string<Unit>;
    const std::vector<Unit> alphabet = {Unit('a'), Unit('z'), Unit('A'), Unit('Z'), Unit('m'),
                                        Unit('Q'), Unit('0'), Unit('_'), Unit('@'), Unit('{')};
    const Unit high = sizeof(Unit) == 1 ? static_cast<Unit>(0xC1) : static_cast<Unit>(0x8041);
    const std::pair<Unit, Unit> twins[] = {
        {Unit('@'), Unit('`')}, {Unit('['), Unit('{')}, {high, static_cast<Unit>(high + 0x20)}};
    const auto swapCase = [](Key k) {
        for (Unit& u : k)
            if ((u >= Unit('a') && u <= Unit('z')) || (u >= Unit('A') && u <= Unit('Z')))
                u = static_cast<Unit>(u ^ 0x20);
        return k;
    };
    constexpr std::uint64_t kSameHash = 0x9E3779B97F4A7C15ull;
    std::mt19937 rng(sizeof(Unit));
    LineCounter<Unit> folded(false);
    LineCounter<Unit> exact(true);
    ASSERT_TRUE(folded.initialize());
    ASSERT_TRUE(exact.initialize());
    for (std::size_t n = 1; n <= 80; ++n) {
        for (int round = 0; round < 4; ++round) {
            Key key(n, Unit('a'));
            for (Unit& u : key) u = alphabet[rng() % alphabet.size()];
            Key near = key;
            const auto& twin = twins[rng() % std::size(twins)];
            const std::size_t at = rng() % n;
            key[at] = twin.first;
            near[at] = twin.second;
            const Key swapped = swapCase(key);
            const Key nearSwapped = swapCase(near);
            const View lines[] = {key, swapped, nearSwapped};
            SCOPED_TRACE(testing::Message() << "length " << n << " round " << round);
            // One hash for all, so every key is compared with every other.
            const std::uint64_t hashes[] = {kSameHash, kSameHash, kSameHash};
            ASSERT_EQ(folded.addLines(lines, hashes, 3, 1), 3u);
            EXPECT_EQ(folded.distinctLines(), 2u);
            ASSERT_EQ(exact.addLines(lines, hashes, 2, 1), 2u);
            EXPECT_EQ(exact.distinctLines(), key == swapped ? 1u : 2u);
            folded.clear(true);
            exact.clear(true);
        }
    }
}

TEST(LineCounter, KeysMatchRegardlessOfCaseAtEveryLength) {
    keysMatchRegardlessOfCase<char>();
    keysMatchRegardlessOfCase<char16_t>();
}

// Counts `lines` as the file engine does: batches of 8192, each hashed four batches before it
// is added, on a second thread, as the reading thread gets ahead. `later`: the counter may become
// that many parts (0: never). Returns the records in table order and the part count at the end.
std::pair<Records<char>, std::uint32_t> recordsCountedAhead(const std::vector<std::string>& lines,
                                                            bool caseSensitive, bool keepNumbers,
                                                            std::uint32_t pieces,
                                                            std::uint32_t later, std::size_t held,
                                                            LineCounter<char>::PartRule rule,
                                                            bool exclude) {
    constexpr std::size_t kBatch = 8192;
    constexpr std::size_t kAhead = 4;
    const std::size_t one = pieces > 1 ? LineCounter<char>::kCountAtOnce : 0;
    LineCounter<char> counter(caseSensitive, keepNumbers, pieces, one, rule);
    EXPECT_TRUE(counter.initialize());
    if (later > 0) counter.allowParts(later, held, rule);
    std::vector<std::string_view> views(lines.begin(), lines.end());
    std::vector<std::uint64_t> hashes(views.size());
    const std::size_t batches = (views.size() + kBatch - 1) / kBatch;
    // Every batch spread over the parts where it was hashed, in room of its own.
    std::vector<std::unique_ptr<PreparedRoom>> rooms;
    for (std::size_t r = 0; r <= kAhead; ++r) rooms.push_back(LineCounter<char>::makeRoutedRoom());
    const auto hashBatch = [&](std::size_t b) {
        const std::size_t from = b * kBatch;
        const std::size_t k = std::min(kBatch, views.size() - from);
        counter.hashLines(views.data() + from, k, hashes.data() + from);
        counter.routeLines(views.data() + from, k, hashes.data() + from,
                           rooms[b % rooms.size()].get());
    };
    for (std::size_t b = 0; b < std::min(kAhead, batches); ++b) hashBatch(b);
    for (std::size_t b = 0; b < batches; ++b) {
        const std::size_t from = b * kBatch;
        const std::size_t k = std::min(kBatch, views.size() - from);
        // On another thread while this batch is added, as the reading thread hashes.
        std::thread ahead;
        if (b + kAhead < batches) ahead = std::thread(hashBatch, b + kAhead);
        EXPECT_EQ(
            counter.addLines(views.data() + from, hashes.data() + from, k,
                             static_cast<std::int64_t>(from) + 1, rooms[b % rooms.size()].get()),
            k);
        if (ahead.joinable()) ahead.join();
    }
    if (exclude) {
        // Every 5th line, hashed before the lines are done with, as the exclude file's are.
        std::vector<std::string_view> out;
        for (std::size_t i = 0; i < views.size(); i += 5) out.push_back(views[i]);
        std::vector<std::uint64_t> outHashes(out.size());
        counter.hashLines(out.data(), out.size(), outHashes.data());
        counter.excludeLines(out.data(), outHashes.data(), out.size());
    }
    return {tableOrderRecords(counter, LineSelection::All), counter.partCount()};
}

// A table that may become parts does so when its first lines are mostly distinct ASCII, and
// then walks exactly what it would have walked as one table (in table order, or by piece):
// the entries it held move over with their counts, first spellings and numbers, and batches
// hashed for the one table before it changed are hashed again. Repeats, long lines, or text
// other than ASCII keep it one table.
TEST(LineCounter, TableBecomingPartsWalksAsOneTable) {
    std::mt19937 rng(11);
    const auto idLines = [&rng](std::size_t n, std::size_t pool, const std::string& tail) {
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < n; ++i) {
            std::string line = "id";
            line += std::to_string(rng() % pool);
            if (rng() % 3 == 0) line[0] = 'I';  // the same line under the case rule
            line += tail;
            if (rng() % 97 == 0) line.clear();
            lines.push_back(std::move(line));
        }
        return lines;
    };
    const auto distinct = idLines(120'000, 1'000'000, "");
    const auto repeats = idLines(120'000, 20'000, "");
    const auto wide = idLines(120'000, 1'000'000, "\xE4\xB8\xAD");
    const auto longLines = idLines(120'000, 1'000'000, std::string(80, '-'));
    using Rule = LineCounter<char>::PartRule;
    struct Case {
        Rule rule;
        std::uint32_t parts;
        std::size_t held;
    };
    for (const Case c : {Case{Rule::BucketRanges, 16, 64}, Case{Rule::BucketRanges, 5, 0},
                         Case{Rule::CrcModulo, 10, 0}}) {
        const std::uint32_t pieces = c.rule == Rule::CrcModulo ? c.parts : 1;
        for (const bool cs : {false, true}) {
            for (const bool keep : {false, true}) {
                for (const bool exclude : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << "parts " << c.parts << " case " << cs << " numbers " << keep
                                 << " exclude " << exclude);
                    const auto want =
                        recordsCountedAhead(distinct, cs, keep, pieces, 0, 0, c.rule, exclude);
                    const auto got = recordsCountedAhead(distinct, cs, keep, pieces, c.parts,
                                                         c.held, c.rule, exclude);
                    EXPECT_EQ(got.second, c.parts);
                    EXPECT_EQ(got.first, want.first);
                }
            }
        }
        for (const auto* lines : {&repeats, &wide, &longLines}) {
            const auto want =
                recordsCountedAhead(*lines, false, false, pieces, 0, 0, c.rule, false);
            const auto got =
                recordsCountedAhead(*lines, false, false, pieces, c.parts, c.held, c.rule, false);
            EXPECT_EQ(got.second, 1u);
            EXPECT_EQ(got.first, want.first);
        }
    }
}

TEST(LineCounter, PartsHaveOnlyTheTableOrder) {
    LineCounter<char> counter(true, false, 3);
    ASSERT_TRUE(counter.initialize());
    const std::string_view line = "x";
    ASSERT_EQ(counter.addLines(&line, 1, 1), 1u);
    EXPECT_THROW(counter.prepareRecords(OutputOrder::InputOrder, LineSelection::All),
                 std::logic_error);
}

// Parts prepared ahead, while the parts before them are written, write the same bytes as
// parts all prepared first; a choice that is not prepared ahead (a selection, exclusions, one
// part) is prepared as before. A write stopped after its first part leaves a preparation
// running, which clear ends: the counter is then filled and written again.
TEST(LineCounter, PartsPreparedAheadWriteWhatPreparedPartsWrite) {
    const auto lines = mixedLines<char>(60'000, 3);
    const std::vector<std::string_view> views(lines.begin(), lines.end());
    auto fill = [&views](LineCounter<char>& counter, bool exclude) {
        EXPECT_TRUE(counter.initialize());
        for (std::size_t from = 0; from < views.size(); from += 1000) {
            const std::size_t k = std::min<std::size_t>(1000, views.size() - from);
            EXPECT_EQ(counter.addLines(views.data() + from, k, static_cast<std::int64_t>(from) + 1),
                      k);
        }
        if (exclude) counter.excludeLines(views.data(), nullptr, 50);
    };
    OutputOptions options;
    options.showCounts = true;
    auto write = [&options](const LineCounter<char>& counter, WriteHooks hooks = {}) {
        std::string bytes;
        const WriteStatus status = writeRecords(
            counter, options, Encoding::Utf8,
            [&bytes](std::string_view chunk) {
                bytes.append(chunk);
                return true;
            },
            hooks);
        return std::pair(status, bytes);
    };
    for (std::uint32_t parts : {1u, 2u, 37u}) {
        for (LineSelection sel : {LineSelection::All, LineSelection::Repeated}) {
            for (bool exclude : {false, true}) {
                SCOPED_TRACE(testing::Message() << "parts " << parts << " selection "
                                                << static_cast<int>(sel) << " exclude " << exclude);
                LineCounter<char> first(false, false, parts);
                fill(first, exclude);
                const std::uint64_t records = first.prepareRecords(OutputOrder::Unordered, sel);
                const auto want = write(first);
                ASSERT_EQ(want.first, WriteStatus::Done);
                ASSERT_GT(records, 1000u);

                LineCounter<char> ahead(false, false, parts);
                fill(ahead, exclude);
                EXPECT_EQ(ahead.prepareRecordsAhead(OutputOrder::Unordered, sel), records);
                EXPECT_EQ(ahead.recordCount(), records);
                EXPECT_TRUE(write(ahead) == want);

                LineCounter<char> stopped(false, false, parts);
                fill(stopped, exclude);
                stopped.prepareRecordsAhead(OutputOrder::Unordered, sel);
                WriteHooks stopAtSecond;
                stopAtSecond.beforePart = [](std::uint32_t p) { return p == 0; };
                EXPECT_EQ(write(stopped, stopAtSecond).first,
                          parts > 1 ? WriteStatus::Stopped : WriteStatus::Done);
                stopped.clear(true);
                fill(stopped, exclude);
                EXPECT_EQ(stopped.prepareRecordsAhead(OutputOrder::Unordered, sel), records);
                EXPECT_TRUE(write(stopped) == want);
            }
        }
    }
}

// A table in parts, and a long walk of one table when asked, write every second stretch of
// records on another thread and pass its chunks on in order: the bytes of one table written by
// one thread, progress that counts the records in the bytes so far, every piece announced once
// and in order, and nothing after a chunk that failed or a stop.
TEST(LineCounter, WalksWrittenAsideComeInOrderAndStopWithTheWriting) {
    std::vector<std::string> lines;
    for (int i = 0; i < 240'000; ++i) lines.push_back("line-" + std::to_string(i * 7919 % 200'003));
    const std::vector<std::string_view> views(lines.begin(), lines.end());
    using Rule = LineCounter<char>::PartRule;
    struct Table {
        std::uint32_t parts;
        std::size_t held;
        Rule rule;
        bool share;
    };
    const auto filled = [&views](const Table& t) {
        auto counter = std::make_unique<LineCounter<char>>(false, false, t.parts, t.held, t.rule);
        EXPECT_TRUE(counter->initialize());
        for (std::size_t from = 0; from < views.size(); from += 1000)
            EXPECT_EQ(
                counter->addLines(views.data() + from, 1000, static_cast<std::int64_t>(from) + 1),
                1000u);
        counter->prepareRecordsAhead(OutputOrder::Unordered, LineSelection::All);
        return counter;
    };
    struct Written {
        WriteStatus status;
        std::string bytes;
        std::size_t chunks = 0;
        std::vector<std::uint32_t> pieces;
    };
    const auto write = [](const LineCounter<char>& counter, bool share, std::size_t failAt,
                          std::size_t stopAfter) {
        Written w;
        WriteHooks hooks;
        hooks.shareWalk = share;
        hooks.progress = [&w](std::uint64_t records) {
            EXPECT_EQ(records,
                      static_cast<std::uint64_t>(std::count(w.bytes.begin(), w.bytes.end(), '\n')));
        };
        hooks.stopRequested = [&w, stopAfter] { return w.chunks >= stopAfter; };
        hooks.beforePart = [&w](std::uint32_t p) {
            w.pieces.push_back(p);
            return true;
        };
        w.status = writeRecords(
            counter, OutputOptions{}, Encoding::Utf8,
            [&w, failAt](std::string_view chunk) {
                if (++w.chunks == failAt) return false;
                w.bytes.append(chunk);
                return true;
            },
            hooks);
        return w;
    };
    const auto order = [](std::uint32_t n) {
        std::vector<std::uint32_t> all(n);
        std::iota(all.begin(), all.end(), 0u);
        return all;
    };
    const Written want = write(*filled({1, 0, Rule::BucketRanges, false}), false, 0, SIZE_MAX);
    ASSERT_EQ(want.status, WriteStatus::Done);
    const Written wantByPiece = write(
        *filled({7, LineCounter<char>::kCountAtOnce, Rule::CrcModulo, false}), false, 0, SIZE_MAX);
    ASSERT_EQ(wantByPiece.status, WriteStatus::Done);
    ASSERT_EQ(wantByPiece.pieces, order(7));
    for (const Table& t :
         {Table{2, 0, Rule::BucketRanges, false}, Table{5, 0, Rule::BucketRanges, false},
          Table{1, 0, Rule::BucketRanges, true},
          Table{7, LineCounter<char>::kCountAtOnce, Rule::CrcModulo, true},
          Table{7, 0, Rule::CrcModulo, true}}) {
        SCOPED_TRACE(testing::Message() << t.parts << " parts, rule " << static_cast<int>(t.rule)
                                        << ", shared " << t.share);
        const Written& expected = t.rule == Rule::CrcModulo ? wantByPiece : want;
        const auto counter = filled(t);
        const Written all = write(*counter, t.share, 0, SIZE_MAX);
        ASSERT_EQ(all.status, WriteStatus::Done);
        ASSERT_TRUE(all.bytes == expected.bytes);
        EXPECT_EQ(all.pieces, order(t.rule == Rule::CrcModulo ? 7 : t.parts));
        // Each stretch written aside comes as chunks of its own.
        ASSERT_GT(all.chunks, expected.chunks);
        for (std::size_t k = 1; k <= all.chunks; ++k) {
            const Written failed = write(*filled(t), t.share, k, SIZE_MAX);
            EXPECT_EQ(failed.status, WriteStatus::WriteFailed) << "chunk " << k;
            EXPECT_EQ(failed.chunks, k) << "chunk " << k;
            EXPECT_TRUE(expected.bytes.starts_with(failed.bytes)) << "chunk " << k;
        }
        const Written stopped = write(*filled(t), t.share, 0, 2);
        EXPECT_EQ(stopped.status, WriteStatus::Stopped);
        EXPECT_EQ(stopped.chunks, 2u);
    }
}

// A table large enough for its arena blocks to be made ready on a helper thread, its index
// zeroed and moved and its walk sorted on two: the same records, counts and order as a table
// that does none of it, in table, input and piece order, and the block made ready is counted
// in the memory held. A table in parts holds no block more (each part would).
TEST(LineCounter, MemoryMadeReadyAheadHoldsTheSameTable) {
    std::vector<std::string> lines;
    std::mt19937_64 rng(7);
    for (int i = 0; i < 900'000; ++i) {
        // About 640,000 distinct lines of 30 to 60 bytes: several 8 MiB blocks, an index of
        // 8 MiB and more.
        lines.push_back("key-" + std::to_string(rng() % 1'000'000) + std::string(26 + i % 31, 'x'));
    }
    const std::vector<std::string_view> views(lines.begin(), lines.end());
    auto count = [&views](
                     bool ahead, OutputOrder order, std::uint64_t& heldWhileAdding,
                     std::uint32_t parts = 1, std::size_t held = 0,
                     LineCounter<char>::PartRule rule = LineCounter<char>::PartRule::BucketRanges) {
        LineCounter<char> counter(true, false, parts, held, rule);
        EXPECT_TRUE(counter.initialize());
        counter.setMemoryAhead(ahead);
        for (std::size_t from = 0; from < views.size(); from += 4096) {
            const std::size_t k = std::min<std::size_t>(4096, views.size() - from);
            EXPECT_EQ(counter.addLines(views.data() + from, k, static_cast<std::int64_t>(from) + 1),
                      k);
        }
        EXPECT_TRUE(counter.finishAdding());
        heldWhileAdding = counter.bytesHeld();
        counter.prepareRecords(order, LineSelection::All);
        std::vector<std::pair<std::string, std::int64_t>> records;
        for (std::uint64_t i = 0; i < counter.recordCount(); ++i) {
            std::int64_t n = 0;
            records.emplace_back(std::string(counter.record(i, n)), n);
        }
        return records;
    };
    for (OutputOrder order : {OutputOrder::Unordered, OutputOrder::InputOrder}) {
        std::uint64_t heldPlain = 0;
        std::uint64_t heldAhead = 0;
        const auto plain = count(false, order, heldPlain);
        const auto ahead = count(true, order, heldAhead);
        ASSERT_GT(plain.size(), 600'000u);
        EXPECT_TRUE(ahead == plain) << "order " << static_cast<int>(order);
        EXPECT_EQ(heldAhead, heldPlain + (std::uint64_t{8} << 20));
    }
    std::uint64_t heldPlain = 0;
    std::uint64_t heldAhead = 0;
    const auto plain = count(false, OutputOrder::Unordered, heldPlain, 4);
    EXPECT_TRUE(count(true, OutputOrder::Unordered, heldAhead, 4) == plain);
    EXPECT_EQ(heldAhead, heldPlain);
    // One table whose walk goes by piece: its sort is made on two threads too.
    const auto byPiece =
        count(false, OutputOrder::Unordered, heldPlain, 7, LineCounter<char>::kCountAtOnce,
              LineCounter<char>::PartRule::CrcModulo);
    EXPECT_TRUE(count(true, OutputOrder::Unordered, heldAhead, 7, LineCounter<char>::kCountAtOnce,
                      LineCounter<char>::PartRule::CrcModulo) == byPiece);
    EXPECT_FALSE(byPiece == plain);
}

// An index that grows past 4 MiB moves its slots on two threads, each half of the old index
// into its half of the new one. Keys whose run of slots wraps past the end, or crosses the
// middle, are moved last: every key is still found once (adding them all again adds none).
TEST(LineCounter, IndexMovedOnTwoThreadsKeepsEveryKey) {
    const auto bucketOf = [](const char* units, std::size_t n, bool fold, std::uint32_t count) {
        return crc32Utf8AsUtf16(0, units, n, fold) % count;
    };
    // The index has 2^18 slots from 98,304 keys to 196,608, then 2^19 (4 MiB).
    constexpr unsigned kBits = 18;
    std::vector<std::string> keys;
    std::vector<std::uint64_t> hashes;
    std::mt19937_64 rng(11);
    const auto bulk = [&](std::size_t upTo) {
        while (keys.size() < upTo) {
            keys.push_back("bulk-" + std::to_string(keys.size()));
            hashes.push_back(rng() | 1);
        }
    };
    bulk(150'000);
    // Long runs of slots at the last slot (they wrap to the first ones) and at the last slot of
    // the first half (they cross into the second).
    for (const std::uint64_t home :
         {(std::uint64_t{1} << kBits) - 1, (std::uint64_t{1} << (kBits - 1)) - 1}) {
        for (std::uint64_t j = 0; j < 400; ++j) {
            keys.push_back("run-" + std::to_string(home) + "-" + std::to_string(j));
            hashes.push_back((home << (64 - kBits)) | (j << 30) | 1);
        }
    }
    bulk(200'000);
    const std::vector<std::string_view> views(keys.begin(), keys.end());
    for (const bool twoThreads : {false, true}) {
        SCOPED_TRACE(twoThreads ? "two threads" : "one thread");
        LineIndex<char> index(bucketOf, 97);
        ASSERT_TRUE(index.initialize());
        index.setMemoryAhead(twoThreads);
        for (int round = 0; round < 2; ++round)
            for (std::size_t from = 0; from < views.size(); from += 1000)
                ASSERT_EQ(index.addManyHashed(views.data() + from, hashes.data() + from, 1000),
                          1000u);
        EXPECT_EQ(index.size(), keys.size());
        index.prepareWalk();
        ASSERT_EQ(index.walkSize(), keys.size());
        for (std::uint64_t pos = 0; pos < index.walkSize(); ++pos) {
            std::int64_t count = 0;
            index.walkEntry(pos, count);
            ASSERT_EQ(count, 2) << "at " << pos;
        }
    }
}

// Both indexes walk the same keys in the same order.
void expectSameWalk(const LineIndex<char>& got, const LineIndex<char>& want) {
    ASSERT_EQ(got.walkSize(), want.walkSize());
    for (std::uint64_t pos = 0; pos < want.walkSize(); ++pos) {
        std::int64_t a = 0;
        std::int64_t b = 0;
        ASSERT_EQ(got.walkEntry(pos, a), want.walkEntry(pos, b)) << "at " << pos;
    }
}

// An index sealed at every fill up to its growth (three quarters): the walk is the unsealed
// index's walk, and it lives in the index's memory, past two thirds but for the bucket
// numbers, which take 4 bytes an entry more.
TEST(LineCounter, SealedIndexWalksInItsOwnMemory) {
    const auto bucketOf = [](const char* units, std::size_t n, bool fold, std::uint32_t count) {
        return crc32Utf8AsUtf16(0, units, n, fold) % count;
    };
    // The first index has 4096 slots and grows past 3072 keys.
    for (std::size_t keys :
         {std::size_t{1000}, std::size_t{2730}, std::size_t{2900}, std::size_t{3072}}) {
        SCOPED_TRACE(testing::Message() << keys << " keys");
        LineIndex<char> plain(bucketOf, 97, false);
        LineIndex<char> sealed(bucketOf, 97, false);
        ASSERT_TRUE(plain.initialize());
        ASSERT_TRUE(sealed.initialize());
        for (std::size_t i = 0; i < keys; ++i) {
            const std::string key = "k" + std::to_string(i * 7919);
            ASSERT_EQ(plain.add(key), 1);
            ASSERT_EQ(sealed.add(key), 1);
        }
        const std::uint64_t before = sealed.bytesHeld();
        sealed.seal();
        EXPECT_EQ(sealed.bytesHeld() - before, keys * 3 > 4096 * 2 ? keys * 4 : 0);
        plain.prepareWalk();
        sealed.prepareWalk();
        ASSERT_EQ(sealed.walkSize(), keys);
        expectSameWalk(sealed, plain);
    }
}

// A part that keeps its keys' CRCs, sealed, takes no memory for its bucket numbers: they take
// the CRCs' place. A preparation stopped half-way by its tick leaves the next one to take
// them from the records, not from what is left of the CRCs.
TEST(LineCounter, KeptCrcsBecomeTheBucketNumbers) {
    const auto bucketOf = [](const char* units, std::size_t n, bool fold, std::uint32_t count) {
        return crc32Utf8AsUtf16(0, units, n, fold) % count;
    };
    const auto crcOf = [](const char* units, std::size_t n, bool fold) {
        return crc32Utf8AsUtf16(0, units, n, fold);
    };
    // Buckets [30, 70) of 97.
    LineIndex<char> plain(bucketOf, 40, false, false, 30, 97);
    LineIndex<char> kept(bucketOf, 40, false, false, 30, 97);
    kept.setHashFromCrc(crcOf, true);
    ASSERT_TRUE(plain.initialize());
    ASSERT_TRUE(kept.initialize());
    std::size_t keys = 0;
    for (int i = 0; keys < 2900; ++i) {
        const std::string key = "k" + std::to_string(i * 7919);
        const std::uint32_t b = bucketOf(key.data(), key.size(), false, 97);
        if (b < 30 || b >= 70) continue;
        ASSERT_EQ(plain.add(key), 1);
        ASSERT_EQ(kept.add(key), 1);
        ++keys;
    }
    const std::uint64_t before = kept.bytesHeld();
    kept.seal();
    EXPECT_EQ(kept.bytesHeld(), before);
    int ticks = 0;
    EXPECT_THROW(kept.prepareWalk([&ticks] {
        if (++ticks == 3) throw std::runtime_error("stopped");
    }),
                 std::runtime_error);
    plain.prepareWalk();
    kept.prepareWalk();
    ASSERT_EQ(kept.walkSize(), keys);
    expectSameWalk(kept, plain);
}

// An index told how many entries to expect grows to four times its size where twice would
// soon be too small, never more than that, and still counts every key and walks as before.
// The first index has 4096 slots and grows past 3072 keys; at 8192 it grows past 6144.
TEST(LineIndex, ExpectedEntriesGrowTheIndexFourfold) {
    const auto bucketOf = [](const char* units, std::size_t n, bool fold, std::uint32_t count) {
        return crc32Utf8AsUtf16(0, units, n, fold) % count;
    };
    struct Case {
        std::uint64_t expected;
        std::uint64_t slots;
    };
    for (const Case c :
         {Case{0, 8192}, Case{6144, 8192}, Case{6145, 16384}, Case{1'000'000, 16384}}) {
        SCOPED_TRACE(testing::Message() << c.expected << " expected");
        LineIndex<char> plain(bucketOf, 97, false);
        LineIndex<char> told(bucketOf, 97, false);
        ASSERT_TRUE(plain.initialize());
        ASSERT_TRUE(told.initialize());
        told.expectEntries(c.expected);
        for (int round = 1; round <= 2; ++round)
            for (int i = 0; i < 3100; ++i) {
                const std::string key = "k" + std::to_string(i * 7919);
                ASSERT_EQ(plain.add(key), round);
                ASSERT_EQ(told.add(key), round);
            }
        EXPECT_EQ(told.bytesHeld() - plain.bytesHeld(), (c.slots - 8192) * 8);
        plain.prepareWalk();
        told.prepareWalk();
        ASSERT_EQ(told.walkSize(), 3100u);
        for (std::uint64_t pos = 0; pos < plain.walkSize(); ++pos) {
            std::int64_t a = 0;
            std::int64_t b = 0;
            ASSERT_EQ(told.walkEntry(pos, a), plain.walkEntry(pos, b)) << "at " << pos;
            ASSERT_EQ(a, 2);
            ASSERT_EQ(b, 2);
        }
    }
}

// Parts told the share of the source read project their size from it: for lines that each
// come twice at random places, they grow ahead of a counter told nothing, end at its size and
// write its records.
TEST(LineCounter, PartsProjectTheirSizeFromTheShareRead) {
    constexpr std::uint32_t kParts = 2;
    constexpr std::size_t kHeld = 4096;
    std::vector<std::string> lines;
    for (int i = 0; i < 28'000; ++i) {
        lines.push_back("id" + std::to_string(i * 7919));
        lines.push_back("ID" + std::to_string(i * 7919));
    }
    std::shuffle(lines.begin(), lines.end(), std::mt19937(5));
    std::vector<std::string_view> views(lines.begin(), lines.end());
    LineCounter<char> told(false, false, kParts, kHeld);
    LineCounter<char> plain(false, false, kParts, kHeld);
    ASSERT_TRUE(told.initialize());
    ASSERT_TRUE(plain.initialize());
    constexpr std::size_t kBatch = 1000;
    bool ahead = false;
    for (std::size_t from = 0; from < views.size(); from += kBatch) {
        const std::size_t n = std::min(kBatch, views.size() - from);
        told.setShareRead(static_cast<double>(from) / static_cast<double>(views.size()));
        const auto first = static_cast<std::int64_t>(from) + 1;
        ASSERT_EQ(told.addLines(views.data() + from, n, first), n);
        ASSERT_EQ(plain.addLines(views.data() + from, n, first), n);
        ASSERT_TRUE(told.finishAdding());
        ASSERT_TRUE(plain.finishAdding());
        ASSERT_GE(told.bytesHeld(), plain.bytesHeld());
        ahead = ahead || told.bytesHeld() > plain.bytesHeld();
    }
    EXPECT_TRUE(ahead);
    EXPECT_EQ(told.bytesHeld(), plain.bytesHeld());
    ASSERT_EQ(told.prepareRecords(OutputOrder::Unordered, LineSelection::All), 28'000u);
    ASSERT_EQ(plain.prepareRecords(OutputOrder::Unordered, LineSelection::All), 28'000u);
    for (std::uint64_t i = 0; i < 28'000; ++i) {
        std::int64_t a = 0;
        std::int64_t b = 0;
        ASSERT_EQ(told.record(i, a), plain.record(i, b)) << "at " << i;
        ASSERT_EQ(a, 2);
        ASSERT_EQ(b, 2);
    }
}

// A walk by pieces, prepared again after more entries came: the first walk spreads its entries
// through the memory of their bucket numbers, so the second must not trust them.
TEST(LineCounter, PieceWalkPreparedAgainAfterMoreEntries) {
    constexpr std::uint32_t kPieces = 10;
    constexpr std::uint32_t kBuckets = 97;
    const auto bucketOf = [](const char* units, std::size_t n, bool fold, std::uint32_t count) {
        return crc32Utf8AsUtf16(0, units, n, fold) % count;
    };
    LineIndex<char> index(bucketOf, kBuckets);
    index.setWalkPieces(kPieces);
    ASSERT_TRUE(index.initialize());
    std::vector<std::string> keys;
    for (int i = 0; i < 6000; ++i) keys.push_back("k" + std::to_string(i * 7919 % 4001));
    auto expected = [&](std::size_t added) {
        std::vector<std::string> distinct;
        for (std::size_t i = 0; i < added; ++i)
            if (std::find(distinct.begin(), distinct.end(), keys[i]) == distinct.end())
                distinct.push_back(keys[i]);
        std::stable_sort(distinct.begin(), distinct.end(), [&](const auto& a, const auto& b) {
            const std::uint32_t x = bucketOf(a.data(), a.size(), false, kPieces * kBuckets);
            const std::uint32_t y = bucketOf(b.data(), b.size(), false, kPieces * kBuckets);
            return std::pair(x % kPieces, x % kBuckets) < std::pair(y % kPieces, y % kBuckets);
        });
        return distinct;
    };
    auto walk = [&index] {
        std::vector<std::string> got;
        for (std::uint64_t pos = 0; pos < index.walkSize(); ++pos) {
            std::int64_t count = 0;
            got.emplace_back(index.walkEntry(pos, count));
        }
        return got;
    };
    for (std::size_t added : {std::size_t{3000}, keys.size()}) {
        for (std::size_t i = added == keys.size() ? 3000 : 0; i < added; ++i)
            ASSERT_GT(index.add(keys[i]), 0);
        index.prepareWalk();
        EXPECT_EQ(walk(), expected(added)) << added << " keys";
    }
}

// Records of every length around the one where a key's length leaves its header byte (255
// units), and counts on both sides of where they leave the header for the overflow map (2^24 -
// 1), walk back with their keys, counts and first numbers, in both units; a key stored with a
// count past 2^24 too.
template <typename Unit>
void recordsKeepLengthsAndCounts() {
    using View = std::basic_string_view<Unit>;
    const auto bucketOf = [](const Unit*, std::size_t n, bool, std::uint32_t count) {
        return static_cast<std::uint32_t>(n % count);
    };
    LineIndex<Unit> index(bucketOf, 1000, true, true);
    ASSERT_TRUE(index.initialize());
    std::vector<std::basic_string<Unit>> keys;
    for (std::size_t n = 1; n <= 300; ++n) keys.emplace_back(n, static_cast<Unit>('a' + n % 26));
    keys.emplace_back(70'000, static_cast<Unit>('L'));
    std::vector<std::int64_t> want;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        want.push_back(static_cast<std::int64_t>(k % 7 + 1));
        for (std::int64_t c = 0; c < want.back(); ++c)
            ASSERT_EQ(index.add(keys[k], static_cast<std::int64_t>(1000 + k)), c + 1);
    }
    // One key counted past the header's counts, a batch at a time.
    const std::basic_string<Unit> many(3, static_cast<Unit>('m'));
    const std::vector<View> batch(1 << 16, View(many));
    constexpr std::int64_t kMany = (std::int64_t{1} << 24) + (1 << 17);
    for (std::int64_t done = 0; done < kMany; done += 1 << 16)
        ASSERT_EQ(index.addMany(batch.data(), batch.size(), 7), batch.size());
    const std::basic_string<Unit> stored(2, static_cast<Unit>('s'));
    ASSERT_TRUE(index.addCounted(stored, index.hashOf(stored), 20'000'000, 9));
    EXPECT_EQ(index.countOf(many), kMany);
    EXPECT_EQ(index.countOf(stored), 20'000'000);
    EXPECT_EQ(index.countOf(keys[254]), want[254]);
    index.prepareCreationWalk();
    ASSERT_EQ(index.walkSize(), keys.size() + 2);
    for (std::size_t k = 0; k < keys.size(); ++k) {
        std::int64_t count = 0;
        ASSERT_EQ(index.walkEntry(k, count), View(keys[k])) << k;
        EXPECT_EQ(count, want[k]) << k;
        EXPECT_EQ(index.walkFirstNumber(k), static_cast<std::int64_t>(1000 + k)) << k;
    }
    std::int64_t count = 0;
    EXPECT_EQ(index.walkEntry(keys.size(), count), View(many));
    EXPECT_EQ(count, kMany);
    EXPECT_EQ(index.walkFirstNumber(keys.size()), 7);
    EXPECT_EQ(index.walkEntry(keys.size() + 1, count), View(stored));
    EXPECT_EQ(count, 20'000'000);
    EXPECT_EQ(index.walkFirstNumber(keys.size() + 1), 9);
}

TEST(LineIndex, RecordsKeepLengthsAndCountsPastTheirHeader) {
    recordsKeepLengthsAndCounts<char>();
    recordsKeepLengthsAndCounts<char16_t>();
}

}  // namespace
}  // namespace ravmo
