/*
 * Describes how the repetitions of one set look at the wrist and judges one repetition against
 * that description. build() orders the candidates by trough and takes their median spacing, which
 * sets how far back each feature window reaches. It measures a window for each candidate it
 * accepts and reduces every feature to its median over the set. isAbnormal() then compares one
 * repetition's features with those medians, so those features should come from the same window
 * functions. Nothing is kept between calls: a model is a snapshot and has to be built again when
 * the candidates change.
 */
#include "OrvexCore/WristDetection/SetModel.hpp"

#include <algorithm>
#include <cmath>

#include "OrvexCore/Signal/OrderStatistics.hpp"

namespace orvex {

namespace {

bool validWindow(size_t count, int64_t lo, int64_t hi) {
    return lo >= 0 && lo <= hi && hi < static_cast<int64_t>(count);
}

// Mean of values[from...through], in order.
double meanOf(std::span<const double> values, int64_t from, int64_t through) {
    double sum = 0.0;
    for (int64_t k = from; k <= through; ++k) sum += values[k];
    return sum / static_cast<double>(through - from + 1);
}

// Averages the vectors first and normalizes afterwards, so longer vectors weigh more. A mean too
// short to have a direction, for example when opposite vectors cancel, gives the z axis instead of
// a division by almost zero; a NaN length fails the comparison and ends there too.
Vector3 meanDirection(std::span<const Vector3> gravity, int64_t from, int64_t through) {
    Vector3 sum{0.0, 0.0, 0.0};
    for (int64_t k = from; k <= through; ++k) {
        for (size_t a = 0; a < 3; ++a) sum[a] += gravity[k][a];
    }
    const auto n = static_cast<double>(through - from + 1);
    Vector3 m{sum[0] / n, sum[1] / n, sum[2] / n};
    const double length = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    if (length > 1e-9) return {m[0] / length, m[1] / length, m[2] / length};
    return {0.0, 0.0, 1.0};
}

}  // namespace

std::optional<double> SetModel::median(std::span<const double> values) {
    return signal::medianIfAny(values);
}

std::pair<int64_t, int64_t> SetModel::featureWindow(const RepCandidate& candidate, int64_t limit,
                                                    double interval) {
    const int64_t t = signal::truncatedToInt64(static_cast<double>(candidate.troughIdx) - interval);
    // With a trough at 200 and an interval of 150 the window would start at 50, but a previous
    // peak at 80 moves the start to 80, so that the window does not reach into the repetition
    // before.
    const int64_t lo = std::max({t, candidate.prevPeakIdx, int64_t{0}});
    const int64_t hi = std::min(limit - 1, candidate.peakIdx);
    return {lo, hi};
}

double SetModel::tiltDegrees(std::span<const Vector3> gravity, int64_t lo, int64_t hi) {
    if (!validWindow(gravity.size(), lo, hi)) return 0.0;
    const int64_t count = static_cast<int64_t>(gravity.size());
    // Each end is averaged over up to five samples to damp noise. The head is bounded by the
    // buffer and the tail by lo, so in windows under ten samples the two may share samples.
    const Vector3 g0 = meanDirection(gravity, lo, std::min(count, lo + 5) - 1);
    const Vector3 g1 = meanDirection(gravity, std::max(hi - 4, lo), hi);
    // Rounding can push the dot product of two unit vectors just past 1, where acos would return
    // NaN.
    const double dot = std::clamp(g0[0] * g1[0] + g0[1] * g1[1] + g0[2] * g1[2], -1.0, 1.0);
    return std::acos(dot) * 180.0 / 3.141592653589793;
}

double SetModel::pitchDelta(std::span<const double> pitch, int64_t lo, int64_t hi) {
    if (!validWindow(pitch.size(), lo, hi)) return 0.0;
    const int64_t count = static_cast<int64_t>(pitch.size());
    const double end = meanOf(pitch, std::max(hi - 4, lo), hi);
    const double start = meanOf(pitch, lo, std::min(count, lo + 5) - 1);
    // Only the net change counts: a pitch that rises and comes back gives about 0 here, while
    // pitchRange() still shows the excursion.
    return std::fabs(end - start);
}

double SetModel::pitchRange(std::span<const double> pitch, int64_t lo, int64_t hi) {
    if (!validWindow(pitch.size(), lo, hi)) return 0.0;
    double highest = pitch[lo];
    double lowest = pitch[lo];
    for (int64_t k = lo; k <= hi; ++k) {
        highest = std::max(highest, pitch[k]);
        lowest = std::min(lowest, pitch[k]);
    }
    return highest - lowest;
}

double SetModel::zRotation(std::span<const Vector3> rotation, int64_t lo, int64_t hi) {
    if (!validWindow(rotation.size(), lo, hi)) return 0.0;
    double sum = 0.0;
    // Signed values are added before the absolute value is taken, so a turn and its return cancel.
    for (int64_t k = lo; k <= hi; ++k) sum += rotation[k][2];
    return std::fabs(sum) / 50.0;
}

SetModelFeatures SetModel::features(const RepCandidate& candidate,
                                    std::span<const Vector3> gravity,
                                    std::span<const double> pitch,
                                    std::span<const Vector3> rotation, int64_t lo, int64_t hi) {
    SetModelFeatures f;
    f.tilt = tiltDegrees(gravity, lo, hi);
    f.pitchDelta = pitchDelta(pitch, lo, hi);
    f.pitchRange = pitchRange(pitch, lo, hi);
    f.zRotation = zRotation(rotation, lo, hi);
    f.amplitude = candidate.descentAmp;
    f.minSVA = candidate.minSVA;
    return f;
}

SetModel SetModel::build(std::span<const RepCandidate> candidates,
                         std::span<const Vector3> gravity, std::span<const double> pitch,
                         std::span<const Vector3> rotation, std::optional<int64_t> excluding) {
    std::vector<RepCandidate> sorted(candidates.begin(), candidates.end());
    // `excluding` is an index into this order. The stable sort keeps candidates with equal troughs
    // in input order, so the index stays predictable.
    std::stable_sort(sorted.begin(), sorted.end(), [](const RepCandidate& a, const RepCandidate& b) {
        return a.troughIdx < b.troughIdx;
    });

    std::vector<double> intervals;
    for (size_t k = 1; k < sorted.size(); ++k) {
        intervals.push_back(static_cast<double>(sorted[k].troughIdx - sorted[k - 1].troughIdx));
    }
    const std::optional<double> spacing = median(intervals);
    // A single candidate has no spacing, so its window uses the default, while medianInterval
    // stays absent in the model.
    const double window = spacing.value_or(SetModelConstants::defaultInterval);
    // The shortest buffer sets the limit, which keeps hi valid in all three. If one is empty, hi
    // becomes -1 and every candidate is skipped below.
    const auto limit = static_cast<int64_t>(
        std::min({rotation.size(), pitch.size(), gravity.size()}));

    std::vector<double> tilt, pDelta, pRange, zRot, amplitude, minSVA;
    for (size_t k = 0; k < sorted.size(); ++k) {
        const RepCandidate& c = sorted[k];
        if (c.rescued || c.isSlow) continue;
        // k also counts rescued and slow candidates, so the caller's index must count them as
        // well.
        if (excluding && static_cast<int64_t>(k) == *excluding) continue;
        const auto [lo, hi] = featureWindow(c, limit, window);
        // hi - lo must be at least 10: a window 80 to 90 is measured, 80 to 89 is not. This also
        // drops windows with hi below lo.
        if (!(hi - lo > SetModelConstants::minimumWindow - 1)) continue;
        const SetModelFeatures f = features(c, gravity, pitch, rotation, lo, hi);
        tilt.push_back(f.tilt);
        pDelta.push_back(f.pitchDelta);
        pRange.push_back(f.pitchRange);
        zRot.push_back(f.zRotation);
        amplitude.push_back(f.amplitude);
        minSVA.push_back(f.minSVA);
    }

    SetModel model;
    // The six lists grow together, so the length of one is the count for all.
    model.count = static_cast<int64_t>(tilt.size());
    model.medianInterval = spacing;
    model.medianTilt = median(tilt);
    model.medianPitchDelta = median(pDelta);
    model.medianPitchRange = median(pRange);
    model.medianZRotation = median(zRot);
    model.medianAmplitude = median(amplitude);
    model.medianMinSVA = median(minSVA);
    return model;
}

bool SetModel::isAbnormal(const SetModelFeatures& f) const {
    if (count < SetModelConstants::minimumReps) return false;
    if (!medianTilt || !medianPitchDelta) return false;
    // Both medians are divisors below. The negated comparisons also turn away a NaN median.
    if (!(*medianTilt > SetModelConstants::epsilon) ||
        !(*medianPitchDelta > SetModelConstants::epsilon)) {
        return false;
    }
    // Both ratios must exceed the limit strictly. With medians of 4 degrees and 0.1 radians, a
    // tilt of 11 (ratio 2.75) and a pitch change of 0.3 (ratio 3) are abnormal; a tilt of 10 gives
    // exactly 2.5 and is not.
    return f.tilt >= SetModelConstants::minimumTilt &&
           f.pitchDelta / *medianPitchDelta > SetModelConstants::abnormalRatio &&
           f.tilt / *medianTilt > SetModelConstants::abnormalRatio;
}

}  // namespace orvex
