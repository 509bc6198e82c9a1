#include "OrvexCore/WristDetection/StreamingBicepBottomDetector.hpp"

#include <algorithm>

#include "OrvexCore/WristDetection/BicepCurlDetector.hpp"

namespace orvex {

namespace {

constexpr int64_t batchEvery = 10;
constexpr int64_t minBatchSamples = 100;

// A fresh curl detector over the kept gravity, flushed. The buffers are filled directly with a
// rotation magnitude of 0.0, which keeps the rep gate from flagging any curl.
BicepCurlDetector rebuildDetector(const std::vector<StreamingBicepBottomDetector::Row>& rows,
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
    : expectedReps_(expectedReps) {}

void StreamingBicepBottomDetector::processSample(double, double, double, double, double, double,
                                                 double gravX, double gravY, double gravZ,
                                                 double, double, double, std::optional<double>,
                                                 std::optional<double>, std::optional<double>,
                                                 std::optional<double>) {
    rows_.push_back(Row{gravX, gravY, gravZ});
    ++nSamples_;
    if (nSamples_ - lastBatch_ >= batchEvery) runBatch();
}

void StreamingBicepBottomDetector::runBatch() {
    lastBatch_ = nSamples_;
    if (nSamples_ < minBatchSamples) return;
    if (expectedReps_ && displayCount_ >= *expectedReps_) return;
    const BicepCurlDetector detector = rebuildDetector(rows_, expectedReps_);
    int64_t count = std::min(detector.repCount(),
                             static_cast<int64_t>(detector.confirmedBottomSamples().size()));
    if (expectedReps_) count = std::min(count, *expectedReps_);
    raiseDisplayCount(displayCount_, count);
}

int64_t StreamingBicepBottomDetector::flush() {
    if (flushed_) return repCount_;
    flushed_ = true;
    repCount_ = rebuildDetector(rows_, expectedReps_).repCount();
    raiseDisplayCount(displayCount_, repCount_);
    return repCount_;
}

}  // namespace orvex
