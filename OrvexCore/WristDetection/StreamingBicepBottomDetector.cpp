#include "OrvexCore/WristDetection/StreamingBicepBottomDetector.hpp"

#include <algorithm>

#include "OrvexCore/WristDetection/BicepCurlDetector.hpp"

namespace orvex {

namespace {

constexpr int64_t minBatchSamples = 100;

// A fresh curl detector over the kept gravity, flushed. The buffers are filled directly with a
// rotation magnitude of 0.0, which keeps the rep gate from flagging any curl.
BicepCurlDetector rebuildDetector(const std::vector<CurlGravityRow>& rows,
                                  std::optional<int64_t> expectedReps) {
    BicepCurlDetector detector(expectedReps);
    detector.gx.reserve(rows.size());
    detector.gy.reserve(rows.size());
    detector.gz.reserve(rows.size());
    detector.rotMag.reserve(rows.size());
    for (const auto& row : rows) {
        detector.gx.push_back(row.gravX);
        detector.gy.push_back(row.gravY);
        detector.gz.push_back(row.gravZ);
        detector.rotMag.push_back(0.0);
    }
    detector.flush();
    return detector;
}

}  // namespace

StreamingBicepBottomDetector::StreamingBicepBottomDetector(std::optional<int64_t> expectedReps)
    : RerunningWatchDetector(expectedReps, minBatchSamples) {}

StreamingBicepBottomDetector::Row StreamingBicepBottomDetector::rowOf(const WristSample& s) const {
    return Row{s.gravX, s.gravY, s.gravZ};
}

int64_t StreamingBicepBottomDetector::batchCount() {
    const BicepCurlDetector detector = rebuildDetector(rows(), expectedReps());
    return std::min(detector.repCount(),
                    static_cast<int64_t>(detector.confirmedBottomSamples().size()));
}

int64_t StreamingBicepBottomDetector::finalCount() {
    return rebuildDetector(rows(), expectedReps()).repCount();
}

}  // namespace orvex
