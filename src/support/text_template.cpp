/*
 * Cuts a template into literal and name pieces in one pass, without lookahead. A flag chooses
 * which of two buffers receives the current unit, and the previous unit is remembered so that a
 * backslash can be resolved when its successor arrives. The two result vectors grow together, so
 * one index describes the same piece in both; parse refills them and pieceAt reads the texts.
 */
#include "support/text_template.h"

namespace rg_PelinMoKuai_WenBenCaoZuo {

namespace {

void trimBlanks(ravmo::Text& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && text[begin] <= u' ') ++begin;
    while (end > begin && text[end - 1] <= u' ') --end;
    text = text.substr(begin, end - begin);
}

}  // namespace

int rg_p_WenBenMoBanLei::parse(ravmo::TextView templateText) {
    pieces.clear();
    pieceIsName.clear();
    trimNames = 1;

    bool inside = false;
    char16_t prev = 0;
    ravmo::Text literal;
    ravmo::Text name;

    for (char16_t c : templateText) {
        // A backslash is stored in the current buffer when it is met, so that buffer is not empty
        // here and its last unit can be overwritten. Clearing prev makes an escaped backslash
        // followed by n stay two characters instead of becoming a line feed.
        if (prev == u'\\') {
            prev = 0;
            // "\\" stands for one backslash: the first one is already in the buffer.
            if (c == u'\\') continue;
            bool translated = true;
            switch (c) {
                case u'n':
                    c = u'\n';
                    break;
                case u'r':
                    c = u'\r';
                    break;
                case u't':
                    c = u'\t';
                    break;
                default:
                    translated = false;
                    break;
            }
            if (translated || c == u'{' || c == u'}') {
                ravmo::Text& buffer = inside ? name : literal;
                buffer.back() = c;
                prev = c;
                continue;
            }
            // Not an escape: the backslash stays and c is an ordinary unit.
        }
        if (!inside) {
            if (c == u'{') {
                // Empty literals are not stored: {a}{b} gives two names with nothing between them.
                if (!literal.empty()) {
                    pieces.push_back(literal);
                    pieceIsName.push_back(0);
                    literal.clear();
                }
                inside = true;
                prev = c;
            } else {
                literal.push_back(c);
                prev = c;
            }
        } else {
            if (c == u'}') {
                inside = false;
                if (name.empty()) continue;
                if (trimNames != 0) trimBlanks(name);
                // Checked again because trimming can empty a name made of blanks, which then
                // leaves no piece.
                if (!name.empty()) {
                    pieces.push_back(name);
                    pieceIsName.push_back(1);
                    name.clear();
                }
                prev = c;
            } else {
                name.push_back(c);
                prev = c;
            }
        }
    }

    if (!inside) {
        if (!literal.empty()) {
            pieces.push_back(literal);
            pieceIsName.push_back(0);
        }
    } else {
        // An unclosed brace comes out as it was written.
        pieces.push_back(u"{" + name);
        pieceIsName.push_back(0);
    }
    return static_cast<int>(pieces.size());
}

ravmo::Text rg_p_WenBenMoBanLei::pieceAt(std::int64_t index) const {
    // Tested while still signed, since the cast below would turn a negative index into a huge one.
    if (index < 0 || index >= static_cast<std::int64_t>(pieces.size())) return {};
    return pieces[static_cast<std::size_t>(index)];
}

}  // namespace rg_PelinMoKuai_WenBenCaoZuo
