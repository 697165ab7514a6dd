#pragma once
// Frees large objects on a thread of its own, so that the thread handing them over (the
// window's) goes on at once: dropping a few hundred megabytes of tables and texts takes
// a noticeable moment of returning pages to the system.
#include <cstdint>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include "support/job_thread.h"

namespace ravmo {

class Disposer {
public:
    Disposer() = default;
    // Frees whatever is still waiting, then ends its thread.
    ~Disposer() = default;
    Disposer(const Disposer&) = delete;
    Disposer& operator=(const Disposer&) = delete;

    // Takes `object` over and destroys it on the disposer's thread. The object must own all
    // it refers to or refer only to what nobody changes until it is gone (a view into a
    // buffer handed over with it, say).
    template <class T>
    void discard(T&& object) {
        using Owned = std::decay_t<T>;
        auto owned = std::make_shared<Owned>(std::forward<T>(object));
        jobs_.post([owned = std::move(owned)]() mutable { owned.reset(); });
    }

    // Waits until everything handed over so far is destroyed.
    void drain() { jobs_.drain(); }
    // Objects handed over and not yet destroyed.
    std::int64_t pending() const { return jobs_.pending(); }
    // The thread that destroys them (a default id before the first discard).
    std::thread::id threadId() const { return jobs_.threadId(); }

private:
    JobThread jobs_;
};

}  // namespace ravmo
