/*
 * Table test of fileExtensionOf, which gives the trimmed text after the last dot in the last part
 * of a path, or empty text.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/runtime/text_codec.h"
#include "support/line_reader.h"

using rg_PelinMoKuai_WenBenCaoZuo::fileExtensionOf;

TEST(FileExtension, OfPaths) {
    // Both slashes end a folder name, so the dot in "out.dir" does not count. A leading dot does:
    // ".bashrc" gives "bashrc".
    const struct {
        std::u16string path;
        std::u16string expected;
    } cases[] = {
        {u"D:\\out\\result.csv", u"csv"},
        {u"D:\\out\\result", u""},
        {u"D:\\out.dir\\result", u""},
        {u"/home/u/out.dir/result", u""},
        {u"/home/u/result.TXT", u"TXT"},
        {u"name.tar.gz", u"gz"},
        {u"result.", u""},  // the pages then append ".txt": "result..txt"
        {u"result. txt ", u"txt"},
        {u"a\tb.\tc d\t", u"c d"},  // only the ends are trimmed
        {u"result", u""},
        {u"", u""},
        {u".bashrc", u"bashrc"},
        {u"dir/.hidden", u"hidden"},
        {u"a.b/", u""},
        {u"结果.文本", u"文本"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ravmo::platform::toUtf8(c.path));
        EXPECT_EQ(fileExtensionOf(c.path), c.expected);
    }
}
