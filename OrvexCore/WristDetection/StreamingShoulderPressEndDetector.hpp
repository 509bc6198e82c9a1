#pragma once

#include <cstdint>
#include <optional>

#include "OrvexCore/WristDetection/RerunningWatchDetector.hpp"
#include "OrvexCore/WristDetection/ShoulderPressDetector.hpp"

namespace orvex {

// What the live shoulder press counter keeps of one sample.
struct PressMotionRow {
    double accelX = 0.0;
    double accelY = 0.0;
    double accelZ = 0.0;
    double gravX = 0.0;
    double gravY = 0.0;
    double gravZ = 0.0;
};

// Live shoulder press counting: every 10 samples (from 100 on) a fresh ShoulderPressDetector
// analyses the acceleration and gravity kept so far, and the displayed count rises to the
// presses it counted whose lowering it confirmed. The re-runs carry no pitch and no rotation.
// One shoulder press detector is kept for the set, fed each sample and asked to analyse
// everything so far at each batch: what a fresh one would find.
class StreamingShoulderPressEndDetector final : public RerunningWatchDetector<PressMotionRow> {
public:
    explicit StreamingShoulderPressEndDetector(std::optional<int64_t> expectedReps = std::nullopt);

private:
    Row rowOf(const WristSample& s) const override;
    int64_t batchCount() override;
    int64_t finalCount() override;
    // The kept detector, given the rows it has not seen and analysed.
    const ShoulderPressDetector& analysed();

    ShoulderPressDetector live_;
};

}  // namespace orvex
