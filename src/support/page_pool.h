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
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

namespace ravmo {

// Unmaps `bytes` at `p`, mapped by PagePool or mapHugePages.
void unmapPages(void* p, std::size_t bytes);

// Frees an array of `mappedBytes` mapped by PagePool or mapHugePages, or one made by new[] when
// that is 0.
template <typename T>
struct MappedRelease {
    std::size_t mappedBytes = 0;
    void operator()(T* p) const {
        if (mappedBytes != 0)
            unmapPages(p, mappedBytes);
        else
            delete[] p;
    }
};
using PageRelease = MappedRelease<std::uint64_t>;
using ByteRelease = MappedRelease<unsigned char>;
using PageBytes = std::unique_ptr<unsigned char[], ByteRelease>;

// `bytes` (a multiple of 2 MiB) of fresh zero pages at an address aligned to 2 MiB, offered as
// huge pages, so every page of them can be one: memory from new[] starts wherever the
// allocator's header ends, and a quarter of an 8 MiB block fell outside its huge pages. Null
// when the memory cannot be had.
PageBytes mapHugePages(std::size_t bytes);

// An array of trivially copyable items that can grow without copying: mapped (mapLarge), from
// 4 MiB on its items live in pages of their own, which move (mremap) into the larger mapping,
// so growing faults in only the new part, in huge pages. A std::vector copies its items into
// fresh small pages at every doubling and frees the old ones: twice the fresh pages, and a
// copy. Unmapped, it grows like a vector, in the heap, which may hand it memory other arrays
// gave back.
class GrownBytes {
public:
    GrownBytes() = default;
    ~GrownBytes() { release(); }
    GrownBytes(const GrownBytes&) = delete;
    GrownBytes& operator=(const GrownBytes&) = delete;

    // For the next growth on.
    void mapLarge(bool on) { mapLarge_ = on; }

    unsigned char* data() const { return p_; }
    std::size_t capacity() const { return capacity_; }
    // Room for `bytes`, the first `used` of the bytes held kept. False when the memory cannot
    // be had; nothing has changed then.
    bool grow(std::size_t bytes, std::size_t used);
    void release();

private:
    unsigned char* p_ = nullptr;
    std::size_t capacity_ = 0;
    bool mapped_ = false;
    bool mapLarge_ = false;
};

template <typename T>
class GrownArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    T* data() const { return reinterpret_cast<T*>(bytes_.data()); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return bytes_.capacity() / sizeof(T); }
    T& operator[](std::size_t i) const { return data()[i]; }
    // Throws bad_alloc when the memory cannot be had.
    void reserve(std::size_t n) {
        if (n > capacity() && !bytes_.grow(n * sizeof(T), size_ * sizeof(T)))
            throw std::bad_alloc();
    }
    void push_back(T v) {
        if (size_ == capacity()) reserve(size_ < 1024 ? 1024 : size_ * 2);
        data()[size_++] = v;
    }
    void mapLarge(bool on) { bytes_.mapLarge(on); }
    void clear() { size_ = 0; }
    // Frees the memory too.
    void release() {
        bytes_.release();
        size_ = 0;
    }

private:
    GrownBytes bytes_;
    std::size_t size_ = 0;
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
