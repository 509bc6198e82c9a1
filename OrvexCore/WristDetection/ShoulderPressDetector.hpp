#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "OrvexCore/Signal/KeptPercentile.hpp"
#include "OrvexCore/Signal/ListMedian.hpp"
#include "OrvexCore/Signal/PeakFinder.hpp"
#include "OrvexCore/Signal/SettledPeakIndices.hpp"
#include "OrvexCore/Signal/SettledStrongPeaks.hpp"
#include "OrvexCore/WristDetection/EndOfSetWatchDetector.hpp"
#include "OrvexCore/WristDetection/KeptGaps.hpp"
#include "OrvexCore/WristDetection/PostureTilts.hpp"
#include "OrvexCore/WristDetection/RepOutlierGate.hpp"
#include "OrvexCore/WristDetection/SettledMedian.hpp"
#include "OrvexCore/WristDetection/WalkingTest.hpp"
#include "OrvexCore/WristDetection/WristFilters.hpp"
#include "OrvexCore/WristDetection/WristSample.hpp"
#include "OrvexCore/WristDetection/WristSampleHold.hpp"

namespace orvex {

// Counts shoulder presses at the end of a set: the vertical acceleration of the wrist is
// integrated into a vertical velocity, slow drift is removed, and each upward velocity peak
// (the press) is paired with its own downward one (the lowering). An upward movement that only
// raises the arms into position, turns the forearm over, leaves the set's posture or is a step
// of walking is no press. Rescue passes add a last press the pairing missed, the wrist's pitch
// adds or removes presses at the edges, and the rep outlier gate drops abnormal presses. A
// press is complete when its lowering has come to rest well before the end of the set.
class ShoulderPressDetector final : public EndOfSetWatchDetector {
public:
    struct RepCandidate {
        int64_t sample = 0;  // the upward velocity peak, or a rescued position
        bool operator==(const RepCandidate&) const = default;
    };

    explicit ShoulderPressDetector(std::optional<int64_t> expectedReps = std::nullopt);

    using EndOfSetWatchDetector::processSample;
    void processSample(double accelX, double accelY, double accelZ, double rotX, double rotY,
                       double rotZ, double gravX, double gravY, double gravZ, double pitch,
                       double roll, double yaw, std::optional<double> quatW,
                       std::optional<double> quatX, std::optional<double> quatY,
                       std::optional<double> quatZ) override;
    int64_t flush() override;
    int64_t repCount() const override { return repCount_; }
    std::vector<int64_t> repSamples() const override;
    std::vector<int64_t> completedSamples() const override { return completedSamples_; }
    const std::vector<int64_t>* keptRepSamples() const override { return &repSamples_; }
    const std::vector<int64_t>* keptCompletedSamples() const override {
        return &completedSamples_;
    }
    bool analysesSoFar() const override { return true; }
    // Between analyses the sample buffers may only grow.
    void analyseSoFar() override;

    std::optional<int64_t> expectedReps() const { return expectedReps_; }
    const std::vector<RepCandidate>& candidates() const { return candidates_; }
    const std::vector<int64_t>& confirmedLoweringSamples() const {
        return confirmedLoweringSamples_;
    }

    // The drift-free vertical velocity of the last analysis, one value per sample analysed.
    const std::vector<double>& highPassedVelocity() const { return velHP_; }

    // The 0.05 Hz zero-phase high-pass that removes drift from the integrated velocity.
    static std::vector<double> zeroPhaseHighPass(std::span<const double> x);

    // Room in every sample buffer for `count` samples, with some to spare.
    void reserveSamples(size_t count);

    // Sample buffers; the live shoulder-press wrapper fills them directly.
    std::vector<double> ax, ay, az;
    std::vector<double> gx, gy, gz;
    std::vector<double> pitchBuf;
    std::vector<double> rotMag;

private:
    std::optional<int64_t> expectedReps_;
    std::vector<RepCandidate> candidates_;
    int64_t repCount_ = 0;
    bool flushed_ = false;
    WristSampleHold finite_;
    std::vector<int64_t> confirmedLoweringSamples_;
    std::vector<int64_t> completedSamples_;
    std::vector<int64_t> repSamples_;  // the candidates' samples, ascending
    // Kept between analyses of one growing set: the raw vertical acceleration and the sum
    // behind its mean, the gravity and acceleration lists, the high-pass's settled part, the
    // walking and forearm verdicts, the window features and the lowering ends that no later
    // sample changes; the rest is rebuilt in place.
    std::vector<double> rawVertical_;
    double rawVerticalSum_ = 0.0;
    std::vector<Vector3> gravity_, accel_;
    wrist::WalkingTest walking_;
    // How far the wrist turned over one stretch between downward peaks, by the stretch's start
    // (0, then each downward peak): its tilt reference, how far the tilt has been looked at and
    // where it first went beyond the gate's limit. One per stretch of the last analysis.
    struct TurnScan {
        int64_t from = 0;
        int64_t headEnd = -1;  // none looked at yet
        Vector3 u0{};
        int64_t scannedTo = 0;     // the tilts of from...scannedTo - 1 are looked at
        int64_t firstBeyond = -1;  // none among them
    };
    std::vector<TurnScan> turnScans_, turnScratch_;
    // The walking verdict of each upward peak of the last analysis and the end of the window it
    // was taken over.
    struct WalkVerdict {
        int64_t sample = 0;
        int64_t windowEnd = -1;  // not taken yet
        bool walking = false;
    };
    std::vector<WalkVerdict> walkVerdicts_, walkScratch_;
    // From one window start and the end of its head: the tilt reference; for each end so far
    // the energy sum up to it and the cosine of its tilt; and the largest tilt up to the end
    // last asked for. Those of the last analysis's windows, by (start, end of head).
    struct WindowStep {
        double energySum = 0.0;
        double cosine = 0.0;
    };
    struct WindowRun {
        int64_t start = 0, headEnd = 0;
        Vector3 u0{};
        std::vector<WindowStep> steps;
        int64_t measuredEnd = -1;
        double maxTilt = 0.0;
        double lowest = 2.0;  // the lowest cosine over all steps
    };
    std::vector<WindowRun> windowRuns_;
    // The clipped (start, end, end of head) of each window the gate last judged ({-1, -1, -1}:
    // not measured).
    std::vector<std::array<int64_t, 3>> gateKeys_, gateKeysScratch_;
    // Those windows' features, and their energies and tilts kept sorted.
    std::vector<std::optional<wrist::RepFeatures>> gateFeatures_;
    wrist::SortedRepFeatures gateSorted_;
    // The posture's components over the presses: the presses change little from look to look.
    std::array<signal::ListMedian, 3> postureMedians_;
    // The presses (three or more) the posture was last taken over, and those of them it kept
    // when it dropped some (postureRemoved_).
    std::vector<int64_t> postureIn_, postureOut_;
    std::vector<double> componentScratch_;
    std::vector<std::optional<wrist::RepFeatures>> measured(
        std::span<const wrist::RepWindow> windows);
    // The high-pass of the velocity sums without the set's mean: the forward pass over each
    // sample so far, its state, the sum and the first and last sums for the extensions; the
    // stretches of the backward pass that no later sample changes, and the front values
    // before the mean's term.
    static constexpr size_t backBlock = 2000, backTail = 10000;
    std::vector<double> forward_;
    double fz1_ = 0.0, fz2_ = 0.0;
    double velSum_ = 0.0;
    std::array<double, 10> velFirst_{}, velLast_{};
    size_t settledStretches_ = 0;
    std::vector<double> hcFront_;
    double meanRest_ = 0.0;  // the mean's rest d of the last look
    std::vector<int64_t> tailMax_, tailMin_;  // the extrema found by the backward run, descending
    bool oddSeen_ = false;  // equal neighbours or a NaN: the extrema are left to the plain scan
    std::vector<int64_t> extremaScratch_, extremaScratch2_;
    std::vector<double> velHP_, negVelHP_;
    signal::PeakBlocks blocks_, negBlocks_;
    // Whether this look was scanned (negBlocks_ negates blocks_ only after a look that was not,
    // or found no upward peak).
    bool negatedScanned_ = false;
    std::vector<int64_t> posMax_, negMax_;  // the first posMaxCount_ / negMaxCount_ are in use
    size_t posMaxCount_ = 0, negMaxCount_ = 0;
    // The peak searches over both, their verdicts on the settled values kept.
    signal::SettledPeakIndices posPeaks_, negPeaks_;
    // The high-pass of (i + 1) / 50 for the first min(n, rampSpan) samples: what the set's mean
    // takes from the high-passed velocity.
    static constexpr size_t rampSpan = 9000;
    const std::vector<double>& rampResponse(size_t n);
    std::vector<double> rampForward_, rampResponse_;
    double rampZ1_ = 0.0, rampZ2_ = 0.0;  // the forward pass's state after rampForward_
    // Where the front's sums are settled its values move only with the mean's rest d: the
    // comparisons of neighbours that no d within dLow...dHigh can turn are kept, and with them
    // the extrema they alone decide; the other pairs are compared at each look.
    struct FrontSigns {
        size_t length = 0;                // of the front's first values they are kept for
        double dLow = 1.0, dHigh = -1.0;  // none yet
        bool usable = true;               // false: values too large for the rounding bound
        std::vector<size_t> open;         // the pairs j, j + 1 compared at each look, ascending
        std::vector<size_t> affected;     // the positions whose extremum test reads one of them
        std::vector<int64_t> maxima, minima;  // the extrema at the other positions
    };
    FrontSigns frontSigns_;
    // Keeps frontSigns_ for d over the first `front` of the front's sums hc and the ramp's
    // response r; false when they cannot serve.
    bool keepFrontSigns(const double* hc, const double* r, size_t front, double d);
    // The high-passed velocity of every whole sample and its negation, with their runs and
    // local maxima when true is returned (else only the values are current).
    bool highPassVelocity(double vaMean);
    // The steps after the peak searches, kept apart so that each stays small enough to be
    // compiled well. Which upward peaks are presses, and each upward peak's own lowering (-1:
    // none), valid until the next look.
    struct PressChoice {
        const std::vector<int64_t>& presses;
        const std::vector<int64_t>& ownLowering;
    };
    PressChoice choosePresses(const std::vector<int64_t>& posIdx,
                              const std::vector<int64_t>& negIdx, int64_t n);
    struct PressPair {
        int64_t up, down;
    };
    // The strong presses paired with a lowering into pairs_ (in the order paired), those
    // presses ascending into sortedPairedUps_ when the second pass paired any (else they are
    // firstPairedUps_) and the others into unpairedUps_.
    void pairPresses(const std::vector<int64_t>& ups, const std::vector<int64_t>& downs,
                     const std::vector<int64_t>& posIdx, const std::vector<int64_t>& ownLowering);
    // The paired presses ascending, the median of the velocity at them and whether none of
    // those values is a zero or a NaN, as the last look found them.
    std::vector<int64_t> sortedPairedUps_;
    double pairedUpsMedian_ = 0.0;
    bool pairedUpsPlain_ = false;
    // The paired presses with those rescued and those the raised wrist shows, ascending. The
    // velocity from settledFrom ..< settledTo never changes again.
    std::vector<int64_t> repetitions(const std::vector<int64_t>& presses,
                                     const std::vector<int64_t>& ups, int64_t n,
                                     bool pitchUsable, int64_t settledFrom, int64_t settledTo);
    // The presses among reps whose lowering came to rest, and the confirmed lowering ends.
    void findLoweringEnds(const std::vector<PressPair>& pairs, const std::vector<int64_t>& reps,
                          int64_t n, std::vector<int64_t>& complete,
                          std::vector<int64_t>& loweringEnds);
    // Kept pairing state: the gaps between the paired presses, sorted, edited where the list
    // changed since the last look.
    wrist::KeptGaps pairedGaps_;
    // The upward and downward peaks of the last look, each upward peak's own lowering and
    // whether it was a press before the posture was looked at, and how many stretches of the
    // high-pass were settled then.
    std::vector<int64_t> keptUps_, keptDowns_, keptOwn_;
    std::vector<char> keptRaised_;
    size_t keptSettled_ = 0;
    // The 75th percentiles of the presses' and the downward peaks' velocities.
    signal::KeptPercentile upsPercentile_, downsPercentile_;
    // Drops the repetitions the outlier gate flags and the lowering ends inside their windows.
    void applyGate(std::vector<int64_t>& reps, std::vector<int64_t>& loweringEnds, int64_t n);
    // Kept gate state: the repetitions and sorted lowering ends the gate last judged, its
    // windows, and the limits their keys were clipped to. A window's tilt at or below the
    // quiet bound (no median the leave-one-out test can take makes it an outlier) keeps it
    // unflagged: only the windows with a tilt above gateCut_ (at most that bound) are judged,
    // listed ascending in gateLoud_.
    std::vector<int64_t> gateReps_, gateEnds_;
    std::vector<wrist::RepWindow> gateWindows_;
    int64_t gateLim_ = -1, gateGravCount_ = 0;
    std::vector<size_t> gateLoud_, gateFlagged_;
    double gateCut_ = std::numeric_limits<double>::quiet_NaN();  // none listed yet
    // Brings gateKeys_, gateFeatures_ and gateSorted_ to the windows from `from` on; returns
    // the first window whose features may have changed.
    size_t measureGateWindows(size_t from);
    // The windows among gateWindows_ the gate flags, ascending, into gateFlagged_; those
    // before `same` have the features of the last look.
    void flagGateWindows(size_t same);
    // Pairing and repetitions, kept from look to look: the pairing's last inputs (the strong
    // presses, the upward peaks and their own lowerings); the pairs, those of the first pass
    // first (ascending by press, and so by lowering); the first pass's presses and the strong
    // presses it left; the presses the second pass paired and those both passes left.
    std::vector<int64_t> pairInUps_, pairInPeaks_, pairInOwn_;
    std::vector<PressPair> pairs_;
    std::vector<int64_t> firstPairedUps_, firstUnpaired_, secondUps_, unpairedUps_;
    wrist::SettledMedian pairedUpsMedianKept_;  // of the velocity at the paired presses
    // The later repetitions whose pitch the doubtful first press's median was last taken over.
    std::vector<int64_t> laterReps_;
    signal::ListMedian laterRepsPitch_;
    // The lowering ends' kept state. What became of each pair of the last look, in the pairs'
    // order: its downward peak, its lowering's end (-1: none) and the flags below.
    struct LoweringOutcome {
        int64_t down = 0;
        int64_t end = -1;
        uint32_t flags = 0;
    };
    // live: its press is a repetition; final: the end read only values no later sample changes;
    // scanned: the end was found at that look; complete, confirmed: as the outputs took it.
    // certified: the end is the same for every rest of the mean within the front's kept range;
    // uncertain: it could not be certified for that range.
    static constexpr uint32_t lowerLive = 1, lowerFinal = 2, lowerScanned = 4,
                              lowerComplete = 8, lowerConfirmed = 16, lowerCertified = 32,
                              lowerUncertain = 64;
    static constexpr uint32_t lowerGood = lowerLive | lowerFinal | lowerComplete | lowerConfirmed;
    std::vector<PressPair> lowerPairs_;
    std::vector<int64_t> lowerReps_;
    std::vector<LoweringOutcome> lowerOutcomes_, lowerOutcomesScratch_;
    // The outcomes ascending by the downward peak when the pairs' are not.
    std::vector<LoweringOutcome> lowerByDown_;
    bool lowerSorted_ = true;
    // The last look's outputs in the pairs' order (the ends held back for the median after the
    // others), and whether the presses among them ascend.
    std::vector<int64_t> lowerUps_, lowerEnds_, lowerUpsScratch_, lowerEndsScratch_;
    bool lowerUpsAscend_ = true;
    // Pairs lowerRunFrom_ ..< lowerRunTo_ of the last look are good, ascend by press and by
    // downward peak, and gave the outputs from lowerRunUpsAt_ and lowerRunEndsAt_ on, one each.
    size_t lowerRunFrom_ = 0, lowerRunTo_ = 0, lowerRunUpsAt_ = 0, lowerRunEndsAt_ = 0;
    std::vector<size_t> lowerPending_;
    // The front's range of the mean's rest the certified ends hold for (none: low above high).
    double lowerCertLow_ = 1.0, lowerCertHigh_ = -1.0;
    // Whether a front lowering from d ending at j, found this look, ends there for every rest
    // of the mean within the front's kept range.
    bool certifiedFrontEnd(int64_t d, int64_t j) const;
    // How many pairs from i on are those of the last look's good run, still live; 0 unless
    // they start it and follow lastUp and lastDown.
    size_t keptRun(const std::vector<PressPair>& pairs, const std::vector<int64_t>& reps, size_t i,
                   int64_t lastUp, int64_t lastDown) const;
    // How many pairs from i on (i > 0) are the last look's from `at` on, ascending after pair
    // i - 1, with the same repetitions among their presses: each keeps its last outcome's place.
    size_t sameAfterRun(const std::vector<PressPair>& pairs, const std::vector<int64_t>& reps,
                        size_t i, size_t at) const;
    // How many pairs from i on are the last look's from `from` on (up to `to`), with the same
    // repetitions among their presses.
    size_t sameStretch(const std::vector<PressPair>& pairs, const std::vector<int64_t>& reps,
                       size_t i, size_t from, size_t to) const;
    // Room for the complete presses and lowering ends handed on at each look.
    std::vector<int64_t> lowerCompleteOut_, lowerEndsOut_;

    // Choosing the presses and the strong peaks: the strong upward and downward peaks, kept
    // over the values that no longer change.
    signal::SettledStrongPeaks strongUps_{0.55, 75.0}, strongDowns_{0.55, 75.0};
    std::vector<int64_t> strongUpsOut_, strongDownsOut_;
    // Which presses tilt beyond the limit from the posture; the presses of the last look
    // before the posture was looked at, and scratch for those before and after the kept ones.
    wrist::PostureTilts postureTilts_;
    std::vector<int64_t> keptPresses_, frontPresses_, tailPresses_;
    bool postureRemoved_ = false;  // postureOut_ holds the presses of the last posture
};

}  // namespace orvex
