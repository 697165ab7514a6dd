// Touches N MB of fresh memory, a byte a page, and exits. bench/run.sh --warm-mb runs it
// before every timed run: a virtual machine that backs guest memory only when it is first
// touched (and takes freed memory back after a few idle seconds) makes a tool's first use of
// memory cost more than its own work, by an amount that depends on what ran before. After
// this, every tool starts with memory the host already backs.
#include <sys/mman.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: warm_memory MB\n");
        return 2;
    }
    const std::size_t bytes = static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10)) << 20;
    if (bytes == 0) return 0;
    void* m = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
        std::perror("warm_memory: mmap");
        return 1;
    }
    // Huge pages where the tools ask for them: the host backs both kinds alike.
    ::madvise(m, bytes, MADV_HUGEPAGE);
    auto* p = static_cast<volatile char*>(m);
    for (std::size_t i = 0; i < bytes; i += 4096) p[i] = 1;
    return 0;
}
