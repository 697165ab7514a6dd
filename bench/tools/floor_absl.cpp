// The speed floor for in-memory de-duplication: map the file, cut lines at LF (a CR before it
// is dropped), keep each line's first occurrence in abseil's flat_hash_set of string views into
// the mapping, write first occurrences ending with CR LF. One thread, no encodings, no ordering
// rules, no counts: what a careful single-purpose program gets from a well-tuned hash table.
//
//   floor_absl SOURCE RESULT
#include <absl/container/flat_hash_set.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: floor_absl SOURCE RESULT\n");
        return 2;
    }
    int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (in < 0 || ::fstat(in, &st) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    const char* data = "";
    if (size > 0) {
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, in, 0);
        if (map == MAP_FAILED) {
            std::perror(argv[1]);
            return 1;
        }
        data = static_cast<const char*>(map);
    }
    int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        std::perror(argv[2]);
        return 1;
    }

    absl::flat_hash_set<std::string_view> seen;
    std::string buffer;
    buffer.reserve(1 << 20);
    std::size_t pos = 0;
    while (pos < size) {
        const char* start = data + pos;
        const void* lf = std::memchr(start, '\n', size - pos);
        const std::size_t end =
            lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : size;
        std::size_t len = end - pos;
        if (len > 0 && start[len - 1] == '\r') --len;
        pos = end + 1;
        const std::string_view line(start, len);
        if (!seen.insert(line).second) continue;
        buffer.append(line);
        buffer.append("\r\n");
        if (buffer.size() >= (1u << 20)) {
            if (!writeAll(out, buffer)) {
                std::perror(argv[2]);
                return 1;
            }
            buffer.clear();
        }
    }
    if (!writeAll(out, buffer) || ::close(out) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
