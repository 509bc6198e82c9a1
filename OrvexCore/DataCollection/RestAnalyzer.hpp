#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OrvexCore/DataCollection/RawSetRecorder.hpp"
#include "OrvexCore/DataCollection/RestVerdict.hpp"
#include "OrvexCore/DataCollection/RestWindowCount.hpp"
#include "OrvexCore/HeadphoneDetection/AirPodsHybridDetector.hpp"

namespace orvex {

// The rest verdict of an earbud set: a fresh hybrid detector replays the whole recording (set
// and rest window), and the candidates after the active end that keep the rhythm and size of
// the set's own repetitions are counted. Pure: no state, no lock, no failure.
struct RestAnalyzer {
    // One candidate as the analysis reads it; its size is the candidate's excursion.
    using RepInfo = restwindow::Entry;

    // samples: the set and its rest window in recording order; activeEndedAt: `t` of the last
    // sample of the active part. exercise is the workout type's raw value, model the earbud
    // word ("pro", "max"). liveRepCount is not read. Never gives mixed.
    static RestVerdict analyze(const std::vector<RawSetRecorder::Sample>& samples, std::optional<double> activeEndedAt,
                               const std::string& exercise, const std::optional<std::string>& model,
                               int64_t liveRepCount);

    // The verdict from the detector's candidates over `samples`, as analyze() reads them after
    // the replay.
    static RestVerdict verdict(const std::vector<RawSetRecorder::Sample>& samples, double activeEndedAt,
                               const std::string& exercise,
                               const std::vector<AirPodsHybridDetector::RepCandidate>& candidates);
};

}  // namespace orvex
