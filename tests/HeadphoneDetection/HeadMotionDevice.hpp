#pragma once

// Generated head motion in the shape the earbuds deliver it.

#include "Platform/Devices/DeviceMotion.hpp"
#include "Simulation/HeadMotionGenerator.hpp"

namespace orvex::synth {

inline DeviceMotion deviceMotionOf(const HeadMotionSample& s) {
    DeviceMotion m;
    m.timestamp = s.timestamp;
    m.userAcceleration = {s.userAcceleration.x, s.userAcceleration.y, s.userAcceleration.z};
    m.rotationRate = {s.rotationRate.x, s.rotationRate.y, s.rotationRate.z};
    m.gravity = {s.gravity.x, s.gravity.y, s.gravity.z};
    m.attitude.pitch = s.pitch;
    m.attitude.roll = s.roll;
    m.attitude.yaw = s.yaw;
    return m;
}

}  // namespace orvex::synth
