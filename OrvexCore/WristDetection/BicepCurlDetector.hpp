#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "OrvexCore/Signal/PeakFinder.hpp"
#include "OrvexCore/Signal/RewrittenTail.hpp"
#include "OrvexCore/WristDetection/WristFilters.hpp"
#include "OrvexCore/WristDetection/EndOfSetWatchDetector.hpp"
#include "OrvexCore/WristDetection/RepOutlierGate.hpp"
#include "OrvexCore/WristDetection/WristSample.hpp"
#include "OrvexCore/WristDetection/WristSampleHold.hpp"

namespace orvex {

// Counts bicep curls at the end of a set: one peak per curl in the smoothed tilt of gravity,
// the return of the arm to its low position confirmed after each peak, and with three or more
// curls the rep outlier gate applied between low positions.
class BicepCurlDetector final : public EndOfSetWatchDetector {
public:
    struct RepCandidate {
        int64_t sample = 0;
        double prominence = 0.0;  // rad; 0 for curls kept after gating
        bool operator==(const RepCandidate&) const = default;
    };

    explicit BicepCurlDetector(std::optional<int64_t> expectedReps = std::nullopt);

    using EndOfSetWatchDetector::processSample;
    void processSample(double accelX, double accelY, double accelZ, double rotX, double rotY,
                       double rotZ, double gravX, double gravY, double gravZ, double pitch,
                       double roll, double yaw, std::optional<double> quatW,
                       std::optional<double> quatX, std::optional<double> quatY,
                       std::optional<double> quatZ) override;
    int64_t flush() override;
    int64_t repCount() const override { return repCount_; }
    std::vector<int64_t> repSamples() const override;
    std::vector<int64_t> completedSamples() const override { return repSamples(); }
    bool analysesSoFar() const override { return true; }
    // Between analyses the sample buffers may only grow.
    void analyseSoFar() override;

    std::optional<int64_t> expectedReps() const { return expectedReps_; }
    const std::vector<RepCandidate>& candidates() const { return candidates_; }
    const std::vector<int64_t>& confirmedBottomSamples() const {
        return bottomsOf_ >= 0 ? lows_[bottomsOf_].bottoms : confirmedBottomSamples_;
    }

    // The 1.2 Hz zero-phase low-pass this detector smooths the tilt with.
    static std::vector<double> zeroPhaseLowPass(std::span<const double> x);

    // Sample buffers; the live curl wrapper fills them directly.
    std::vector<double> gx, gy, gz;
    std::vector<double> rotMag;

private:
    // The low position after one peak, found between the previous and the next peak.
    struct LowPosition {
        int64_t prev = 0, peak = 0, next = 0;
        int64_t trough = 0;
        bool confirmed = false;
    };
    // `search`, when given, has been updated with s, which holds no NaN: its runs give the
    // lowest values at once; `minima`, then, with s negated. `before`: the previous peak's low
    // position, when found in s.
    static LowPosition lowPositionAfter(std::span<const double> s, int64_t prev, int64_t p,
                                        int64_t next, const signal::PeakSearch* search,
                                        const LowPosition* before,
                                        const signal::PeakSearch* minima);

    std::optional<int64_t> expectedReps_;
    std::vector<RepCandidate> candidates_;
    int64_t repCount_ = 0;
    bool flushed_ = false;
    WristSampleHold finite_;
    std::vector<int64_t> confirmedBottomSamples_;
    // Kept between analyses of one growing set: each holds only what unchanged samples give.
    std::vector<double> tilt_;
    bool tiltHasNaN_ = false;
    std::vector<Vector3> gravity_;
    signal::ZeroPhaseStream lowPass_{wrist::curlLowPass1_2Hz};
    std::vector<double> inverted_;
    signal::RewrittenTail rewritten_;
    signal::PeakSearch upPeaks_, downPeaks_;
    wrist::RepFeatureCache features_;
    struct LowPositions {
        std::vector<LowPosition> lows;  // one per peak, when last found
        std::vector<int64_t> bottoms;   // their confirmed troughs
        std::vector<size_t> bottomsBefore;  // per peak, of bottoms (one more at the end)
        size_t unchanged = 0;           // leading values unchanged since
        size_t samePeaks = 0;           // leading peaks in the same places since
    };
    // Whether a rotation magnitude other than 0 lies among the first n.
    bool nonZeroRotationSoFar(int64_t n);
    LowPositions lows_[2];  // of the tilt, of the inverted tilt
    int64_t rotScanned_ = 0;
    int candidatesArePeaksOf_ = -1;  // 0: candidates_ are the tilt's peaks, 1: the inverted's
    bool nonZeroRotation_ = false;
    // Whose low positions' bottoms are the confirmed ones when none was gated away (-1: the
    // gated list above).
    int bottomsOf_ = -1;
};

}  // namespace orvex
