#include "OrvexCore/WristDetection/StreamingBicepBottomDetector.hpp"

#include <algorithm>

#include "OrvexCore/WristDetection/BicepCurlDetector.hpp"

namespace orvex {

namespace {

constexpr int64_t minBatchSamples = 100;

}  // namespace

StreamingBicepBottomDetector::StreamingBicepBottomDetector(std::optional<int64_t> expectedReps)
    : RerunningWatchDetector(expectedReps, minBatchSamples), live_(expectedReps) {}

StreamingBicepBottomDetector::Row StreamingBicepBottomDetector::rowOf(const WristSample& s) const {
    return Row{s.gravX, s.gravY, s.gravZ};
}

void StreamingBicepBottomDetector::keep(const WristSample& sample) {
    // Each channel is held on its own, so holding gravity alone keeps what holding the whole
    // sample would. The buffers are filled directly with a rotation magnitude of 0.0, which
    // keeps the rep gate from flagging any curl.
    const Row row = rowOf(sample);
    live_.gx.push_back(gravity_(0, row.gravX));
    live_.gy.push_back(gravity_(1, row.gravY));
    live_.gz.push_back(gravity_(2, row.gravZ));
    live_.rotMag.push_back(0.0);
}

const BicepCurlDetector& StreamingBicepBottomDetector::analysed() {
    live_.analyseSoFar();
    return live_;
}

int64_t StreamingBicepBottomDetector::batchCount() {
    const BicepCurlDetector& detector = analysed();
    return std::min(detector.repCount(),
                    static_cast<int64_t>(detector.confirmedBottomSamples().size()));
}

int64_t StreamingBicepBottomDetector::finalCount() { return analysed().repCount(); }

}  // namespace orvex
