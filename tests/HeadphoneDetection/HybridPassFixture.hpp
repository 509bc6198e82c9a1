#pragma once

// Built detector state for the flush passes: a smoothed pitch made of half-cosine segments
// between chosen extrema, uniform per-sample series, and hand-placed candidates, peaks and
// troughs.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

#include "HybridArena.hpp"
#include "OrvexCore/HeadphoneDetection/AirPodsHybridDetector.hpp"

namespace orvex::passtest {

using Candidate = AirPodsHybridDetector::RepCandidate;
using Knot = std::pair<int64_t, double>;

// n values through the knots (ascending positions): constant before the first and after the
// last, a half cosine between neighbours, so every inner knot whose neighbours lie on the same
// side of it is a strict extreme and nothing else is.
inline std::vector<double> knotCurve(int64_t n, const std::vector<Knot>& knots) {
    std::vector<double> x(static_cast<size_t>(n), knots.front().second);
    for (int64_t i = 0; i < n; ++i) {
        if (i >= knots.back().first) x[static_cast<size_t>(i)] = knots.back().second;
    }
    for (size_t k = 0; k + 1 < knots.size(); ++k) {
        const auto [a, va] = knots[k];
        const auto [b, vb] = knots[k + 1];
        for (int64_t i = a; i <= b && i < n; ++i) {
            const double u = static_cast<double>(i - a) / static_cast<double>(b - a);
            x[static_cast<size_t>(i)] =
                va + (vb - va) * 0.5 * (1.0 - std::cos(std::numbers::pi * u));
        }
    }
    return x;
}

// Sets list[from ... to] (both included, clipped) to value.
inline void fillRange(std::vector<double>& list, int64_t from, int64_t to, double value) {
    hybridtest::setRange(list, from, to, value);
}

// A squat detector after its stream: n smoothed values (all 0 unless given), velMag `vel`,
// smoothedVA `va`, vertAccel 0. Over-ear selects the over-ear earbuds and thresholds.
inline AirPodsHybridDetector builtState(bool overear, int64_t n, std::vector<double> pitch = {},
                                        double vel = 0.05, double va = -0.1,
                                        const char* workout = "squat") {
    AirPodsHybridDetector d(workout, overear ? "max" : "pro", std::nullopt);
    if (pitch.empty()) pitch.assign(static_cast<size_t>(n), 0.0);
    hybridtest::setStreamState(d, std::move(pitch), n, vel, va);
    return d;
}

inline Candidate cand(int64_t sample, double descent = 0.3, double ascent = 0.3,
                      double descentVelocity = 0.05, double ascentVelocity = 0.05) {
    Candidate c;
    c.sample = sample;
    c.descent = descent;
    c.ascent = ascent;
    c.excursion = descent + ascent;
    const double hi = std::max(descent, ascent);
    c.symmetry = hi > 0.0 ? std::min(descent, ascent) / hi : 0.0;
    c.descentVelocity = descentVelocity;
    c.ascentVelocity = ascentVelocity;
    c.startSample = sample - 40;
    c.endSample = sample + 40;
    return c;
}

inline std::vector<Candidate> candsAt(const std::vector<int64_t>& samples) {
    std::vector<Candidate> out;
    for (int64_t s : samples) out.push_back(cand(s));
    return out;
}

inline std::vector<int64_t> centres(const std::vector<Candidate>& list) {
    std::vector<int64_t> out;
    for (const Candidate& c : list) out.push_back(c.sample);
    return out;
}

inline int64_t flagCount(const Candidate& c) {
    return int64_t{c.rescued} + c.velocityRescue + c.terminalRescue + c.loneRepRescue +
           c.pairMerged + c.gapFilled + c.shortCycleRescue;
}

}  // namespace orvex::passtest
