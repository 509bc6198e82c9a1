#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "OrvexCore/WristDetection/AppleWatchDetector.hpp"
#include "OrvexCore/WristDetection/WristSample.hpp"

namespace orvex {

// The wrist features of one repetition window [lo, hi] (both ends included).
struct SetModelFeatures {
    double tilt = 0.0;        // degrees between the mean gravity direction at start and end
    double pitchDelta = 0.0;  // |mean pitch at the end - mean pitch at the start|, radians
    double pitchRange = 0.0;  // highest minus lowest pitch, radians
    double zRotation = 0.0;   // |net rotation about the watch's z axis|, radians
    double amplitude = 0.0;   // the candidate's descentAmp
    double minSVA = 0.0;      // the candidate's minSVA

    bool operator==(const SetModelFeatures&) const = default;
};

struct SetModelConstants {
    SetModelConstants() = delete;

    static constexpr int64_t minimumReps = 3;         // fewer counted repetitions: nothing abnormal
    static constexpr double defaultInterval = 150.0;  // samples, when the set has no spacing
    static constexpr int64_t minimumWindow = 10;      // samples; a shorter window has no features
    static constexpr double minimumTilt = 5.0;        // degrees an abnormal repetition tilts
    static constexpr double abnormalRatio = 2.5;      // times the set's median tilt and pitch change
    static constexpr double epsilon = 1e-9;           // medians at or below count as zero
};

// How the repetitions of one set look at the wrist, so that one of them can be judged against
// the others. Rescued and slow candidates count for the spacing but not for the medians.
struct SetModel {
    int64_t count = 0;  // repetitions whose features went into the medians
    std::optional<double> medianInterval;  // candidate spacing, samples; absent below 2 candidates
    std::optional<double> medianTilt;
    std::optional<double> medianPitchDelta;
    std::optional<double> medianPitchRange;
    std::optional<double> medianZRotation;
    std::optional<double> medianAmplitude;
    std::optional<double> medianMinSVA;

    // `excluding` is an index in troughIdx order, left out of the medians (not of the spacing).
    static SetModel build(std::span<const RepCandidate> candidates,
                          std::span<const Vector3> gravity, std::span<const double> pitch,
                          std::span<const Vector3> rotation,
                          std::optional<int64_t> excluding = std::nullopt);

    // Tilts at least 5 degrees and more than 2.5 times the set's median tilt and pitch change.
    // A model of fewer than 3 repetitions, or with a zero median, calls nothing abnormal.
    bool isAbnormal(const SetModelFeatures& features) const;

    // From one interval before the trough (not before the previous roll peak, nor 0) to the
    // candidate's roll peak (not past limit - 1). hi < lo is possible and means no window.
    static std::pair<int64_t, int64_t> featureWindow(const RepCandidate& candidate, int64_t limit,
                                                     double interval);

    // The candidate's features over [lo, hi]. Every window function below needs
    // 0 <= lo <= hi < the count of its buffer and gives 0 otherwise.
    static SetModelFeatures features(const RepCandidate& candidate,
                                     std::span<const Vector3> gravity,
                                     std::span<const double> pitch,
                                     std::span<const Vector3> rotation, int64_t lo, int64_t hi);

    static double tiltDegrees(std::span<const Vector3> gravity, int64_t lo, int64_t hi);
    static double pitchDelta(std::span<const double> pitch, int64_t lo, int64_t hi);
    static double pitchRange(std::span<const double> pitch, int64_t lo, int64_t hi);
    static double zRotation(std::span<const Vector3> rotation, int64_t lo, int64_t hi);

    // Middle value, or mean of the two middle values; absent for an empty list.
    static std::optional<double> median(std::span<const double> values);

    bool operator==(const SetModel&) const = default;
};

}  // namespace orvex
