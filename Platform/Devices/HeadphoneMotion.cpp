/*
 * Simulates earbuds that route audio and stream head motion. Sources register themselves with the
 * shared earbuds object, which holds them weakly; a fed sample is handed to each live source, and
 * that source queues it for its handler. Connecting, or moving the earbuds in or out of the ears,
 * recomputes the audio route through AudioSession. The earbuds' mutex may be held while a source's
 * mutex is taken, so a source must release its own before calling the earbuds.
 */
#include "Platform/Devices/HeadphoneMotion.hpp"

#include <algorithm>
#include <utility>

#include "Platform/Devices/AudioSession.hpp"
#include "Platform/Runtime/SharedInstances.hpp"

namespace orvex {

std::shared_ptr<HeadphoneMotionSource> HeadphoneMotionSource::make() {
    return std::make_shared<HeadphoneMotionSource>(Private{});
}

// The earbuds keep only weak references; an expired one is skipped and pruned later.
HeadphoneMotionSource::~HeadphoneMotionSource() = default;

bool HeadphoneMotionSource::isDeviceMotionAvailable() const {
    return SimulatedHeadphones::shared()->isMotionAvailable();
}

bool HeadphoneMotionSource::isDeviceMotionActive() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return active_;
}

MotionAuthorizationStatus HeadphoneMotionSource::authorizationStatus() {
    return SimulatedMotionActivity::shared()->authorizationStatus();
}

void HeadphoneMotionSource::startDeviceMotionUpdates(std::shared_ptr<SerialQueue> queue, DeviceMotionHandler handler) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        active_ = true;
        queue_ = std::move(queue);
        // A fresh allocation on each start gives the stream an identity: deliver() compares this
        // pointer to tell a restarted stream from the one a sample was queued for, even if the
        // same function is passed again.
        handler_ = std::make_shared<DeviceMotionHandler>(std::move(handler));
    }
    // Called after the source's mutex is released, because activeStreamCount() locks the earbuds
    // first and then each source; the opposite order here could deadlock. The object must be owned
    // by a shared_ptr, or shared_from_this() throws.
    SimulatedHeadphones::shared()->registerStream(shared_from_this());
}

void HeadphoneMotionSource::stopDeviceMotionUpdates() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        active_ = false;
        queue_.reset();
        handler_.reset();
    }
    SimulatedHeadphones::shared()->unregisterStream(this);
}

void HeadphoneMotionSource::deliver(const std::optional<DeviceMotion>& motion, const std::optional<DeviceError>& error) {
    std::shared_ptr<SerialQueue> queue;
    std::shared_ptr<DeviceMotionHandler> handler;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!active_ || !handler_) return;
        queue = queue_;
        handler = handler_;
    }
    std::weak_ptr<HeadphoneMotionSource> weak = weak_from_this();
    // The task holds the source weakly, so a queued sample does not keep it alive; if the source
    // is gone when the task runs, the sample is dropped. The handler is held strongly, so its
    // address cannot be reused by a later start while the task waits.
    deliverOn(queue, [weak, handler, motion, error] {
        auto self = weak.lock();
        if (!self) return;
        {
            // A stream stopped (or restarted) after the sample was queued does not get it.
            std::lock_guard<std::mutex> guard(self->mutex_);
            // The lock covers only this check. The handler runs after it is released and can
            // therefore stop or restart its own stream.
            if (!self->active_ || self->handler_ != handler) return;
        }
        (*handler)(motion, error);
    });
}

std::shared_ptr<SimulatedHeadphones> SimulatedHeadphones::shared() {
    static SharedInstance<SimulatedHeadphones> instance("SimulatedHeadphones",
                                                        [] { return std::make_shared<SimulatedHeadphones>(); });
    return instance.get();
}

void SimulatedHeadphones::connect(const std::string& name) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        connected_ = true;
        inEars_ = true;
        motionAvailable_ = true;
        name_ = name;
    }
    // applyRoute() locks mutex_ again, and std::mutex is not recursive, so the block above has to
    // end first.
    applyRoute();
}

void SimulatedHeadphones::disconnect() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        connected_ = false;
        inEars_ = false;
        // Streams stay registered after a disconnect; they receive nothing while motion is
        // unavailable and resume after the next connect().
        motionAvailable_ = false;
    }
    applyRoute();
}

void SimulatedHeadphones::putInEars() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!connected_) return;
        inEars_ = true;
    }
    applyRoute();
}

void SimulatedHeadphones::takeOutOfEars() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!connected_) return;
        // Only the route depends on this flag. Motion stays available, so samples are still
        // delivered with the earbuds out of the ears.
        inEars_ = false;
    }
    applyRoute();
}

void SimulatedHeadphones::setMotionAvailable(bool available) {
    std::lock_guard<std::mutex> guard(mutex_);
    motionAvailable_ = available;
}

bool SimulatedHeadphones::isConnected() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return connected_;
}

bool SimulatedHeadphones::isInEars() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return inEars_;
}

bool SimulatedHeadphones::isMotionAvailable() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return motionAvailable_;
}

std::string SimulatedHeadphones::name() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return name_;
}

// Derives the route from the current flags rather than from the event that led here. A
// notification is posted even if the route is unchanged: calling putInEars() twice posts
// newDeviceAvailable twice, the second time with the A2DP route as the previous one too.
void SimulatedHeadphones::applyRoute() {
    AudioRoute route = AudioRoute::builtInSpeaker();
    AudioRouteChangeReason reason = AudioRouteChangeReason::oldDeviceUnavailable;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (connected_ && inEars_) {
            route.outputs = {AudioPortDescription{AudioPortType::bluetoothA2DP, name_}};
            reason = AudioRouteChangeReason::newDeviceAvailable;
        }
    }
    // Route observers run inside this call, so mutex_ must be free for them to query the earbuds.
    AudioSession::sharedInstance()->simulateRouteChange(std::move(route), reason);
}

// Returns strong references, which keep the sources alive while feed() or feedError() walks them
// without the lock. Expired entries are skipped here and removed on the next register or
// unregister.
std::vector<std::shared_ptr<HeadphoneMotionSource>> SimulatedHeadphones::liveStreams() {
    std::vector<std::shared_ptr<HeadphoneMotionSource>> live;
    std::lock_guard<std::mutex> guard(mutex_);
    if (!motionAvailable_) return live;
    for (const auto& weak : streams_) {
        if (auto source = weak.lock()) live.push_back(std::move(source));
    }
    return live;
}

void SimulatedHeadphones::feed(const DeviceMotion& motion) {
    for (const auto& source : liveStreams()) source->deliver(motion, std::nullopt);
}

void SimulatedHeadphones::feedError(const DeviceError& error, const std::optional<DeviceMotion>& motion) {
    // Errors follow the same path as samples, so they too are dropped while motion is unavailable.
    for (const auto& source : liveStreams()) source->deliver(motion, error);
}

// Counts started streams whether or not motion is available, so it can be above zero while feed()
// delivers nothing.
std::size_t SimulatedHeadphones::activeStreamCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<std::size_t>(std::count_if(streams_.begin(), streams_.end(), [](const auto& weak) {
        auto source = weak.lock();
        return source && source->isDeviceMotionActive();
    }));
}

void SimulatedHeadphones::registerStream(const std::shared_ptr<HeadphoneMotionSource>& source) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::erase_if(streams_, [](const auto& weak) { return weak.expired(); });
    // A restarted source is already listed; a second entry would make it receive each sample
    // twice.
    for (const auto& weak : streams_) {
        if (weak.lock() == source) return;
    }
    streams_.push_back(source);
}

void SimulatedHeadphones::unregisterStream(const HeadphoneMotionSource* source) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::erase_if(streams_, [source](const auto& weak) {
        // The raw pointer serves only for comparison and is not dereferenced.
        return weak.expired() || weak.lock().get() == source;
    });
}

}  // namespace orvex
