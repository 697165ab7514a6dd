#pragma once
// Large arrays in whole pages straight from the kernel, and a pool through which the pages one
// array lets go of become part of the next.
//
// The parts of a large table grow their indexes one after another, each to twice its size: the
// pages of the index a part leaves behind are moved (mremap, no copy) into the next part's new
// one and zeroed there, so the kernel zeroes and faults in about half as many fresh pages. On
// some machines (virtual ones whose host backs memory lazily) a fresh page costs many times
// what zeroing a page already held does.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace ravmo {

// Frees an array of `mappedBytes` mapped by PagePool, or one made by new[] when that is 0.
struct PageRelease {
    std::size_t mappedBytes = 0;
    void operator()(std::uint64_t* p) const;
};

class PagePool {
public:
    // Arrays from this size on come from the pool; smaller ones from new[].
    static constexpr std::size_t kMinBytes = std::size_t{2} << 20;

    PagePool() = default;
    ~PagePool();
    PagePool(const PagePool&) = delete;
    PagePool& operator=(const PagePool&) = delete;

    // `bytes` (a multiple of kMinBytes) of zeros, aligned to kMinBytes and offered as huge
    // pages: pages given back before, moved into place and zeroed, then fresh ones. Null when
    // the memory cannot be had. Any thread.
    std::uint64_t* take(std::size_t bytes);
    // Takes back an array of `bytes` that take made; its contents may be anything. The pool
    // keeps at most the largest array given to it (more would only raise the peak), and
    // unmaps the rest. Any thread.
    void give(std::uint64_t* array, std::size_t bytes);
    // Unmaps everything kept.
    void release();
    std::uint64_t bytesHeld() const;

private:
    struct Span {
        unsigned char* p;
        std::size_t bytes;
    };
    mutable std::mutex mutex_;
    std::vector<Span> kept_;  // taken from the back
    std::size_t held_ = 0;
    std::size_t largest_ = 0;
};

}  // namespace ravmo
