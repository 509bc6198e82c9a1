#include "OrvexCore/WristDetection/StreamingShoulderPressEndDetector.hpp"

#include <algorithm>

#include "OrvexCore/WristDetection/ShoulderPressDetector.hpp"

namespace orvex {

namespace {

constexpr int64_t minBatchSamples = 100;

// A fresh shoulder press detector over the kept rows, flushed. The buffers are filled directly;
// pitch and rotation magnitude are 0.0 throughout.
ShoulderPressDetector rebuildDetector(const std::vector<PressMotionRow>& rows,
                                      std::optional<int64_t> expectedReps) {
    ShoulderPressDetector detector(expectedReps);
    for (auto* buffer : {&detector.ax, &detector.ay, &detector.az, &detector.gx, &detector.gy,
                         &detector.gz, &detector.pitchBuf, &detector.rotMag}) {
        buffer->reserve(rows.size());
    }
    for (const auto& row : rows) {
        detector.ax.push_back(row.accelX);
        detector.ay.push_back(row.accelY);
        detector.az.push_back(row.accelZ);
        detector.gx.push_back(row.gravX);
        detector.gy.push_back(row.gravY);
        detector.gz.push_back(row.gravZ);
        detector.pitchBuf.push_back(0.0);
        detector.rotMag.push_back(0.0);
    }
    detector.flush();
    return detector;
}

}  // namespace

StreamingShoulderPressEndDetector::StreamingShoulderPressEndDetector(
    std::optional<int64_t> expectedReps)
    : RerunningWatchDetector(expectedReps, minBatchSamples) {}

StreamingShoulderPressEndDetector::Row StreamingShoulderPressEndDetector::rowOf(const WristSample& s) const {
    return Row{s.accelX, s.accelY, s.accelZ, s.gravX, s.gravY, s.gravZ};
}

int64_t StreamingShoulderPressEndDetector::batchCount() {
    const ShoulderPressDetector detector = rebuildDetector(rows(), expectedReps());
    return std::min(detector.repCount(),
                    static_cast<int64_t>(detector.confirmedLoweringSamples().size()));
}

int64_t StreamingShoulderPressEndDetector::finalCount() {
    return rebuildDetector(rows(), expectedReps()).repCount();
}

}  // namespace orvex
