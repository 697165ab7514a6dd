#include "support/page_pool.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace ravmo {

namespace {

constexpr std::size_t kStep = PagePool::kMinBytes;

// `bytes` of fresh pages at an address aligned to kStep, offered as huge pages; null when
// they cannot be had.
unsigned char* mapAligned(std::size_t bytes) {
    const std::size_t total = bytes + kStep;
    void* m = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    auto* raw = static_cast<unsigned char*>(m);
    auto* base = reinterpret_cast<unsigned char*>(
        (reinterpret_cast<std::uintptr_t>(raw) + kStep - 1) & ~std::uintptr_t{kStep - 1});
    if (base > raw) ::munmap(raw, static_cast<std::size_t>(base - raw));
    unsigned char* end = base + bytes;
    if (raw + total > end) ::munmap(end, static_cast<std::size_t>(raw + total - end));
    ::madvise(base, bytes, MADV_HUGEPAGE);
    return base;
}

}  // namespace

void unmapPages(void* p, std::size_t bytes) {
    ::munmap(p, bytes);
}

PageBytes mapHugePages(std::size_t bytes) {
    return PageBytes(mapAligned(bytes), ByteRelease{bytes});
}

bool GrownBytes::grow(std::size_t bytes, std::size_t used) {
    if (bytes <= capacity_) return true;
    // Below this, in the heap: mapped from 2 MiB on, the partly filled huge pages of 16 parts
    // of a 200 MB table raised its peak by a seventh, for no time measured.
    constexpr std::size_t kMapFrom = std::size_t{4} << 20;
    if (!mapped_ && (bytes < kMapFrom || !mapLarge_)) {
        // From new[], copied.
        auto* fresh = new (std::nothrow) unsigned char[bytes];
        if (fresh == nullptr) return false;
        if (used != 0) std::memcpy(fresh, p_, used);
        delete[] p_;
        p_ = fresh;
        capacity_ = bytes;
        return true;
    }
    bytes = (bytes + kStep - 1) & ~(kStep - 1);
    unsigned char* fresh = mapAligned(bytes);
    if (fresh == nullptr) return false;
    // The held pages move to the start of the fresh mapping, which they replace; the rest of
    // it stays fresh. Both start on a huge page, so huge pages move whole.
    if (mapped_ &&
        ::mremap(p_, capacity_, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, fresh) != MAP_FAILED) {
        // mremap carries the huge page advice of the old mapping over to all of it.
        p_ = fresh;
        capacity_ = bytes;
        return true;
    }
    if (used != 0) std::memcpy(fresh, p_, used);
    release();
    p_ = fresh;
    capacity_ = bytes;
    mapped_ = true;
    return true;
}

void GrownBytes::release() {
    ByteRelease{mapped_ ? capacity_ : 0}(p_);
    p_ = nullptr;
    capacity_ = 0;
    mapped_ = false;
}

PagePool::~PagePool() {
    release();
}

std::uint64_t* PagePool::take(std::size_t bytes) {
    unsigned char* base = mapAligned(bytes);
    if (base == nullptr) return nullptr;
    std::size_t moved = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        while (moved < bytes && !kept_.empty()) {
            Span& s = kept_.back();
            // A step at a time: a kept array may be several mappings, each beginning and
            // ending on a step, and one move must not cross from one into the next.
            unsigned char* to = base + moved;
            if (::mremap(s.p, kStep, kStep, MREMAP_MAYMOVE | MREMAP_FIXED, to) == MAP_FAILED) {
                // The place it was to go may have been unmapped: fresh pages there again.
                if (::mmap(to, kStep, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
                    ::munmap(base, bytes);
                    return nullptr;
                }
                ::munmap(s.p, s.bytes);
                held_ -= s.bytes;
                kept_.pop_back();
                continue;
            }
            s.p += kStep;
            s.bytes -= kStep;
            held_ -= kStep;
            moved += kStep;
            if (s.bytes == 0) kept_.pop_back();
        }
    }
    // The pages moved in hold an earlier array's contents; the fresh ones are zero.
    std::memset(base, 0, moved);
    return reinterpret_cast<std::uint64_t*>(base);
}

void PagePool::give(std::uint64_t* array, std::size_t bytes) {
    std::vector<Span> out;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        largest_ = std::max(largest_, bytes);
        kept_.push_back({reinterpret_cast<unsigned char*>(array), bytes});
        held_ += bytes;
        // The oldest go first: the newest are the likeliest to be of the next one's size.
        std::size_t drop = 0;
        while (held_ > largest_) {
            held_ -= kept_[drop].bytes;
            out.push_back(kept_[drop++]);
        }
        kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    for (const Span& s : out) ::munmap(s.p, s.bytes);
}

void PagePool::release() {
    std::vector<Span> out;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        out.swap(kept_);
        held_ = 0;
    }
    for (const Span& s : out) ::munmap(s.p, s.bytes);
}

std::uint64_t PagePool::bytesHeld() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return held_;
}

}  // namespace ravmo
