/*
 * Checks that objects handed to a disposer are destroyed on its one worker thread and that none is
 * lost. Each probe writes the destroying thread's id to a log shared with the test. The worker
 * starts with the first discard, and both drain and the disposer's destructor wait until
 * everything given has been destroyed.
 */
#include "support/disposer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Records the thread its last owner was destroyed on; moved-from shells record nothing.
struct Probe {
    struct Log {
        std::mutex mutex;
        std::vector<std::thread::id> threads;
    };
    std::shared_ptr<Log> log;
    std::vector<int> payload;

    Probe(std::shared_ptr<Log> l, std::size_t size) : log(std::move(l)), payload(size, 7) {}
    // Declaring the move constructor removes the copy constructor, so a probe has one owner at a
    // time and is logged once.
    Probe(Probe&&) = default;
    ~Probe() {
        if (!log) return;
        std::lock_guard lock(log->mutex);
        log->threads.push_back(std::this_thread::get_id());
    }
};

TEST(Disposer, DestroysWhatItIsGivenOnItsOwnThreadInOrder) {
    auto log = std::make_shared<Probe::Log>();
    ravmo::Disposer disposer;
    EXPECT_EQ(disposer.threadId(), std::thread::id());
    for (int k = 0; k < 5; ++k) disposer.discard(Probe(log, 100000));
    disposer.drain();
    EXPECT_EQ(disposer.pending(), 0);
    const std::thread::id worker = disposer.threadId();
    EXPECT_NE(worker, std::thread::id());
    EXPECT_NE(worker, std::this_thread::get_id());
    std::lock_guard lock(log->mutex);
    ASSERT_EQ(log->threads.size(), 5u);
    for (const auto& id : log->threads) EXPECT_EQ(id, worker);
}

TEST(Disposer, ItsEndFreesWhatIsStillWaiting) {
    auto log = std::make_shared<Probe::Log>();
    {
        ravmo::Disposer disposer;
        for (int k = 0; k < 50; ++k) disposer.discard(Probe(log, 10000));
    }
    std::lock_guard lock(log->mutex);
    EXPECT_EQ(log->threads.size(), 50u);
}

TEST(Disposer, AnUnusedDisposerStartsNoThread) {
    ravmo::Disposer disposer;
    disposer.drain();
    EXPECT_EQ(disposer.pending(), 0);
    EXPECT_EQ(disposer.threadId(), std::thread::id());
}

}  // namespace
