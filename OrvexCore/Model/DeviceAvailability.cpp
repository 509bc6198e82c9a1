#include "OrvexCore/Model/DeviceAvailability.hpp"

#include <mutex>

#include "OrvexCore/Model/WorkoutType.hpp"
#include "Platform/Runtime/SharedInstances.hpp"

namespace orvex {

namespace {

// The installed provider. Registered with SharedInstances on first use, so a test environment
// puts the do-nothing default back.
struct ProviderSlot {
    std::mutex mutex;
    std::shared_ptr<DeviceAvailabilityProvider> provider;

    ProviderSlot() {
        SharedInstances::registerReset("DeviceAvailabilityProvider", [this] {
            std::shared_ptr<DeviceAvailabilityProvider> dropped;
            std::lock_guard<std::mutex> guard(mutex);
            dropped = std::move(provider);
        });
    }
};

ProviderSlot& providerSlot() {
    static ProviderSlot* slot = new ProviderSlot();  // never destroyed: resets may run at exit
    return *slot;
}

// Only ASCII letters need folding: every needle is ASCII, and no non-ASCII character lower-cases
// to a plain ASCII letter sequence that could complete one.
std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

std::shared_ptr<DeviceAvailabilityProvider> deviceAvailabilityProvider() {
    auto& slot = providerSlot();
    std::lock_guard<std::mutex> guard(slot.mutex);
    return slot.provider ? slot.provider : defaultDeviceAvailabilityProvider();
}

void setDeviceAvailabilityProvider(std::shared_ptr<DeviceAvailabilityProvider> provider) {
    auto& slot = providerSlot();
    std::shared_ptr<DeviceAvailabilityProvider> dropped;
    std::lock_guard<std::mutex> guard(slot.mutex);
    dropped = std::move(slot.provider);
    slot.provider = std::move(provider);
}

AirPodsModel airPodsModelFor(bool headphoneMotionAvailable, const std::vector<std::string>& outputPortNames) {
    if (!headphoneMotionAvailable) return AirPodsModel::unknown;
    for (const auto& name : outputPortNames) {
        auto lower = asciiLower(name);
        if (lower.find("airpods max") != std::string::npos) return AirPodsModel::max;
        if (lower.find("airpods pro") != std::string::npos) return AirPodsModel::pro;
        if (lower.find("airpods") != std::string::npos) return AirPodsModel::pro;
    }
    return AirPodsModel::unknown;
}

AirPodsModel detectAirPodsModel() {
    auto provider = deviceAvailabilityProvider();
    if (!provider->isHeadphoneMotionAvailable()) return AirPodsModel::unknown;
    return airPodsModelFor(true, provider->currentRouteOutputPortNames());
}

bool isAvailable(DeviceType device) {
    switch (device) {
        case DeviceType::none: return false;
        case DeviceType::watch: return deviceAvailabilityProvider()->isWatchAvailable();
        case DeviceType::airpods: return deviceAvailabilityProvider()->isHeadphoneInEar();
    }
    return false;
}

}  // namespace orvex
