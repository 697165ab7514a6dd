// Engines read on a second thread. A malloc arena of that thread's own reserves tens of
// megabytes of address space, which later serve allocations of any thread without growing
// the process, so the address-space limits of the out-of-memory tests would not hold. With
// one arena for all threads, set before main and so before any thread allocates, they do.
#include <malloc.h>

namespace {
const int kOneMallocArena = ::mallopt(M_ARENA_MAX, 1);
}  // namespace
