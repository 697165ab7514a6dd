// The speed floor for in-memory de-duplication: read the file, cut lines at CR LF, look each
// up in an open-addressing table, write first occurrences. No encodings, no ordering rules.
//
//   floor_dedup SOURCE RESULT
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Loads the whole source into one string and makes a single pass over it, using a linear-probing
// hash table to tell which lines are new. Table entries hold offsets into that string rather than
// copies, so its bytes must stay unchanged until the pass ends. New lines collect in an output
// buffer that goes to the result file in large blocks, in order of first appearance.
bool readAll(const char* path, std::string& out) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    off_t size = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, 0, SEEK_SET);
    out.resize(static_cast<std::size_t>(size > 0 ? size : 0));
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // Drops the zero-filled tail if reading ended early, so it can't pass for input.
    out.resize(got);
    ::close(fd);
    return true;
}

// The full hash is kept so that most mismatches are rejected without touching the text, and so
// that growing needs no rehash.
struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;  // 0: empty slot (empty lines are skipped)
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: floor_dedup SOURCE RESULT\n");
        return 2;
    }
    std::string data;
    if (!readAll(argv[1], data)) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<Slot> slots(1u << 16);
    std::size_t mask = slots.size() - 1, used = 0;
    std::string out;
    out.reserve(1 << 24);
    std::FILE* f = std::fopen(argv[2], "wb");
    if (!f) {
        std::perror(argv[2]);
        return 1;
    }
    std::hash<std::string_view> hasher;
    std::size_t pos = 0;
    while (pos < data.size()) {
        const char* start = data.data() + pos;
        const void* cr = std::memchr(start, '\r', data.size() - pos);
        std::size_t end =
            cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - data.data()) : data.size();
        std::string_view line(start, end - pos);
        // Steps over two bytes, CR and LF: a CR at 5 starts the next line at 7. With no CR left,
        // this passes the end and stops the loop.
        pos = end + 2;
        if (line.empty()) continue;
        std::uint64_t h = hasher(line);
        // Masking stands in for modulo only because the slot count is a power of two, which
        // doubling preserves.
        std::size_t i = h & mask;
        bool found = false;
        // Ends because at least half the slots are empty; on a miss, i is left at the slot to
        // fill.
        while (slots[i].length != 0) {
            if (slots[i].hash == h &&
                std::string_view(data.data() + slots[i].offset, slots[i].length) == line) {
                found = true;
                break;
            }
            i = (i + 1) & mask;
        }
        if (found) continue;
        slots[i] = {h, static_cast<std::uint32_t>(line.data() - data.data()),
                    static_cast<std::uint32_t>(line.size())};
        out.append(line);
        out.append("\r\n");
        if (out.size() >= (1u << 24)) {
            std::fwrite(out.data(), 1, out.size(), f);
            out.clear();
        }
        // With 65536 slots, the 32769th distinct line doubles the table.
        if (++used * 2 > slots.size()) {
            std::vector<Slot> bigger(slots.size() * 2);
            std::size_t m = bigger.size() - 1;
            for (const Slot& s : slots) {
                if (s.length == 0) continue;
                // Positions depend on the mask, so each entry is placed anew; entries are already
                // distinct, so no comparison is needed.
                std::size_t j = s.hash & m;
                while (bigger[j].length != 0) j = (j + 1) & m;
                bigger[j] = s;
            }
            slots.swap(bigger);
            mask = m;
        }
    }
    std::fwrite(out.data(), 1, out.size(), f);
    // Closing flushes stdio's buffer, so a failure there sets the exit code.
    return std::fclose(f) == 0 ? 0 : 1;
}
