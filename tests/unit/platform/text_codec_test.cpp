/*
 * Pins down the conversion between bytes in UTF-8, GBK or UTF-16 and text in 16-bit units. The
 * main rule is that decoding and then encoding in the same encoding gives back the exact bytes,
 * even where they are invalid. Two tables fix single cases for each direction, with hex() and
 * name() making failures readable. Random strings, long texts and a sweep over GBK byte pairs then
 * check the round trip where the tables do not reach, above all for sequences that fall across the
 * converter's internal slices.
 */
#include "platform/runtime/text_codec.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace ravmo::platform {
namespace {

// Builds strings that may hold zero bytes; a std::string made from a plain literal would end at
// the first one.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

Text units(std::initializer_list<int> values) {
    Text t;
    for (int v : values) t += static_cast<char16_t>(v);
    return t;
}

std::string hex(const std::string& s) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // The loop variable must be unsigned: where char is signed, a byte such as 0xE4 would be
    // negative and c >> 4 would index before the digits.
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

std::string hex(const Text& t) {
    // Four digits, a space and the terminating zero take six of the eight characters.
    char buf[8];
    std::string out;
    for (char16_t c : t) {
        std::snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(c));
        out += buf;
    }
    return out;
}

const char* name(Encoding e) {
    switch (e) {
        case Encoding::Gbk:
            return "GBK";
        case Encoding::Utf8:
            return "UTF-8";
        case Encoding::Utf16:
            return "UTF-16";
    }
    return "?";
}

struct DecodeCase {
    const char* what;
    Encoding enc;
    std::string in;
    Text expected;
};

TEST(TextCodec, DecodesKnownBytesAndEscapesInvalidOnes) {
    // An invalid byte becomes the unit 0xDC00 plus its value, one unit for each byte of a bad
    // sequence: F4 90 80 80 gives DCF4 DC90 DC80 DC80. In UTF-8 and GBK a byte below 0x80 always
    // stands for itself, so in D6 7F only D6 is escaped. In UTF-16 the odd last byte is escaped
    // even when it is ASCII, and "b" gives DC62.
    const std::vector<DecodeCase> cases = {
        {"ascii", Encoding::Utf8, "abc", u"abc"},
        {"zero bytes are characters", Encoding::Utf8, bytes({'a', 0, 'b', 0}),
         units({'a', 0, 'b', 0})},
        {"chinese", Encoding::Utf8, "\xE4\xB8\xAD\xE6\x96\x87", u"中文"},
        {"two-byte", Encoding::Utf8, "\xC2\x80\xDF\xBF", units({0x80, 0x7FF})},
        {"supplementary", Encoding::Utf8, "\xF0\x9F\x98\x80", units({0xD83D, 0xDE00})},
        {"byte order mark kept", Encoding::Utf8,
         "\xEF\xBB\xBF"
         "a",
         units({0xFEFF, 'a'})},
        {"overlong two-byte", Encoding::Utf8, "\xC0\x80", units({0xDCC0, 0xDC80})},
        {"overlong three-byte", Encoding::Utf8, "\xE0\x80\xAF", units({0xDCE0, 0xDC80, 0xDCAF})},
        {"encoded surrogate", Encoding::Utf8, "\xED\xA0\x80", units({0xDCED, 0xDCA0, 0xDC80})},
        {"above U+10FFFF", Encoding::Utf8, "\xF4\x90\x80\x80",
         units({0xDCF4, 0xDC90, 0xDC80, 0xDC80})},
        {"truncated at end", Encoding::Utf8, "a\xE4\xB8", units({'a', 0xDCE4, 0xDCB8})},
        {"truncated before ascii", Encoding::Utf8,
         "\xE4\xB8"
         "b",
         units({0xDCE4, 0xDCB8, 'b'})},
        {"stray continuation and FE FF", Encoding::Utf8, "\x80\xFE\xFF",
         units({0xDC80, 0xDCFE, 0xDCFF})},
        {"valid after invalid", Encoding::Utf8, "\xFF\xE4\xB8\xAD", units({0xDCFF, 0x4E2D})},

        {"gbk chinese", Encoding::Gbk, "\xD6\xD0\xCE\xC4", u"中文"},
        {"gbk euro", Encoding::Gbk, "\x80", u"€"},
        {"gbk ideographic space", Encoding::Gbk, "\xA1\xA1", units({0x3000})},
        {"gbk extension", Encoding::Gbk, "\x81\x40", units({0x4E02})},
        {"gbk zero bytes", Encoding::Gbk, bytes({0, 'a', 0}), units({0, 'a', 0})},
        {"gbk 0xFF is private use, as in Windows", Encoding::Gbk,
         "\xFF"
         "a",
         units({0xF8F5, 'a'})},
        {"gbk lone lead at end", Encoding::Gbk, "a\xD6", units({'a', 0xDCD6})},
        {"gbk lead before bad trail", Encoding::Gbk, "\xD6 \xD6\x7F",
         units({0xDCD6, ' ', 0xDCD6, 0x7F})},

        {"utf16 units", Encoding::Utf16, bytes({0x2D, 0x4E, 0, 0, 0x00, 0xD8}),
         units({0x4E2D, 0, 0xD800})},
        {"utf16 odd trailing byte", Encoding::Utf16, bytes({'a', 0, 0xAB}), units({'a', 0xDCAB})},
        {"utf16 odd trailing ASCII byte", Encoding::Utf16, bytes({'b'}), units({0xDC62})},
        // A real lone unit in the escapes' range is escaped too, one unit per byte, so that
        // it never equals an odd byte's escape.
        {"utf16 lone unit like an escape", Encoding::Utf16, bytes({'b', 0xDC}),
         units({0xDC62, 0xDCDC})},
        {"utf16 lone low surrogate above", Encoding::Utf16, bytes({0x00, 0xDD}), units({0xDD00})},
        {"utf16 pair with an escape-like low half", Encoding::Utf16,
         bytes({0x3D, 0xD8, 0x62, 0xDC}), units({0xD83D, 0xDC62})},
        // A file cut inside an emoji: the high surrogate and the odd byte stay apart.
        {"utf16 lone high surrogate before the odd byte", Encoding::Utf16,
         bytes({0x3D, 0xD8, 0x00}), units({0xDC3D, 0xDCD8, 0xDC00})},
    };
    for (const auto& c : cases) {
        Text got = decode(c.in, c.enc);
        // Compared as hex so that a failure shows the units themselves, lone surrogates included.
        EXPECT_EQ(hex(got), hex(c.expected)) << c.what << " (" << name(c.enc) << ")";
    }
}

// escapesFrom names the encoding whose invalid bytes the escapes in the text stand for. It need
// not be the target, and the outcome depends on whether it is.
struct EncodeCase {
    const char* what;
    Text in;
    Encoding target;
    Encoding escapesFrom;
    std::string expected;
};

TEST(TextCodec, EncodesAndReplacesPerTarget) {
    const auto G = Encoding::Gbk, U8 = Encoding::Utf8, U16 = Encoding::Utf16;
    // An escape turns back into its byte only when the target is the encoding it came from: DCFF
    // gives FF from GBK to GBK, but "?" from UTF-8 to GBK. In UTF-8 and UTF-16 targets the
    // replacement is U+FFFD. Surrogate pairs are recognised before escapes, so D800 DC80 is the
    // one character U+10080, written F0 90 82 80, although its second half looks like an escaped
    // 0x80. A lone D800 can be kept in UTF-16 and is replaced in the other two.
    const std::vector<EncodeCase> cases = {
        {"chinese", u"中文", G, G, "\xD6\xD0\xCE\xC4"},
        {"chinese", u"中文", U8, U8, "\xE4\xB8\xAD\xE6\x96\x87"},
        {"chinese", u"中文", U16, U16, bytes({0x2D, 0x4E, 0x87, 0x65})},
        {"euro", u"€", G, G, "\x80"},
        {"zero units", units({'a', 0, 'b'}), U8, U8, bytes({'a', 0, 'b'})},
        {"zero units", units({0, 'a'}), G, G, bytes({0, 'a'})},
        {"escape restored", units({0xDCFF, 'x'}), G, G, "\xFFx"},
        {"escape restored", units({0xDCFF, 'x'}), U8, U8, "\xFFx"},
        {"escape restored", units({0xDCFF}), U16, U16, bytes({0xFF})},
        {"odd byte restored", units({'a', 0xDC62}), U16, U16, bytes({'a', 0, 'b'})},
        {"odd byte after a cut emoji", units({0xDC3D, 0xDCD8, 0xDC00}), U8, U16,
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"foreign escape", units({0xDCFF, 'x'}), G, U8, "?x"},
        {"foreign escape", units({0xDC80}), U8, G, "\xEF\xBF\xBD"},
        {"foreign escape", units({0xDC80}), U16, U8, bytes({0xFD, 0xFF})},
        {"lone high surrogate", units({0xD800, 'a'}), G, G, "?a"},
        {"lone high surrogate", units({0xD800, 'a'}), U8, U8,
         "\xEF\xBF\xBD"
         "a"},
        {"lone high surrogate", units({0xD800}), U16, G, bytes({0x00, 0xD8})},
        {"low surrogate below escapes", units({0xDC10}), U8, U8, "\xEF\xBF\xBD"},
        {"low surrogate below escapes", units({0xDC10}), G, G, "?"},
        {"pair whose low half looks like an escape", units({0xD800, 0xDC80}), U8, U8,
         "\xF0\x90\x82\x80"},
        {"pair whose low half looks like an escape", units({0xD800, 0xDC80}), U16, G,
         bytes({0x00, 0xD8, 0x80, 0xDC})},
        {"emoji not in gbk is one ?", units({0xD83D, 0xDE00, 'a'}), G, G, "?a"},
        {"thai not in gbk", u"ก", G, G, "?"},
    };
    for (const auto& c : cases) {
        std::string got = encode(c.in, c.target, c.escapesFrom);
        EXPECT_EQ(hex(got), hex(c.expected))
            << c.what << " (" << name(c.target) << " from " << name(c.escapesFrom) << ")";
    }
}

TEST(TextCodec, AppendFormsKeepWhatIsAlreadyThere) {
    // Both append forms get a target that is not empty, which would show if they cleared or
    // overwrote it.
    Text text = u"前";
    decodeAppend(
        "\xE4\xB8\xAD"
        "a\xFF",
        Encoding::Utf8, text);
    EXPECT_EQ(hex(text), hex(units({0x524D, 0x4E2D, 'a', 0xDCFF})));
    std::string out = "x";
    encodeAppend(u"中", Encoding::Gbk, Encoding::Gbk, out);
    EXPECT_EQ(out, "x\xD6\xD0");
    // C0 is never valid in UTF-8, so it survives only if both directions use the escapes.
    EXPECT_EQ(toUtf8(fromUtf8("a\xC0\xE4\xB8\xAD")), "a\xC0\xE4\xB8\xAD");
}

// Random byte strings, some uniform and some built from valid pieces of the encoding with
// invalid bytes and zero bytes mixed in, must come back exactly.
std::string randomBytes(std::mt19937& rng, Encoding enc, std::size_t length) {
    // Pieces join at random, so a cut one may be completed by the next: E4 B8 followed by 80 is a
    // valid character, followed by "a" it is two invalid bytes. The zero byte is built with a
    // length because a literal would give an empty string.
    static const std::vector<std::string> utf8Pieces = {"a",
                                                        "Z",
                                                        std::string(1, '\0'),
                                                        "\r\n",
                                                        "\xE4\xB8\xAD",
                                                        "\xE6\x96\x87",
                                                        "\xC3\xA9",
                                                        "\xF0\x9F\x98\x80",
                                                        "\xF0\x90\x82\x80",
                                                        "\xEF\xBB\xBF",
                                                        "\xE4\xB8",
                                                        "\xC0\x80",
                                                        "\xED\xA0\x80",
                                                        "\xF4\x90\x80\x80",
                                                        "\xFF",
                                                        "\x80",
                                                        "\xFE"};
    static const std::vector<std::string> gbkPieces = {
        "a",        std::string(1, '\0'), "\r\n",     "\xD6\xD0", "\xCE\xC4",
        "\x80",     "\x81\x40",           "\xA1\xA1", "\xFF",     "\xD6",
        "\xD6\x7F", "\xFE\xFE",           "\xA2\xE3"};
    std::uniform_int_distribution<int> byte(0, 255);
    std::string s;
    // About one string in three is made of uniform random bytes. The others use the pieces, since
    // uniform bytes seldom form long valid sequences.
    bool uniform = std::uniform_int_distribution<int>(0, 2)(rng) == 0;
    const auto& pieces = enc == Encoding::Gbk ? gbkPieces : utf8Pieces;
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    while (s.size() < length) {
        // UTF-16 always takes this branch: any two bytes form a unit, so it needs no pieces, and
        // the UTF-8 list chosen above goes unused for it.
        if (uniform || enc == Encoding::Utf16)
            s += static_cast<char>(byte(rng));
        else
            s += pieces[pick(rng)];
    }
    // The last piece may have gone past the length; cutting it here also makes some strings end in
    // the middle of a sequence.
    s.resize(length);
    return s;
}

TEST(TextCodec, RandomBytesRoundTripExactly) {
    // The fixed seed repeats the same inputs on every run with the same standard library, so a
    // reported case number can be found again.
    std::mt19937 rng(20240611);
    for (Encoding enc : {Encoding::Utf8, Encoding::Gbk, Encoding::Utf16}) {
        for (int i = 0; i < 3000; ++i) {
            std::size_t length = std::uniform_int_distribution<std::size_t>(0, 64)(rng);
            std::string in = randomBytes(rng, enc, length);
            // No source of the escapes is named here, so the bytes come back only if encode()
            // takes them as belonging to the target itself.
            std::string back = encode(decode(in, enc), enc);
            ASSERT_EQ(hex(back), hex(in)) << name(enc) << " case " << i;
        }
        // Long inputs cross the converter's internal slices at every kind of sequence.
        for (std::size_t length : {65535u, 65536u, 65537u, 200003u}) {
            // The odd lengths also leave UTF-16 input with a single byte at its end.
            std::string in = randomBytes(rng, enc, length);
            ASSERT_TRUE(encode(decode(in, enc), enc) == in) << name(enc) << " length " << length;
        }
    }
}

TEST(TextCodec, LongTextDecodesTheSameAcrossSliceBoundaries) {
    // Shifting by one byte puts every kind of sequence across the converter's slice boundaries.
    for (std::size_t shift = 0; shift < 4; ++shift) {
        std::string utf8(shift, 'x'), gbk(shift, 'x');
        Text fromUtf8Expected(shift, u'x'), fromGbkExpected(shift, u'x');
        // A round adds ten UTF-8 bytes (3 + 1 + 4 + 2) or six GBK bytes (2 + 1 + 1 + 2), so the
        // texts reach 300,000 and 180,000 bytes.
        for (int r = 0; r < 30000; ++r) {
            utf8 +=
                "\xE4\xB8\xAD"
                "a\xF0\x9F\x98\x80\xC3\xA9";
            fromUtf8Expected += units({0x4E2D, 'a', 0xD83D, 0xDE00, 0xE9});
            gbk +=
                "\xD6\xD0"
                "a\x80\xCE\xC4";
            // 0x20AC is the euro sign, which GBK holds here as the single byte 80 between two-byte
            // characters.
            fromGbkExpected += units({0x4E2D, 'a', 0x20AC, 0x6587});
        }
        // A plain comparison under EXPECT_TRUE keeps a failure from printing both long texts.
        EXPECT_TRUE(decode(utf8, Encoding::Utf8) == fromUtf8Expected) << "utf-8 shift " << shift;
        EXPECT_TRUE(encode(fromUtf8Expected, Encoding::Utf8) == utf8) << "utf-8 shift " << shift;
        EXPECT_TRUE(decode(gbk, Encoding::Gbk) == fromGbkExpected) << "gbk shift " << shift;
        EXPECT_TRUE(encode(fromGbkExpected, Encoding::Gbk) == gbk) << "gbk shift " << shift;
    }
}

TEST(TextCodec, EveryGbkByteDecodesToOneCharacterOrEscapesAndComesBack) {
    int characters = 0;
    // Lead bytes below 0x80 are ASCII characters of their own and start no pair.
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        for (int trail = 0x00; trail <= 0xFF; ++trail) {
            std::string in = bytes({lead, trail});
            Text t = decode(in, Encoding::Gbk);
            // Has to hold for all 32,768 pairs, including those that are no character and decode
            // to escapes.
            ASSERT_EQ(encode(t, Encoding::Gbk), in) << hex(in);
            // Escapes take one unit per byte, so one unit from two bytes can only be a real
            // double-byte character and must lie outside the surrogate range. Pairs starting with
            // 80 give two units or more, as 80 is a character by itself, and are not counted.
            if (t.size() == 1) {
                ++characters;
                EXPECT_FALSE(t[0] >= 0xD800 && t[0] <= 0xDFFF) << hex(in);
            }
        }
    }
    // GBK has more than 21,000 double-byte characters.
    EXPECT_GT(characters, 21000);
}

TEST(TextCodec, EncodingNamesAndSaveCodes) {
    EXPECT_EQ(encodingFromName(u"GBK"), Encoding::Gbk);
    EXPECT_EQ(encodingFromName(u"UTF-8"), Encoding::Utf8);
    EXPECT_EQ(encodingFromName(u"UTF-16"), Encoding::Utf16);
    // Names must match exactly, letter case included; anything else, even the empty name, falls
    // back to GBK without an error.
    for (const char16_t* other : {u"utf-8", u"UTF8", u"UTF-16LE", u"", u"ANSI"})
        EXPECT_EQ(encodingFromName(other), Encoding::Gbk);

    const std::pair<int, Encoding> codes[] = {
        {0, Encoding::Utf16}, {1, Encoding::Utf8}, {2, Encoding::Gbk}};
    for (auto [code, enc] : codes) {
        Encoding got = Encoding::Gbk;
        EXPECT_TRUE(encodingFromSaveCode(code, got));
        EXPECT_EQ(got, enc);
    }
    // Unlike an unknown name, an unknown code is refused. Starting from UTF-8 rather than GBK
    // would reveal a failed call that still stored the fallback.
    Encoding untouched = Encoding::Utf8;
    EXPECT_FALSE(encodingFromSaveCode(3, untouched));
    EXPECT_FALSE(encodingFromSaveCode(-1, untouched));
    EXPECT_EQ(untouched, Encoding::Utf8);
}

}  // namespace
}  // namespace ravmo::platform
