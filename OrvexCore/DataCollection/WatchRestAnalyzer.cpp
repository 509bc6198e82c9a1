/*
 * Judges what a watch recording shows after the active part of a set. analyze() replays the
 * samples through a fresh detector, and verdict() splits the detector's candidates at the end of
 * the active part and passes both groups on to be counted.
 */
#include "OrvexCore/DataCollection/WatchRestAnalyzer.hpp"

#include <algorithm>

namespace orvex {

RestVerdict WatchRestAnalyzer::analyze(const std::vector<RawSetRecorder::Sample>& samples,
                                       std::optional<double> activeEndedAt, int64_t /*liveRepCount*/) {
    if (!activeEndedAt || samples.empty()) return RestVerdict::none();
    const double end = *activeEndedAt;
    // With no sample later than the end there is no rest window to judge, so the replay is spared.
    if (std::none_of(samples.begin(), samples.end(), [end](const auto& s) { return s.t > end; })) {
        return RestVerdict::quiet();
    }
    AppleWatchDetector detector(std::nullopt, std::nullopt, std::nullopt);
    for (const auto& s : samples) {
        detector.processSample(s.ax, s.ay, s.az, s.rx, s.ry, s.rz, s.gx, s.gy, s.gz, s.pitch, s.roll, 0.0, s.qw,
                               s.qx, s.qy, s.qz);
    }
    detector.flush(false);
    return verdict(samples, end, detector.candidates);
}

RestVerdict WatchRestAnalyzer::verdict(const std::vector<RawSetRecorder::Sample>& samples, double activeEndedAt,
                                       const std::vector<RepCandidate>& candidates) {
    std::vector<Cand> setList;
    std::vector<Cand> restList;
    for (const auto& c : candidates) {
        const auto k = restwindow::position(c.troughIdx, samples.size());
        // Dropped before *k is used as an index into the samples.
        if (!k) continue;
        // The trough's time decides the group: with activeEndedAt at 40.0, a trough at 40.0
        // belongs to the set and one at 40.1 to the rest.
        const Cand cand{c.troughIdx, c.descentAmp + c.ascentAmp, restwindow::shape(samples, c.prevPeakIdx, c.peakIdx),
                        0.0, 0.0};
        (samples[*k].t <= activeEndedAt ? setList : restList).push_back(cand);
    }
    return restwindow::count(std::move(setList), std::move(restList), {.tiltAndRange = true, .velocitySymmetry = false});
}

}  // namespace orvex
