/*
 * Posted jobs wait in a queue guarded by one mutex, and a single worker, started by the first
 * post, takes them from the front. A queued job counts in pending_ until its run has ended, so a
 * waiter on done_ also waits for the running one. On destruction the worker empties the queue
 * before it is joined.
 */
#include "support/job_thread.h"

#include <chrono>
#include <system_error>
#include <utility>

namespace ravmo {

JobThread::~JobThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void JobThread::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (!inline_ && !thread_.joinable()) {
            try {
                thread_ = std::thread([this] { work(); });
            } catch (const std::system_error&) {
                inline_ = true;
            }
        }
        if (!inline_) {
            jobs_.push_back(std::move(job));
            ++pending_;
        }
    }
    if (inline_) {
        job();
        return;
    }
    wake_.notify_one();
}

void JobThread::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, nothing left
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        // Unlocked during the run, so other threads can post and a job may itself call post().
        lock.unlock();
        job();
        // Captures are destroyed before the count falls, so drain() returns only after they are
        // gone.
        job = nullptr;
        lock.lock();
        --pending_;
        done_.notify_all();
    }
}

void JobThread::drain() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
}

bool JobThread::waitUntilAtMost(std::int64_t n, const std::function<bool()>& keepWaiting) {
    std::unique_lock lock(mutex_);
    while (pending_ > n) {
        if (done_.wait_for(lock, std::chrono::milliseconds(5), [&] { return pending_ <= n; }))
            break;
        // keepWaiting runs unlocked, so it may call pending() without deadlock.
        lock.unlock();
        const bool goOn = !keepWaiting || keepWaiting();
        lock.lock();
        if (!goOn) return false;
    }
    return true;
}

std::int64_t JobThread::pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

std::thread::id JobThread::threadId() const {
    std::lock_guard lock(mutex_);
    return thread_.get_id();
}

}  // namespace ravmo
