#pragma once
// An event: one callback bound to a receiver. Raising an unbound event does nothing.
#include <functional>
#include <utility>

namespace ravmo::gui {

template <class... Args>
class Event {
public:
    using Handler = std::function<void(Args...)>;

    void bind(Handler handler) { handler_ = std::move(handler); }

    template <class Receiver>
    void bind(Receiver* receiver, void (Receiver::*method)(Args...)) {
        handler_ = [receiver, method](Args... args) { (receiver->*method)(args...); };
    }

    void unbind() { handler_ = nullptr; }
    bool isBound() const { return static_cast<bool>(handler_); }

    void raise(Args... args) const {
        if (!handler_) {
            return;
        }
        // A handler may rebind this event while it runs; keep the running one alive.
        Handler running = handler_;
        running(args...);
    }

private:
    Handler handler_;
};

}  // namespace ravmo::gui
