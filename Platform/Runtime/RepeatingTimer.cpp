/*
 * Repeats a block by keeping one tick queued at a time. A tick runs the block, then queues the
 * next one from the date at that moment. The mutex guards the dates, block and pending handle but
 * is not held while the block runs, so the block may call back into the timer.
 */
#include "Platform/Runtime/RepeatingTimer.hpp"

#include <cmath>
#include <utility>

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/RuntimeDriver.hpp"

namespace orvex {

RepeatingTimer::RepeatingTimer(Private, double interval, Block block)
    : interval_(interval > 0.0 ? interval : minimumInterval),
      block_(std::make_shared<Block>(std::move(block))) {}

std::shared_ptr<RepeatingTimer> RepeatingTimer::schedule(double interval, Block block) {
    auto timer = std::make_shared<RepeatingTimer>(Private{}, interval, std::move(block));
    Date start = Clock::now();
    {
        std::lock_guard<std::mutex> guard(timer->mutex_);
        timer->start_ = start;
    }
    timer->scheduleNextAfter(start);
    return timer;
}

void RepeatingTimer::scheduleNextAfter(Date date) {
    auto driver = RuntimeDriver::current();
    std::lock_guard<std::mutex> guard(mutex_);
    // invalidate() holds the same mutex, so it either makes this return or finds the new handle to
    // cancel.
    if (!isValid()) return;
    // The first multiple of the interval after `date`; computed from the start so ticks never drift.
    double k = std::floor((date - start_) / interval_) + 1.0;
    if (k < 1.0) k = 1.0;
    // With start 100, interval 0.5 and date 101.2, k is floor(2.4) + 1 = 3 and due is 101.5.
    Date due = start_ + k * interval_;
    // Rounding can leave `due` at or before `date`, which would repeat a tick.
    while (due <= date) {
        k += 1.0;
        due = start_ + k * interval_;
    }
    fireDate_ = due;
    pending_ = DelayedTask::make();
    auto self = shared_from_this();
    driver->scheduleOnMain(RuntimeDriver::sanitizedDelay(due - driver->now()),
                           ScheduledWork{[self] { self->tick(); }, pending_});
}

std::shared_ptr<RepeatingTimer::Block> RepeatingTimer::currentBlock() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return block_;
}

void RepeatingTimer::tick() {
    if (!isValid()) return;
    if (auto block = currentBlock(); block && *block) (*block)(*this);
    // The date is read after the block: with start 0 and interval 1, a tick at 1 lasting 2.5 is
    // followed by 4.
    if (isValid()) scheduleNextAfter(Clock::now());
}

void RepeatingTimer::fire() {
    if (!isValid()) return;
    if (auto block = currentBlock(); block && *block) (*block)(*this);
}

void RepeatingTimer::invalidate() {
    // Declared before the guard, so the block's captures are destroyed after the mutex is
    // released.
    std::shared_ptr<Block> released;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        valid_.store(false, std::memory_order_release);
        pending_.cancel();
        released = std::move(block_);
    }
    // `released` may be the block running right now; it is destroyed only when that call's
    // own reference is dropped.
}

Date RepeatingTimer::fireDate() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return fireDate_;
}

}  // namespace orvex
