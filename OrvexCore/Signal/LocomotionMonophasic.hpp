#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "OrvexCore/Signal/Vector3.hpp"

namespace orvex {

// Tells walking from lifting in a stretch of 50 Hz motion. Walking is periodic at step
// rhythm and carries much horizontal acceleration; a lift is one slow, mainly vertical
// movement. All functions are pure.
struct LocomotionMonophasic {
    LocomotionMonophasic() = delete;

    // One stretch, described in three numbers and two verdicts on them.
    struct Features {
        double periodicity = 0.0;         // best autocorrelation of the vertical part, lags 20...50
        double horizontalRatio = 0.0;     // variance of horizontal / variance of vertical
        double highFrequencyRatio = 0.0;  // share of the vertical variance above 2.5 Hz
        bool isPeriodic = false;          // periodicity > 0.45
        bool isHorizontal = false;        // horizontalRatio > 0.18

        bool operator==(const Features&) const = default;
    };

    // Per sample: the acceleration along gravity's "up" (positive away from the ground) and the
    // length of what remains of it. A gravity vector shorter than 1e-6 counts as length 1, so a
    // zero one leaves the vertical part 0 and the whole length horizontal. Samples past the end
    // of the shorter list are not split.
    static std::pair<std::vector<double>, std::vector<double>> verticalHorizontalSplit(
        std::span<const Vector3> accel, std::span<const Vector3> gravity);

    // Largest normalised autocorrelation over lags minLag...min(count - 1, maxLag), never below
    // 0. Needs at least maxLag + 5 values and a non-constant signal, else 0. Negative lags are
    // not evaluated.
    static double maxAutocorrelation(std::span<const double> x, int64_t minLag, int64_t maxLag);
    // The normalised autocorrelation at each lag of minLag...min(count - 1, maxLag), in order
    // (negative values kept); empty for a constant signal. Negative lags are not evaluated.
    static std::vector<double> autocorrelations(std::span<const double> x, int64_t minLag, int64_t maxLag);

    // First-order RC high-pass; input and output before the first value count as 0.
    static std::vector<double> highPass(std::span<const double> x, double cutoff,
                                        double sampleRate);

    // Population variance of highPass(x, 2.5, 50) over that of x; 0 for a (near) constant x.
    static double highFrequencyRatio(std::span<const double> x);
};

}  // namespace orvex
