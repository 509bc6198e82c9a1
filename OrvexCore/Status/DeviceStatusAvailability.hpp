#pragma once

#include <memory>
#include <string>
#include <vector>

#include "OrvexCore/Model/DeviceAvailability.hpp"

namespace orvex {

// The device reads of the model, answered by the device-status services: the watch and
// headphone status managers' shared instances, a new headphone motion source and the shared
// audio session's current route. It is the provider in force unless another is installed.
class DeviceStatusAvailability : public DeviceAvailabilityProvider {
public:
    bool isWatchAvailable() const override;
    bool isHeadphoneInEar() const override;
    bool isHeadphoneMotionAvailable() const override;
    std::vector<std::string> currentRouteOutputPortNames() const override;
};

}  // namespace orvex
