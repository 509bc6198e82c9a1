#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "Platform/Runtime/RuntimeDriver.hpp"

namespace orvex {

// The wall-clock driver: the system clock, one worker thread per serial queue, and a main queue
// that runs on the host's main thread, i.e. the thread that calls runMainLoopUntil / runMainLoop.
// Main-queue work waits until a host runs the loop, so set-up code that runs before the loop
// never races with it (the same shape as VirtualScheduler, which runs only when pumped).
// One thread runs the loop at a time.
class RealDriver : public RuntimeDriver {
public:
    RealDriver();
    ~RealDriver() override;
    RealDriver(const RealDriver&) = delete;
    RealDriver& operator=(const RealDriver&) = delete;

    Date now() const override;
    void scheduleOnMain(double delay, ScheduledWork work) override;
    std::shared_ptr<QueueBackend> makeSerialQueue(const std::string& label) override;

    // Runs main-queue work on the calling thread until `condition` holds (checked before and
    // after each item, on this thread), stopMainLoop() is called, or `timeoutSeconds` pass
    // (infinite: no limit; negative or NaN: 0). Returns whether `condition` holds at the end.
    // Throws std::logic_error when another thread is running the loop.
    bool runMainLoopUntil(const std::function<bool()>& condition, double timeoutSeconds);
    // Runs the loop until stopMainLoop() (true) or the timeout (false).
    bool runMainLoop(double timeoutSeconds);
    // Ends the current (or, if none, the next) run of the loop; callable from any thread.
    void stopMainLoop();

    struct MainLoop;

private:
    std::shared_ptr<MainLoop> main_;
};

}  // namespace orvex
