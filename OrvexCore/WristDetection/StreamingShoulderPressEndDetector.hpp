#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "OrvexCore/WristDetection/WatchRepDetector.hpp"

namespace orvex {

// Live shoulder press counting: every 10 samples (from 100 on) a fresh ShoulderPressDetector
// analyses the acceleration and gravity kept so far, and the displayed count rises to the
// presses it counted whose lowering it confirmed. The re-runs carry no pitch and no rotation.
class StreamingShoulderPressEndDetector final : public WatchRepDetector {
public:
    struct Row {
        double accelX = 0.0;
        double accelY = 0.0;
        double accelZ = 0.0;
        double gravX = 0.0;
        double gravY = 0.0;
        double gravZ = 0.0;
    };

    explicit StreamingShoulderPressEndDetector(std::optional<int64_t> expectedReps = std::nullopt);

    int64_t displayCount() const override { return displayCount_; }
    int64_t repCount() const override { return repCount_; }

    using WatchRepDetector::processSample;
    void processSample(double accelX, double accelY, double accelZ, double rotX, double rotY,
                       double rotZ, double gravX, double gravY, double gravZ, double pitch,
                       double roll, double yaw, std::optional<double> quatW,
                       std::optional<double> quatX, std::optional<double> quatY,
                       std::optional<double> quatZ) override;
    int64_t flush() override;

    std::optional<int64_t> expectedReps() const { return expectedReps_; }
    int64_t nSamples() const { return nSamples_; }
    bool flushed() const { return flushed_; }

private:
    void runBatch();

    std::optional<int64_t> expectedReps_;
    std::vector<Row> rows_;
    int64_t nSamples_ = 0;
    int64_t lastBatch_ = 0;
    bool flushed_ = false;
    int64_t displayCount_ = 0;
    int64_t repCount_ = 0;
};

}  // namespace orvex
