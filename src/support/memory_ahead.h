#pragma once
// Fresh memory faulted in off the thread that fills it.
//
// The kernel zeroes a fresh page when it is first touched. A table that grows to hundreds of
// megabytes pays for that on the thread that fills it, about a sixth of its time: MemoryAhead
// has its next block faulted in on a helper thread before it is needed, and zeroOnTwoThreads
// halves the wait for an array needed at once. onTwoThreads runs such halves.
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "support/page_pool.h"

namespace ravmo {

class MemoryAhead {
public:
    MemoryAhead() = default;
    ~MemoryAhead() { drop(); }
    MemoryAhead(const MemoryAhead&) = delete;
    MemoryAhead& operator=(const MemoryAhead&) = delete;

    // Allocates `bytes` here, where the caller's allocations come from, and starts faulting
    // them in on a helper thread; their contents are unset. Does nothing while bytes are
    // being prepared or wait to be taken, or when the memory or a thread cannot be had.
    // `advise`, when given, is told of the bytes before they are faulted in.
    void prepare(std::size_t bytes, void (*advise)(void*, std::size_t) = nullptr) {
        if (pending_) return;
        PageBytes array(new (std::nothrow) unsigned char[bytes]);
        if (!array) return;
        unsigned char* p = array.get();
        if (advise != nullptr) advise(p, bytes);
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
        bytes_ = bytes;
    }

    // The prepared bytes, waiting for the helper if it is still at them; null when none were
    // prepared.
    PageBytes take() {
        if (!pending_) return nullptr;
        worker_.join();
        pending_ = false;
        return std::move(array_);
    }

    // Frees whatever was prepared, once the helper is done.
    void drop() {
        if (!pending_) return;
        worker_.join();
        array_.reset();
        pending_ = false;
    }

    // Bytes asked for and not yet taken.
    std::size_t bytesHeld() const { return pending_ ? bytes_ : 0; }

private:
    bool pending_ = false;
    std::size_t bytes_ = 0;
    std::thread worker_;
    // The helper writes into it until joined.
    PageBytes array_;
};

// Runs `here` on this thread while `there`, which must not throw, runs on a second one; both
// are done when it returns, a throw from `here` too. With no thread to be had, `there` runs
// here after `here`.
template <typename Here, typename There>
void onTwoThreads(Here&& here, There&& there) {
    std::thread helper;
    try {
        helper = std::thread([&there] { there(); });
    } catch (const std::system_error&) {
        // No thread to be had: both here.
    } catch (const std::bad_alloc&) {
        // Nor the memory to start one.
    }
    const bool shared = helper.joinable();
    {
        struct Joiner {
            std::thread& thread;
            ~Joiner() {
                if (thread.joinable()) thread.join();
            }
        } joiner{helper};
        here();
    }
    if (!shared) there();
}

// Sets `bytes` at `p` to zero, the upper half on a helper thread (here alone when no thread
// can be had).
inline void zeroOnTwoThreads(void* p, std::size_t bytes) {
    auto* base = static_cast<unsigned char*>(p);
    const std::size_t half = bytes / 2;
    onTwoThreads([base, half] { std::memset(base, 0, half); },
                 [base, half, bytes] { std::memset(base + half, 0, bytes - half); });
}

}  // namespace ravmo
