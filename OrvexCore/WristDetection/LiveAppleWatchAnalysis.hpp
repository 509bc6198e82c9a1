#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "OrvexCore/Core/RepGoal.hpp"
#include "OrvexCore/WristDetection/AppleWatchDetector.hpp"
#include "OrvexCore/WristDetection/AppleWatchPassCache.hpp"
#include "OrvexCore/WristDetection/WristSample.hpp"

namespace orvex {

// What a fresh Apple Watch detector, given every sample of the set so far, finds at one batch,
// without replaying the set. The per-sample step reads only the past, so one detector fed
// sample by sample holds the state a replay would reach; each analysis runs the passes on a
// working copy of it. The copy keeps its per-sample buffers between analyses and takes only
// the samples that came since, because no pass rewrites what the per-sample step stored.
class LiveAppleWatchAnalysis final {
public:
    struct Result {
        std::vector<RepCandidate> beforeFlush;  // provisional analyses only
        std::vector<RepCandidate> candidates;
        int64_t repCount = 0;
    };

    LiveAppleWatchAnalysis(std::optional<std::string> workoutType, RepGoal goal);
    LiveAppleWatchAnalysis(const LiveAppleWatchAnalysis&) = delete;
    LiveAppleWatchAnalysis& operator=(const LiveAppleWatchAnalysis&) = delete;

    void add(const WristSample& sample) { live_.processSample(sample); }
    // Provisional: the squat vertical pass (squats) and the candidates after it, then the
    // provisional flush. Final: the final flush only.
    Result analyze(bool final);

private:
    static constexpr size_t bufferCount = 14;
    // The per-sample buffers of a detector, which only ever grow by the per-sample step (and
    // the smoothed roll also by the flush's drain).
    struct Buffers {
        std::vector<double> smoothedPitch, smoothedRoll, smoothedVA, velMag, vertAccel, pitchRaw;
        std::vector<Vector3> rawAccel, rawGrav, rawRot;
        std::vector<AppleWatchDetector::Quat> rawQuat;
        std::vector<double> rollWindow, vaWindow, pitchWindow, vHist;
    };
    static void swapBuffers(AppleWatchDetector& d, Buffers& b);
    void syncWorkingCopy();

    AppleWatchDetector live_;
    AppleWatchDetector work_;
    AppleWatchPassCache cache_;
    Buffers spare_;
    // Per buffer: how many leading entries of the working copy equal the live detector's.
    std::array<size_t, bufferCount> synced_{};
};

}  // namespace orvex
