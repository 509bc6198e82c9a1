#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "Platform/Runtime/Date.hpp"
#include "Platform/Runtime/RuntimeDriver.hpp"

namespace orvex {

// The deterministic driver for tests and the fast demo: a manual clock and one queue of work,
// run only on the thread that calls runUntilIdle / advanceBy / advanceTo. Main-queue and
// serial-queue work share that queue and run in (due time, posting order). Work may be posted
// from any thread. SerialQueue::sync first runs that queue's work due now, then runs inline.
class VirtualScheduler : public RuntimeDriver {
public:
    // 2026-01-01T00:00:00Z.
    static constexpr Date defaultStartDate = Date(1767225600.0);
    // A run that goes past this many items throws std::runtime_error: something keeps
    // re-posting itself and would otherwise never let the run return.
    static constexpr std::size_t defaultMaxItemsPerRun = 5'000'000;

    explicit VirtualScheduler(Date start = defaultStartDate);
    ~VirtualScheduler() override;
    VirtualScheduler(const VirtualScheduler&) = delete;
    VirtualScheduler& operator=(const VirtualScheduler&) = delete;

    Date now() const override;
    void scheduleOnMain(double delay, ScheduledWork work) override;
    std::shared_ptr<QueueBackend> makeSerialQueue(const std::string& label) override;

    // Runs everything due now, including work that running work posts for now; the clock stays.
    // Returns the number of items run (cancelled ones are not counted).
    std::size_t runUntilIdle();
    // Moves the clock forward, running each item that falls due on the way at its due time.
    // Amounts that are negative, NaN or infinite do not move the clock.
    std::size_t advanceBy(double seconds);
    // As advanceBy, to a date; a date in the past or not finite does not move the clock.
    std::size_t advanceTo(Date date);
    // Moves the clock forward without running anything, as if the main thread had been busy;
    // overdue work then runs on the next runUntilIdle, late.
    void jumpBy(double seconds);

    // Drops all pending work without running it.
    void discardPending();

    // Work not yet run and not cancelled.
    std::size_t pendingCount() const;
    std::optional<Date> nextDueDate() const;

    void setMaxItemsPerRun(std::size_t limit);

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace orvex
