#pragma once
// Runs jobs one after another, in the order they were posted, on a thread of its own.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ravmo {

class JobThread {
public:
    JobThread() = default;
    // Runs whatever is still waiting, then ends its thread.
    ~JobThread();
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    // Queues `job`; it must not throw. The thread is started on first use; where no thread
    // can be had, the job runs here and now.
    void post(std::function<void()> job);
    // Waits until every job posted so far has run.
    void drain();
    // Waits until at most `n` jobs are queued or running; `keepWaiting` is asked every few
    // milliseconds meanwhile (false: gives up and returns false, the jobs go on).
    bool waitUntilAtMost(std::int64_t n, const std::function<bool()>& keepWaiting);
    // Jobs posted and not yet run to their end.
    std::int64_t pending() const;
    // The thread that runs them (a default id before the first post).
    std::thread::id threadId() const;

private:
    void work();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<std::function<void()>> jobs_;
    std::int64_t pending_ = 0;
    bool stopping_ = false;
    bool inline_ = false;
    std::thread thread_;
};

}  // namespace ravmo
