#pragma once

// The device reads that the model needs but does not own: whether the watch and the earbuds are
// available, and what the earbud-model probe looks at. They come from the device-status services
// (the headphone and watch status managers and the audio session), which plug in here by
// installing a DeviceAvailabilityProvider. Until another is installed, DeviceStatusAvailability
// answers from those services.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/RawValue.hpp"

namespace orvex {

class DeviceAvailabilityProvider {
public:
    virtual ~DeviceAvailabilityProvider() = default;

    // The watch status service's isWatchAvailable.
    virtual bool isWatchAvailable() const { return false; }
    // The headphone status service's isHeadphoneInEar.
    virtual bool isHeadphoneInEar() const { return false; }
    // Whether a newly made headphone motion manager reports device motion available.
    virtual bool isHeadphoneMotionAvailable() const { return false; }
    // Port names of the audio session's current route outputs, in route order.
    virtual std::vector<std::string> currentRouteOutputPortNames() const { return {}; }
};

// The installed provider (DeviceStatusAvailability when none is installed). Passing nullptr
// restores the default; a TestEnvironment does so too (registered with SharedInstances as
// "DeviceAvailabilityProvider").
std::shared_ptr<DeviceAvailabilityProvider> deviceAvailabilityProvider();
void setDeviceAvailabilityProvider(std::shared_ptr<DeviceAvailabilityProvider> provider);
// The provider in force when none is installed: one DeviceStatusAvailability for the process.
// The device-status services define it (OrvexCore/Status/DeviceStatusAvailability.cpp), so
// the model names no service it reads.
std::shared_ptr<DeviceAvailabilityProvider> defaultDeviceAvailabilityProvider();

enum class AirPodsModel { max, pro, unknown };

template <>
struct RawValueTable<AirPodsModel> {
    static constexpr std::array entries{
        std::pair{AirPodsModel::max, std::string_view{"max"}},
        std::pair{AirPodsModel::pro, std::string_view{"pro"}},
        std::pair{AirPodsModel::unknown, std::string_view{"unknown"}},
    };
};

// The connected earbuds' model, read through the installed provider.
AirPodsModel detectAirPodsModel();

// The probe's decision: unknown without headphone motion (the route is not looked at); else the
// first port whose lower-cased name contains "airpods max" (max), "airpods pro" or "airpods"
// (pro); unknown when none does.
AirPodsModel airPodsModelFor(bool headphoneMotionAvailable, const std::vector<std::string>& outputPortNames);

}  // namespace orvex
