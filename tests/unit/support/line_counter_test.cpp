// The counter both engines count in: first numbers of its records, and the text order of UTF-8
// lines, which must be the order of the text they decode to.
#include "support/line_counter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/runtime/text_codec.h"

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
        std::string s(rng() % 7, '\0');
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
        // Leaving out a line that is not there changes nothing.
        const std::u16string_view absent = u"w";
        counter.excludeLines(&absent, nullptr, 1);
        ASSERT_EQ(counter.prepareRecords(OutputOrder::ByCount, LineSelection::All), 3u);
        std::vector<std::tuple<std::u16string, std::int64_t, std::int64_t>> got;
        for (std::uint64_t i = 0; i < counter.recordCount(); ++i) {
            std::int64_t count = 0;
            const auto line = counter.record(i, count);
            got.emplace_back(std::u16string(line), count, counter.firstNumberOf(i));
        }
        using Row = std::tuple<std::u16string, std::int64_t, std::int64_t>;
        const std::vector<Row> want = {
            {u"y", 3, keep ? 102 : 0}, {u"x", 2, keep ? 101 : 0}, {u"z", 1, keep ? 501 : 0}};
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
