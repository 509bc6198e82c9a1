#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Platform/Runtime/Date.hpp"
#include "Platform/Runtime/DelayedTask.hpp"

namespace orvex {

// One unit of work handed to a driver; it is skipped if its handle is cancelled before it runs.
struct ScheduledWork {
    std::function<void()> fn;
    DelayedTask handle;
};

// The execution context behind one SerialQueue.
class QueueBackend {
public:
    virtual ~QueueBackend() = default;
    QueueBackend(const QueueBackend&) = delete;
    QueueBackend& operator=(const QueueBackend&) = delete;

    // Runs `work` on this queue `delay` seconds from now, after all work of this queue that is
    // due no later. Work with equal due times runs in posting order.
    virtual void schedule(double delay, ScheduledWork work) = 0;
    // Runs `fn` on this queue after the work already due there and returns once it has run.
    // Called from inside this queue, runs `fn` inline.
    virtual void sync(const std::function<void()>& fn) = 0;

    const std::string& label() const { return label_; }
    std::uint64_t id() const { return id_; }
    bool isCurrent() const { return currentQueueId() == id_; }

    // Id of the serial queue whose work the calling thread is running; 0 when none.
    static std::uint64_t currentQueueId();

    // Marks the calling thread as running the work of queue `id` until the scope ends.
    class CurrentQueueScope {
    public:
        explicit CurrentQueueScope(std::uint64_t id);
        ~CurrentQueueScope();
        CurrentQueueScope(const CurrentQueueScope&) = delete;
        CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;

    private:
        std::uint64_t previous_;
    };

protected:
    explicit QueueBackend(std::string label);

private:
    std::string label_;
    std::uint64_t id_;
};

// What drives the clock, the main queue and the serial queues. One driver is installed per
// process: RealDriver for wall-clock runs, VirtualScheduler for tests and the fast demo.
// When nothing has been installed, the first use installs a RealDriver. The installed driver is
// released only by install(), never at exit, so work still queued then is never destroyed.
class RuntimeDriver {
public:
    virtual ~RuntimeDriver() = default;

    virtual Date now() const = 0;
    // Runs `work` on the main queue `delay` seconds from now; equal due times run in posting order.
    virtual void scheduleOnMain(double delay, ScheduledWork work) = 0;
    virtual std::shared_ptr<QueueBackend> makeSerialQueue(const std::string& label) = 0;

    // The installed driver; installs a RealDriver if none is installed yet.
    static std::shared_ptr<RuntimeDriver> current();
    // The installed driver, or null; never installs one.
    static std::shared_ptr<RuntimeDriver> installed();
    // Installs `driver` (null uninstalls) and returns the one it replaces. Serial queues created
    // before keep running on the driver that made them.
    static std::shared_ptr<RuntimeDriver> install(std::shared_ptr<RuntimeDriver> driver);

    // Delays that are negative or NaN mean "as soon as possible".
    static double sanitizedDelay(double seconds) { return seconds > 0.0 ? seconds : 0.0; }
};

}  // namespace orvex
