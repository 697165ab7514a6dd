#pragma once
// Writes chunks of bytes to a sink on a thread of its own, so the thread that makes the chunks
// goes on while the system copies the last one into the file (a gigabyte result spends a
// good part of its writing time in that copy).
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ravmo {

class BackgroundWriter {
public:
    using Sink = std::function<bool(std::string_view bytes)>;

    // At most `maxWaiting` chunks wait at a time; more make write() wait.
    explicit BackgroundWriter(Sink sink, std::size_t maxWaiting = 2);
    // Writes what still waits (a stopped run's result keeps every chunk made before the stop),
    // then ends the thread.
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // Copies `bytes` to be written in order. False once a write has failed: a failure is told
    // by the next write or by finish, and nothing is written after it.
    bool write(std::string_view bytes);
    // Waits until every chunk is written. False when a write failed.
    bool finish();
    // A sink that hands its bytes to write(); valid while this writer lives.
    Sink sink() {
        return [this](std::string_view bytes) { return write(bytes); };
    }

private:
    void work();

    Sink sink_;
    std::size_t maxWaiting_;
    std::mutex mutex_;
    std::condition_variable wake_;  // to the writing thread: a chunk or the end
    std::condition_variable room_;  // to the callers: a chunk was written
    std::deque<std::string> waiting_;
    std::vector<std::string> spare_;
    bool writing_ = false;  // a chunk is out of the queue and being written
    bool failed_ = false;
    bool stopping_ = false;
    bool threaded_ = true;  // false when no thread could be started: written at once
    std::thread thread_;
};

}  // namespace ravmo
