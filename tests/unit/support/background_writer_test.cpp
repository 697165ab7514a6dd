#include "support/background_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A file that takes chunks in order; the chunk numbered `failAt` fails, and a chunk may be
// held until the test lets it go.
struct Target {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> chunks;
    std::vector<std::thread::id> threads;
    int failAt = -1;
    int calls = 0;
    bool held = false;

    bool take(std::string_view bytes) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return !held; });
        threads.push_back(std::this_thread::get_id());
        if (calls++ == failAt) return false;
        chunks.emplace_back(bytes);
        changed.notify_all();
        return true;
    }
    void hold(bool on) {
        {
            std::lock_guard lock(mutex);
            held = on;
        }
        changed.notify_all();
    }
};

TEST(BackgroundWriter, WritesEveryChunkInOrderOnItsOwnThread) {
    Target target;
    ravmo::BackgroundWriter writer([&](std::string_view b) { return target.take(b); });
    const ravmo::BackgroundWriter::Sink sink = writer.sink();
    std::string buffer;
    for (int i = 0; i < 50; ++i) {
        // The caller reuses its buffer at once, as the record writer does.
        buffer = "chunk " + std::to_string(i);
        ASSERT_TRUE(sink(buffer));
        buffer.assign(buffer.size(), '#');
    }
    ASSERT_TRUE(writer.finish());
    ASSERT_EQ(target.chunks.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(target.chunks[i], "chunk " + std::to_string(i));
    for (const auto id : target.threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(BackgroundWriter, AFailedWriteIsToldLaterAndNothingFollowsIt) {
    Target target;
    target.failAt = 1;
    ravmo::BackgroundWriter writer([&](std::string_view b) { return target.take(b); }, 2);
    EXPECT_TRUE(writer.write("a"));
    EXPECT_TRUE(writer.write("b"));  // fails on the writing thread
    bool refused = false;
    for (int i = 0; i < 20 && !refused; ++i) refused = !writer.write("c");
    EXPECT_TRUE(refused);
    EXPECT_FALSE(writer.finish());
    EXPECT_FALSE(writer.write("d"));
    EXPECT_EQ(target.chunks, std::vector<std::string>{"a"});
}

TEST(BackgroundWriter, OnlyAFewChunksWaitAndTheRestAreWrittenWhenItEnds) {
    Target target;
    target.hold(true);
    std::atomic<int> handed{0};
    {
        ravmo::BackgroundWriter writer([&](std::string_view b) { return target.take(b); }, 2);
        std::thread maker([&] {
            for (int i = 0; i < 6; ++i) {
                writer.write(std::to_string(i));
                ++handed;
            }
        });
        // One chunk is being written (held) and two wait: the fourth write has to wait.
        while (handed.load() < 3) std::this_thread::yield();
        for (int i = 0; i < 100; ++i) std::this_thread::yield();
        EXPECT_EQ(handed.load(), 3);
        target.hold(false);
        maker.join();
        // No finish: a writer that ends (a stopped run) still writes what it was given.
    }
    EXPECT_EQ(target.chunks, (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));
}

}  // namespace
