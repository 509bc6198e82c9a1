#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "Platform/Runtime/DelayedTask.hpp"

namespace orvex {

// Asynchronous tasks of the kit. A task that sleeps N seconds and then runs is
// `Task::after(N, fn)`: it runs on the main queue (it is MainQueue::postAfter), and cancelling
// its handle during the sleep means the work never runs, as a cancelled sleep would throw.
class Task {
public:
    // Runs `fn` on the main queue after the current work, unless cancelled first.
    static DelayedTask run(std::function<void()> fn);
    static DelayedTask after(double seconds, std::function<void()> fn);
};

// Wraps `fn` so that it runs only while `owner` is alive, and then receives the owner first:
// `weakly(weak_from_this(), [](Engine& engine, RepeatingTimer& timer) { ... })`. If `fn` does
// not take the owner it is called with the arguments alone. Once the owner is gone the callable
// does nothing. The owner is kept alive for the duration of each call.
template <class T, class F>
auto weakly(std::weak_ptr<T> owner, F fn) {
    return [owner = std::move(owner), fn = std::move(fn)](auto&&... args) mutable -> void {
        std::shared_ptr<T> strong = owner.lock();
        if (!strong) return;
        if constexpr (std::is_invocable_v<F&, T&, decltype(args)...>) {
            fn(*strong, std::forward<decltype(args)>(args)...);
        } else {
            fn(std::forward<decltype(args)>(args)...);
        }
    };
}

}  // namespace orvex
