/*
 * Checks how a template is cut into literal and name pieces and how a key-value table fills it.
 * The parser keeps two parallel lists, the piece texts and a flag for each that tells a name from
 * a literal, and the parse tests compare both at once. The fill test goes through the table, which
 * replaces each name by the value stored under it and copies literals as they are.
 */
#include "support/text_template.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/text_codec.h"
#include "support/key_value_table.h"

using rg_PelinMoKuai_JianZhiLieBiao::rg_HaXiBiao6;
using rg_PelinMoKuai_WenBenCaoZuo::rg_p_WenBenMoBanLei;

namespace {

using Pieces = std::vector<std::pair<std::u16string, int>>;

// Pairs each piece with its flag, 1 for a name and 0 for a literal, so one comparison covers text,
// kind and order. It indexes pieceIsName by the length of pieces, so the two lists must run in
// step.
Pieces piecesOf(const rg_p_WenBenMoBanLei& t) {
    Pieces out;
    for (std::size_t i = 0; i < t.pieces.size(); ++i)
        out.emplace_back(t.pieces[i], t.pieceIsName[i]);
    return out;
}

}  // namespace

TEST(TextTemplate, Parse) {
    const struct {
        std::u16string templ;
        Pieces expected;
    } cases[] = {
        {u"耗时:{耗时} {单位}", {{u"耗时:", 0}, {u"耗时", 1}, {u" ", 0}, {u"单位", 1}}},
        {u"a{ name }b", {{u"a", 0}, {u"name", 1}, {u"b", 0}}},
        {u"{}", {}},
        {u"{ }", {}},
        {u"", {}},
        {u"x{\t\n}y", {{u"x", 0}, {u"y", 0}}},  // a blank name is dropped, the literal stays cut
        {u"a{b", {{u"a", 0}, {u"{b", 0}}},
        {u"a{", {{u"a", 0}, {u"{", 0}}},
        {u"{ a ", {{u"{ a ", 0}}},  // unclosed: not trimmed
        {u"a}b", {{u"a}b", 0}}},
        {u"{a{b}", {{u"a{b", 1}}},
        {u"{a}{b}", {{u"a", 1}, {u"b", 1}}},
        {u"{ 单位 }", {{u"单位", 1}}},
        {u"{单位 x}", {{u"单位 x", 1}}},
        {u"\\{x\\}", {{u"{x}", 0}}},
        {u"{a\\}b}", {{u"a}b", 1}}},
        {u"{\\{x}", {{u"{x", 1}}},
        {u"a\\tb", {{u"a\tb", 0}}},
        {u"\\r\\n", {{u"\r\n", 0}}},
        {u"a\\qb", {{u"a\\qb", 0}}},
        {u"abc\\", {{u"abc\\", 0}}},
        {u"\\\\n", {{u"\\n", 0}}},              // two backslashes and n: no line feed
        {u"\\\\\\n", {{u"\\\n", 0}}},           // a third backslash starts a new escape
        {u"\\\\{k}", {{u"\\", 0}, {u"k", 1}}},  // an escaped backslash does not escape the brace
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ravmo::platform::toUtf8(c.templ));
        rg_p_WenBenMoBanLei t;
        // Set to the opposite of the value checked below, which shows that parse itself switches
        // trimming on.
        t.trimNames = 0;
        EXPECT_EQ(t.parse(c.templ), static_cast<int>(c.expected.size()));
        EXPECT_EQ(t.trimNames, 1);
        EXPECT_EQ(piecesOf(t), c.expected);
    }
}

TEST(TextTemplate, ParseStartsAfreshAndPieceAtIsBounded) {
    rg_p_WenBenMoBanLei t;
    ASSERT_EQ(t.parse(u"a{b}c"), 3);
    // The second parse must drop the three pieces of the first: index 1 was valid before and now
    // gives an empty text, just as a negative index does.
    ASSERT_EQ(t.parse(u"{x}"), 1);
    EXPECT_EQ(t.pieceAt(0), u"x");
    EXPECT_EQ(t.pieceAt(-1), u"");
    EXPECT_EQ(t.pieceAt(1), u"");
    EXPECT_EQ(t.pieceIsName.size(), 1u);
}

TEST(TextTemplate, Fill) {
    rg_HaXiBiao6 table;
    ASSERT_EQ(table.setText(u"耗时", u"1.5"), 1);
    ASSERT_EQ(table.setText(u"单位", u"秒"), 1);
    ASSERT_EQ(table.setText(u"单位 x", u"X"), 1);
    ASSERT_EQ(table.setText(u"unit", u"u"), 1);
    // This key differs from an earlier one only by its blanks. Names are trimmed before the
    // lookup, so { 单位 } finds 秒 and not this value.
    ASSERT_EQ(table.setText(u" 单位 ", u"untrimmed key"), 1);

    const struct {
        std::u16string templ;
        std::u16string expected;
    } cases[] = {
        {u"耗时:{耗时} {单位}", u"耗时:1.5 秒"},
        {u"{ 单位 }", u"秒"},
        {u"{单位 x}", u"X"},
        {u"{单位}{单位}", u"秒秒"},
        {u"no placeholders", u"no placeholders"},
        {u"[{其他}]", u"[]"},
        {u"{UNIT}", u""},
        {u"", u""},
        {u"  {耗时}  ", u"  1.5  "},  // literals keep their blanks
        {u"\\{耗时\\}={耗时", u"{耗时}={耗时"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ravmo::platform::toUtf8(c.templ));
        EXPECT_EQ(table.fillTemplate(c.templ), c.expected);
    }
    // Filling a template with an unknown name puts nothing in its place and must not create the
    // key in the table either.
    EXPECT_FALSE(table.hasKey(u"其他"));
}
