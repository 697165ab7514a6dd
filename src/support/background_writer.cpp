/*
 * Queues copies of byte chunks and hands them to the sink in order on one thread. write() waits on
 * room_ while the queue is full, work() takes chunks off under mutex_ but calls the sink without
 * it, and finish() waits until queue and sink are both idle. The first failure sets failed_ for
 * good, drops the queue and releases the waiters. Without a thread, write() calls the sink itself.
 */
#include "support/background_writer.h"

#include <system_error>
#include <utility>

namespace ravmo {

// A limit of 0 becomes 1: write() waits for fewer waiting chunks than the limit, which 0 could
// never satisfy.
BackgroundWriter::BackgroundWriter(Sink sink, std::size_t maxWaiting)
    : sink_(std::move(sink)), maxWaiting_(maxWaiting > 0 ? maxWaiting : 1) {
    try {
        thread_ = std::thread([this] { work(); });
    } catch (const std::system_error&) {
        threaded_ = false;
    }
}

BackgroundWriter::~BackgroundWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool BackgroundWriter::write(std::string_view bytes) {
    if (!threaded_) {
        if (failed_) return false;
        failed_ = !sink_(bytes);
        return !failed_;
    }
    std::string chunk;
    {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] { return failed_ || waiting_.size() < maxWaiting_; });
        if (failed_) return false;
        // A spare string keeps its capacity, so a chunk that fits is copied without allocating.
        if (!spare_.empty()) {
            chunk = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    // Copied outside the lock: the writing thread goes on meanwhile.
    chunk.assign(bytes);
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(chunk));
    }
    wake_.notify_one();
    return true;
}

bool BackgroundWriter::finish() {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return failed_ || (waiting_.empty() && !writing_); });
    return !failed_;
}

void BackgroundWriter::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (waiting_.empty()) return;  // stopping, nothing left
        std::string chunk = std::move(waiting_.front());
        waiting_.pop_front();
        if (failed_) {
            // Nothing is written after a failed chunk.
            continue;
        }
        // Set before the lock is released: otherwise finish() could find the queue empty and
        // return while this chunk is still being written.
        writing_ = true;
        lock.unlock();
        // Room for the next chunk while this one is written.
        room_.notify_all();
        bool ok = false;
        try {
            ok = sink_(chunk);
        } catch (...) {
            // A sink that throws has not written the chunk.
        }
        chunk.clear();
        lock.lock();
        writing_ = false;
        if (!ok) {
            failed_ = true;
            waiting_.clear();
        }
        if (spare_.size() < maxWaiting_) spare_.push_back(std::move(chunk));
        room_.notify_all();
    }
}

}  // namespace ravmo
