#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "OrvexCore/Model/RepGoal.hpp"
#include "OrvexCore/WristDetection/WatchSignalBlocks.hpp"
#include "OrvexCore/WristDetection/WristSample.hpp"
#include "OrvexCore/WristDetection/WristSampleHold.hpp"

namespace orvex {

// One roll swing (trough, then peak) of an Apple Watch set. Sample numbers are smoothed-roll
// indices, which count the samples of the set like every other buffer of the detector.
struct RepCandidate {
    int64_t troughIdx = 0;     // start of the repetition
    double descentAmp = 0.0;   // roll amplitude
    double ascentAmp = 0.0;
    double descentVel = 0.0;   // largest vertical speed
    double ascentVel = 0.0;
    double minSVA = 0.0;       // depth of the vertical dip (negative)
    int64_t prevPeakIdx = -1;  // previous roll peak, -1 when none
    int64_t peakIdx = 0;       // end of the repetition
    bool rescued = false;      // added by a correction pass, not accepted live
    bool isSlow = false;
    bool held = false;         // never set; kept for the record layout
    bool gapFill = false;      // rescued into a long gap
    bool inserted = false;     // added by the deadlift insertion; the final trim may remove it
    std::optional<int64_t> topIdx;  // vertical top matched by the squat pass
    bool noAscent = false;
    bool proposed = false;     // made by the squat pass from a vertical bottom and top
    std::optional<int64_t> descentStart;

    // max(descentVel, ascentVel)
    double largestVelocity() const { return descentVel > ascentVel ? descentVel : ascentVel; }

    bool operator==(const RepCandidate&) const = default;
};

// A deadlift candidate waiting until the lifter is seen standing.
struct PendingDeadliftEntry {
    RepCandidate candidate;
    int64_t refIdx = 0;
    double pitchMaxBefore = 0.0;
    double pitchAtTrough = 0.0;
    double pitchAtPeak = 0.0;
    int64_t minPitchIdx = 0;
    double minPitch = 0.0;
    std::optional<int64_t> standIdx;
    int64_t stillCount = 0;

    bool operator==(const PendingDeadliftEntry&) const = default;
};

class IncrementalBatchWatchDetector;
struct AppleWatchPassCache;
struct AppleWatchSquatReads;
class LiveAppleWatchAnalysis;
struct AppleWatchDetectorTestAccess;

// Counts squats and deadlifts in 50 Hz wrist motion. Each sample goes through processSample():
// the smoothed roll's rising swings become candidates that are accepted (or, for deadlifts,
// parked until the lifter stands) on the spot; flush(final:) then corrects the whole set.
//
// The public fields are the detector's state. Its users read them directly (candidates and
// repCount above all); nothing outside the detector should write them. Not thread-safe: one
// owner drives it from one thread or serial queue, and onRepDetected runs synchronously inside
// processSample() and flush().
class AppleWatchDetector final {
public:
    using Vec3 = Vector3;
    using Quat = std::array<double, 4>;  // w, x, y, z
    using VerticalTracker = orvex::VerticalTracker;
    using PhaseInfo = VerticalTracker::PhaseInfo;

    struct RollExtremum {
        int64_t index = 0;  // smoothed-roll sample
        double value = 0.0;
        bool operator==(const RollExtremum&) const = default;
    };
    struct SquatDiscard {
        int64_t sample = 0;
        std::string reason;
        bool operator==(const SquatDiscard&) const = default;
    };

    // goal wins; without one, fixed(expectedReps) for a count of at least 1, else none.
    AppleWatchDetector(std::optional<std::string> workoutType = std::nullopt,
                       std::optional<int64_t> expectedReps = std::nullopt,
                       std::optional<RepGoal> goal = std::nullopt);

    // One wrist sample. yaw is not used. A non-finite value is read as the same channel's last
    // finite value, 0.0 before the first (an absent quaternion value stays absent), so a bad
    // sample still takes its place in the buffers and every later sample keeps its index.
    void processSample(double accelX, double accelY, double accelZ, double rotX, double rotY,
                       double rotZ, double gravX, double gravY, double gravZ, double pitch,
                       double roll, double yaw, std::optional<double> quatW,
                       std::optional<double> quatX, std::optional<double> quatY,
                       std::optional<double> quatZ);
    void processSample(const WristSample& s) {
        processSample(s.accelX, s.accelY, s.accelZ, s.rotX, s.rotY, s.rotZ, s.gravX, s.gravY,
                      s.gravZ, s.pitch, s.roll, s.yaw, s.quatW, s.quatX, s.quatY, s.quatZ);
    }

    // Ends the set (final) or takes a provisional look at it (not final) and returns repCount.
    // It does not mark the detector flushed: a second call drains the roll smoother again and
    // reruns every pass.
    int64_t flush(bool final);

    // The detector's state, in this order.
    RepGoal goal;
    MovingAverage rollSmoother{11, 5};
    MovingAverage vaSmoother{11, 5};
    MovingAverage pitchSmoother{11, 5};
    // One entry per sample: the raw pitch for samples 0..4, then the smoother's output, so
    // entry i (i >= 5) is the average centred on sample i - 5.
    std::vector<double> smoothedPitch;
    std::vector<PendingDeadliftEntry> pendingDeadlift;
    bool postSetDetected = false;  // deadlift: the set is over, peaks make no more candidates
    int64_t pitchStandupRun = 0;   // deadlift: consecutive samples with pitch below -0.25
    HPFilter hpVert;
    StreamingPeakDetector peakDetector;
    std::vector<double> smoothedRoll;  // entry i is centred on sample i
    std::vector<double> smoothedVA;    // entry i is centred on sample i
    std::vector<double> velMag;        // |leaky vertical velocity|, one per sample
    std::vector<double> vertAccel;
    std::vector<Vec3> rawAccel;
    std::vector<Vec3> rawGrav;
    std::vector<Vec3> rawRot;
    std::vector<Quat> rawQuat;  // (1, gravity) for a sample without quaternion
    std::vector<double> pitchRaw;
    int64_t nTotalSamples = 0;
    int64_t smoothedCount = 0;
    double velVert = 0.0;
    bool firstSample = true;
    std::vector<RollExtremum> peaks;
    std::vector<RollExtremum> troughs;
    std::vector<RepCandidate> candidates;
    std::vector<RepCandidate> rejected;
    int64_t repCount = 0;
    int64_t displayCount = 0;
    std::map<int64_t, int64_t> emitSample;  // trough sample -> nTotalSamples at acceptance
    VerticalTracker vertical;
    std::vector<SquatDiscard> squatDiscarded;
    std::vector<int64_t> squatProposed;
    std::function<void(int64_t)> onRepDetected;  // called with repCount
    std::optional<std::string> workoutType;

private:
    friend class IncrementalBatchWatchDetector;
    friend class LiveAppleWatchAnalysis;
    friend struct AppleWatchDetectorTestAccess;

    WristSampleHold finite_;
    // flush() that leaves a kept list of candidates where it stands (a live look reads it
    // there) instead of copying it out.
    void flushInPlace(bool final);
    // Set only on the working copy of a live analysis: what the final passes derived from the
    // same stream of samples in earlier analyses.
    AppleWatchPassCache* passCache_ = nullptr;
    // Set by a correction pass whose outcome hangs on how many samples there are so far (a
    // window that the end of the recording cuts): the corrections then hold for this look only.
    mutable bool sizeDependent_ = false;
    // While the corrections run for a live analysis: whether each start they asked about had
    // its own descent (the one answer of theirs the roll's end can change).
    std::vector<std::pair<int64_t, bool>>* ownDescents_ = nullptr;
    static bool hasOwnDescent(const std::vector<int64_t>& bottoms, int64_t trough, int64_t next);
    // Squat vertical passes run on this detector (the live look's place of the next one).
    size_t squatPassesRun_ = 0;
    // In a provisional live look: the token of the kept result the first `tokenCount_`
    // candidates are (0: none), for the next stage's key.
    uint64_t candidatesToken_ = 0;
    size_t tokenCount_ = 0;
    void takeToken(uint64_t token) {
        candidatesToken_ = token;
        tokenCount_ = candidateCount();
    }
    // In a live look the candidates may stand as a kept list (the live detector's, or a kept
    // result) followed by `candidates` (what the drain appended): a kept list is copied out only
    // when a pass reads the candidates themselves.
    const std::vector<RepCandidate>* keptCandidates_ = nullptr;
    size_t candidateCount() const {
        return (keptCandidates_ ? keptCandidates_->size() : 0) + candidates.size();
    }
    void standFor(const std::vector<RepCandidate>& kept) {
        keptCandidates_ = &kept;
        candidates.clear();
        syncRepCount();
    }
    void materializeCandidates() {
        if (!keptCandidates_) return;
        candidates.insert(candidates.begin(), keptCandidates_->begin(), keptCandidates_->end());
        keptCandidates_ = nullptr;
    }
    // The candidates from `from` on (the drain's, after a kept result).
    std::span<const RepCandidate> candidatesFrom(size_t from);

    bool isSquat() const { return workoutType && *workoutType == "squat"; }
    bool isDeadlift() const { return workoutType && *workoutType == "deadlift"; }

    // Step 11 of the per-sample step, also the tail drain of flush() (padded: a value whose
    // window the smoother filled with zeros after the last sample).
    void takeSmoothedRoll(double r, bool padded = false);
    // The swing still rising at the end of the set: when it rose at least the peak detector's
    // prominence above the last trough (in values of full smoother windows, the first
    // `fullWindow` entries), at least its minimum distance after the last peak, its highest
    // point is the peak that the set's end confirms.
    void closeOpenSwing(size_t fullWindow);
    // Confirms the deadlifts parked before a new peak.
    void confirmParkedBefore(int64_t peak);

    // Candidate test and deadlift confirmation.
    std::optional<RepCandidate> onPeak(int64_t sample, double value);
    // How many leading troughs are known to ascend (extended over the ones appended since).
    size_t troughsAscendFor_ = 0;
    // The lowest trough strictly between two samples, the earlier one of equal values.
    std::optional<RollExtremum> lowestTroughBetween(int64_t after, int64_t before);
    std::vector<RepCandidate> resolvePendingDeadlifts(bool final,
                                                      std::optional<std::vector<int64_t>> force);
    // A trough in the roll smoother's warm-up moved to the lowest full-window roll before the
    // peak, when the wrist was still until there.
    RollExtremum pastWarmUp(RollExtremum trough, int64_t prevPeak, int64_t peak) const;
    // Whether the rotation rate stayed within the stillness limit over the samples.
    bool stillThrough(int64_t from, int64_t through) const;
    static constexpr double stillRotation = 0.3;  // rad/s
    double maxVelMag(int64_t from, int64_t through) const;
    double minSmoothedVA(int64_t from, int64_t through) const;
    void accept(const RepCandidate& candidate);

    // Step 1 of flush(): the roll smoother's tail, then the swing still open at the end.
    void drainTail();
    // What flush() runs after the squat pass and the final deadlift confirmation, up to the
    // final passes. True when the rescues ran on sorted candidates and rescued nothing: the
    // result is then also the one with deadlifts waiting, which skips them.
    bool runCorrections();
    // Takes the corrections of the last provisional look when it met the same inputs.
    bool reuseCorrections();
    // The corrections just run or taken left the candidates in order (for the final passes).
    bool correctionsSorted_ = false;
    // While the corrections run: the token of the kept list they were given (0: none), and
    // the first position the rescues have changed in it so far (every one when the list came
    // out of order). The passes after the rescues keep their inputs with these: two calls with
    // the same token met the same candidates up to the smaller of their two positions.
    uint64_t correctionsToken_ = 0;
    size_t rescueEdit_ = 0;
    // How many leading candidates a pass after the rescues meets again as at its last call,
    // given that call's token and rescued position: those of the same kept list, or of the one
    // this list replaced where the two agree, before any rescued one.
    size_t correctionsKnown(uint64_t lastToken, size_t lastEdit) const;
    void noteRescueEdit(size_t at) { rescueEdit_ = std::min(rescueEdit_, at); }
    // Where candidates at or above `trough` joined the leading `count` (in order) ones.
    void noteRescuedAbove(int64_t trough, size_t count);
    // What the rotated test passed on: as many leading candidates as its last call passed on,
    // and that call's corrections run.
    size_t rotatedSame_ = 0;
    uint64_t rotatedLastRun_ = 0;
    // Early passes of flush(), in their order.
    // `sorted`: the candidates are known to be in order (each rescue sorts again what it adds).
    void rescueCadenceGaps(bool sorted = false);
    void rescueCadenceGapsOnce(bool sorted);
    void rescueSlowSet();
    void rescueLongGaps();
    // `sortedPrefix`: as many leading candidates known to be in order.
    void dropWeakTrailingRep(size_t sortedPrefix = 0);
    void rescueSlowCadence();
    void rescueOnePeriod();
    void rescueSteadyBeat();
    // `sorted`: the candidates are known to be in order.
    void dropRotatedReps(bool sorted = false);
    // Where the set's first swing came to rest before its trough (0 for any other swing, or
    // when the wrist did not rest there): a window of that swing starts no earlier.
    // `firstOwnStart`: what firstOwnStart() gives for the candidates now.
    int64_t setUpEnd(const RepCandidate& c, int64_t firstOwnStart) const {
        return firstOwnStart < c.troughIdx ? 0 : firstSwingSetUpEnd(c);
    }
    int64_t firstSwingSetUpEnd(const RepCandidate& c) const;
    // The earliest start of a candidate that does not begin with the recording (the largest
    // sample there can be when none).
    int64_t firstOwnStart() const;
    // The same, for candidates sorted by start.
    int64_t firstOwnStartSorted() const {
        for (const auto& c : candidates) {
            if (!beginsWithRecording(c)) return c.troughIdx;
        }
        return std::numeric_limits<int64_t>::max();
    }
    // Whether it left the candidates in order; `sortedPrefix`: as many leading candidates
    // known to be in order.
    bool pruneClosePairs(size_t sortedPrefix = 0);
    void dropSetStartReps();
    // A swing that begins with the recording, which dropSetStartReps() removes.
    static bool beginsWithRecording(const RepCandidate& c) {
        return c.troughIdx == 0 || (c.troughIdx <= 9 && c.descentAmp < 0.1);
    }
    // Ascending starts (at least 2) whose largest spacing is at most 2.5 times the smallest.
    static bool evenlySpread(const std::vector<int64_t>& starts);
    // Accepts again every candidate of `walk` (taken in its order) that `pick` approves,
    // marked rescued and, when `mark` is set, with that flag too; the rescued troughs leave the
    // rejected list and the accepted ones are re-sorted and counted. Nothing changes when none
    // is picked. `walk` is read in full before `rejected` changes, so it may be `rejected`.
    void rescueRejected(const std::vector<RepCandidate>& walk, bool RepCandidate::*mark,
                        const std::function<bool(const RepCandidate&)>& pick);

    // Squat passes.
    void squatVerticalPass(bool final);
    // The squat vertical pass itself (squatVerticalPass() may take a live look's kept result).
    // `sortedPrefix`: as many leading candidates known to be in order.
    void matchVertical(bool final, size_t sortedPrefix = 0);
    // Its matching window over the sorted troughs, and what a live look keeps for it.
    int64_t matchingWindow(const std::vector<int64_t>& sortedTroughs);
    bool troughsAscendPastLive();
    // The troughs' samples in ascending order: kept by a live look while the troughs ascend,
    // else sorted into `own`.
    const std::vector<int64_t>& sortedTroughList(std::vector<int64_t>& own);
    std::optional<int64_t> keptUpperMedianSpacing();
    std::optional<int64_t> keptUpperMedianSpacingWindow();
    bool sameSquatReads(const AppleWatchSquatReads& reads);
    // Whether the kept result of the pass in the flush holds, updated, for drained candidates
    // that changed only in what the pass copies through (it then is so updated).
    bool keepsDrainedMatching();
    // The last peak below `bottom` (-1 when none).
    int64_t previousPeak(int64_t bottom) const;
    // The strong descent still running, if any: it runs from every peak from its start up to
    // the tracker's count.
    struct RunningDescent {
        bool running = false;
        int64_t from = 0;
        int64_t to = 0;
        bool runsFrom(int64_t peak) const { return running && from <= peak && peak < to; }
    };
    RunningDescent runningDescent() const {
        return {vertical.sign < 0 && vertical.extreme >= 0.15, vertical.phaseStart,
                static_cast<int64_t>(vertical.vHist.size())};
    }
    // Whether runningDescent() gives each of the answers again (peak, answer; sorted by
    // answer, then peak).
    bool sameDescentAnswers(const std::vector<std::pair<int64_t, bool>>& answers) const;
    AppleWatchSquatReads* squatReads_ = nullptr;
    std::vector<std::pair<int64_t, bool>>* descentReads_ = nullptr;
    // `sortedPrefix`: as many leading candidates known to be in order.
    void dropBetweenReps(size_t sortedPrefix = 0);

    // The last stretch of flush(): locomotion filter, rep gate, goal trims, deadlift passes.
    // Runs after dropSetStartReps(); flush() then stores candidates.size() in repCount.
    void runFinalPasses(bool final);
    void runFinalPassesOnce(bool final);

    // The final passes, in the order runFinalPasses() runs them.
    friend struct AppleWatchDetectorFinalPassesTestAccess;
    void filterLocomotion();
    void capDeadliftAmplitudes();
    // `place`: the first (0) or the second (1) gate of the final passes.
    // `sortedPrefix`: as many leading candidates known to be in order.
    void applyRepGate(size_t place = 0, size_t sortedPrefix = 0);
    // Where the pass cache keeps a gate: by its place and, as looks with deadlifts waiting
    // and looks without them alternate, by which of the two this look is.
    size_t gateSlot(size_t place) const { return place + (pendingDeadlift.empty() ? 0 : 2); }
    void trimToGoal();
    void pruneFlaggedCandidates();
    void insertMissedDeadlifts(bool final);
    void trimAbnormalDeadliftTail();
    void trimInsertedToGoal();

    // A provisional deadlift look with a pass cache: the drain only appends the pulls it
    // confirms to the live candidates, so the two together get a token the corrections and
    // the final passes are kept by. The final passes are also kept by the dips they met.
    void takeDrainedDeadliftToken();
    bool sameDeadliftDips();
    void keepDeadliftDips();
    // Median of the neighbour differences of ascending sample indices (0 for fewer than 2).
    static double medianGap(const std::vector<int64_t>& indices);

    // By start, stably; the first `sortedPrefix` candidates are known to be in order.
    void sortCandidates(size_t sortedPrefix = 0);
    void syncRepCount() { repCount = static_cast<int64_t>(candidateCount()); }
    // Removes the candidates whose flag is set (one flag per candidate), in place: only those
    // after the first removed one move.
    template <typename Flags>
    void eraseFlaggedCandidates(const Flags& flags) {
        size_t out = 0;
        while (out < candidates.size() && !flags[out]) ++out;
        if (out == candidates.size()) return;
        for (size_t i = out + 1; i < candidates.size(); ++i) {
            if (!flags[i]) candidates[out++] = std::move(candidates[i]);
        }
        candidates.resize(out);
        syncRepCount();
    }
    std::vector<int64_t> sortedStarts() const;
};

// The values of `values` below `bound`, in their order.
std::vector<int64_t> indicesBelow(const std::vector<int64_t>& values, int64_t bound);

// Whether `sample` lies one or two periods (seconds) after the start before it, within the
// relative tolerance. A virtual start 1.5 periods before the first one lets a sample that
// precedes every start be tested too. `starts` ascending; false when empty.
bool isOnCadence(int64_t sample, const std::vector<int64_t>& starts, double period,
                 double tolerance);

// The passes' standard deviation is the population one of HeadphoneDetection/Statistics.hpp:
// it is 0 for one value as well as for none, as these passes need.

}  // namespace orvex
