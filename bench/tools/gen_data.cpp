// Deterministic benchmark datasets: same seed and size, same bytes.
//
//   gen_data KIND OUTPUT [--size-mb N] [--seed S]
//   KIND: ids | zh | log | distinct | zh-gbk | zh-utf16
//
// Lines end with CR LF. No empty lines, so every tool's distinct count is comparable.
//   ids       ~9.4 M lines, half of them repeats of earlier ids (skewed towards popular ones)
//   zh        ~7.1 M keyword lines of CJK and ASCII words, 59% repeats, some in another case
//   log       ~2.8 M log lines drawn from 1,000 distinct ones
//   distinct  ~10 M lines of 13-24 characters, all different, in random order
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/runtime/text_codec.h"

namespace {

using Rng = std::mt19937_64;

std::string base36(std::uint64_t v, int minLen) {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s;
    while (v > 0 || static_cast<int>(s.size()) < minLen) {
        s.push_back(digits[v % 36]);
        v /= 36;
    }
    return s;
}

std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Picks an earlier index with a Zipf-like skew towards popular (low) indices.
std::uint64_t skewedPick(Rng& rng, std::uint64_t count) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    double x = u(rng);
    auto idx = static_cast<std::uint64_t>(static_cast<double>(count) * x * x * x);
    return idx < count ? idx : count - 1;
}

std::string idLine(std::uint64_t index) {
    static const char* const domains[] = {"example.com", "mail.example.org", "corp.example.net",
                                          "qq.example.cn", "163.example.com"};
    std::uint64_t h = mix(index);
    switch (h % 3) {
        case 0:
            return "user" + base36(h >> 8, 6) + "@" + domains[(h >> 4) % 5];
        case 1:
            return base36(h >> 8, 10) + "_" + std::to_string(index % 100000);
        default:
            return std::to_string(10000000000ull + (h >> 20) % 90000000000ull);
    }
}

std::string utf8Of(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        s.push_back(static_cast<char>(0xC0 | (c >> 6)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        s.push_back(static_cast<char>(0xE0 | (c >> 12)));
        s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return s;
}

// A keyword line: CJK words mixed with ASCII words and digits.
std::string zhLine(std::uint64_t index) {
    static const char* const ascii[] = {"iPhone", "Java", "Python", "MySQL", "Excel", "WiFi",
                                        "USB",    "VIP",  "App",    "PDF",   "Linux", "SEO"};
    Rng rng(mix(index));
    std::string s;
    int words = 2 + static_cast<int>(rng() % 4);
    for (int w = 0; w < words; ++w) {
        unsigned kind = rng() % 10;
        if (kind < 7) {
            int chars = 2 + static_cast<int>(rng() % 3);
            for (int c = 0; c < chars; ++c) {
                // Common CJK range; all of it is in code page 936.
                s += utf8Of(static_cast<char32_t>(0x4E00 + rng() % 0x51A5));
            }
        } else if (kind < 9) {
            s += ascii[rng() % 12];
        } else {
            s += std::to_string(rng() % 10000);
        }
    }
    return s;
}

// Flips the case of ASCII letters at random positions: a repeat that differs only in case.
std::string caseVariant(std::string s, Rng& rng) {
    for (char& c : s) {
        if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && rng() % 2) c ^= 0x20;
    }
    return s;
}

std::vector<std::string> logValues() {
    static const char* const levels[] = {"INFO", "WARN", "ERROR", "DEBUG"};
    static const char* const paths[] = {"/api/v1/items",  "/api/v1/users",  "/login",
                                        "/static/app.js", "/api/v2/orders", "/health"};
    std::vector<std::string> v;
    for (int i = 0; i < 1000; ++i) {
        std::uint64_t h = mix(static_cast<std::uint64_t>(i) + 77);
        v.push_back(std::string("[") + levels[h % 4] + "] worker-" + std::to_string(h % 32) +
                    " GET " + paths[(h >> 8) % 6] + "/" + std::to_string((h >> 16) % 500) +
                    " status=" + std::to_string(200 + (h >> 24) % 4 * 100) +
                    " took=" + std::to_string((h >> 32) % 900) + "ms");
    }
    return v;
}

int usage() {
    std::fprintf(stderr,
                 "usage: gen_data ids|zh|log|distinct|zh-gbk|zh-utf16 OUTPUT [--size-mb N] "
                 "[--seed S]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    std::string kind = argv[1];
    const char* outPath = argv[2];
    std::uint64_t sizeMb = 200;
    std::uint64_t seed = 20261215;
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size-mb") == 0) {
            sizeMb = std::strtoull(argv[i + 1], nullptr, 10);
        } else if (std::strcmp(argv[i], "--seed") == 0) {
            seed = std::strtoull(argv[i + 1], nullptr, 10);
        } else {
            return usage();
        }
    }
    ravmo::Encoding target = ravmo::Encoding::Utf8;
    if (kind == "zh-gbk") {
        target = ravmo::Encoding::Gbk;
        kind = "zh";
    } else if (kind == "zh-utf16") {
        target = ravmo::Encoding::Utf16;
        kind = "zh";
    }
    if (kind != "ids" && kind != "zh" && kind != "log" && kind != "distinct") return usage();

    std::FILE* out = std::fopen(outPath, "wb");
    if (!out) {
        std::perror(outPath);
        return 1;
    }
    const std::uint64_t limit = sizeMb * 1000 * 1000;
    Rng rng(seed);
    std::vector<std::string> logs = logValues();
    std::uint64_t written = 0, fresh = 0, line = 0;
    std::string chunk;
    while (written < limit) {
        std::string s;
        if (kind == "ids") {
            // About half of the lines repeat an earlier id.
            bool repeat = fresh > 0 && rng() % 2 == 0;
            s = idLine(repeat ? skewedPick(rng, fresh) : fresh++);
        } else if (kind == "zh") {
            bool repeat = fresh > 0 && rng() % 100 < 59;
            if (repeat) {
                s = zhLine(skewedPick(rng, fresh));
                if (rng() % 8 == 0) s = caseVariant(s, rng);
            } else {
                s = zhLine(fresh++);
            }
        } else if (kind == "log") {
            s = "2026-12-15 " + logs[skewedPick(rng, logs.size())];
        } else {
            // mix is a bijection, so no two lines are equal; their order is random (a sorted
            // or nearly sorted input would favour sort).
            const std::uint64_t h = mix(line ^ seed);
            const std::uint64_t g = mix(h);
            const int extra = static_cast<int>(g % 12);
            std::uint64_t range = 1;
            for (int i = 0; i < extra; ++i) range *= 36;
            s = base36(h, 13) + base36((g >> 8) % range, extra);
        }
        ++line;
        s += "\r\n";
        written += s.size();
        chunk += s;
        if (chunk.size() >= (1u << 22)) {
            std::string bytes = target == ravmo::Encoding::Utf8
                                    ? chunk
                                    : ravmo::platform::encode(ravmo::platform::fromUtf8(chunk),
                                                              target, ravmo::Encoding::Utf8);
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            chunk.clear();
        }
    }
    if (!chunk.empty()) {
        std::string bytes = target == ravmo::Encoding::Utf8
                                ? chunk
                                : ravmo::platform::encode(ravmo::platform::fromUtf8(chunk), target,
                                                          ravmo::Encoding::Utf8);
        std::fwrite(bytes.data(), 1, bytes.size(), out);
    }
    if (std::fclose(out) != 0) {
        std::perror(outPath);
        return 1;
    }
    std::fprintf(stderr, "%s: %" PRIu64 " lines\n", outPath, line);
    return 0;
}
