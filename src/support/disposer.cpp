/*
 * Runs posted jobs one after another, in order, on a single thread started by the first post().
 * pending_ counts jobs from posting until they have run and been destroyed, which is what drain()
 * waits for. The destructor lets the queue empty before it joins.
 */
#include "support/disposer.h"

namespace ravmo {

Disposer::~Disposer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Disposer::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        ++pending_;
        // Started on first use: most runs never hand anything over.
        if (!thread_.joinable()) thread_ = std::thread([this] { work(); });
    }
    wake_.notify_one();
}

void Disposer::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, nothing left
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        // Destroys what the job captured without holding the lock and before pending_ drops, so
        // drain() cannot return while it is still alive.
        job = nullptr;
        lock.lock();
        if (--pending_ == 0) idle_.notify_all();
    }
}

void Disposer::drain() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return pending_ == 0; });
}

std::int64_t Disposer::pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

std::thread::id Disposer::threadId() const {
    std::lock_guard lock(mutex_);
    return thread_.get_id();
}

}  // namespace ravmo
