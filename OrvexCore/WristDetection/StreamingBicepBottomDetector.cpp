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

void StreamingBicepBottomDetector::keep(const Row& row) {
    // The buffers are filled directly with a rotation magnitude of 0.0, which keeps the rep
    // gate from flagging any curl.
    live_.gx.push_back(row.gravX);
    live_.gy.push_back(row.gravY);
    live_.gz.push_back(row.gravZ);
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
