/*
 * Pairs each function with a cancellation handle and passes it to the current driver's main queue.
 */
#include "Platform/Runtime/MainQueue.hpp"

#include <utility>

#include "Platform/Runtime/RuntimeDriver.hpp"

namespace orvex {

void MainQueue::post(std::function<void()> fn) {
    // An empty handle never reports cancelled, so this work cannot be withdrawn.
    RuntimeDriver::current()->scheduleOnMain(0.0, ScheduledWork{std::move(fn), DelayedTask{}});
}

DelayedTask MainQueue::postAfter(double seconds, std::function<void()> fn) {
    DelayedTask handle = DelayedTask::make();
    RuntimeDriver::current()->scheduleOnMain(RuntimeDriver::sanitizedDelay(seconds),
                                             ScheduledWork{std::move(fn), handle});
    return handle;
}

}  // namespace orvex
