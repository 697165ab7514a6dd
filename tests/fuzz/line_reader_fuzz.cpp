// The line reader on arbitrary bytes, separators, encodings and block sizes, against a plain
// model of its rules: the leftmost separator match ends a line (in UTF-16 only at even
// offsets), a final separator yields no empty last line, an empty input is one empty line.
//
// Input: encoding, separator, block size, mode (normal / read error after k bytes / stop at
// line k / wrong size), then the file's bytes.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/runtime/text_codec.h"
#include "support/line_reader.h"

namespace {

using ravmo::ByteSource;
using ravmo::Encoding;
using ravmo::ReadStatus;
using ravmo::Text;
using ravmo::TextView;

struct Line {
    Text text;
    std::int64_t number;
    double percent;
};

// The byte slices the rules cut `data` into.
std::vector<std::string> modelLines(const std::string& data, const std::string& sep,
                                    bool evenOnly) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    if (!sep.empty()) {
        std::size_t p = 0;
        while (p + sep.size() <= data.size()) {
            if ((!evenOnly || p % 2 == 0) && data.compare(p, sep.size(), sep) == 0) {
                lines.push_back(data.substr(start, p - start));
                start = p = p + sep.size();
            } else {
                ++p;
            }
        }
    }
    if (!(start == data.size() && !lines.empty())) lines.push_back(data.substr(start));
    return lines;
}

Text pickSeparator(ravmo::fuzz::Input& in) {
    static const Text kCommon[] = {u"\n", u"\r\n", u"\r",     u"\t",   u",", u"||",     u"ab",
                                   u"aa", u"中",   u"\u00E9", u"\n\n", u"",  u"\uFEFF", u"\0"};
    const std::uint8_t b = in.byte();
    if (b < 0xC0) return Text(kCommon[b % std::size(kCommon)]);
    Text sep;
    const int n = 1 + (b & 3);
    for (int i = 0; i < n; ++i) sep.push_back(ravmo::fuzz::ruleUnit(in));
    return sep;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace rt = ravmo::platform;
    ravmo::fuzz::Input in(data, size);
    const Encoding enc = static_cast<Encoding>(in.byte() % 3);
    const Text separator = pickSeparator(in);
    const std::uint8_t blockByte = in.byte();
    const std::size_t block = blockByte < 0xF0 ? 1 + blockByte % 24 : 4096;
    const std::uint8_t mode = in.byte() % 6;  // 0-2 normal, 3 read error, 4 stop, 5 wrong size
    const std::size_t modeArg = in.byte();
    const std::string bytes = in.rest();

    const bool evenOnly = enc == Encoding::Utf16;
    const std::string sepBytes = rt::encode(separator, enc, enc);
    const std::vector<std::string> expected = modelLines(bytes, sepBytes, evenOnly);

    const std::size_t failAt = mode == 3 ? modeArg : bytes.size() + 1;
    const std::size_t stopAt = mode == 4 ? 1 + modeArg % 8 : 0;
    std::size_t offset = 0;
    ByteSource source;
    source.size = static_cast<std::int64_t>(bytes.size());
    if (mode == 5) source.size = (modeArg & 1) ? source.size / 2 : source.size * 2 + 1;
    source.read = [&](char* dst, std::size_t maxBytes) -> std::int64_t {
        if (offset >= failAt && offset < bytes.size()) return -1;
        std::size_t n = std::min(maxBytes, bytes.size() - offset);
        if (failAt < bytes.size()) n = std::min(n, failAt - offset);
        bytes.copy(dst, n, offset);
        offset += n;
        return static_cast<std::int64_t>(n);
    };

    std::vector<Line> got;
    rg_PelinMoKuai_WenBenCaoZuo::rg_p_WenBenFenGeLei reader;
    reader.onPiece = [&](TextView line, std::int64_t number, double percent) {
        got.push_back({Text(line), number, percent});
        return got.size() != stopAt;
    };
    const ReadStatus status = reader.readLines(source, block, separator, enc);

    const bool failed = failAt < bytes.size();
    const bool stopped = stopAt != 0 && stopAt <= expected.size();
    if (failed) {
        FUZZ_CHECK(status == ReadStatus::ReadFailed || (stopped && status == ReadStatus::Stopped));
    } else if (stopped) {
        FUZZ_CHECK(status == ReadStatus::Stopped);
        FUZZ_CHECK(got.size() == stopAt);
    } else {
        FUZZ_CHECK(status == ReadStatus::Ok);
        FUZZ_CHECK(got.size() == expected.size());
    }
    // What was delivered is always a prefix of the whole read.
    FUZZ_CHECK(got.size() <= expected.size());

    std::string rebuilt;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const Line& l = got[i];
        const std::string& slice = expected[i];
        FUZZ_CHECK(l.number == static_cast<std::int64_t>(i + 1));
        FUZZ_CHECK(l.text == rt::decode(slice, enc));
        // Re-encoding in the source encoding gives the bytes back, an odd trailing UTF-16 byte
        // (the last line only) included.
        const std::string again = rt::encode(l.text, enc, enc);
        if (evenOnly && slice.size() % 2 == 1) FUZZ_CHECK(i + 1 == expected.size());
        FUZZ_CHECK(again == slice);
        rebuilt += again;
        const bool last = i + 1 == expected.size();
        if (!last || rebuilt.size() + sepBytes.size() <= bytes.size()) rebuilt += sepBytes;
        // Exactly 100.0 for the true last line, below it for every other.
        if (last) {
            FUZZ_CHECK(l.percent == 100.0);
        } else {
            FUZZ_CHECK(l.percent < 100.0);
            FUZZ_CHECK(l.percent >= 0.0);
        }
        if (i > 0 && mode != 5) FUZZ_CHECK(l.percent >= got[i - 1].percent);
    }
    if (status == ReadStatus::Ok) {
        // Lines joined by the separator, plus the final one when the input ended with it.
        FUZZ_CHECK(rebuilt == bytes);
    } else {
        FUZZ_CHECK(bytes.compare(0, rebuilt.size(), rebuilt) == 0);
    }
    return 0;
}
