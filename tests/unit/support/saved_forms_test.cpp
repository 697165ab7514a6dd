// A line's saved form is what its saved bytes read back as, whatever shortcut finds it.
#include "support/saved_forms.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/runtime/text_codec.h"

namespace ravmo {
namespace {

TEST(SavedFormsUnit, AgreesWithWritingAndReadingBack) {
    // ASCII, CJK, a character GBK lacks, escapes of invalid bytes, surrogates alone and paired.
    static const char16_t kUnits[] = {u'a',   u'?',   u'\u4E2D', u'\u00E9', u'\u20AC', 0xD83D,
                                      0xDE00, 0xDC81, 0xDCFF,    0xDC00,    0xFFFD,    0};
    std::mt19937 rng(7);
    const Encoding all[] = {Encoding::Gbk, Encoding::Utf8, Encoding::Utf16};
    for (const Encoding source : all) {
        for (const Encoding target : all) {
            SavedForms forms(source, target);
            EXPECT_EQ(forms.active(), source != target);
            std::int64_t changed = 0, first = 0;
            Text scratch;
            for (std::int64_t n = 1; n <= 3000; ++n) {
                Text line;
                const std::size_t length = rng() % 6;
                for (std::size_t k = 0; k < length; ++k) line += kUnits[rng() % std::size(kUnits)];
                // What the result will hold: the line encoded as the writer encodes it.
                const Text saved =
                    source == target
                        ? line
                        : platform::decode(platform::encode(line, target, source), target);
                if (saved != line) {
                    ++changed;
                    if (first == 0) first = n;
                }
                EXPECT_EQ(Text(forms.apply(line, n, scratch)), saved);
            }
            EXPECT_EQ(forms.changedLines(), changed);
            EXPECT_EQ(forms.firstChangedLine(), first);
            if (source != target) {
                EXPECT_GT(changed, 0);
            }
        }
    }
}

TEST(SavedFormsUnit, TalliesAdd) {
    SavedForms a(Encoding::Gbk, Encoding::Utf8);
    SavedForms b(Encoding::Gbk, Encoding::Utf8);
    Text scratch;
    a.apply(u"x\xDC81", 9, scratch);
    b.apply(u"x\xDC82", 4, scratch);
    b.apply(u"x\xDC83", 6, scratch);
    a.add(b);
    EXPECT_EQ(a.changedLines(), 3);
    EXPECT_EQ(a.firstChangedLine(), 4);
}

}  // namespace
}  // namespace ravmo
