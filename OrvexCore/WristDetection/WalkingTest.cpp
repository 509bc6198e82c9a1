#include "OrvexCore/WristDetection/WalkingTest.hpp"

#include <algorithm>

#include "OrvexCore/Signal/LocomotionMonophasic.hpp"
#include "OrvexCore/Signal/Statistics.hpp"

namespace orvex::wrist {

bool WalkingTest::walkingAround(int64_t sample, std::span<const Vector3> accel,
                                std::span<const Vector3> gravity) {
    const auto count = static_cast<int64_t>(std::min(accel.size(), gravity.size()));
    const int64_t lo = std::max<int64_t>(sample - 100, 0);
    const int64_t hi = std::min<int64_t>(sample + 101, count);
    if (hi - lo < 10) return false;
    const auto [it, fresh] = answers_.try_emplace({lo, hi}, false);
    if (!fresh) return it->second;
    const auto from = static_cast<size_t>(lo);
    const auto size = static_cast<size_t>(hi - lo);
    const auto [vertical, horizontal] =
        LocomotionMonophasic::verticalHorizontalSplit(accel.subspan(from, size),
                                                      gravity.subspan(from, size));
    const double verticalVariance = variance(vertical);
    const bool periodic = LocomotionMonophasic::maxAutocorrelation(vertical, 20, 50) > 0.45;
    const bool horizontalMotion =
        verticalVariance >= 1e-9 && variance(horizontal) / verticalVariance > 0.18;
    it->second = periodic && horizontalMotion;
    return it->second;
}

}  // namespace orvex::wrist
