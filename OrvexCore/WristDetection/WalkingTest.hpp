#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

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
// never change their answer; a window cut short by the end of the stream is never asked again
// once the stream has grown, so its answer is dropped then. Windows near the end of the
// stream, asked again as it grows, share the vertical and horizontal parts of its last samples.
class WalkingTest {
public:
    bool walkingAround(int64_t sample, std::span<const Vector3> accel,
                       std::span<const Vector3> gravity);
    // walkingAround()'s answer, not remembered: for a caller that keeps the answers it needs.
    // The split of the last samples is kept and shared all the same.
    bool walkingAroundUnkept(int64_t sample, std::span<const Vector3> accel,
                             std::span<const Vector3> gravity);

private:
    std::map<std::array<int64_t, 2>, bool> answers_;
    int64_t count_ = 0;                          // the longest stream asked about
    std::vector<std::array<int64_t, 2>> cutShort_;  // keys of windows that end with it
    // The split of samples splitFrom_ ... splitFrom_ + vertical_.size() - 1.
    int64_t splitFrom_ = 0;
    std::vector<double> vertical_, horizontal_;
};

}  // namespace orvex::wrist
