#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "OrvexCore/Model/RepGoal.hpp"
#include "OrvexCore/Signal/PeakFinder.hpp"
#include "OrvexCore/WristDetection/WristFilters.hpp"
#include "OrvexCore/WristDetection/EndOfSetWatchDetector.hpp"
#include "OrvexCore/WristDetection/KeptGaps.hpp"
#include "OrvexCore/WristDetection/RepOutlierGate.hpp"
#include "OrvexCore/WristDetection/WalkingTest.hpp"
#include "OrvexCore/WristDetection/WristSample.hpp"
#include "OrvexCore/WristDetection/WristSampleHold.hpp"

namespace orvex {

// Counts bench presses at the end of a set: one repetition per low point of the low-passed
// wrist pitch (none while walking), doubled detections merged, a missed first or last repetition added where the
// set's rhythm puts one, trimmed to the goal and passed through the rep outlier gate. A
// repetition is complete when the pitch clearly rises and turns again afterwards.
class BenchpressDetector final : public EndOfSetWatchDetector {
public:
    struct RepCandidate {
        int64_t sample = 0;
        double prominence = 0.0;  // 0 for a repetition placed by the rhythm alone
        bool inferred = false;    // added by the edge rescue
        std::optional<int64_t> completionSample;
        bool operator==(const RepCandidate&) const = default;
    };

    // Motion of the window around one repetition.
    struct SlotFeats {
        double verticalRange = 0.0;  // g, acceleration along the gravity direction
        double rollRange = 0.0;      // rad
        double pitchRange = 0.0;     // rad
        double tilt = 0.0;           // degrees between the window's first and last 5 samples
    };

    explicit BenchpressDetector(RepGoal goal);

    using EndOfSetWatchDetector::processSample;
    void processSample(double accelX, double accelY, double accelZ, double rotX, double rotY,
                       double rotZ, double gravX, double gravY, double gravZ, double pitch,
                       double roll, double yaw, std::optional<double> quatW,
                       std::optional<double> quatX, std::optional<double> quatY,
                       std::optional<double> quatZ) override;
    int64_t flush() override;
    int64_t repCount() const override { return repCount_; }
    std::vector<int64_t> repSamples() const override;
    std::vector<int64_t> completedSamples() const override;
    const std::vector<int64_t>* keptRepSamples() const override { return &repSamples_; }
    const std::vector<int64_t>* keptCompletedSamples() const override {
        return &completedSamples_;
    }
    bool analysesSoFar() const override { return true; }
    void analyseSoFar() override;

    const RepGoal& goal() const { return goal_; }
    std::optional<int64_t> expectedReps() const { return expectedReps_; }
    const std::vector<RepCandidate>& candidates() const { return candidates_; }

    // The 1.5 Hz zero-phase low-pass this detector smooths the pitch with.
    static std::vector<double> zeroPhaseLowPass(std::span<const double> x);

private:
    struct WeakPeak {
        int64_t sample = 0;
        double prominence = 0.0;
    };

    // Whether a low point lies while walking around, the verdicts of whole windows kept by
    // sample from one analysis to the next.
    class WalkingVerdicts {
    public:
        bool walking(int64_t sample, std::span<const Vector3> accel,
                     std::span<const Vector3> gravity);
        // Forgets the verdicts of samples that are no longer low points, once there are many.
        void keepOnly(std::span<const signal::Peak> peaks);

    private:
        std::vector<std::pair<int64_t, bool>> known_;  // ascending by sample
        wrist::WalkingTest test_;
    };
    // The high point completing the repetition at `sample`, searched up to `end`.
    struct Completion {
        int64_t sample = 0, end = 0;
        int64_t high = 0;
        bool risen = false;   // lp[high] - lp[sample] >= 0.1
        bool decided = true;  // the same for a longer set
    };
    static Completion completionOf(int64_t sample, int64_t end, std::span<const double> lp);

    std::vector<RepCandidate> mergeCloseCandidates(std::vector<RepCandidate> cands);
    std::vector<RepCandidate> rescueEdgeReps(std::vector<RepCandidate> cands,
                                             std::span<const double> lowPassed, bool merged);
    // The repetitions the edge rescue adds before the first candidate and after the last.
    struct EdgeReps {
        std::optional<RepCandidate> first, last;
    };
    // `samples` those of `cands` (at least 3, ascending).
    EdgeReps edgeReps(std::span<const RepCandidate> cands, std::span<const int64_t> samples,
                      std::span<const double> lowPassed, bool merged);
    std::optional<RepCandidate> templateRep(std::span<const RepCandidate> candidates,
                                            int64_t expected, int64_t tolerance, int64_t period);
    std::optional<SlotFeats> slotFeatures(int64_t from, int64_t to) const;
    // Remakes repSamples_, completedSamples_ and completedBefore_ from candidate `first` on.
    void listSamplesFrom(size_t first);

    RepGoal goal_;
    std::optional<int64_t> expectedReps_;
    std::vector<double> pitch_;
    std::vector<double> rotMag_;
    std::vector<Vector3> accel_;
    std::vector<Vector3> grav_;
    std::vector<double> roll_;
    std::vector<RepCandidate> candidates_;
    int64_t repCount_ = 0;
    bool flushed_ = false;
    WristSampleHold finite_;
    // Kept between analyses of one growing set: each holds only what unchanged samples give.
    signal::ZeroPhaseStream lowPass_{wrist::benchLowPass1_5Hz};
    std::vector<double> negatedLowPass_;
    signal::PeakSearch lowPoints_;   // of the negated low-passed pitch
    signal::PeakSearch highPoints_;  // of the low-passed pitch
    size_t highPointsUnchanged_ = 0;  // leading low-passed values unchanged since its update
    WalkingVerdicts lowPointsWalking_, highPointsWalking_;
    wrist::KeptGaps candidateGaps_;  // of the candidates before merging
    wrist::KeptGaps gatedGaps_;      // of the candidates the gate judges
    wrist::KeptRepGate gate_;
    std::vector<wrist::RepWindow> windows_;  // the gate's windows of the last analysis
    double gatedGap_ = 0.0;                  // and the median gap they were made with
    // repSamples() and completedSamples(), and per candidate how many of the latter come
    // before it (one more at the end).
    std::vector<int64_t> repSamples_, completedSamples_;
    std::vector<size_t> completedBefore_;
    std::vector<Completion> completions_;  // one per candidate of the last analysis
    size_t completionsUnchanged_ = 0;      // leading low-passed values unchanged since found
    // The low points not taken while walking, of the last analysis, and per low point of it
    // how many of them come before it (one more at the end).
    std::vector<RepCandidate> lowCandidates_;
    std::vector<size_t> lowCandidatesBefore_;
    size_t firstGrowingWindow_ = 0;  // its first low point whose walking window was not whole
    std::vector<RepCandidate> candidateScratch_, keptScratch_;
    std::vector<int64_t> sampleScratch_;
    // Most analyses merge, trim and gate nothing: the candidates the gate judges are then the
    // low points with at most one repetition added at each end, and each list below is edited
    // from its first entry that changed instead of being made again.
    std::vector<int64_t> lowSamples_;         // of lowCandidates_
    bool lowGapsKept_ = false;                // candidateGaps_ last took lowSamples_
    std::vector<RepCandidate> judged_;        // the candidates the gate judged last
    std::vector<int64_t> judgedSamples_;      // and their samples, which gatedGaps_ took
    bool judgedEdited_ = false;               // judged_ is low points and edge repetitions
    std::optional<RepCandidate> judgedFirst_; // then its edge repetition in front
    size_t judgedLowPoints_ = 0;              // and how many low points it holds
    bool candidatesJudged_ = false;           // candidates_ is judged_ with completions
    size_t firstUndecided_ = 0;               // in completions_, or its size
};

}  // namespace orvex
