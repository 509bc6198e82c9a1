/*
 * Turns one recording into a rest verdict in two steps. analyze() settles the cases that need no
 * detection and replays the samples through a detector; verdict() then sorts the candidates into
 * set and rest and leaves the counting to restwindow::count. Both must get the same sample vector,
 * because candidate indices are positions in it.
 */
#include "OrvexCore/DataCollection/RestAnalyzer.hpp"

#include <algorithm>
#include <cctype>

#include "OrvexCore/DataCollection/RestWindowCount.hpp"

namespace orvex {
namespace {

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

RestVerdict RestAnalyzer::analyze(const std::vector<RawSetRecorder::Sample>& samples,
                                  std::optional<double> activeEndedAt, const std::string& exercise,
                                  const std::optional<std::string>& model, int64_t /*liveRepCount*/) {
    if (!activeEndedAt || samples.empty()) return RestVerdict::none();
    const double end = *activeEndedAt;
    if (std::none_of(samples.begin(), samples.end(), [end](const auto& s) { return s.t > end; })) {
        return RestVerdict::quiet();
    }
    AirPodsHybridDetector detector(exercise, model, std::nullopt);
    // The set is replayed as well as the rest, since its own repetitions give the rhythm and size
    // that the rest is measured against.
    for (const auto& s : samples) detector.process(s.ax, s.ay, s.az, s.rx, s.ry, s.rz, s.gx, s.gy, s.gz, s.pitch, 0.0);
    detector.flush();
    return verdict(samples, end, exercise, detector.candidates);
}

RestVerdict RestAnalyzer::verdict(const std::vector<RawSetRecorder::Sample>& samples, double activeEndedAt,
                                  const std::string& exercise,
                                  const std::vector<AirPodsHybridDetector::RepCandidate>& candidates) {
    if (candidates.empty()) return RestVerdict::quiet();
    std::vector<RepInfo> setList;
    std::vector<RepInfo> restList;
    for (const auto& c : candidates) {
        // Sample 1 is samples[0]. A candidate outside the recording is dropped, as it has no time
        // to sort it by; one exactly at the active end belongs to the set.
        const auto k = restwindow::position(c.sample, samples.size());
        if (!k) continue;
        const RepInfo info{c.sample, c.excursion, restwindow::shape(samples, c.startSample, c.endSample),
                           c.descentVelocity, c.ascentVelocity};
        (samples[*k].t <= activeEndedAt ? setList : restList).push_back(info);
    }
    // Compared in lower case, so "Deadlift" also turns on the tilt and range tests.
    const bool deadlift = lowercased(exercise) == "deadlift";
    return restwindow::count(std::move(setList), std::move(restList), {.tiltAndRange = deadlift, .velocitySymmetry = true});
}

}  // namespace orvex
