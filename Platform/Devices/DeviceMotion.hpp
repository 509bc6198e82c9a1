#pragma once

namespace orvex {

struct MotionVector {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    bool operator==(const MotionVector&) const = default;
};

struct MotionQuaternion {
    double w = 1.0;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    bool operator==(const MotionQuaternion&) const = default;
};

// Orientation in radians, with the same orientation as a unit quaternion.
struct MotionAttitude {
    double pitch = 0.0;
    double roll = 0.0;
    double yaw = 0.0;
    MotionQuaternion quaternion;
    bool operator==(const MotionAttitude&) const = default;
};

// One device-motion sample: gravity and user acceleration in g, rotation rate in rad/s,
// timestamp in seconds of the sensor's own clock.
struct DeviceMotion {
    MotionAttitude attitude;
    MotionVector gravity;
    MotionVector userAcceleration;
    MotionVector rotationRate;
    double timestamp = 0.0;
    bool operator==(const DeviceMotion&) const = default;
};

}  // namespace orvex
