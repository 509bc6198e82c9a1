#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>

#include "OrvexCore/Signal/LocomotionMonophasic.hpp"
#include "OrvexCore/Signal/Vector3.hpp"

namespace orvex::wrist {

// The locomotion features of the 201 samples centred on one sample (fewer at the lists' ends;
// the window ends with the acceleration list, the gravity list is clipped to it).
LocomotionMonophasic::Features locomotionAround(int64_t sample, std::span<const Vector3> accel,
                                                std::span<const Vector3> gravity);

// Tells whether the wrist was walking around one sample: both verdicts of the locomotion
// features around it, the vertical acceleration periodic at step rhythm and much horizontal
// acceleration besides. A press moves the wrist mainly up and down, however regular its
// rhythm. The answers are kept by the window's bounds, which for one growing stream of samples
// never change their answer.
class WalkingTest {
public:
    bool walkingAround(int64_t sample, std::span<const Vector3> accel,
                       std::span<const Vector3> gravity);

private:
    std::map<std::array<int64_t, 2>, bool> answers_;
};

}  // namespace orvex::wrist
