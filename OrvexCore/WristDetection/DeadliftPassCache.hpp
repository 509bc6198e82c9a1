#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "OrvexCore/Signal/GrowingPeakIndex.hpp"
#include "OrvexCore/Signal/ListMedian.hpp"
#include "OrvexCore/WristDetection/AppleWatchDetector.hpp"

namespace orvex {

// The dips the deadlift insertion looks for: peaks of the negated smoothed vertical
// acceleration at least this far apart, this high and this prominent.
struct DeadliftDips {
    DeadliftDips() = delete;
    static constexpr int64_t distance = 25;
    static constexpr double minProminence = 0.2;
    static constexpr double minHeight = 0.25;
};

// What the deadlift passes keep from one analysis of a growing set to the next. The smoothed
// vertical acceleration and the raw gravity, pitch and rotation only grow, so dips found and
// window features measured stay valid; the lists derived from the candidates are compared with
// the previous analysis's and redone only where they differ.
struct DeadliftPassCache {
    signal::GrowingPeakIndex dips{DeadliftDips::distance, DeadliftDips::minProminence,
                                  DeadliftDips::minHeight, true};
    // The dips merged last, and what merging them gave with the median spacing of the result.
    std::vector<int64_t> mergedDips;
    std::vector<int64_t> merged;
    double mergedGap = 0.0;

    // The abnormal-tail model: one entry per candidate, in troughIdx order, of the last look
    // of its kind. Looks with deadlifts waiting and looks without them alternate and differ
    // most (only the latter run the rescues), so each kind keeps its own.
    struct Rep {
        int64_t troughIdx = 0;
        int64_t prevPeakIdx = 0;
        int64_t peakIdx = 0;
        bool counted = false;  // neither rescued nor slow
        int64_t lo = 0;
        int64_t hi = -1;
        bool measured = false;  // tilt and pitchDelta hold the window's features
        double tilt = 0.0;
        double pitchDelta = 0.0;
        size_t before = 0;  // how many reps before this one took part in the medians
    };
    struct Tail {
        std::vector<Rep> reps;
        signal::ListMedian spacing;
        signal::ListMedian tilts;
        signal::ListMedian pitchDeltas;
        // The troughs whose spacings the spacing's list holds.
        std::vector<int64_t> spaced;
        // What the reps were written with: the spacing, and the first rep whose window the end
        // of the samples clipped.
        double interval = 0.0;
        size_t firstCut = 0;
    };
    std::array<Tail, 2> tails;  // not waiting, waiting
    // A provisional look's candidates after the drain: how many of them were the live
    // detector's (whose list only grows) and what the drain added, with the token naming them.
    struct Drained {
        size_t live = 0;
        std::vector<RepCandidate> added;
        uint64_t token = 0;
    };
    Drained drained;
    // The dips of the look whose final passes are kept.
    std::vector<int64_t> finalPassDips;

    // Scratch lists, kept for their capacity.
    std::vector<Rep> nextReps;
    std::vector<double> values;
};

}  // namespace orvex
