/*
 * Routes simulated wrist samples and errors to the handlers of running motion managers. make()
 * registers each manager with the shared simulation, which holds it weakly; feed() and feedError()
 * then call deliver() on the managers still alive, and deliver() posts the handler to its queue.
 * Each class has its own mutex, and activeStreams() takes a manager's while holding the
 * simulation's, so a manager must not call the simulation with its own lock held.
 */
#include "Platform/Devices/WatchMotion.hpp"

#include <algorithm>
#include <utility>

#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/Runtime/SharedInstances.hpp"

namespace orvex {

std::shared_ptr<WatchMotionManager> WatchMotionManager::make() {
    auto manager = std::make_shared<WatchMotionManager>(Private{});
    // Attaching needs an existing shared_ptr, which a constructor cannot give; without this step
    // no sample would reach the manager.
    SimulatedWatchMotion::shared()->attach(manager);
    return manager;
}

WatchMotionManager::~WatchMotionManager() = default;

bool WatchMotionManager::isDeviceMotionAvailable() const { return SimulatedWatchMotion::shared()->isMotionAvailable(); }

bool WatchMotionManager::isDeviceMotionActive() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return active_;
}

double WatchMotionManager::deviceMotionUpdateInterval() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return interval_;
}

void WatchMotionManager::setDeviceMotionUpdateInterval(double seconds) {
    std::lock_guard<std::mutex> guard(mutex_);
    interval_ = seconds;
}

std::optional<AttitudeReferenceFrame> WatchMotionManager::referenceFrame() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return frame_;
}

void WatchMotionManager::startDeviceMotionUpdates(AttitudeReferenceFrame frame, std::shared_ptr<SerialQueue> queue,
                                                  WatchDeviceMotionHandler handler) {
    std::lock_guard<std::mutex> guard(mutex_);
    active_ = true;
    frame_ = frame;
    queue_ = std::move(queue);
    // A fresh shared_ptr for each start gives the handler an identity, which deliver() compares to
    // tell a restart from the run it queued for.
    handler_ = std::make_shared<WatchDeviceMotionHandler>(std::move(handler));
}

// The queue and frame stay set, so referenceFrame() still answers with the last frame after a
// stop.
void WatchMotionManager::stopDeviceMotionUpdates() {
    std::lock_guard<std::mutex> guard(mutex_);
    active_ = false;
    handler_.reset();
}

void WatchMotionManager::deliver(const std::optional<WatchDeviceMotion>& motion, const std::optional<DeviceError>& error) {
    std::shared_ptr<SerialQueue> queue;
    std::shared_ptr<WatchDeviceMotionHandler> handler;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!active_ || !handler_) return;
        // Copies let the lock go before queueing, and keep this handler alive even if a stop
        // resets handler_.
        queue = queue_;
        handler = handler_;
    }
    // Queued work holds the manager weakly, so it does not prolong its life; if the manager is
    // gone when the work runs, the handler is not called.
    std::weak_ptr<WatchMotionManager> weak = weak_from_this();
    auto run = [weak, handler, motion, error] {
        auto self = weak.lock();
        if (!self) return;
        {
            // A stop (or a restart with a new handler) between feeding and running drops it.
            std::lock_guard<std::mutex> guard(self->mutex_);
            // The queued copy keeps the old handler allocated, so a new one cannot reuse its
            // address and match by accident. The lock ends before the call, so the handler may
            // itself stop or restart updates.
            if (self->handler_ != handler) return;
        }
        (*handler)(motion, error);
    };
    if (queue) {
        queue->async(std::move(run));
    } else {
        MainQueue::post(std::move(run));
    }
}

std::shared_ptr<SimulatedWatchMotion> SimulatedWatchMotion::shared() {
    static SharedInstance<SimulatedWatchMotion> instance("SimulatedWatchMotion",
                                                         [] { return std::make_shared<SimulatedWatchMotion>(); });
    return instance.get();
}

void SimulatedWatchMotion::setMotionAvailable(bool available) {
    std::lock_guard<std::mutex> guard(mutex_);
    available_ = available;
}

bool SimulatedWatchMotion::isMotionAvailable() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return available_;
}

void SimulatedWatchMotion::attach(const std::shared_ptr<WatchMotionManager>& manager) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Managers do not unregister when destroyed, so their expired entries are dropped here.
    std::erase_if(managers_, [](const auto& weak) { return weak.expired(); });
    managers_.push_back(manager);
}

void SimulatedWatchMotion::feed(const WatchDeviceMotion& motion) {
    // Strong references keep the managers alive through delivery, which runs after the lock is
    // released.
    std::vector<std::shared_ptr<WatchMotionManager>> managers;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!available_) return;
        for (const auto& weak : managers_) {
            if (auto m = weak.lock()) managers.push_back(std::move(m));
        }
    }
    for (const auto& m : managers) m->deliver(motion, std::nullopt);
}

// Unlike feed(), this does not check availability, so an error reaches running managers even while
// motion is unavailable.
void SimulatedWatchMotion::feedError(const DeviceError& error) {
    std::vector<std::shared_ptr<WatchMotionManager>> managers;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& weak : managers_) {
            if (auto m = weak.lock()) managers.push_back(std::move(m));
        }
    }
    for (const auto& m : managers) m->deliver(std::nullopt, error);
}

std::size_t SimulatedWatchMotion::activeStreams() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<std::size_t>(std::count_if(managers_.begin(), managers_.end(), [](const auto& weak) {
        auto m = weak.lock();
        return m && m->isDeviceMotionActive();
    }));
}

}  // namespace orvex
