/*
 * Counts shoulder presses live by copying the kept acceleration and gravity rows into one lasting
 * detector and having it analyse everything so far at each batch.
 */
#include "OrvexCore/WristDetection/StreamingShoulderPressEndDetector.hpp"

#include <algorithm>


namespace orvex {

namespace {

constexpr int64_t minBatchSamples = 100;

}  // namespace

StreamingShoulderPressEndDetector::StreamingShoulderPressEndDetector(
    std::optional<int64_t> expectedReps)
    : RerunningWatchDetector(expectedReps, minBatchSamples), live_(expectedReps) {}

StreamingShoulderPressEndDetector::Row StreamingShoulderPressEndDetector::rowOf(const WristSample& s) const {
    return Row{s.accelX, s.accelY, s.accelZ, s.gravX, s.gravY, s.gravZ};
}

const ShoulderPressDetector& StreamingShoulderPressEndDetector::analysed() {
    // The buffers are filled directly; pitch and rotation magnitude are 0.0 throughout.
    live_.reserveSamples(rows().size());
    // The length of ax marks the next row to copy, so each row goes in once; all eight buffers
    // must grow together to stay aligned by sample.
    for (size_t i = live_.ax.size(); i < rows().size(); ++i) {
        const PressMotionRow& row = rows()[i];
        live_.ax.push_back(row.accelX);
        live_.ay.push_back(row.accelY);
        live_.az.push_back(row.accelZ);
        live_.gx.push_back(row.gravX);
        live_.gy.push_back(row.gravY);
        live_.gz.push_back(row.gravZ);
        live_.pitchBuf.push_back(0.0);
        live_.rotMag.push_back(0.0);
    }
    live_.analyseSoFar();
    return live_;
}

int64_t StreamingShoulderPressEndDetector::batchCount() {
    const ShoulderPressDetector& detector = analysed();
    // A press shows up live only once its lowering is confirmed: 6 counted with 5 confirmed
    // lowerings gives 5.
    return std::min(detector.repCount(),
                    static_cast<int64_t>(detector.confirmedLoweringSamples().size()));
}

// The final count drops that cap.
int64_t StreamingShoulderPressEndDetector::finalCount() { return analysed().repCount(); }

}  // namespace orvex
