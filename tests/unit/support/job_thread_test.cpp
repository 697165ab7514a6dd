#include "support/job_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

namespace {

TEST(JobThread, RunsJobsInTheOrderPostedOnOneOtherThread) {
    ravmo::JobThread jobs;
    std::vector<int> done;  // only the job thread writes it until drain
    std::vector<std::thread::id> threads;
    for (int k = 0; k < 20; ++k) {
        jobs.post([&, k] {
            done.push_back(k);
            threads.push_back(std::this_thread::get_id());
        });
    }
    jobs.drain();
    ASSERT_EQ(done.size(), 20u);
    for (int k = 0; k < 20; ++k) EXPECT_EQ(done[k], k);
    for (const auto& id : threads) {
        EXPECT_EQ(id, jobs.threadId());
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(JobThread, WaitingAsksAlongAndGivesUpWhenTold) {
    ravmo::JobThread jobs;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> finished{0};
    jobs.post([released] { released.wait(); });
    jobs.post([&] { ++finished; });
    EXPECT_EQ(jobs.pending(), 2);

    // Still blocked: the waiting is asked along and gives up when told to.
    int asked = 0;
    EXPECT_FALSE(jobs.waitUntilAtMost(1, [&] { return ++asked < 3; }));
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(finished.load(), 0);

    release.set_value();
    // Waits for the first job, then for the second as well.
    EXPECT_TRUE(jobs.waitUntilAtMost(1, [] { return true; }));
    EXPECT_TRUE(jobs.waitUntilAtMost(0, {}));
    EXPECT_EQ(finished.load(), 1);
    EXPECT_EQ(jobs.pending(), 0);

    // Told to give up just as the jobs ended: the answer is still that it gave up, so a caller
    // that stops on a stop request never goes on as if nothing was asked.
    std::promise<void> releaseLast;
    std::shared_future<void> lastReleased = releaseLast.get_future().share();
    jobs.post([lastReleased] { lastReleased.wait(); });
    EXPECT_FALSE(jobs.waitUntilAtMost(0, [&] {
        releaseLast.set_value();
        jobs.drain();
        return false;
    }));
    EXPECT_EQ(jobs.pending(), 0);
}

}  // namespace
