#pragma once

#include <cmath>
#include <optional>

#include "OrvexCore/Signal/Vector3.hpp"

namespace orvex {

// One 50 Hz wrist sample of the watch's device motion, in the order every wrist detector
// takes it. Accelerations in g (gravity removed from accel*), rotation rate in rad/s,
// attitude angles in rad. A replay of recorded samples may carry no quaternion.
struct WristSample {
    double accelX = 0.0;
    double accelY = 0.0;
    double accelZ = 0.0;
    double rotX = 0.0;
    double rotY = 0.0;
    double rotZ = 0.0;
    double gravX = 0.0;
    double gravY = 0.0;
    double gravZ = 0.0;
    double pitch = 0.0;
    double roll = 0.0;
    double yaw = 0.0;
    std::optional<double> quatW;
    std::optional<double> quatX;
    std::optional<double> quatY;
    std::optional<double> quatZ;

    bool operator==(const WristSample&) const = default;
};

// Samples per second of every wrist analysis; durations are counted in samples.
inline constexpr double wristSampleRate = 50.0;

// Length of the rotation-rate vector, sqrt(rotX² + rotY² + rotZ²).
inline double rotationMagnitude(double rotX, double rotY, double rotZ) {
    return std::sqrt(rotX * rotX + rotY * rotY + rotZ * rotZ);
}

}  // namespace orvex
