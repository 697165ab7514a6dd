#include "support/key_value_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using rg_PelinMoKuai_JianZhiLieBiao::rg_HaXiBiao6;
using rg_PelinMoKuai_JianZhiLieBiao::rg_WenBenDaoBianZhengShuHaXiBiao;

namespace {

struct StoreCase {
    const char* what;
    std::vector<std::pair<std::u16string, std::u16string>> stores;  // applied in order
    std::u16string lookup;
    std::u16string expected;
    bool expectKey;
};

}  // namespace

TEST(KeyValueTable, StoreAndLookup) {
    const StoreCase cases[] = {
        {"replacing a value", {{u"单位", u"秒"}, {u"单位", u"分钟"}}, u"单位", u"分钟", true},
        {"never stored", {{u"耗时", u"1.5"}}, u"单位", u"", false},
        {"letter case matters", {{u"Unit", u"A"}, {u"unit", u"b"}}, u"unit", u"b", true},
        {"letter case matters, absent", {{u"Unit", u"A"}}, u"UNIT", u"", false},
        {"empty value", {{u"k", u""}}, u"k", u"", true},
        {"empty key", {{u"", u"v"}}, u"", u"v", true},
        {"text ends at its first zero unit",
         {{u"k", std::u16string(u"ab\0cd", 5)}},
         u"k",
         u"ab",
         true},
        {"odd and long value",
         {{u"k", std::u16string(1001, u'字')}},
         u"k",
         std::u16string(1001, u'字'),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rg_HaXiBiao6 table;
        for (const auto& [key, value] : c.stores) EXPECT_EQ(table.setText(key, value), 1);
        EXPECT_EQ(table.getText(c.lookup), c.expected);
        // A lookup never creates the key.
        EXPECT_EQ(table.hasKey(c.lookup), c.expectKey);
    }
}

TEST(KeyValueTable, FreshTableHasNoKeys) {
    rg_HaXiBiao6 table;
    EXPECT_FALSE(table.hasKey(u"耗时"));
    EXPECT_EQ(table.getText(u"耗时"), u"");
    EXPECT_FALSE(table.hasKey(u"耗时"));
}

TEST(KeyValueTable, MapOrdersKeysByUnsignedUnits) {
    rg_WenBenDaoBianZhengShuHaXiBiao map;
    // U+FFFF and a surrogate must sort after ASCII; a prefix sorts before its extensions.
    for (const std::u16string key : {u"\uFFFF", u"ab", u"a", u"B", u"\xD83D\xDE00", u"耗时"}) {
        map[key] = static_cast<std::intptr_t>(key.size());
    }
    std::vector<std::u16string> order;
    for (const auto& [key, value] : map.items()) order.push_back(key);
    const std::vector<std::u16string> expected = {u"B",     u"a", u"ab", u"耗时", u"\xD83D\xDE00",
                                                  u"\uFFFF"};
    EXPECT_EQ(order, expected);

    EXPECT_EQ(map.find(u"c"), nullptr);
    EXPECT_EQ(map.items().size(), 6u);  // find does not insert
    EXPECT_EQ(map[u"c"], 0);            // indexing does
    EXPECT_EQ(map.items().size(), 7u);
    ASSERT_NE(map.find(u"ab"), nullptr);
    EXPECT_EQ(*map.find(u"ab"), 2);
}
