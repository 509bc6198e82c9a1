/*
 * Answers device queries by reading other services at the moment of the call, keeping no state of
 * its own. The watch and in-ear answers are values their managers last stored, while motion
 * support and the audio route are asked for directly.
 */
#include "OrvexCore/Status/DeviceStatusAvailability.hpp"

#include "OrvexCore/Status/HeadphoneMotionManager.hpp"
#include "OrvexCore/Status/WatchStatusManager.hpp"
#include "Platform/Devices/AudioSession.hpp"
#include "Platform/Devices/HeadphoneMotion.hpp"

namespace orvex {

std::shared_ptr<DeviceAvailabilityProvider> defaultDeviceAvailabilityProvider() {
    static const std::shared_ptr<DeviceAvailabilityProvider> provider = std::make_shared<DeviceStatusAvailability>();
    return provider;
}

bool DeviceStatusAvailability::isWatchAvailable() const { return WatchStatusManager::shared()->isWatchAvailable.get(); }

bool DeviceStatusAvailability::isHeadphoneInEar() const { return HeadphoneMotionManager::shared()->isHeadphoneInEar.get(); }

bool DeviceStatusAvailability::isHeadphoneMotionAvailable() const {
    return HeadphoneMotionSource::make()->isDeviceMotionAvailable();
}

// Names come in route order, duplicates included; a route without outputs gives an empty list.
std::vector<std::string> DeviceStatusAvailability::currentRouteOutputPortNames() const {
    std::vector<std::string> names;
    for (const auto& output : AudioSession::sharedInstance()->currentRoute().outputs) names.push_back(output.portName);
    return names;
}

}  // namespace orvex
