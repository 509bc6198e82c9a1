#pragma once

#include <cstdint>
#include <optional>

#include "OrvexCore/Signal/FiniteHold.hpp"
#include "OrvexCore/WristDetection/BicepCurlDetector.hpp"
#include "OrvexCore/WristDetection/RerunningWatchDetector.hpp"

namespace orvex {

// What the live curl counter keeps of one sample.
struct CurlGravityRow {
    double gravX = 0.0;
    double gravY = 0.0;
    double gravZ = 0.0;
};

// Live bicep curl counting: every 10 samples (from 100 on) a fresh BicepCurlDetector analyses
// the gravity kept so far, and the displayed count rises to the curls it counted whose return
// to the low position it confirmed. Only gravity is kept; the re-runs carry no rotation.
// One curl detector is kept for the set, fed each sample and asked to analyse everything so
// far at each batch: what a fresh one would find.
class StreamingBicepBottomDetector final : public RerunningWatchDetector<CurlGravityRow> {
public:
    explicit StreamingBicepBottomDetector(std::optional<int64_t> expectedReps = std::nullopt);

private:
    Row rowOf(const WristSample& s) const override;
    // Straight into the kept detector's buffers: no second copy of the set.
    void keep(const WristSample& sample) override;
    int64_t batchCount() override;
    int64_t finalCount() override;
    // The kept detector, having analysed every sample so far.
    const BicepCurlDetector& analysed();

    BicepCurlDetector live_;
    FiniteHold<3> gravity_;
};

}  // namespace orvex
