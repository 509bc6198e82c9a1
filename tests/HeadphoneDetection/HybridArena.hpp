#pragma once

// A detector whose per-sample lists are set by hand, so that an evaluation sees exactly the
// velocities and accelerations a test chooses.

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "OrvexCore/HeadphoneDetection/AirPodsHybridDetector.hpp"

namespace orvex::hybridtest {

inline AirPodsHybridDetector arena(bool overear, size_t n = 600, const char* type = "squat") {
    AirPodsHybridDetector d(type, overear ? "max" : "pro", std::nullopt);
    d.velMag.assign(n, 0.0);
    d.smoothedVA.assign(n, 0.0);
    d.vertAccel.assign(n, 0.0);
    d.nTotalSamples = static_cast<int64_t>(n);
    return d;
}

// Leaves d as its stream would: the given smoothed pitch, n samples counted, and velMag,
// smoothedVA and vertAccel of n values each, uniformly vel, va and 0.
inline void setStreamState(AirPodsHybridDetector& d, std::vector<double> pitch, int64_t n,
                           double vel, double va) {
    d.smoothedPitch = std::move(pitch);
    d.smoothedCount = n;
    d.nTotalSamples = n;
    d.velMag.assign(static_cast<size_t>(n), vel);
    d.smoothedVA.assign(static_cast<size_t>(n), va);
    d.vertAccel.assign(static_cast<size_t>(n), 0.0);
}

// Sets list[from ... to] (both included, clipped) to value.
inline void setRange(std::vector<double>& list, int64_t from, int64_t to, double value) {
    for (int64_t i = std::max<int64_t>(from, 0); i <= to && i < static_cast<int64_t>(list.size());
         ++i) {
        list[static_cast<size_t>(i)] = value;
    }
}

// velMag dV over [p1, t), aV over (t, p2], 0 at t; one smoothedVA value of minVA at the trough.
inline void shape(AirPodsHybridDetector& d, int64_t p1, int64_t t, int64_t p2, double dV,
                  double aV, double minVA) {
    std::fill(d.velMag.begin(), d.velMag.end(), 0.0);
    std::fill(d.smoothedVA.begin(), d.smoothedVA.end(), 0.0);
    setRange(d.velMag, p1, t - 1, dV);
    setRange(d.velMag, t + 1, p2, aV);
    d.smoothedVA[static_cast<size_t>(t)] = minVA;
}

inline AirPodsHybridDetector::RepCandidate candidate(int64_t sample, double descent, double ascent,
                                                     double descentVelocity = 0.05,
                                                     double ascentVelocity = 0.05) {
    AirPodsHybridDetector::RepCandidate c;
    c.sample = sample;
    c.descent = descent;
    c.ascent = ascent;
    c.excursion = descent + ascent;
    c.descentVelocity = descentVelocity;
    c.ascentVelocity = ascentVelocity;
    return c;
}

}  // namespace orvex::hybridtest
