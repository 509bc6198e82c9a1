#pragma once

// Counts squats and deadlifts from the head motion that earbuds report at 50 samples per second.
//
// One detector serves one pass over one set: create it, feed every sample in time order through
// process(...), then flush() once and read repCount or candidates. While samples stream, the
// head pitch is smoothed with centred moving averages, its maxima and minima are confirmed as
// they happen and repetition candidates are built from them; the flush recounts the whole set
// offline.
//
// Positions are sample indices (50 per second). Every smoother is centred, so smoothed position
// k belongs to raw sample k.
//
// Non-finite input: each non-finite value takes the same channel's last finite value (0 before
// the first), as in the wrist detectors; a zero gravity would read as a level head. The cleaned
// values are the ones stored. The global pitch rate has no effect and is ignored.
//
// Not thread-safe: the owner drives one instance from one thread.
//
// All state is public: the offline passes and the tests read and rewrite it directly.

#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "OrvexCore/HeadphoneDetection/RecountMemo.hpp"
#include "OrvexCore/Signal/ChunkedSeries.hpp"
#include "OrvexCore/Signal/FiniteHold.hpp"
#include "OrvexCore/Signal/FirstPositionPeakFinder.hpp"
#include "OrvexCore/Signal/GrowingPeakSearch.hpp"
#include "OrvexCore/Signal/ListMedian.hpp"
#include "OrvexCore/Signal/GrowingSpread.hpp"
#include "OrvexCore/Signal/Vector3.hpp"

namespace orvex {

class LiveHybridReplay;

// Window measures of a candidate's triple a, b, c: the fastest velocity over a...b and over
// b...c, the lowest smoothed vertical acceleration over a...c and, for a squat triple, the drift
// of the vertical acceleration over a...c.
struct HybridTripleMeasures {
    double first = 0.0;
    double second = 0.0;
    double minVA = 0.0;
    size_t driftCount = 0;  // values in the drift window
    double driftArea = 0.0;
    double driftRatio = 0.0;
};

struct HybridPassCache;
struct HybridRebuildMemo;

class AirPodsHybridDetector {
public:
    // ---- Nested types ------------------------------------------------------------------

    // One evaluated peak-trough-peak (or trough-peak-trough) triple.
    struct RepCandidate {
        int64_t sample = 0;  // centre: the trough, or the top of an inverted triple
        double descent = 0.0;
        double ascent = 0.0;
        double symmetry = 0.0;
        double excursion = 0.0;
        double descentVelocity = 0.0;
        double ascentVelocity = 0.0;
        int64_t startSample = 0;
        int64_t endSample = 0;
        int64_t acceptedAtSample = 0;
        bool rescued = false;
        bool velocityRescue = false;
        bool terminalRescue = false;
        bool loneRepRescue = false;
        bool pairMerged = false;
        bool gapFilled = false;
        bool shortCycleRescue = false;

        bool operator==(const RepCandidate&) const = default;
    };

    // A newly confirmed extreme, or the last confirmed extreme moved to a more extreme one.
    struct PeakEvent {
        struct Peak {
            int64_t idx = 0;
            double val = 0.0;
            bool operator==(const Peak&) const = default;
        };
        struct Trough {
            int64_t idx = 0;
            double val = 0.0;
            bool operator==(const Trough&) const = default;
        };
        struct PeakReplaced {
            int64_t oldIdx = 0;
            int64_t newIdx = 0;
            double newVal = 0.0;
            bool operator==(const PeakReplaced&) const = default;
        };
        struct TroughReplaced {
            int64_t oldIdx = 0;
            int64_t newIdx = 0;
            double newVal = 0.0;
            bool operator==(const TroughReplaced&) const = default;
        };

        std::variant<Peak, Trough, PeakReplaced, TroughReplaced> value{Peak{}};

        static PeakEvent peak(int64_t idx, double val) { return PeakEvent{Peak{idx, val}}; }
        static PeakEvent trough(int64_t idx, double val) { return PeakEvent{Trough{idx, val}}; }
        static PeakEvent peakReplaced(int64_t oldIdx, int64_t newIdx, double newVal) {
            return PeakEvent{PeakReplaced{oldIdx, newIdx, newVal}};
        }
        static PeakEvent troughReplaced(int64_t oldIdx, int64_t newIdx, double newVal) {
            return PeakEvent{TroughReplaced{oldIdx, newIdx, newVal}};
        }

        bool operator==(const PeakEvent&) const = default;
    };

    enum class GyroState { idle, descending, rising, ascending, settling };

    // Centred moving average that keeps every value it was given. Each output is recomputed
    // from the window (no running sum), and the divisor is always the full window, so the
    // first outputs equal an average over a signal extended by zeros before its start.
    struct DelayedMovingAverage {
        int64_t windowSize = 0;
        int64_t halfWindow = 0;
        std::vector<double> buffer;
        int64_t count = 0;

        DelayedMovingAverage() = default;
        DelayedMovingAverage(int64_t window, int64_t half) : windowSize(window), halfWindow(half) {}

        // The average centred halfWindow values back, or nothing while the first halfWindow
        // values arrive.
        std::optional<double> add(double x);
        // The averages centred on the last halfWindow values, which add() cannot emit yet;
        // leaves the smoother unchanged.
        std::vector<double> drain() const;
    };

    struct HPFilterState {
        double prevInput = 0.0;
        double prevOutput = 0.0;
    };

    // Live maxima and minima of the smoothed pitch. Maxima and minima alternate; two maxima
    // (or two minima) are at least minDistance apart unless a replacement moves the last one.
    class StreamingPeakDetector {
    public:
        enum class LookingFor { any, peak, trough };

        double prominence = 0.0;
        int64_t minDistance = 30;
        std::vector<std::pair<int64_t, double>> confirmedPeaks;
        std::vector<std::pair<int64_t, double>> confirmedTroughs;
        double candidateHigh = -1e30;
        int64_t candidateHighIdx = -1;
        double candidateLow = 1e30;
        int64_t candidateLowIdx = -1;
        LookingFor lookingFor = LookingFor::any;
        // -31 rather than -30: every position from 0 on is at least minDistance away.
        int64_t lastPeakIdx = -31;
        int64_t lastTroughIdx = -31;
        int64_t sampleIdx = -1;

        StreamingPeakDetector() = default;
        explicit StreamingPeakDetector(double prominenceValue) : prominence(prominenceValue) {}

        // Feeds one value (position sampleIdx + 1); returns at most one event.
        std::vector<PeakEvent> process(double x);

    private:
        std::vector<PeakEvent> confirmPeak(double x, int64_t i);
        std::vector<PeakEvent> confirmTrough(double x, int64_t i);
    };

    // One sample as plain values: user acceleration (g), rotation rate (rad/s), gravity (g),
    // attitude pitch (rad) and a global pitch rate (unused).
    struct Sample {
        double ax = 0.0, ay = 0.0, az = 0.0;
        double rx = 0.0, ry = 0.0, rz = 0.0;
        double gx = 0.0, gy = 0.0, gz = 0.0;
        double pitch = 0.0;
        double globalPitchRate = 0.0;
    };

    // ---- Stored state, in declaration order ----------------------------------------------

    std::function<void(int64_t)> onRepDetected;
    int64_t repCount = 0;
    std::string workoutType;
    std::optional<std::string> deviceType;
    std::optional<int64_t> expectedReps;
    DelayedMovingAverage smoother{7, 3};
    DelayedMovingAverage _vaSmoother{11, 5};
    HPFilterState hpVert;
    double velVert = 0.0;
    bool firstSample = true;
    StreamingPeakDetector peakDetector;
    bool _isOverear = false;
    bool _deviceClassified = false;
    bool _useOverearThresholds = false;
    double _minExcursion = 0.07;
    double _rescueExcursion = 0.04;
    double _minProminence = 0.04;
    std::vector<double> _gravXSamples;
    double _gravXMin = 1e30;
    double _gravXMax = -1e30;
    std::vector<double> smoothedPitch;
    std::vector<double> smoothedVA;
    std::vector<double> velMag;
    std::vector<double> vertAccel;
    std::vector<double> pitchArr;
    std::vector<std::array<double, 6>> rawData;  // ax, ay, az, rx, ry, rz
    std::vector<std::array<double, 3>> gravDataList;
    int64_t nTotalSamples = 0;
    int64_t smoothedCount = 0;
    std::vector<std::pair<int64_t, double>> peaks;
    std::vector<std::pair<int64_t, double>> troughs;
    std::vector<RepCandidate> candidates;
    std::vector<RepCandidate> rejected;
    std::vector<RepCandidate> pairHalves;
    std::unordered_set<int64_t> processedTroughs;
    std::optional<double> _initialSmoothedPitch;
    bool firstRepSeeded = false;
    std::vector<double> initialPitchSamples;
    GyroState _gyroState = GyroState::idle;
    int64_t gyroRepCount = 0;
    double _gyroRecentPeakPitch = -1e30;
    double _gyroTroughPitch = 1e30;
    int64_t _gyroPositiveSamples = 0;
    int64_t _gyroSettlingCountdown = 0;
    int64_t _gyroDescentStartSample = 0;
    double _gyroSmoothedRate = 0.0;
    std::optional<double> _prevSmoothedPitch;
    bool _isFlushing = false;

    // ---- Construction and the per-sample path -------------------------------------------

    // workoutType is the raw workout type ("squat", "deadlift", ...); deviceType the earbud
    // model ("pro", "max", anything else or nothing means unknown).
    AirPodsHybridDetector(std::string workoutType, std::optional<std::string> deviceType,
                          std::optional<int64_t> expectedReps);

    void process(double ax, double ay, double az, double rx, double ry, double rz, double gx,
                 double gy, double gz, double pitch, double globalPitchRate);
    void process(const Sample& sample);

    // ---- Earbud classification ----------------------------------------------------------

    // Settles whether the earbuds sit over the ear from the gravity X seen so far; it can only
    // switch from in-ear to over-ear.
    void classifyDevice();
    // Threshold set from the over-ear flag, and a fresh live peak detector.
    void applyDeviceThresholds();

    // ---- Live handlers ------------------------------------------------------------------

    std::vector<RepCandidate> handleSquatPeak();
    std::vector<RepCandidate> handlePeak(int64_t idx, double val);
    std::vector<RepCandidate> handleTrough(int64_t idx, double val);
    double initialPitchSteadiness() const;
    std::optional<double> overearBaselinePitch() const;
    void updateGyroTracker(double pitch, double rate);

    // ---- Candidates ---------------------------------------------------------------------

    std::optional<RepCandidate> evaluateCandidate(int64_t startPeak, int64_t trough,
                                                  int64_t endPeak, double startPitch,
                                                  double troughPitch, double endPitch);
    std::optional<RepCandidate> evaluateInvertedCandidate(int64_t startTrough, int64_t peak,
                                                          int64_t endTrough, double startPitch,
                                                          double peakPitch, double endPitch);
    // The live gate: may take back the newest (or the oldest, or the previous) candidate.
    void validateLatestCandidate();
    // First offline pass: evaluates every trough of the offline search.
    void buildCandidatesFromExtrema(const std::vector<double>& pitch,
                                    const std::vector<int64_t>& peaks,
                                    const std::vector<int64_t>& troughs);

    // ---- Offline recount ----------------------------------------------------------------

    // Recounts the whole set once, after its last sample: offline extrema of the smoothed
    // pitch, rebuilt candidates and the fixed chain of passes. Returns the count (also left in
    // repCount). A set with fewer than 50 smoothed values, or without an offline peak or
    // trough, returns 0 and leaves repCount and candidates as the stream left them. Later
    // calls return the first one's count and change nothing.
    int64_t flush();

    // Deadlift path, in flush order.
    void rebuildDeadliftCandidates(const std::vector<double>& pitch,
                                   const std::vector<int64_t>& peaks,
                                   const std::vector<int64_t>& troughs);
    void mergeDeadliftDoublePeaks();
    void rescueDeadliftShortSpans(const std::vector<double>& pitch,
                                  const std::vector<int64_t>& peaks,
                                  const std::vector<int64_t>& troughs);
    void reconcileDeadliftWithExpectedReps(const std::vector<double>& pitch,
                                           const std::vector<int64_t>& troughs);
    // Empties candidates when they come faster than a deadlift rhythm allows.
    void applyDeadliftRateGate();
    // Drops the latest candidate (largest sample) when it ends far above where the others end.
    void trimDeadliftTail(const std::vector<double>& pitch);

    // The chain for every other exercise, in flush order (after buildCandidatesFromExtrema).
    void mergeOverearPairHalves();
    void rescueTerminalTrough();
    void rescueLoneRep();
    void filterLocomotionRate();
    void filterVerticalAccelVariability();
    void filterIsolatedSingleRep();
    void rescueRejectedInRhythm();
    void rescueTrailingTrough();
    void validateFirstRepCadence();
    void filterWeakFirstRep();
    void filterMidSetVelRescues();
    void mergeUniversalHitches();
    void cleanOverearHalfReps();
    void rescueOverearGapTroughs();
    void rescueOverearShortCycles();
    void rescueOverearLastTrough();
    void filterOverearLowVelocity();
    void filterStalledAscents();
    void filterLocomotionAndMonophasic();
    // Promotes unaccepted troughs toward expectedReps; never removes, never exceeds it.
    void reconcileWithExpectedReps();

private:
    friend class LiveHybridReplay;

    // The pitch a steady start (its first smoothed values) stood at; nothing when the start
    // moved or the curve holds fewer than 10 values.
    std::optional<double> steadyStartPitch(int64_t curveSize) const;
    // Where the head came to rest after the set's last extreme: the first position of the
    // highest (or lowest) value after `from` among the values the smoother averaged over a
    // full window's tail; nothing when there is none.
    std::optional<int64_t> stanceExtremumAfter(const std::vector<double>& pitch, int64_t from,
                                               bool highest) const;

    void setThresholds();
    int64_t recount();
    // Fills peaks (k 0) or troughs (k 1) from the positions a search found; a live replay's
    // working copy keeps the final lead of the list it built last time.
    void fillExtrema(size_t k, const std::vector<int64_t>& found);

    std::optional<int64_t> flushedCount_;  // the first flush's count
    bool rebuiltCandidates_ = false;      // the flush rebuilt candidates from its extrema
    // While the flush's rebuild and passes run: the extremes it found and hands to them (and
    // peaks and troughs, built from them) ascend by position.
    bool extremaAscending_ = false;
    // How many leading positions of the last extrema lists searched on a live replay's working
    // copy are final (peaks, troughs), and the searches' lineages they belong to; 0 otherwise.
    std::array<size_t, 2> extremaFinal_{};
    std::array<uint64_t, 2> extremaLineage_{};

    // The trough handler's walk over peaks: per entry walked, its position when the walk found
    // it in processedTroughs (kNotProcessed otherwise). An entry still at that position is in the
    // set still, which only gains positions while samples stream; peaksProcessed_, its size after
    // the last walk, shows a set that was cleared or replaced as a smaller one.
    static constexpr int64_t kNotProcessed = INT64_MIN;
    std::vector<int64_t> peaksWalked_;
    size_t peaksProcessed_ = 0;
    void forgetPeaksWalk() {
        peaksWalked_.clear();
        peaksProcessed_ = 0;
        peaksUnwalked_.clear();
    }

    // The stream appends extrema and moves only its latest one in place (a replacement), so of
    // the entries a walk saw, only the last can have moved since. Until a flush rebuilds the
    // lists, the trough handler walks the entries it left unprocessed before that one
    // (peaksUnwalked_, ascending) and the entries from that one on, and the handlers check the
    // troughs' order only from the last entry checked on (troughsAscending_ leading entries
    // were found ascending).
    std::vector<size_t> peaksUnwalked_;
    size_t troughsAscending_ = 0;
    int64_t troughsFront_ = 0;  // the first trough's position when the order was checked
    bool troughsInOrder();

    // The last finite value of each input channel: ax, ay, az, rx, ry, rz, gx, gy, gz, pitch.
    FiniteHold<10> finite_;
    // Set only on the working copy of a live replay.
    HybridPassCache* passCache_ = nullptr;
    // Leading smoothed pitch values the stream produced (the flush's drained tail follows).
    size_t streamedPitch_ = 0;
    // How many samples pitchArr, rawData, gravDataList and _gravXSamples keep (0: all). Set only
    // on a live replay's stream: its recounts read none of them past the device check's first
    // 200 samples, except the squat's locomotion filter, which reads the lent series below.
    size_t rawSeriesKept_ = 0;
    // During a live replay's flush: the whole set's acceleration and gravity, lent by the owner
    // that keeps them anyway, in place of rawData's and gravDataList's copies.
    const ChunkedSeries<Vector3>* lentAccel_ = nullptr;
    const ChunkedSeries<Vector3>* lentGravity_ = nullptr;
    size_t lentCount_ = 0;
    // During a live replay's flush, until its rebuild begins: the memo whose rejected and halves
    // the rejected and pair-half lists still are, kept from the last flush instead of emptied
    // (the candidate list is kept too, but only for its room).
    const HybridRebuildMemo* heldLists_ = nullptr;
    size_t heldCandidates_ = 0;  // of the held candidates, how many lead as the memo's made
    void dropHeldLists();
    // After a deadlift recount's tail trim: how many leading candidates are still the rebuild's
    // own, in their places (HybridPassCache::candidatesFromRebuild).
    size_t deadliftRebuiltLead() const;
    // The window measures of the triple a, b, c (drift: with the squat's drift integrals).
    HybridTripleMeasures measureTriple(int64_t a, int64_t b, int64_t c, bool drift) const;
    // evaluateCandidate() and evaluateInvertedCandidate() without the live replay's cache.
    std::optional<RepCandidate> judgeCandidate(int64_t startPeak, int64_t trough, int64_t endPeak,
                                               double startPitch, double troughPitch, double endPitch);
    std::optional<RepCandidate> judgeInvertedCandidate(int64_t startTrough, int64_t peak, int64_t endTrough,
                                                       double startPitch, double peakPitch, double endPitch);
    // Either of them through the live replay's cache, during its flush: taken from an earlier
    // recount that evaluated the same triple on the same values, or judged and noted. Returns
    // whether a candidate was accepted; nothing (and no evaluation) when the triple's windows
    // reach past the series, or without a cache.
    std::optional<bool> offerCached(bool inverted, int64_t a, int64_t b, int64_t c, double startPitch,
                                    double centrePitch, double endPitch);
    // The offline rebuilds' evaluation, whose result they do not read.
    void offerTriple(bool inverted, int64_t a, int64_t b, int64_t c, double startPitch, double centrePitch,
                     double endPitch);
    void logAcceptedCandidate(const RepCandidate& c) const;
    // A rebuild through the live replay's memo (nothing without one): resumeRebuild() appends
    // what the leading centres appended last time and returns the first centre to evaluate;
    // markRebuildCentre() goes before each centre evaluated; finishRebuild() keeps the result.
    HybridRebuildMemo* rebuildMemo(bool deadlift, const std::vector<int64_t>& centres,
                                   const std::vector<int64_t>& frames);
    size_t resumeRebuild(HybridRebuildMemo& memo, const std::vector<int64_t>& centres,
                         const std::vector<int64_t>& frames);
    void markRebuildCentre(HybridRebuildMemo& memo) const;
    // The extrema list (0 peaks, 1 troughs) a rebuild takes as its centres (k 0) or frames (k 1).
    size_t searchedList(size_t k) const { return workoutType == "deadlift" ? k : 1 - k; }
    void finishRebuild(HybridRebuildMemo& memo, const std::vector<int64_t>& centres,
                       const std::vector<int64_t>& frames);
    // findPeaksFlatTopFirst() of the smoothed pitch (negated: of its negation); searched
    // incrementally on a live replay's working copy.
    std::vector<int64_t> pitchExtrema(bool negated, int64_t distance, double prominence);
    // hybrid::selectedMedian() (upper: selectedUpperMedian()) of values; on a live replay's
    // working copy through the growing median the pass at `site` keeps (a HybridPassCache site).
    double siteMedian(size_t site, std::span<const double> values, bool upper = false);
};

// The last offline rebuild of one kind: the extrema it went through (the centres) and
// those that frame them, what it appended to the three lists, and how much of that the
// centres before each appended. A centre framed by the same extrema, all where the values
// no longer change, appends the same again.
struct HybridRebuildMemo {
    std::vector<int64_t> centres, frames;
    // Their final leads and lineages when kept, and how far the rebuild under way found them
    // unchanged.
    std::array<size_t, 2> finalLead{};
    std::array<uint64_t, 2> lineage{};
    std::array<size_t, 2> unchanged{};
    uint64_t rebuilds = 0;  // rebuilds finished
    // How many leading candidates the last rebuild, made into an empty list, took over from the
    // one before it unchanged.
    size_t keptLead = 0;
    std::vector<AirPodsHybridDetector::RepCandidate> made, rejected, halves;  // acceptedAtSample aside
    std::vector<std::array<size_t, 3>> before;  // one per centre, then the totals
    int64_t settled = 0;  // positions below it read the same values in later recounts
    std::array<uint64_t, 2> thresholdBits{};
    bool overear = false;
    std::array<size_t, 3> base{};  // the lists' sizes when the rebuild under way began
};

// What a live replay's recounts of one growing set keep from one recount to the next: only
// what a later recount would compute the same from the same samples.
struct HybridPassCache {
    // Locomotion verdicts of windows around candidate centres, by the window's first position
    // and length: for one stream of samples a window's verdict never changes.
    struct Locomotion {
        double periodicity = 0.0;
        bool lowHorizontal = true;
        bool monophasic = false;
    };
    RecountMemo<std::pair<int64_t, int64_t>, Locomotion> locomotion;
    // The last recount's leading candidates into the locomotion filter whose windows lay wholly
    // inside the series, and whether it dropped each: the same candidates get the same verdict.
    struct LocomotionLead {
        int64_t sample = 0;
        int64_t startSample = 0;
        int64_t endSample = 0;
        bool drop = false;
    };
    std::vector<LocomotionLead> locomotionLead;
    // The indices of the entries of locomotionLead that were dropped, ascending.
    std::vector<size_t> locomotionLeadDrops;
    // The offline peak search of the smoothed pitch and of its negation.
    signal::GrowingPeakSearch pitchPeaks{false};
    signal::GrowingPeakSearch pitchTroughs{true};
    // The spread of the vertical acceleration.
    signal::GrowingSpread verticalAccelSpread;

    // Evaluations of triples whose windows lie wholly inside the series, by centre, start, end
    // and kind (inverted or not), with everything else they read, and what each did: the
    // candidate it accepted (acceptedAtSample aside) or the lists it noted the triple in.
    struct Evaluation {
        std::array<uint64_t, 5> readBits{};  // the three pitches and two excursion thresholds
        bool overear = false;
        bool accepted = false;
        bool toRejected = false;
        bool toPairHalves = false;
        AirPodsHybridDetector::RepCandidate candidate;
        bool readsAsIn(const Evaluation& o) const {
            for (size_t k = 0; k < readBits.size(); ++k) {
                if (readBits[k] != o.readBits[k]) return false;
            }
            return overear == o.overear;
        }
    };
    RecountMemo<std::tuple<int64_t, int64_t, int64_t, bool>, Evaluation> evaluations;

    // The medians that passes take of lists whose leading part stays from one recount to the
    // next, one per pass.
    enum MedianSite : size_t {
        terminalTroughRhythm,
        rejectedRhythm,
        trailingTroughRhythm,
        locomotionRhythm,
        deadliftShortSpanRhythm,
        deadliftRateRhythm,
        deadliftTailEnds,
        medianSites
    };
    std::array<signal::ListMedian, medianSites> medians;

    // The last offline rebuild of each kind.
    HybridRebuildMemo squatRebuild;
    HybridRebuildMemo deadliftRebuild;

    // The last double-peak merge of a deadlift recount: the ascending lists it walked, the
    // untaken maxima it found with their framing troughs, what the pair starting at each
    // appended, and below which position the values it read no longer change.
    // How many leading entries of a kept copy of a searched extrema list were final, in which
    // lineage of its search (GrowingPeakSearch::finalLead()).
    struct FinalLead {
        size_t count = 0;
        uint64_t lineage = 0;
    };
    // The peaks and troughs lists (with their values) the last recount built from its searches,
    // which the working copy keeps: their final leads, and how many smoothed values the stream had
    // produced then (the values before those never change).
    struct BuiltExtrema {
        FinalLead lead;
        size_t streamed = 0;
    };
    std::array<BuiltExtrema, 2> builtExtrema{};  // peaks, troughs
    struct DeadliftMerge {
        struct Untaken {
            int64_t p = 0;
            double up = 0.0;
            double down = 0.0;
            int64_t t1 = 0;
            int64_t t2 = 0;
        };
        std::vector<int64_t> peaks, troughs, taken;
        std::array<FinalLead, 2> extremaFinal{};  // of peaks, troughs
        uint64_t takenAfterRebuild = 0;  // the rebuild whose candidates taken followed
        std::vector<Untaken> untaken;
        std::vector<size_t> madeBefore;  // made by the pairs before each untaken maximum
        std::vector<AirPodsHybridDetector::RepCandidate> made;
        int64_t settled = 0;
        uint64_t excursionBits = 0;
    };
    DeadliftMerge deadliftMerge;

    // The last short-span rescue of a deadlift recount: the ascending lists it walked, the
    // candidates it rescued (ascending), and below which position the values it read no longer
    // change.
    struct DeadliftShortSpans {
        std::vector<int64_t> peaks, troughs, taken;
        std::vector<double> intervals;  // between neighbours of taken
        bool medianInStep = false;      // the site's median last took these intervals
        uint64_t takenAfterRebuild = 0;  // the rebuild whose candidates taken followed
        std::array<FinalLead, 2> extremaFinal{};  // of peaks, troughs
        std::vector<AirPodsHybridDetector::RepCandidate> rescued;
        int64_t settled = 0;
        uint64_t excursionBits = 0;
    };
    DeadliftShortSpans deadliftShortSpans;

    // The last tail trim of a deadlift recount: the leading candidates it read whose ends lay
    // where the values no longer change, with those values sorted, and which of them was the
    // latest so far (the last of the largest centres up to each).
    struct DeadliftTail {
        struct End {
            int64_t sample = 0;
            int64_t endSample = 0;
            double value = 0.0;
        };
        std::vector<End> ends;
        std::vector<size_t> latest;
        std::vector<double> sortedValues;
    };
    DeadliftTail deadliftTail;

    // Called before each recount.
    void beginRecount() {
        locomotion.beginRecount();
        evaluations.beginRecount();
    }

    // The squat chain's passes from the pair-half merge to the stalled-ascent filter (see
    // SquatPassLead.hpp): how many leading candidates the pass under way sees as it saw them in
    // the last recount, and what the passes keep about those candidates.
    struct SquatLead {
        uint64_t rebuild = 0;      // squatRebuild.rebuilds of the recount under way
        size_t next = 0;           // the pass the chain expects next
        bool inOrder = false;      // every pass of the recount under way so far came in its turn
        size_t lead = 0;           // at the pass under way
        bool sorted = false;       // the candidates at the pass under way ascend by centre
        bool startSorted = false;  // the rebuild's candidates did
        size_t enteredWith = 0;    // candidates when the pass under way began
        uint32_t edits = 0;        // the passes of the recount under way that did more than append
        uint32_t lastEdits = ~0u;  // those of the last recount
        // Per rhythm site: leading intervals of its median's list that are the candidates'.
        std::array<size_t, medianSites> rhythmLead{};
        // A neighbour walk of the last recount: the first pair that marked a centre (none:
        // SIZE_MAX) and the excursion threshold it judged with.
        struct Walk {
            uint64_t rebuild = 0;
            size_t firstMark = 0;
            uint64_t excursionBits = 0;
        };
        Walk hitches, stalled;
        // The shallow velocity rescues the mid-set filter judged in the last recount, ascending
        // by position: whether it dropped each, and whether the values it read are final.
        struct Suspect {
            size_t at = 0;
            bool flagged = false;
            bool final = false;
        };
        uint64_t suspectsRebuild = 0;
        std::vector<Suspect> suspects;
    };
    SquatLead squatLead;
    // Whether the last deadlift rebuild went through deadliftRebuild, and how many candidates
    // the merge and the rescue appended since, with the least centre among them; the last tail
    // trim's rebuild, and how many leading candidates it read were that rebuild's in their places.
    bool deadliftRebuildFollowed = false;
    size_t deadliftAppended = 0;
    int64_t deadliftLeastAppended = 0;
    uint64_t deadliftTailAfterRebuild = 0;
    size_t deadliftTailRebuiltLead = 0;
    // The rebuild whose memo's rejected and halves the working copy's rejected and pair-half
    // lists are, as its last flush left them: only the rebuild appends to those lists. Nothing
    // when they may not be.
    const HybridRebuildMemo* listsFrom = nullptr;
    // How many leading candidates that flush left are in their places what listsFrom made,
    // in every member but acceptedAtSample.
    size_t candidatesFromRebuild = 0;
    // How many leading candidates the rebuild under way took over from those the last flush
    // left, which it held in their places as listsFrom's made.
    size_t candidatesFromLastFlush = 0;
};

}  // namespace orvex
