#pragma once

// Small fixtures for the offline recount: hand-made pitch curves and a captured motion log.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "HybridArena.hpp"
#include "OrvexCore/HeadphoneDetection/AirPodsHybridDetector.hpp"

namespace orvex::flushtest {

using Candidate = AirPodsHybridDetector::RepCandidate;

// Pitch 0 between raised-cosine bumps of half width 50 (depth < 0 dips, > 0 rises), each
// centred at its position. Before the first bump the curve climbs from `edge` to 0 and after
// the last it falls back to `edge`, so the outer joints are extremes too.
inline std::vector<double> bumpCurve(int64_t n, const std::vector<std::pair<int64_t, double>>& bumps,
                                     double edge) {
    std::vector<double> x(static_cast<size_t>(n), 0.0);
    const int64_t first = bumps.front().first - 50;
    const int64_t last = bumps.back().first + 50;
    for (int64_t i = 0; i < n; ++i) {
        double v = 0.0;
        if (i < first) {
            v = edge * static_cast<double>(first - i) / static_cast<double>(first);
        } else if (i > last) {
            v = edge * static_cast<double>(i - last) / static_cast<double>(n - 1 - last);
        }
        for (const auto& [c, depth] : bumps) {
            if (std::abs(i - c) < 50) {
                v = depth * 0.5 * (1.0 + std::cos(std::numbers::pi * static_cast<double>(i - c) / 50.0));
            }
        }
        x[static_cast<size_t>(i)] = v;
    }
    return x;
}

// A detector after its stream, with the given smoothed pitch and uniform velocity and
// vertical acceleration series.
inline AirPodsHybridDetector detectorWithCurve(const char* workout, std::optional<int64_t> expected,
                                               std::vector<double> pitch, double vel = 0.05,
                                               double va = -0.1) {
    AirPodsHybridDetector d(workout, "pro", expected);
    const auto n = static_cast<int64_t>(pitch.size());
    hybridtest::setStreamState(d, std::move(pitch), n, vel, va);
    return d;
}

inline Candidate at(int64_t sample, double descent = 0.3, double ascent = 0.3,
                    int64_t startSample = 0, int64_t endSample = 0) {
    Candidate c;
    c.sample = sample;
    c.descent = descent;
    c.ascent = ascent;
    c.excursion = descent + ascent;
    c.symmetry = std::min(descent, ascent) / std::max(descent, ascent);
    c.startSample = startSample;
    c.endSample = endSample;
    return c;
}

inline std::vector<int64_t> samplesOf(const std::vector<Candidate>& list) {
    std::vector<int64_t> out;
    for (const Candidate& c : list) out.push_back(c.sample);
    return out;
}

// Captures the motion lines that contain "HybridDetector ".
class MotionLog {
public:
    MotionLog() {
        OrvexLogger::setLogLevel(OrvexLogLevel::debug);
        OrvexLogger::setSink([this](const std::string& line) {
            auto pos = line.find("HybridDetector ");
            if (pos != std::string::npos) lines.push_back(line.substr(pos));
        });
    }
    ~MotionLog() {
        OrvexLogger::setSink(nullptr);
        OrvexLogger::setLogLevel(OrvexLogLevel::standard);
    }
    MotionLog(const MotionLog&) = delete;
    MotionLog& operator=(const MotionLog&) = delete;

    int64_t countStartingWith(const std::string& prefix) const {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }

    std::vector<std::string> lines;
};

}  // namespace orvex::flushtest
