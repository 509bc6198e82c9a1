/*
 * Holds a watch's identity and a log of played haptics in memory. Playing a haptic appends its
 * type to the log, which a reader gets as a copy and can clear. One mutex guards both the log and
 * the identity texts, and each instance method holds it for its whole body.
 */
#include "Platform/Devices/WatchDevice.hpp"

#include <utility>

#include "Platform/Runtime/SharedInstances.hpp"

namespace orvex {

std::shared_ptr<WatchDevice> WatchDevice::current() {
    static SharedInstance<WatchDevice> instance("WatchDevice", [] { return std::make_shared<WatchDevice>(); });
    return instance.get();
}

void WatchDevice::play(WatchHapticType type) {
    std::lock_guard<std::mutex> guard(mutex_);
    played_.push_back(type);
}

std::string WatchDevice::name() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return name_;
}

std::string WatchDevice::model() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return model_;
}

std::string WatchDevice::systemVersion() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return systemVersion_;
}

std::vector<WatchHapticType> WatchDevice::playedHaptics() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return played_;
}

void WatchDevice::clearPlayedHaptics() {
    std::lock_guard<std::mutex> guard(mutex_);
    played_.clear();
}

// All three texts change under one lock, but name(), model() and systemVersion() lock separately,
// so a caller reading them in turn can straddle a change.
void WatchDevice::setIdentity(std::string name, std::string model, std::string systemVersion) {
    std::lock_guard<std::mutex> guard(mutex_);
    name_ = std::move(name);
    model_ = std::move(model);
    systemVersion_ = std::move(systemVersion);
}

}  // namespace orvex
