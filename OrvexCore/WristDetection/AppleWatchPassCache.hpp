#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "OrvexCore/Signal/ListMedian.hpp"
#include "OrvexCore/Signal/LocomotionMonophasic.hpp"
#include "OrvexCore/Signal/OrderSelection.hpp"
#include "OrvexCore/WristDetection/AppleWatchDetector.hpp"
#include "OrvexCore/WristDetection/DeadliftPassCache.hpp"
#include "OrvexCore/WristDetection/RepOutlierGate.hpp"

namespace orvex {

// Whether two candidates hold the same values bit for bit (what a pass computes from them is
// then the same): the numbers before the flags compared as one block of bytes.
inline bool sameCandidate(const RepCandidate& a, const RepCandidate& b) {
    static_assert(std::is_standard_layout_v<RepCandidate>);
    constexpr size_t numbers = offsetof(RepCandidate, rescued);
    static_assert(numbers == 8 * sizeof(int64_t));
    return std::memcmp(&a, &b, numbers) == 0 && a.rescued == b.rescued && a.isSlow == b.isSlow &&
           a.held == b.held && a.gapFill == b.gapFill && a.inserted == b.inserted &&
           a.topIdx == b.topIdx && a.noAscent == b.noAscent && a.proposed == b.proposed &&
           a.descentStart == b.descentStart;
}

// Whether two lists of candidates are the same. Compared from the back: the lists of successive
// looks mostly differ only in their last swings.
inline bool sameCandidates(std::span<const RepCandidate> a, std::span<const RepCandidate> b) {
    return a.size() == b.size() && std::equal(a.rbegin(), a.rend(), b.rbegin(), sameCandidate);
}

// What the squat vertical pass in a live look read that can involve the troughs and peaks
// after the last live trough (the drain's, or those later looks add): its matching window; for
// starts from the last live trough on, whether the next trough comes by a bottom (the bottom
// inside that start's roll cycle) and whether a strong bottom lies between a peak and the next
// trough (no ascent); whether a trough lies near a bottom; and the peak before one.
struct AppleWatchSquatReads {
    struct Cycle {
        int64_t start = 0;
        int64_t bottom = 0;
        bool answer = false;
    };
    struct Descent {
        int64_t start = 0;
        int64_t peak = 0;
        bool answer = false;
    };
    std::optional<int64_t> window;
    std::vector<Cycle> cycles;
    std::vector<Descent> descents;
    std::vector<std::pair<int64_t, bool>> nearTroughs;
    std::vector<std::pair<int64_t, int64_t>> previousPeaks;
    // For those starts without a top: whether a valid bottom lies from shortly before the
    // start up to the next trough (the between-repetitions test).
    std::vector<std::pair<int64_t, bool>> ownDescents;
};

// Values the final passes of an Apple Watch detector derive from stored samples alone, kept
// from one analysis of a growing set to the next. Each is a pure function of the samples it is
// keyed by, which never change once stored, so a kept value equals a fresh computation. Only
// valid for analyses of one and the same stream of samples.
struct AppleWatchPassCache {
    // Locomotion features of the whole window around a trough (one the end of the recording
    // does not cut), by the trough.
    std::unordered_map<int64_t, LocomotionMonophasic::Features> locomotion;
    // The locomotion filter's last call: the candidates it met, their troughs ascending with
    // their spacings (while the candidates came in that order), their swings, whether the kept
    // medians of swings and spacings were last given those lists, and, when it judged each
    // candidate on its own, what that read of the whole set and the verdicts of its leading
    // candidates that read no window the end of the recording cut (1 to keep).
    struct LocomotionTail {
        struct Row {
            int64_t troughIdx = 0;
            uint64_t descentAmp = 0;
            uint64_t ascentAmp = 0;
            bool isSlow = false;
            static Row of(const RepCandidate& c) {
                return {c.troughIdx, std::bit_cast<uint64_t>(c.descentAmp), std::bit_cast<uint64_t>(c.ascentAmp), c.isSlow};
            }
            bool operator==(const Row&) const = default;
        };
        struct OwnContext {
            bool several = false;  // two candidates or more
            bool single = false;
            uint64_t gapMedianSeconds = 0;
            bool operator==(const OwnContext&) const = default;
        };
        std::vector<Row> rows;
        bool ascending = false;
        std::vector<int64_t> troughs;
        std::vector<double> gaps;
        std::vector<double> amps;
        bool ampsMedianKept = false;
        bool gapsMedianKept = false;
        bool ownValid = false;
        OwnContext own;
        std::vector<char> keeps;
        static constexpr size_t none = std::numeric_limits<size_t>::max();
        size_t firstDrop = none;  // the first 0 among keeps
    };
    LocomotionTail locomotionTail;
    // The rotation magnitude of every sample so far.
    std::vector<double> rotationMagnitude;
    // Whether the wrist turned too far from one sample to another (the rotated-repetition
    // test), for the sample pairs of its last call, ascending.
    struct Turned {
        int64_t from = 0;
        int64_t to = 0;
        bool turned = false;
    };
    std::vector<Turned> turned;
    std::vector<Turned> turnedNow;  // scratch, kept for its capacity
    // The rotated-repetition test's candidates at its last call of each kind of look (deadlifts
    // waiting or not; the kinds alternate), with the set's first own start then and each
    // candidate's answer: not tested, kept, dropped, or one the samples to come may change.
    struct RotatedReps {
        enum State : char { untested, kept, dropped, later };
        struct Rep {
            int64_t troughIdx = 0;
            int64_t prevPeakIdx = 0;
            int64_t peakIdx = 0;
            bool isSlow = false;
            int64_t from = 0;
            int64_t to = 0;
            State state = untested;
            // The pairs the call listed before this candidate, and whether they ascended.
            size_t pairsBefore = 0;
            bool ascendingBefore = true;
        };
        int64_t ownStart = std::numeric_limits<int64_t>::min();
        std::vector<Rep> reps;
        // The corrections' token and rescued position then, and their run.
        uint64_t inputToken = 0;
        size_t inputEdit = 0;
        uint64_t run = 0;
        // The first of `reps` the samples to come may change, and the dropped ones, ascending.
        static constexpr size_t none = std::numeric_limits<size_t>::max();
        size_t firstLater = none;
        std::vector<size_t> droppedAt;
        // Every pair the call listed, in its order, and whether they ascended.
        std::vector<Turned> pairs;
        bool pairsAscending = true;
    };
    std::array<RotatedReps, 2> rotated;
    // A candidate as the close-pair and weak-trailing passes read it: its start, and the bits
    // of its swing and its speed.
    struct SwingBits {
        int64_t start = 0;
        uint64_t amp = 0;
        uint64_t velocity = 0;
        static SwingBits of(const RepCandidate& c) {
            return {c.troughIdx, std::bit_cast<uint64_t>(c.descentAmp), std::bit_cast<uint64_t>(c.descentVel)};
        }
        bool operator==(const SwingBits&) const = default;
    };
    // The close-pair pass's last sorted candidates as it read them, and the starts it marked,
    // with the pair that marked each, by the kind of look (deadlifts waiting or not).
    struct ClosePairs {
        std::vector<SwingBits> inputs;
        std::vector<std::pair<size_t, int64_t>> marks;
        // The corrections run of that call, and whether it met the rotated test's candidates
        // in their order.
        uint64_t run = 0;
        bool inOrder = false;
    };
    std::array<ClosePairs, 2> closePairs;
    // The deadlift passes' dips, merged dips and tail model.
    DeadliftPassCache deadlift;
    // The weak-trailing-repetition test's medians over all candidates but the last, kept by
    // the kind of look (deadlifts waiting or not; the kinds alternate): its lists change only
    // at their end from one look of a kind to the next.
    struct TrailingMedians {
        signal::ListMedian amps, velocities, intervals;
        // The others the medians were last taken of and those medians; the spacing's once it
        // was taken of them.
        std::vector<SwingBits> others;
        // The corrections' token and rescued position when they were.
        uint64_t inputToken = 0;
        size_t inputEdit = 0;
        double ampMedian = 0.0;
        double velocityMedian = 0.0;
        std::optional<double> intervalMedian;
    };
    std::array<TrailingMedians, 2> trailing;
    std::vector<double> trailingValues;  // scratch, kept for its capacity
    // The last troughs setUpEnd() was asked about and where the wrist came to rest before
    // each (looks of different kinds start their sets at different swings), newest first.
    std::array<std::pair<int64_t, int64_t>, 4> setUps{{{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}}};
    // The gate at each of its two places in the final passes: its kept features, sorted
    // medians and flags, and the windows of its last call with the sample counts it clipped
    // them to.
    struct Gate {
        wrist::KeptRepGate kept;
        std::vector<wrist::RepWindow> windows;
        int64_t lim = -1;
        int64_t gravCount = 0;
        std::vector<char> flags;
        // What each window of the last call was built from, with the set's first own start
        // then, and whether the window was settled (no later sample could change or cut it).
        struct WindowKey {
            int64_t troughIdx = 0;
            int64_t prevPeakIdx = 0;
            int64_t peakIdx = 0;
            std::optional<int64_t> topIdx;
            std::optional<int64_t> descentStart;
            bool settled = false;
            static WindowKey of(const RepCandidate& c, bool settled) {
                return {c.troughIdx, c.prevPeakIdx, c.peakIdx, c.topIdx, c.descentStart, settled};
            }
            bool sameInputs(const RepCandidate& c) const {
                return troughIdx == c.troughIdx && prevPeakIdx == c.prevPeakIdx &&
                       peakIdx == c.peakIdx && topIdx == c.topIdx && descentStart == c.descentStart;
            }
        };
        std::vector<WindowKey> keys;
        int64_t keyOwnStart = std::numeric_limits<int64_t>::min();
    };
    std::array<Gate, 4> gate;  // by AppleWatchDetector::gateSlot()
    // The last window the gates measured: they all read the same samples.
    wrist::KeptRepGate::Run gateRun;
    // The last provisional look's corrections (what flush() runs between the squat pass and
    // the final passes): they depend on the candidates and rejected swings met there, whether
    // deadlifts were waiting, the vertical bottoms, whether some starts had a bottom before the
    // next roll trough, and nothing else unless a pass saw a window the end of the recording
    // still cut (then they are not kept).
    // With a token for the candidates, the rejected swings are the live ones and what the drain
    // appended to them.
    struct Corrections {
        bool valid = false;
        uint64_t inputToken = 0;
        std::vector<RepCandidate> candidatesIn;  // without a token
        std::vector<RepCandidate> rejectedIn;    // without a token: all; with one: the drain's
        size_t liveRejected = 0;
        bool waiting = false;
        bool rescuedNothing = false;  // not waiting, and the rescues left everything as it was
        bool sortedOut = false;       // the result is in order
        size_t bottomCount = 0;
        std::vector<std::pair<int64_t, bool>> ownDescents;  // start, whether it had its own descent
        std::vector<RepCandidate> candidatesOut;
        uint64_t token = 0;
    };
    Corrections corrections;
    uint64_t correctionRuns = 0;
    // The last provisional look's final passes: they depend on the candidates alone (and for
    // deadlifts the dips of the vertical acceleration) unless a pass saw a window the end of
    // the recording still cut, or the goal's spacing over the samples.
    struct FinalPasses {
        bool valid = false;
        uint64_t inputToken = 0;
        std::vector<RepCandidate> candidatesIn;  // without a token
        std::vector<RepCandidate> candidatesOut;
        // How many results were stored (a look tells a result stored anew from one taken again).
        uint64_t stored = 0;
    };
    FinalPasses finalPasses;
    // The squat pass's valid vertical tops and bottoms (with their phases) of the tracker's
    // first `seen` ones, and the strong bottoms among the first `strongFor` valid ones.
    struct PhaseList {
        size_t seen = 0;
        std::vector<int64_t> samples;
        std::vector<VerticalTracker::PhaseInfo> infos;
    };
    PhaseList validTops;
    PhaseList validBottoms;
    size_t strongFor = std::numeric_limits<size_t>::max();
    std::vector<int64_t> strongBottoms;
    // Room the squat pass's matching takes again at every look: the candidates' starts and the
    // links of the candidates still open.
    std::vector<int64_t> matchStarts;
    std::vector<size_t> openNext, openPrev;
    // How many entries the live detector's lists held when the look began (the live analysis
    // sets them): the working copy's lists begin with those, and they never change, so equal
    // counts mean equal lists.
    struct LiveSizes {
        size_t candidates = 0;
        size_t rejected = 0;
        size_t troughs = 0;
        size_t peaks = 0;
        size_t tops = 0;
        size_t bottoms = 0;
        bool operator==(const LiveSizes&) const = default;
    };
    LiveSizes live;
    // Each result below kept anew gets a new token; a later stage keyed by the token of the
    // candidates it was given need not compare them.
    uint64_t tokens = 0;
    // The last squat pass result kept anew in the flush (`child`), the one it replaced
    // (`parent`), and how many leading candidates the two have in common.
    struct Lineage {
        uint64_t child = 0;
        uint64_t parent = 0;
        size_t same = 0;
    };
    Lineage lineage;
    // The squat vertical pass's last result at each of its two places in a provisional look,
    // by what it read: before the flush the live lists (by their counts); in the flush the
    // first place's result (by its token) and what the drain appended to the candidates and
    // the roll's extremes. Both also by what they asked of the descent still running (peak,
    // whether it runs from there).
    struct SquatPass {
        bool valid = false;
        std::vector<std::pair<int64_t, bool>> descents;
        LiveSizes sizes;
        uint64_t inputToken = 0;
        std::vector<RepCandidate> drainedCandidates;
        AppleWatchSquatReads reads;  // in the flush
        std::vector<RepCandidate> candidatesOut;
        uint64_t token = 0;
    };
    std::array<SquatPass, 2> squatPass;
    // The spacings of the live troughs' first `count`, sorted (while the troughs ascend).
    struct TroughSpacings {
        size_t count = 0;
        bool ascending = true;
        std::vector<int64_t> sorted;
    };
    TroughSpacings troughSpacings;
    // The troughs' samples while they ascend: the first `troughSamplesLive` are live ones (which
    // never change), the rest the last look's drained ones.
    std::vector<int64_t> troughSamples;
    size_t troughSamplesLive = 0;
    // The lists the squat and deadlift passes take a median of, one per place that takes one:
    // from one look to the next they mostly change only in their last values.
    enum class MedianSite : size_t {
        locomotionAmps,
        locomotionGaps,
        cadenceGaps,
        longGaps,
        slowSet,
        onePeriodAmps,
        onePeriodSpacings,
        count
    };
    std::array<signal::ListMedian, static_cast<size_t>(MedianSite::count)> medians;
    // The sorted starts whose spacings the cadence-gap rescue's median was last given, with the
    // corrections' token and rescued position then.
    std::vector<int64_t> cadenceStarts;
    uint64_t cadenceToken = 0;
    size_t cadenceEdit = 0;
    signal::ListMedian& median(MedianSite site) { return medians[static_cast<size_t>(site)]; }
};

// median() and upperMedian() of `values`, through the kept list of `site` when there is a cache.
inline double siteMedian(AppleWatchPassCache* cache, AppleWatchPassCache::MedianSite site,
                         std::span<const double> values) {
    if (!cache) return signal::selectedMedian(values);
    return cache->median(site).assign(values).value_or(0.0);
}
inline double siteUpperMedian(AppleWatchPassCache* cache, AppleWatchPassCache::MedianSite site,
                              std::span<const double> values) {
    if (!cache) return signal::selectedUpperMedian(values);
    signal::ListMedian& kept = cache->median(site);
    kept.assign(values);
    return kept.upper();
}

}  // namespace orvex
