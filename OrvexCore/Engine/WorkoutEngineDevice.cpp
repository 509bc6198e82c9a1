// Switching the motion device before or during a workout. Only the configuration, the motion
// processor and the published session change: no gate, no permission of the engine's own, no
// watch message and no data-collection call.

#include <string>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/Engine/WorkoutEngine.hpp"
#include "Platform/Foundation/RawValue.hpp"

namespace orvex {

void WorkoutEngine::updateDevice(DeviceType device) {
    OrvexLogger::info("Updating device to: " + std::string(rawValue(device)));
    updateSelectedDevice(device);
}

void WorkoutEngine::updateSelectedDevice(DeviceType device) {
    OrvexLogger::debug("Device changed from " + std::string(rawValue(session_.config.deviceType)) + " to " +
                       std::string(rawValue(device)));
    // A counting processor restarts for the new device; what its flush still reports is counted
    // while the set is active.
    motionProcessor_->updateDevice(device);
    const WorkoutConfig& old = session_.config;
    session_.config = WorkoutConfig(old.workoutType, old.sets, old.reps, old.restTime, old.countdownDuration,
                                    old.autoReLift, device);
    postSessionUpdate();
}

}  // namespace orvex
