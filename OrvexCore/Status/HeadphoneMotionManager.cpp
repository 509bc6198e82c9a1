/*
 * Derives two headphone flags, connected and in ear, from motion support and the current audio
 * route. Creation registers for route changes and queues a first check; both that check and later
 * route changes post to the main queue, where one refresh recomputes the flags and logs the
 * outcome. Readers therefore see the last computed values, which lag behind the hardware until the
 * queued work has run.
 */
#include "OrvexCore/Status/HeadphoneMotionManager.hpp"

#include <string>
#include <utility>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/Runtime/SharedInstances.hpp"
#include "Platform/Runtime/Task.hpp"

namespace orvex {

namespace {

std::string text(bool value) { return value ? "true" : "false"; }

}  // namespace

std::shared_ptr<HeadphoneMotionManager> HeadphoneMotionManager::shared() {
    static SharedInstance<HeadphoneMotionManager> instance("HeadphoneMotionManager", [] { return create(); });
    return instance.get();
}

std::shared_ptr<HeadphoneMotionManager> HeadphoneMotionManager::create(std::shared_ptr<HeadphoneMotionSource> motionManager,
                                                                       std::shared_ptr<AudioSession> audioSession) {
    auto manager = std::make_shared<HeadphoneMotionManager>(
        Private{}, motionManager ? std::move(motionManager) : HeadphoneMotionSource::make(),
        audioSession ? std::move(audioSession) : AudioSession::sharedInstance());
    // Registered here and not in the constructor, where weak_from_this() is still empty because no
    // shared_ptr owns the object yet. Passing a weak pointer keeps the registration from owning
    // the manager.
    manager->routeObserver_ = manager->audioSession_->addRouteChangeObserver(
        weakly(manager->weak_from_this(), [](HeadphoneMotionManager& self, const AudioRouteChangeNotification& notification) {
            self.audioRouteChanged(notification);
        }));
    manager->checkHeadphoneStatus();
    return manager;
}

HeadphoneMotionManager::HeadphoneMotionManager(Private, std::shared_ptr<HeadphoneMotionSource> motionManager,
                                               std::shared_ptr<AudioSession> audioSession)
    : motionManager_(std::move(motionManager)), audioSession_(std::move(audioSession)) {}

void HeadphoneMotionManager::checkHeadphoneStatus() {
    MainQueue::post(weakly(weak_from_this(), [](HeadphoneMotionManager& self) { self.refresh(); }));
}

// Recomputes on the calling thread before returning, for callers that cannot wait for the queued
// check.
void HeadphoneMotionManager::refreshNow() { refresh(); }

// Both conditions are needed: motion support alone does not show that sound is routed to the
// headphones, and a Bluetooth output alone may be a device without motion data.
bool HeadphoneMotionManager::inEarTest() const {
    if (!motionManager_->isDeviceMotionAvailable()) return false;
    for (const auto& output : audioSession_->currentRoute().outputs) {
        // HFP alone is a call route, not music in the ears: it only names the device.
        if (output.portType == AudioPortType::bluetoothA2DP || output.portType == AudioPortType::bluetoothLE) return true;
    }
    return false;
}

// The old values are read before the assignments, since they decide whether this counts as a
// change. The flags can differ: with motion available and HFP as the only output, connected
// becomes true and in ear stays false.
void HeadphoneMotionManager::refresh() {
    const bool wasConnected = isHeadphoneConnected.get();
    const bool wasInEar = isHeadphoneInEar.get();
    isHeadphoneConnected = motionManager_->isDeviceMotionAvailable();
    isHeadphoneInEar = inEarTest();
    const bool connected = isHeadphoneConnected.get();
    const bool inEar = isHeadphoneInEar.get();
    if (connected == wasConnected && inEar == wasInEar) {
        OrvexLogger::debug("🎧 Headphone Status - Connected: " + text(connected) + ", In Ear: " + text(inEar));
        return;
    }
    OrvexLogger::info("🎧 Headphone Status Changed - Connected: " + text(connected) + ", In Ear: " + text(inEar));
    if (auto name = getHeadphoneDeviceName()) OrvexLogger::debug("Device: " + *name);
}

// The first Bluetooth output in route order wins, whatever the flags say, so a name can be
// returned while in ear is false. Other routes give nullopt.
std::optional<std::string> HeadphoneMotionManager::getHeadphoneDeviceName() const {
    for (const auto& output : audioSession_->currentRoute().outputs) {
        switch (output.portType) {
            case AudioPortType::bluetoothA2DP:
            case AudioPortType::bluetoothLE:
            case AudioPortType::bluetoothHFP: return output.portName;
            default: break;
        }
    }
    return std::nullopt;
}

// The notification's content is not used; the route is read afresh when the queued work runs. In
// ear is compared around the refresh because refresh() returns nothing and also reports changes of
// connected alone.
void HeadphoneMotionManager::audioRouteChanged(const AudioRouteChangeNotification& /*notification*/) {
    MainQueue::post(weakly(weak_from_this(), [](HeadphoneMotionManager& self) {
        const bool wasInEar = self.isHeadphoneInEar.get();
        self.refresh();
        const bool inEar = self.isHeadphoneInEar.get();
        if (inEar != wasInEar) OrvexLogger::debug("🔄 Headphone In-Ear Status Changed: " + text(inEar));
    }));
}

}  // namespace orvex
