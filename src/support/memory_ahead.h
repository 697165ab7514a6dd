#pragma once
// Fresh memory faulted in off the thread that fills it.
//
// The kernel zeroes a fresh page when it is first touched. A table that grows to hundreds of
// megabytes pays for that on the thread that fills it, about a sixth of its time: MemoryAhead
// has the next array faulted in on a helper thread before it is needed, and zeroOnTwoThreads
// halves the wait for an array needed at once.
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <thread>

namespace ravmo {

template <typename T>
class MemoryAhead {
public:
    // `advise` is called on the fresh array before it is touched (huge pages, say).
    explicit MemoryAhead(void (*advise)(void*, std::size_t) = nullptr) : advise_(advise) {}
    ~MemoryAhead() { drop(); }
    MemoryAhead(const MemoryAhead&) = delete;
    MemoryAhead& operator=(const MemoryAhead&) = delete;

    // Allocates an array of `count` elements here, where the caller's allocations come from,
    // and starts faulting it in on a helper thread; its contents are unset. Does nothing while
    // one is being prepared or waits to be taken, or when the memory or a thread cannot be had.
    void prepare(std::size_t count) {
        if (pending_) return;
        std::unique_ptr<T[]> array(new (std::nothrow) T[count]);
        if (!array) return;
        const std::size_t bytes = count * sizeof(T);
        if (advise_) advise_(array.get(), bytes);
        auto* p = reinterpret_cast<unsigned char*>(array.get());
        try {
            // One write a page faults it in.
            worker_ = std::thread([p, bytes] {
                for (std::size_t at = 0; at < bytes; at += 4096) p[at] = 0;
            });
        } catch (const std::exception&) {
            return;
        }
        array_ = std::move(array);
        pending_ = true;
        count_ = count;
    }

    // The prepared array when it has `count` elements, waiting for the helper if it is still
    // at it. Null when none was prepared; one of another size is freed.
    std::unique_ptr<T[]> take(std::size_t count) {
        if (!pending_) return nullptr;
        worker_.join();
        pending_ = false;
        std::unique_ptr<T[]> array = std::move(array_);
        if (count_ != count) array.reset();
        return array;
    }

    // Frees whatever was prepared, once the helper is done.
    void drop() {
        if (!pending_) return;
        worker_.join();
        array_.reset();
        pending_ = false;
    }

    // Bytes asked for and not yet taken.
    std::size_t bytesHeld() const { return pending_ ? count_ * sizeof(T) : 0; }

private:
    void (*advise_)(void*, std::size_t);
    bool pending_ = false;
    std::size_t count_ = 0;
    std::thread worker_;
    // The helper writes into it until joined.
    std::unique_ptr<T[]> array_;
};

// Sets `bytes` at `p` to zero, the upper half on a helper thread (here alone when no thread
// can be had).
inline void zeroOnTwoThreads(void* p, std::size_t bytes) {
    auto* base = static_cast<unsigned char*>(p);
    const std::size_t half = bytes / 2;
    std::thread helper;
    try {
        helper = std::thread([base, half, bytes] { std::memset(base + half, 0, bytes - half); });
    } catch (const std::exception&) {
        std::memset(base, 0, bytes);
        return;
    }
    std::memset(base, 0, half);
    helper.join();
}

}  // namespace ravmo
