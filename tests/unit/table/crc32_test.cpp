// The CRC of UTF-8 bytes must be the CRC of the text the codec decodes them to, escapes and
// all: the file engine computes buckets from bytes, the splitter and the reference from text.
#include "support/crc32.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/text_codec.h"
#include "table_reference.h"

namespace {

std::string randomUtf8ish(std::mt19937& rng) {
    // Valid sequences of every length, their broken variants, capitals and stray bytes.
    static const std::string pieces[] = {"a",
                                         "Z",
                                         "Q",
                                         "@",
                                         "[",
                                         "0",
                                         "\xC3\xA4",
                                         "\xC3\x84",
                                         "\xE4\xB8\xAD",
                                         "\xF0\x9F\x98\x80",
                                         "\xC3",
                                         "\xE4\xB8",
                                         "\xF0\x9F\x98",
                                         "\x80",
                                         "\xBF",
                                         "\xC0\x80",
                                         "\xED\xA0\x80",
                                         "\xF4\x90\x80\x80",
                                         "\xF8",
                                         "\xFF",
                                         std::string(1, '\0'),
                                         "\xEF\xBB\xBF"};
    std::string s;
    const std::size_t n = rng() % 40;
    for (std::size_t i = 0; i < n; ++i) s += pieces[rng() % std::size(pieces)];
    if (rng() % 10 == 0) s += std::string(100 + rng() % 200, 'x');  // longer than one pass
    return s;
}

TEST(Crc32, Utf8BytesGiveTheCrcOfTheirDecodedText) {
    std::mt19937 rng(3);
    std::vector<std::string> all;
    for (int i = 0; i < 20000; ++i) {
        const std::string bytes = randomUtf8ish(rng);
        all.push_back(bytes);
        const ravmo::Text text = ravmo::platform::decode(bytes, ravmo::Encoding::Utf8);
        for (const bool fold : {false, true}) {
            const std::uint32_t seed = i % 3 == 0 ? 0u : static_cast<std::uint32_t>(rng());
            bool ascii = false;
            ASSERT_EQ(ravmo::crc32Utf8AsUtf16(seed, bytes.data(), bytes.size(), fold, ascii),
                      table_test::referenceCrc32(text, fold ? 0 : 1, seed))
                << "case " << i << " fold " << fold;
            ASSERT_EQ(ascii,
                      std::all_of(bytes.begin(), bytes.end(),
                                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
                << "case " << i;
        }
    }
    // A batch of them at once, empty lines among them, by either method.
    const std::vector<std::string_view> lines(all.begin(), all.end());
    std::vector<std::uint32_t> crcs(lines.size());
    std::vector<std::uint8_t> ascii(lines.size());
    for (const bool fold : {false, true}) {
        for (const auto method : {ravmo::CrcMethod::Fastest, ravmo::CrcMethod::Tables}) {
            ravmo::crc32Utf8AsUtf16Lines(lines.data(), lines.size(), fold, crcs.data(),
                                         ascii.data(), method);
            for (std::size_t i = 0; i < lines.size(); ++i) {
                bool isAscii = false;
                ASSERT_EQ(crcs[i], ravmo::crc32Utf8AsUtf16(0, lines[i].data(), lines[i].size(),
                                                           fold, isAscii))
                    << "line " << i << " fold " << fold;
                ASSERT_EQ(ascii[i], isAscii ? 1 : 0) << "line " << i;
            }
        }
    }
}

// Both ways of working the CRC out, over every length around their block of 8 units, ASCII
// (widened from bytes) and not, with capitals to fold and a register to continue.
TEST(Crc32, BothMethodsGiveTheReferenceCrcAtEveryLength) {
    std::mt19937 rng(7);
    const std::string ascii = "azAZ@[`{09 ~\x7f";
    const char16_t wide[] = {u'a',   u'Z',   u'@',   u'[',   0x00C4,
                             0x4E2D, 0xD83D, 0xDE00, 0xFFFF, 0x0000};
    for (std::size_t n = 0; n < 300; ++n) {
        for (int round = 0; round < 8; ++round) {
            std::string bytes;
            ravmo::Text units;
            for (std::size_t i = 0; i < n; ++i) {
                bytes += ascii[rng() % ascii.size()];
                units += wide[rng() % std::size(wide)];
            }
            const ravmo::Text widened = ravmo::platform::decode(bytes, ravmo::Encoding::Utf8);
            const std::uint32_t seed = round % 2 == 0 ? 0u : static_cast<std::uint32_t>(rng());
            for (const bool fold : {false, true}) {
                const std::uint32_t fromBytes =
                    table_test::referenceCrc32(widened, fold ? 0 : 1, seed);
                const std::uint32_t fromUnits =
                    table_test::referenceCrc32(units, fold ? 0 : 1, seed);
                for (const auto method : {ravmo::CrcMethod::Fastest, ravmo::CrcMethod::Tables}) {
                    ASSERT_EQ(ravmo::crc32Utf8AsUtf16(seed, bytes.data(), n, fold, method),
                              fromBytes)
                        << "length " << n << " fold " << fold;
                    ASSERT_EQ(ravmo::crc32Utf16(seed, units.data(), n, fold, method), fromUnits)
                        << "length " << n << " fold " << fold;
                }
            }
        }
    }
}

// A short line is read with its neighbours masked off: lines that start right after and end
// right before unreadable memory give the same CRC and touch nothing outside themselves.
TEST(Crc32, LinesAgainstUnreadableMemoryAreReadInsideOnly) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* map =
        ::mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto* base = static_cast<char*>(map);
    ASSERT_EQ(::mprotect(base, page, PROT_NONE), 0);
    ASSERT_EQ(::mprotect(base + 2 * page, page, PROT_NONE), 0);
    char* first = base + page;
    for (std::size_t i = 0; i < page; ++i) first[i] = "aZ0_q"[i % 5];
    for (std::size_t n = 1; n <= 40; ++n) {
        for (const char* line : {first, first + page - n}) {
            for (const bool fold : {false, true}) {
                ASSERT_EQ(ravmo::crc32Utf8AsUtf16(0, line, n, fold),
                          ravmo::crc32Utf8AsUtf16(0, line, n, fold, ravmo::CrcMethod::Tables))
                    << "length " << n;
            }
        }
    }
    ::munmap(map, 3 * page);
}

}  // namespace
