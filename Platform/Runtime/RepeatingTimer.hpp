#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "Platform/Runtime/Date.hpp"
#include "Platform/Runtime/DelayedTask.hpp"

namespace orvex {

// A repeating timer on the main queue. Scheduled at date `start`, it ticks at start + k·interval
// (k = 1, 2, ...). Ticks are never made up: when the main queue reaches a tick late, past
// several multiples, the block runs once and the next tick is the next multiple still in the
// future. The main queue keeps the timer alive while it is valid; invalidate() (also from inside
// its own block) stops it for good and releases the block.
class RepeatingTimer : public std::enable_shared_from_this<RepeatingTimer> {
public:
    using Block = std::function<void(RepeatingTimer&)>;

    // Intervals that are not positive (or NaN) become minimumInterval.
    static constexpr double minimumInterval = 0.0001;

    static std::shared_ptr<RepeatingTimer> schedule(double interval, Block block);

    // Runs the block now, if the timer is valid; the schedule of ticks does not move.
    void fire();
    void invalidate();
    bool isValid() const { return valid_.load(std::memory_order_acquire); }
    double timeInterval() const { return interval_; }
    // The date of the next scheduled tick.
    Date fireDate() const;

private:
    struct Private {};

public:
    RepeatingTimer(Private, double interval, Block block);

private:
    void tick();
    void scheduleNextAfter(Date date);
    std::shared_ptr<Block> currentBlock() const;

    const double interval_;
    std::atomic<bool> valid_{true};
    mutable std::mutex mutex_;
    Date start_;
    Date fireDate_;
    std::shared_ptr<Block> block_;
    DelayedTask pending_;
};

}  // namespace orvex
