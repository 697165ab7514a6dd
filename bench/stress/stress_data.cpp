// Generates and checks the data of the stress runs (bench/stress/run_stress.sh). Built by the
// script with the system compiler; no project code, so it checks the tool from outside.
//
//   stress_data mixed  FILE BYTES DISTINCT SEED   lines "<16 hex>-<id>", ids drawn at random
//   stress_data long   FILE BYTES                 one line of BYTES letters, then "x"
//   stress_data same   FILE COUNT                 COUNT lines "x"
//   stress_data distinct FILE COUNT               COUNT different lines
//   stress_data resplit FILE HUGE_BYTES HUGE_LINES REPEATS SHORT_LINES
//                                                 HUGE_LINES lines of HUGE_BYTES, each REPEATS
//                                                 times, among SHORT_LINES distinct short lines
//   stress_data check-long RESULT BYTES TERMINATOR  the result of "long" with counts: the long
//                                                 line once and "x" once
//
// Every line ends with LF. Exit status 0 on success.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::uint64_t splitmix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

class Out {
public:
    explicit Out(const char* path) : f_(std::fopen(path, "wb")) {
        if (!f_) {
            std::perror(path);
            std::exit(2);
        }
        buf_.reserve(kFlush + 4096);
    }
    ~Out() {
        flush();
        if (std::fclose(f_) != 0) {
            std::perror("close");
            std::exit(2);
        }
    }
    void put(const char* s, std::size_t n) {
        buf_.append(s, n);
        written_ += n;
        if (buf_.size() >= kFlush) flush();
    }
    void put(const std::string& s) { put(s.data(), s.size()); }
    std::uint64_t written() const { return written_; }

private:
    static constexpr std::size_t kFlush = 8u << 20;
    void flush() {
        if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) {
            std::perror("write");
            std::exit(2);
        }
        buf_.clear();
    }
    std::FILE* f_;
    std::string buf_;
    std::uint64_t written_ = 0;
};

std::uint64_t number(const char* s) {
    return std::strtoull(s, nullptr, 10);
}

// Letters of the long line, position by position.
char letterAt(std::uint64_t i) {
    return static_cast<char>('a' + (i * 7 + i / 26) % 26);
}

int mixed(const char* path, std::uint64_t bytes, std::uint64_t distinct, std::uint64_t seed) {
    Out out(path);
    char line[64];
    std::uint64_t state = seed;
    while (out.written() < bytes) {
        const std::uint64_t id = splitmix(state) % distinct;
        std::uint64_t h = id * 0x9E3779B97F4A7C15ull;
        const int n =
            std::snprintf(line, sizeof line, "%016" PRIx64 "-%" PRIu64 "\n", splitmix(h), id);
        out.put(line, static_cast<std::size_t>(n));
    }
    return 0;
}

int longLine(const char* path, std::uint64_t bytes) {
    Out out(path);
    std::string chunk;
    for (std::uint64_t i = 0; i < bytes;) {
        chunk.clear();
        for (std::size_t k = 0; k < (1u << 20) && i < bytes; ++k, ++i) chunk += letterAt(i);
        out.put(chunk);
    }
    out.put("\nx\n", 3);
    return 0;
}

int same(const char* path, std::uint64_t count) {
    Out out(path);
    std::string block;
    for (int i = 0; i < (1 << 20); ++i) block += "x\n";
    const std::uint64_t perBlock = 1u << 20;
    for (std::uint64_t done = 0; done < count;) {
        const std::uint64_t n = std::min(perBlock, count - done);
        out.put(block.data(), 2 * n);
        done += n;
    }
    return 0;
}

int distinctLines(const char* path, std::uint64_t count) {
    Out out(path);
    char line[32];
    for (std::uint64_t i = 0; i < count; ++i) {
        const int n = std::snprintf(line, sizeof line, "%010" PRIu64 "\n", i);
        out.put(line, static_cast<std::size_t>(n));
    }
    return 0;
}

int resplit(const char* path, std::uint64_t hugeBytes, std::uint64_t hugeLines,
            std::uint64_t repeats, std::uint64_t shortLines) {
    Out out(path);
    std::vector<std::string> huge;
    for (std::uint64_t h = 0; h < hugeLines; ++h) {
        std::string s = "huge-" + std::to_string(h) + "-";
        while (s.size() < hugeBytes) s += letterAt(s.size() + h);
        huge.push_back(std::move(s));
    }
    // Spread the copies of the huge lines evenly over the short ones.
    const std::uint64_t slots = hugeLines * repeats;
    const std::uint64_t every = slots == 0 ? 0 : shortLines / slots + 1;
    std::uint64_t placed = 0;
    char line[48];
    for (std::uint64_t i = 0; i < shortLines; ++i) {
        if (every != 0 && i % every == 0 && placed < slots) {
            out.put(huge[placed % hugeLines]);
            out.put("\n", 1);
            ++placed;
        }
        const int n = std::snprintf(line, sizeof line, "short-%" PRIu64 "\n", i);
        out.put(line, static_cast<std::size_t>(n));
    }
    for (; placed < slots; ++placed) {
        out.put(huge[placed % hugeLines]);
        out.put("\n", 1);
    }
    return 0;
}

// Streams a result of the "long" data written with counts and checks its two records.
int checkLong(const char* path, std::uint64_t bytes, const std::string& terminator) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::perror(path);
        return 2;
    }
    std::vector<char> buf(16u << 20);
    std::string tail;  // the current record when it is short, else its last bytes
    std::uint64_t recordLength = 0;
    bool recordIsLetters = true;
    int longRecords = 0, xRecords = 0, otherRecords = 0;
    auto endRecord = [&]() {
        // A record is "<line>=1"; the long line must be the letters in order.
        const bool isX = recordLength == 3 && tail == "x=1";
        const bool isLong = recordLength == bytes + 2 && recordIsLetters && tail.size() >= 2 &&
                            tail.compare(tail.size() - 2, 2, "=1") == 0;
        if (isX)
            ++xRecords;
        else if (isLong)
            ++longRecords;
        else
            ++otherRecords;
        tail.clear();
        recordLength = 0;
        recordIsLetters = true;
    };
    std::string pending;  // bytes that may start a terminator
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), f)) > 0;) {
        for (std::size_t i = 0; i < n; ++i) {
            pending += buf[i];
            if (terminator.compare(0, pending.size(), pending) == 0) {
                if (pending.size() == terminator.size()) {
                    endRecord();
                    pending.clear();
                }
                continue;
            }
            for (char c : pending) {
                if (recordLength < bytes && c != letterAt(recordLength)) recordIsLetters = false;
                ++recordLength;
                tail += c;
                if (tail.size() > 8) tail.erase(0, tail.size() - 8);
            }
            pending.clear();
        }
    }
    std::fclose(f);
    if (!pending.empty() || recordLength != 0) ++otherRecords;
    std::printf("long records %d, x records %d, other records %d\n", longRecords, xRecords,
                otherRecords);
    return longRecords == 1 && xRecords == 1 && otherRecords == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "mixed" && argc == 6)
        return mixed(argv[2], number(argv[3]), number(argv[4]), number(argv[5]));
    if (mode == "long" && argc == 4) return longLine(argv[2], number(argv[3]));
    if (mode == "same" && argc == 4) return same(argv[2], number(argv[3]));
    if (mode == "distinct" && argc == 4) return distinctLines(argv[2], number(argv[3]));
    if (mode == "resplit" && argc == 7)
        return resplit(argv[2], number(argv[3]), number(argv[4]), number(argv[5]), number(argv[6]));
    if (mode == "check-long" && argc == 5) {
        std::string term;
        for (const char* p = argv[4]; *p; ++p) {
            if (p[0] == '\\' && p[1] == 'r')
                term += '\r', ++p;
            else if (p[0] == '\\' && p[1] == 'n')
                term += '\n', ++p;
            else
                term += *p;
        }
        return checkLong(argv[2], number(argv[3]), term);
    }
    std::fprintf(stderr, "usage: see the head of stress_data.cpp\n");
    return 2;
}
