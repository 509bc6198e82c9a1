#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "OrvexCore/Model/RepGoal.hpp"
#include "OrvexCore/WristDetection/AppleWatchDetector.hpp"
#include "OrvexCore/WristDetection/AppleWatchPassCache.hpp"
#include "OrvexCore/WristDetection/WristSample.hpp"

namespace orvex {

// What a fresh Apple Watch detector, given every sample of the set so far, finds at one batch,
// without replaying the set. The per-sample step reads only the past, so one detector fed
// sample by sample holds the state a replay would reach; each analysis runs the passes on a
// working copy of it. The copy borrows the live detector's per-sample buffers for the
// analysis instead of copying them: the passes only read them, or append to a few (the flush's
// drain), and what they append is cut again before the buffers go back.
class LiveAppleWatchAnalysis final {
public:
    struct Result {
        std::vector<RepCandidate> beforeFlush;  // provisional analyses that ask for it only
        std::vector<RepCandidate> candidates;
        int64_t repCount = 0;
    };

    LiveAppleWatchAnalysis(std::optional<std::string> workoutType, RepGoal goal);
    LiveAppleWatchAnalysis(const LiveAppleWatchAnalysis&) = delete;
    LiveAppleWatchAnalysis& operator=(const LiveAppleWatchAnalysis&) = delete;

    void add(const WristSample& sample) { live_.processSample(sample); }
    // Provisional: the squat vertical pass (squats) and, when asked for, the candidates after
    // it, then the provisional flush. Final: the final flush only.
    Result analyze(bool final, bool withBeforeFlush = true);

    // A provisional analysis whose candidates are not copied out: they stay valid until the
    // next analysis or sample. `unchanged`: they are the very list the last look found.
    struct Look {
        std::vector<RepCandidate> beforeFlush;
        std::span<const RepCandidate> candidates;
        bool unchanged = false;
    };
    Look look(bool withBeforeFlush);

private:
    // What the working copy borrows from the live detector.
    struct Borrowed {
        std::vector<double> smoothedPitch, smoothedRoll, smoothedVA, velMag, vertAccel, pitchRaw;
        std::vector<Vector3> rawAccel, rawGrav, rawRot;
        std::vector<AppleWatchDetector::Quat> rawQuat;
        std::vector<double> rollWindow, vaWindow, pitchWindow;
        std::vector<AppleWatchDetector::RollExtremum> peaks, troughs;
        VerticalTracker vertical;
        std::map<int64_t, int64_t> emitSample;
    };
    static void swapBorrowed(AppleWatchDetector& d, Borrowed& b);
    // The working copy holds the live detector's state, with the borrowed parts lent to it.
    void lend();
    // Gives the borrowed parts back, less what the analysis appended.
    void giveBack();

    AppleWatchDetector live_;
    AppleWatchDetector work_;
    AppleWatchPassCache cache_;
    Borrowed parked_;
    // The live detector's candidates during a look.
    std::vector<RepCandidate> liveCandidates_;
    // The live detector's extremes when the analysis began.
    size_t peakCount_ = 0;
    size_t troughCount_ = 0;
    // A look's candidates when they are no kept list of the passes.
    std::vector<RepCandidate> lookCandidates_;
    // The last analysis was a look whose result the final passes keep.
    bool lastLookKept_ = false;
    uint64_t lastStored_ = 0;
};

}  // namespace orvex
