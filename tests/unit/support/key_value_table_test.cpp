/*
 * Stores text pairs in a fresh table per case and checks what comes back for one key. Stores are
 * replayed in order, so a later one to the same key wins. A missing key reads as empty text, the
 * same as a stored empty value, so hasKey is asked too.
 */
#include "support/key_value_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using rg_PelinMoKuai_JianZhiLieBiao::rg_HaXiBiao6;

namespace {

// expectKey is what separates "never stored" from "empty value": both expect empty text.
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
        {"a key and its extension", {{u"ab", u"2"}, {u"a", u"1"}}, u"a", u"1", true},
        {"units above the surrogates",
         {{u"\uFFFF", u"high"}, {u"\xD83D\xDE00", u"pair"}},
         u"\uFFFF",
         u"high",
         true},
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
        // setText answers 1 for a new key and for a replaced value alike.
        for (const auto& [key, value] : c.stores) EXPECT_EQ(table.setText(key, value), 1);
        EXPECT_EQ(table.getText(c.lookup), c.expected);
        // A lookup never creates the key.
        EXPECT_EQ(table.hasKey(c.lookup), c.expectKey);
    }
}

TEST(KeyValueTable, FreshTableHasNoKeys) {
    rg_HaXiBiao6 table;
    EXPECT_FALSE(table.hasKey(u"耗时"));
    // Reading the absent key sits between two hasKey checks, so a read that added the key would
    // show in the second.
    EXPECT_EQ(table.getText(u"耗时"), u"");
    EXPECT_FALSE(table.hasKey(u"耗时"));
}
