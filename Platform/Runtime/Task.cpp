/*
 * Forwards both calls to the main queue; running at once is posting with a delay of zero.
 */
#include "Platform/Runtime/Task.hpp"

#include "Platform/Runtime/MainQueue.hpp"

namespace orvex {

DelayedTask Task::run(std::function<void()> fn) { return MainQueue::postAfter(0.0, std::move(fn)); }

DelayedTask Task::after(double seconds, std::function<void()> fn) {
    return MainQueue::postAfter(seconds, std::move(fn));
}

}  // namespace orvex
