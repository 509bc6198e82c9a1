#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "OrvexCore/DataCollection/RawSetRecorder.hpp"
#include "OrvexCore/DataCollection/RestVerdict.hpp"
#include "OrvexCore/DataCollection/RestWindowCount.hpp"
#include "OrvexCore/WristDetection/AppleWatchDetector.hpp"

namespace orvex {

// The rest verdict of a watch set, computed on the watch: a wrist detector with no exercise,
// count or goal replays the recording, and the rest-window candidates that keep the set's
// rhythm, amplitude, tilt and vertical range are counted. Pure: no state, no lock, no failure.
struct WatchRestAnalyzer {
    // One candidate as the analysis reads it; its size is the sum of its two amplitudes.
    using Cand = restwindow::Entry;

    // samples: the set and its rest window in recording order; activeEndedAt: `t` of the last
    // sample of the active part. liveRepCount is not read. Never gives mixed.
    static RestVerdict analyze(const std::vector<RawSetRecorder::Sample>& samples, std::optional<double> activeEndedAt,
                               int64_t liveRepCount);

    // The verdict from the detector's candidates over `samples`, as analyze() reads them after
    // the replay.
    static RestVerdict verdict(const std::vector<RawSetRecorder::Sample>& samples, double activeEndedAt,
                               const std::vector<RepCandidate>& candidates);
};

}  // namespace orvex
