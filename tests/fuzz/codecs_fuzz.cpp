// Decoding never loses a byte: bytes -> text -> bytes in the same encoding is the identity
// (UTF-16: except an odd trailing byte). Writing in another encoding always gives valid
// bytes of that encoding, and into UTF-8 or UTF-16 every character survives except the
// escapes of invalid source bytes, which become U+FFFD.
#include <string>

#include "fuzz_support.h"
#include "platform/runtime/text_codec.h"

namespace {

using ravmo::Encoding;
using ravmo::Text;

bool isEscape(char16_t c) {
    return c >= 0xDC80 && c <= 0xDCFF;
}
bool isHigh(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLow(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// What a text becomes in UTF-8 or UTF-16 written from another encoding: lone surrogates (the
// escapes among them) are replaced, pairs stay.
Text replacedLoneSurrogates(const Text& t) {
    Text out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char16_t c = t[i];
        if (isHigh(c) && i + 1 < t.size() && isLow(t[i + 1])) {
            out += c;
            out += t[++i];
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            out += u'\uFFFD';
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace rt = ravmo::platform;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const Encoding all[] = {Encoding::Gbk, Encoding::Utf8, Encoding::Utf16};
    for (const Encoding from : all) {
        const Text text = rt::decode(bytes, from);
        const std::string back = rt::encode(text, from, from);
        // Every byte comes back as it was, an odd final byte of UTF-16 too.
        FUZZ_CHECK(back == bytes);
        if (from == Encoding::Utf16 && size % 2 == 1)
            FUZZ_CHECK(text.back() == 0xDC00 + static_cast<unsigned char>(bytes.back()));
        // Appending to a text that already holds something keeps it in front.
        Text appended = u"x";
        rt::decodeAppend(bytes, from, appended);
        FUZZ_CHECK(appended == u"x" + text);

        for (const Encoding to : all) {
            if (to == from) continue;
            const std::string written = rt::encode(text, to, from);
            const Text reread = rt::decode(written, to);
            if (to != Encoding::Utf16) {
                // Valid in the target: nothing decodes to an escape (the low half of a
                // surrogate pair may lie in the same range).
                for (std::size_t i = 0; i < reread.size(); ++i)
                    FUZZ_CHECK(!isEscape(reread[i]) || (i > 0 && isHigh(reread[i - 1])));
            }
            if (to == Encoding::Utf8) {
                FUZZ_CHECK(reread == replacedLoneSurrogates(text));
            } else if (to == Encoding::Utf16) {
                FUZZ_CHECK(written.size() == 2 * text.size());
                // Only the escapes of `from`'s invalid bytes are replaced; real units stay.
                for (std::size_t i = 0; i < text.size(); ++i) {
                    const char16_t want =
                        isEscape(text[i]) && !(i > 0 && isHigh(text[i - 1])) ? u'\uFFFD' : text[i];
                    FUZZ_CHECK(reread[i] == want);
                }
            } else {
                // GBK: one byte or pair per character, "?" for what it cannot hold.
                FUZZ_CHECK(reread.size() <= text.size());
            }
        }
    }
    return 0;
}
