// The separator escapes and the text template parser against models written from their rules.
//
// Input: units (see ruleUnit) forming one text; it is decoded as a separator, parsed as a
// template and filled from a small table.
#include <vector>

#include "file_dedup/run_checks.h"
#include "fuzz_support.h"
#include "support/key_value_table.h"
#include "support/text_template.h"

namespace {

using ravmo::Text;
using ravmo::TextView;

// Walk the characters remembering the previous one; after a backslash: a second backslash
// is dropped and forgets itself, r/n/t (any case) and a double quote replace the backslash,
// anything else is dropped.
Text modelSeparator(TextView text) {
    Text out;
    bool havePrev = false;
    char16_t prev = 0;
    for (char16_t c : text) {
        if (havePrev && prev == u'\\') {
            if (c == u'\\') {
                havePrev = false;
                continue;
            }
            if (c == u'r' || c == u'R')
                out.back() = u'\r';
            else if (c == u'n' || c == u'N')
                out.back() = u'\n';
            else if (c == u't' || c == u'T')
                out.back() = u'\t';
            else if (c == u'"')
                out.back() = u'"';
        } else {
            out += c;
        }
        prev = c;
        havePrev = true;
    }
    return out;
}

struct Piece {
    Text text;
    bool name;
    bool operator==(const Piece&) const = default;
};

Text trimmed(const Text& t) {
    std::size_t b = 0, e = t.size();
    while (b < e && t[b] <= 0x20) ++b;
    while (e > b && t[e - 1] <= 0x20) --e;
    return t.substr(b, e - b);
}

// The parser's rules, one unit at a time, with `prev` and the two buffers.
std::vector<Piece> modelTemplate(TextView tpl) {
    std::vector<Piece> pieces;
    bool inside = false;
    char16_t prev = 0;
    Text lit, name;
    for (char16_t c : tpl) {
        if (prev == u'\\') {
            prev = 0;
            if (c == u'\\') continue;
            const bool translated = c == u'n' || c == u'r' || c == u't';
            if (c == u'n')
                c = u'\n';
            else if (c == u'r')
                c = u'\r';
            else if (c == u't')
                c = u'\t';
            if (c == u'{' || c == u'}' || translated) {
                // The backslash is the last unit of the buffer in use.
                (inside ? name : lit).back() = c;
                prev = c;
                continue;
            }
        }
        if (!inside) {
            if (c == u'{') {
                if (!lit.empty()) pieces.push_back({lit, false});
                lit.clear();
                inside = true;
            } else {
                lit += c;
            }
            prev = c;
        } else if (c == u'}') {
            inside = false;
            if (name.empty()) continue;  // "{}": nothing, prev unchanged
            name = trimmed(name);
            if (!name.empty()) pieces.push_back({name, true});
            name.clear();
            prev = c;
        } else {
            name += c;
            prev = c;
        }
    }
    if (!inside) {
        if (!lit.empty()) pieces.push_back({lit, false});
    } else {
        pieces.push_back({u"{" + name, false});
    }
    return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ravmo::fuzz::Input in(data, size);
    Text text;
    while (in.left() > 0 && text.size() < 4096) text += ravmo::fuzz::ruleUnit(in);

    FUZZ_CHECK(ravmo::decodeSeparatorEscapes(text) == modelSeparator(text));

    rg_PelinMoKuai_WenBenCaoZuo::rg_p_WenBenMoBanLei parser;
    parser.pieces = {u"left over"};  // parse starts afresh
    parser.pieceIsName = {1};
    const int n = parser.parse(text);
    const std::vector<Piece> expected = modelTemplate(text);
    FUZZ_CHECK(n == static_cast<int>(expected.size()));
    FUZZ_CHECK(parser.pieces.size() == expected.size());
    FUZZ_CHECK(parser.pieceIsName.size() == expected.size());
    for (std::size_t i = 0; i < expected.size() && i < parser.pieces.size(); ++i) {
        FUZZ_CHECK(parser.pieces[i] == expected[i].text);
        FUZZ_CHECK(parser.pieceIsName[i] == (expected[i].name ? 1 : 0));
        FUZZ_CHECK(parser.pieceAt(static_cast<std::int64_t>(i)) == expected[i].text);
    }
    FUZZ_CHECK(parser.pieceAt(-1).empty());
    FUZZ_CHECK(parser.pieceAt(n).empty());

    // Filling: literals as they are, names looked up exactly (absent: nothing).
    rg_PelinMoKuai_JianZhiLieBiao::rg_HaXiBiao6 values;
    values.setText(u"耗时", u"1.5");
    values.setText(u"单位", u"秒");
    values.setText(u"a", u"<A>");
    Text filled;
    for (const Piece& p : expected) {
        if (!p.name)
            filled += p.text;
        else if (p.text == u"耗时")
            filled += u"1.5";
        else if (p.text == u"单位")
            filled += u"秒";
        else if (p.text == u"a")
            filled += u"<A>";
    }
    FUZZ_CHECK(values.fillTemplate(text) == filled);
    return 0;
}
