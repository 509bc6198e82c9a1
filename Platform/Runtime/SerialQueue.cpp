/*
 * Posts work to the backend made by the driver that is current at construction; a plain post and a
 * delayed one differ in the delay and the handle.
 */
#include "Platform/Runtime/SerialQueue.hpp"

namespace orvex {

SerialQueue::SerialQueue(std::string label)
    : backend_(RuntimeDriver::current()->makeSerialQueue(label)) {}

void SerialQueue::async(std::function<void()> fn) {
    backend_->schedule(0.0, ScheduledWork{std::move(fn), DelayedTask{}});
}

DelayedTask SerialQueue::asyncAfter(double seconds, std::function<void()> fn) {
    DelayedTask handle = DelayedTask::make();
    backend_->schedule(RuntimeDriver::sanitizedDelay(seconds), ScheduledWork{std::move(fn), handle});
    return handle;
}

}  // namespace orvex
