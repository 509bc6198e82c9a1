#include "OrvexCore/HeadphoneDetection/IncrementalBatchDetector.hpp"

#include <utility>

namespace orvex {

IncrementalBatchDetector::IncrementalBatchDetector(std::string workoutType, std::optional<std::string> deviceType,
                                                   std::optional<int64_t> expectedReps)
    : workoutType_(std::move(workoutType)), deviceType_(std::move(deviceType)), expectedReps_(expectedReps) {}

void IncrementalBatchDetector::setReplay(Replay replay) { replay_ = std::move(replay); }

int64_t IncrementalBatchDetector::replay(bool flushing) const {
    // No hybrid detector yet: the replay confirms nothing.
    return replay_ ? replay_(*this, flushing) : 0;
}

void IncrementalBatchDetector::announceUpTo(int64_t count) {
    while (displayCount < count) {
        ++displayCount;
        if (onRepDetected) onRepDetected(displayCount);
    }
}

void IncrementalBatchDetector::runBatch() {
    lastBatchSample = nSamples;
    if (nSamples < minimumSamples) return;
    if (expectedReps_ && displayCount >= *expectedReps_) return;
    announceUpTo(replay(false));
}

int64_t IncrementalBatchDetector::flush() {
    if (flushed_) return finalCount_;
    flushed_ = true;
    if (nSamples < minimumSamples) {
        finalCount_ = displayCount;
        return finalCount_;
    }
    finalCount_ = replay(true);
    announceUpTo(finalCount_);
    return finalCount_;
}

}  // namespace orvex
