#pragma once
// Two threads for one stream of line batches: a reader thread produces the batches (reading,
// cutting) and does the per-line work that needs no shared state (a hash, a piece number),
// while the calling thread consumes them in order. The consumer sees the same batches, in the
// same order and with the same statuses, as if produced on its own thread.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace ravmo {

// Batches waiting for the consumer or being consumed: enough that neither thread waits for
// the other on an uneven batch, few enough that the copies stay in cache.
inline constexpr std::size_t kAheadSlots = 4;

// `Batch` is copyable and has `lines` (const std::basic_string_view<Unit>*) and `count`; its
// lines lie in one buffer, in order, which the producer may change once the sink returns.
// `produce(sink)` calls sink(batch) for every batch (false: stop producing) and returns a
// status; `prepare(batch, values)` fills values[i] for lines[i] on the reader thread;
// `consume(batch, values)` returns false to stop. Batches spanning up to `copyLimit` units
// are copied, so the producer goes on at once; longer ones are lent, and the producer waits
// until they are consumed. Returns `stopped` when the consumer stopped, else the producer's
// status. An exception on either side ends both and reaches the caller.
template <typename Unit, typename Batch, typename Status, typename Produce, typename Prepare,
          typename Consume>
Status runAhead(std::size_t copyLimit, Status stopped, Produce&& produce, Prepare&& prepare,
                Consume&& consume) {
    using View = std::basic_string_view<Unit>;
    struct Slot {
        std::basic_string<Unit> units;
        std::vector<View> lines;
        std::vector<std::uint64_t> values;
        Batch batch;
        bool inUse = false;
    };
    std::mutex mutex;
    std::condition_variable changed;
    Slot slots[kAheadSlots];
    std::deque<Slot*> ready;
    bool producerDone = false;
    bool consumerStopped = false;
    Status producerStatus = stopped;
    std::exception_ptr producerError;

    auto sink = [&](const Batch& b) -> bool {
        Slot* s = nullptr;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] {
                if (consumerStopped) return true;
                for (Slot& c : slots)
                    if (!c.inUse) return true;
                return false;
            });
            if (consumerStopped) return false;
            for (Slot& c : slots)
                if (!c.inUse) {
                    s = &c;
                    break;
                }
            s->inUse = true;
        }
        s->batch = b;
        bool lent = true;
        if (b.count != 0) {
            const Unit* first = b.lines[0].data();
            const std::size_t span = static_cast<std::size_t>(b.lines[b.count - 1].data() +
                                                              b.lines[b.count - 1].size() - first);
            lent = span > copyLimit;
            if (!lent) {
                s->units.assign(first, span);
                s->lines.resize(b.count);
                const Unit* base = s->units.data();
                for (std::size_t i = 0; i < b.count; ++i)
                    s->lines[i] = View(base + (b.lines[i].data() - first), b.lines[i].size());
                s->batch.lines = s->lines.data();
            }
        }
        s->values.resize(b.count);
        prepare(s->batch, s->values.data());
        std::unique_lock lock(mutex);
        ready.push_back(s);
        changed.notify_all();
        if (lent) {
            changed.wait(lock, [&] { return !s->inUse || consumerStopped; });
            // Stopped while the consumer may still hold it: produce nothing more.
            if (s->inUse) return false;
        }
        return !consumerStopped;
    };

    std::thread producer;
    try {
        producer = std::thread([&] {
            Status status = stopped;
            try {
                status = produce(sink);
            } catch (...) {
                std::lock_guard lock(mutex);
                producerError = std::current_exception();
            }
            std::lock_guard lock(mutex);
            producerStatus = status;
            producerDone = true;
            changed.notify_all();
        });
    } catch (const std::system_error&) {
        // No second thread to be had: everything on this one, in the same order.
        std::vector<std::uint64_t> values;
        return produce([&](const Batch& b) {
            values.resize(b.count);
            prepare(b, values.data());
            return consume(b, values.data());
        });
    }

    bool consumerEnded = false;
    try {
        for (;;) {
            Slot* s = nullptr;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !ready.empty() || producerDone; });
                if (ready.empty()) break;
                s = ready.front();
                ready.pop_front();
            }
            const bool go = consume(s->batch, s->values.data());
            std::lock_guard lock(mutex);
            s->inUse = false;
            if (!go) consumerStopped = true;
            changed.notify_all();
            if (!go) {
                consumerEnded = true;
                break;
            }
        }
    } catch (...) {
        {
            std::lock_guard lock(mutex);
            consumerStopped = true;
            changed.notify_all();
        }
        producer.join();
        throw;
    }
    producer.join();
    if (producerError) std::rethrow_exception(producerError);
    return consumerEnded ? stopped : producerStatus;
}

}  // namespace ravmo
