// Late passes of the squat chain: three over-ear rescues that add troughs of the smoothed
// pitch that fall in the rhythm of the counted repetitions (inside a gap, a short cycle, the
// last trough), and the filter that drops candidates whose surrounding raw acceleration looks
// like walking or, for squats, like one single one-way movement.

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/HeadphoneDetection/AirPodsHybridDetector.hpp"
#include "OrvexCore/HeadphoneDetection/HybridPassSupport.hpp"
#include "OrvexCore/Signal/LocomotionMonophasic.hpp"
#include "OrvexCore/Signal/OrderStatistics.hpp"
#include "OrvexCore/Signal/Statistics.hpp"
#include "OrvexCore/Signal/Vector3.hpp"

namespace orvex {

using namespace hybrid;
using namespace signal;

namespace {

constexpr double kVelocityFloor = 0.012;
constexpr double kVALimit = -0.06;
// A cycle longer than kLongSpan is held to this weaker limit because a slow movement accelerates
// less. At 50 Hz the switch comes just under four seconds: 199 samples still need -0.06, 200 need
// only -0.025.
constexpr double kLongSpanVALimit = -0.025;
constexpr int64_t kLongSpan = 199;

// Gap rescue.
constexpr int64_t kLeastPitchValues = 10;
// In seconds. A shortest interval below this makes both local searches accept extrema 20 samples
// apart instead of 30, since quick repetitions would otherwise hide each other.
constexpr double kFastRhythm = 1.2;
constexpr double kGapPeakProminence = 0.01;
constexpr double kLeastHalf = 0.01;
constexpr double kGapFactor = 1.4;
constexpr double kGapTolerance = 0.4;
constexpr double kLeadSymmetry = 0.25;
constexpr double kMeaningfulHalf = 0.04;

// Short cycles.
constexpr double kShortReference = 1.5;
constexpr int64_t kShortSpanFrom = 30;
constexpr int64_t kShortSpanTo = 39;
constexpr double kShortGapTolerance = 0.45;
constexpr double kEarlyTrail = 0.3;
constexpr double kSlowRiseShare = 0.5;
constexpr double kSlowRise = 0.06;

// Last trough.
constexpr int64_t kTrailingTail = 10;
constexpr double kLastHalf = 0.04;
constexpr int64_t kLeastSpan = 40;
constexpr double kLastReach = 1.5;
constexpr double kLastTolerance = 0.12;

// Locomotion and monophasic test.
constexpr int64_t kLocoHalfWindow = 100;
constexpr int64_t kLocoLeastWindow = 10;
constexpr int64_t kLocoMinLag = 20;
constexpr int64_t kLocoMaxLag = 50;
// Below this vertical variance a window counts as flat. It also keeps the two variance ratios from
// being divided by almost nothing.
constexpr double kFlatVariance = 1e-9;
constexpr double kHorizontalShare = 0.18;
constexpr double kOneWayShare = 0.4;
constexpr int64_t kLongCycle = 250;
constexpr double kPeriodicShort = 0.45;
constexpr double kPeriodicLong = 0.6;
// RC / (RC + 0.02) with RC = 1 / (2 pi 2.5): a 2.5 Hz high-pass at 50 Hz.
constexpr double kHighPassCoefficient = 0.7609427763893117;

// The rhythm of the current candidates.
struct Rhythm {
    // Ascending, in seconds. Rescued troughs are inserted while a pass runs, so neighbouring
    // entries stay the two ends of one gap.
    std::vector<double> times;
    // Taken once, before any rescue. It and minInterval stay as they were while times grows, so a
    // rescued trough cannot shift the yardstick for the next one.
    double medianInterval = 0.0;
    double minInterval = 0.0;
};

// Needs at least two candidates to give a usable median. The callers check that before dividing by
// it.
Rhythm rhythmOf(const std::vector<Candidate>& list) {
    Rhythm r;
    r.times = sortedTimes(list);
    const std::vector<double> intervals = intervalsOf(r.times);
    r.medianInterval = selectedMedian(intervals);
    r.minInterval = intervals.empty() ? 0.0 : *std::min_element(intervals.begin(), intervals.end());
    return r;
}

// A trough of the smoothed pitch framed by the nearest local peaks on either side.
struct LocalCycle {
    int64_t trough = 0;
    int64_t start = 0;  // local peak before
    int64_t end = 0;    // local peak after
    // Pitch difference from each framing peak down to the trough, so both halves are measured
    // against the same low point.
    double descent = 0.0;
    double ascent = 0.0;
    double time = 0.0;  // of the trough, seconds

    int64_t span() const { return end - start; }
};

// Hands every local trough that is no candidate centre yet, with both its local peaks, to
// `rescue`; a candidate it returns is added and its time joins the rhythm, so the troughs
// after it are judged against it.
template <typename Rescue>
void rescueLocalCycles(std::vector<Candidate>& candidates, Rhythm& rhythm,
                       std::span<const double> pitch, const std::vector<int64_t>& localTroughs,
                       const std::vector<int64_t>& localPeaks, Rescue rescue) {
    // Centres already counted. Rescued troughs join it too, so a position listed twice in
    // localTroughs is added once.
    std::unordered_set<int64_t> known;
    for (const Candidate& c : candidates) known.insert(c.sample);
    auto at = [pitch](int64_t p) { return pitch[static_cast<size_t>(p)]; };
    // A search's ascending list is looked up by halving instead of walked.
    const bool ascending = std::is_sorted(localPeaks.begin(), localPeaks.end());
    for (int64_t t : localTroughs) {
        if (known.contains(t)) continue;
        const auto [prev, next] = ascending ? aroundInAscending(localPeaks, t)
                                            : std::pair{lastBelow(localPeaks, t), firstAbove(localPeaks, t)};
        // A trough before the first local peak or after the last one has no complete cycle to
        // measure and is left alone.
        if (!prev || !next) continue;
        const LocalCycle cycle{t,
                               *prev,
                               *next,
                               at(*prev) - at(t),
                               at(*next) - at(t),
                               static_cast<double>(t) / kSampleRate};
        const std::optional<Candidate> c = rescue(cycle);
        if (!c) continue;
        // Appended at the end, so after a rescue the candidate list need not be in time order,
        // whereas rhythm.times is.
        candidates.push_back(*c);
        // With times 0, 2 and 8 s and a median of 2 s, a trough at 6 s is too far from 2 + 2. Once
        // the trough at 4 s has been inserted, the gap 4 to 8 s exists and 6 s fits exactly, so
        // ascending troughs fill a long gap from left to right.
        insertSorted(rhythm.times, cycle.time);
        known.insert(t);
    }
}

// Population variance of x after the 2.5 Hz high-pass, both filter states starting at 0.
double highPassedVariance(const std::vector<double>& x) {
    std::vector<double> y(x.size(), 0.0);
    double prevIn = 0.0;
    double prevOut = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        // A constant input of 1 gives 0.761, then 0.579, and fades out. An offset in the window
        // therefore leaves a short transient at its start, which counts towards the variance.
        prevOut = kHighPassCoefficient * (prevOut + x[i] - prevIn);
        prevIn = x[i];
        y[i] = prevOut;
    }
    return variance(y);
}

// How strongly x repeats at a step rhythm: the largest autocorrelation over the step lags,
// counting only lags that come after the autocorrelation has gone down to zero. A repeating
// signal swings to anti-correlation at half its period and back up at its period; a slow
// movement's autocorrelation only falls away from lag 0, and its value at the shortest step
// lag says how smooth it is, not that it repeats. 0 where the whole-range test has too few
// values.
double stepRhythmPeriodicity(std::span<const double> x) {
    // At least 55 values are needed, so that even the longest lag still compares a few pairs.
    if (static_cast<int64_t>(x.size()) < kLocoMaxLag + 5) return 0.0;
    const std::vector<double> byLag = LocomotionMonophasic::autocorrelations(x, 1, kLocoMaxLag);
    double best = 0.0;
    bool wentThroughZero = false;
    for (int64_t lag = 1; lag <= kLocoMaxLag; ++lag) {
        // Never below 0: a negative correlation (or none, for a flat signal) reads 0.
        const double r = byLag.empty() ? 0.0 : std::max(0.0, byLag[static_cast<size_t>(lag - 1)]);
        // For a signal repeating every 30 samples the correlation is negative from about lag 8 and
        // peaks again at lag 30, which is counted. With a period of 100 samples it turns negative
        // near lag 25 and stays so up to lag 50, so the result is 0.
        if (lag >= kLocoMinLag && wentThroughZero) best = std::max(best, r);
        if (r <= 0.0) wentThroughZero = true;
    }
    return best;
}

}  // namespace

// Looks for repetitions missing from the counted rhythm using its own, more sensitive extremum
// search. A trough must first fit in time, then show enough smoothedVA, velocity and pitch
// excursion. Because new candidates can be one half of a repetition already counted, a clean-up of
// opposite halves follows.
void AirPodsHybridDetector::rescueOverearGapTroughs() {
    if (!_useOverearThresholds || candidates.size() < 2 ||
        smoothedPitch.size() < static_cast<size_t>(kLeastPitchValues)) {
        return;
    }

    Rhythm rhythm = rhythmOf(candidates);
    const double m = rhythm.medianInterval;
    const bool fast = rhythm.minInterval < kFastRhythm;
    const int64_t distance = fast ? 20 : 30;
    // The shortest cycle follows the rhythm as well: 40 samples normally, 30 when repetitions are
    // quick. At the normal rhythm, cycles of 30 to 39 samples are left to
    // rescueOverearShortCycles.
    const int64_t minSpan = fast ? 30 : 40;
    const std::vector<int64_t> localPeaks = pitchExtrema(false, distance, kGapPeakProminence);
    const std::vector<int64_t> localTroughs = pitchExtrema(true, distance, kGapPeakProminence);

    const auto vaCount = static_cast<int64_t>(smoothedVA.size());
    const auto velCount = static_cast<int64_t>(velMag.size());

    rescueLocalCycles(candidates, rhythm, smoothedPitch, localTroughs, localPeaks,
                      [&](const LocalCycle& cycle) -> std::optional<Candidate> {
        const int64_t t = cycle.trough;
        const int64_t span = cycle.span();
        if (span < minSpan) return std::nullopt;
        const double descent = cycle.descent;
        const double ascent = cycle.ascent;
        if (descent < kLeastHalf || ascent < kLeastHalf) return std::nullopt;

        const double ts = cycle.time;
        const std::vector<double>& times = rhythm.times;
        bool fits = false;
        for (size_t k = 1; k < times.size() && !fits; ++k) {
            const double a = times[k - 1];
            const double b = times[k];
            // The expected place is one median after the gap's left end. No separate check that ts
            // lies inside the gap is needed: a deviation under 0.4 m puts it before a + 1.4 m, and
            // b is later than that.
            fits = b - a > kGapFactor * m && std::abs(ts - (a + m)) / m < kGapTolerance;
        }
        if (!fits) {
            const double lead = times.front() - ts;
            const double larger = std::max(std::max(descent, ascent), 1e-9);
            // Before the first repetition there is no gap to confirm the trough, so its shape must
            // be convincing too: the ascent reaches _minExcursion and the smaller half is at least
            // a quarter of the larger. Halves of 0.06 and 0.20 pass at 0.3, while 0.04 and 0.20
            // fail at 0.2.
            fits = lead > 0.0 && relativeDeviation(lead, m) < kGapTolerance &&
                   ascent >= _minExcursion && std::min(descent, ascent) / larger >= kLeadSymmetry;
        }
        if (!fits) {
            const double trail = ts - times.back();
            // A trough after the last repetition needs only the right distance here; the excursion
            // and movement tests below still apply.
            fits = trail > 0.0 && relativeDeviation(trail, m) < kGapTolerance;
        }
        if (!fits) return std::nullopt;

        const std::optional<double> minVA =
            smallestOver(smoothedVA, clippedInclusive(cycle.start, cycle.end, vaCount));
        const double limit = span > kLongSpan ? kLongSpanVALimit : kVALimit;
        // A missing minimum reads as 0.0, which is above both limits, so a cycle without
        // smoothedVA values is rejected. The negated comparison rejects a NaN as well.
        if (!(minVA.value_or(0.0) <= limit)) return std::nullopt;

        const double dV = largestOver(velMag, clippedInclusive(cycle.start, t, velCount));
        const double aV = largestOver(velMag, clippedInclusive(t, cycle.end, velCount));
        // One moving half is enough: the trough goes only if both halves stay below the floor. The
        // same holds for the excursion test that follows, where halves of 0.02 and 0.05 pass.
        if (dV < kVelocityFloor && aV < kVelocityFloor) return std::nullopt;
        if (descent < kMeaningfulHalf && ascent < kMeaningfulHalf) return std::nullopt;

        Candidate c = rescuedCandidate(t, descent, ascent, dV, aV, cycle.start, cycle.end);
        // Marks the candidate as inferred from a gap in the rhythm, so it can be told apart from
        // one found directly.
        c.gapFilled = true;
        return c;
    });

    // A descent-only half closely followed by an ascent-only half: keep the larger one.
    if (candidates.size() < 2) return;
    dropMarkedNeighbours(
        candidates,
        [](const Candidate& a, const Candidate& b, std::unordered_set<int64_t>& removal) {
            // The flag gapFilled is not looked at, so a candidate counted earlier can give way to
            // a larger rescued half next to it.
            if (secondsBetween(a, b) < kHalfRepGap && areOppositeHalves(a, b)) {
                removal.insert(smallerExcursionCentre(a, b));
            }
        });
}

// Adds complete but very brief cycles of 30 to 39 samples. Timing is judged more loosely than in
// the gap rescue, and in return both halves must reach the full excursion and the velocity floor.
void AirPodsHybridDetector::rescueOverearShortCycles() {
    if (!_useOverearThresholds || candidates.size() < 2) return;

    Rhythm rhythm = rhythmOf(candidates);
    std::vector<double> references;
    // A quick set can contain a few long intervals that pull the median up. The shortest interval
    // is then offered as a second reference, and fitting either one is enough.
    if (rhythm.minInterval < kShortReference) references.push_back(rhythm.minInterval);
    references.push_back(rhythm.medianInterval);
    const int64_t distance = rhythm.minInterval < kFastRhythm ? 20 : 30;
    const std::vector<int64_t> localTroughs = pitchExtrema(true, distance, _minProminence);
    const std::vector<int64_t> localPeaks = pitchExtrema(false, distance, _minProminence);

    const auto vaCount = static_cast<int64_t>(smoothedVA.size());
    const auto velCount = static_cast<int64_t>(velMag.size());

    rescueLocalCycles(candidates, rhythm, smoothedPitch, localTroughs, localPeaks,
                      [&](const LocalCycle& cycle) -> std::optional<Candidate> {
        const int64_t t = cycle.trough;
        const int64_t span = cycle.span();
        if (span < kShortSpanFrom || span > kShortSpanTo) return std::nullopt;
        const double descent = cycle.descent;
        const double ascent = cycle.ascent;
        if (descent < _minExcursion || ascent < _minExcursion) return std::nullopt;

        const double ts = cycle.time;
        const std::vector<double>& times = rhythm.times;
        // Tells whether the trough sits about one reference interval p from a neighbour. It tries
        // the gaps, from either end, then the stretch before the first repetition and the one
        // after the last.
        auto fitsReference = [&](double p) {
            for (size_t k = 1; k < times.size(); ++k) {
                const double a = times[k - 1];
                const double b = times[k];
                // The bounds a < ts < b are needed here, unlike in the gap rescue: the tolerance
                // of 0.45 reaches to a + 1.45 p, which can lie beyond a gap that is only just
                // longer than 1.4 p.
                if (b - a > kGapFactor * p && a < ts && ts < b &&
                    (std::abs(ts - a - p) / p < kShortGapTolerance ||
                     std::abs(b - ts - p) / p < kShortGapTolerance)) {
                    return true;
                }
            }
            const double lead = times.front() - ts;
            if (lead > 0.0 && relativeDeviation(lead, p) < kGapTolerance) return true;
            const double trail = ts - times.back();
            if (trail > 0.0 && relativeDeviation(trail, p) < kGapTolerance) return true;
            // Lets a final repetition come early. With p = 1.4 s a trough 0.5 s after the last one
            // is far outside the tolerance above, but is accepted here because it lies between 0.3
            // s and p.
            return kEarlyTrail < trail && trail < p;
        };
        if (std::none_of(references.begin(), references.end(), fitsReference)) {
            return std::nullopt;
        }

        const std::optional<double> minVA =
            smallestOver(smoothedVA, clippedInclusive(cycle.start, cycle.end, vaCount));
        if (!(minVA.value_or(0.0) <= kVALimit)) return std::nullopt;

        const double dV = largestOver(velMag, clippedInclusive(cycle.start, t, velCount));
        const double aV = largestOver(velMag, clippedInclusive(t, cycle.end, velCount));
        // Both halves must move, where the gap rescue is content with one.
        if (dV < kVelocityFloor || aV < kVelocityFloor) return std::nullopt;
        // A rise is refused only if it is slow both relative to the descent and in absolute terms.
        // With dV 0.10 and aV 0.04 the cycle goes; with dV 0.20 and aV 0.07 it stays, although
        // 0.07 is under half of 0.20.
        if (aV < kSlowRiseShare * dV && aV < kSlowRise) return std::nullopt;

        Candidate c = rescuedCandidate(t, descent, ascent, dV, aV, cycle.start, cycle.end);
        c.shortCycleRescue = true;
        return c;
    });
}

// Completes a final repetition whose closing peak was not detected, for example because the
// recording stops soon after it. It works on the detector's own peaks and troughs, and takes the
// first maximum of the smoothed pitch after the trough as the missing peak.
void AirPodsHybridDetector::rescueOverearLastTrough() {
    if (!_useOverearThresholds || candidates.size() < 3 || troughs.empty()) return;

    const auto [t, value] = troughs.back();
    // Refuses a trough that is already counted, one that has a detected peak after it, and one
    // with fewer than ten smoothed samples following, where the rise could not be judged.
    if (hasCentre(candidates, t) || anyAbove(peaks, t, extremaAscending_) || t + kTrailingTail >= smoothedCount) {
        return;
    }
    const std::optional<Extremum> prev = lastBelow(peaks, t, extremaAscending_);
    if (!prev) return;
    const std::optional<Extremum> top = firstMaximumFrom(smoothedPitch, t);
    if (!top) return;
    const int64_t end = top->first;
    const double descent = prev->second - value;
    const double ascent = top->second - value;
    if (descent < kLastHalf || ascent < kLastHalf || end - prev->first < kLeastSpan) return;

    const Rhythm rhythm = rhythmOf(candidates);
    const double m = rhythm.medianInterval;
    // Measured from the latest candidate. The trough must come after it and lie close to one
    // median away, with a much narrower tolerance than in the other rescues, because smoothedVA
    // and a velocity floor are not tested here.
    const double dt = static_cast<double>(t) / kSampleRate - rhythm.times.back();
    if (!(dt > 0.0 && dt < kLastReach * m && relativeDeviation(dt, m) < kLastTolerance)) return;

    const auto velCount = static_cast<int64_t>(velMag.size());
    const double dV = largestOver(velMag, clippedInclusive(prev->first, t, velCount));
    const double aV =
        largestOver(velMag, clippedInclusive(t, std::min(end, smoothedCount - 1), velCount));
    candidates.push_back(rescuedCandidate(t, descent, ascent, dV, aV, prev->first, end));
}

// Judges each candidate by the raw samples within 100 positions of its centre and compacts the
// list in place. With a pass cache, verdicts are reused on two levels: by window, and for the
// whole unchanged front of the candidate list, so repeated recounts judge mainly what is new.
void AirPodsHybridDetector::filterLocomotionAndMonophasic() {
    if (candidates.empty()) return;
    const bool lent = lentAccel_ != nullptr;
    const auto n = static_cast<int64_t>(lent ? lentCount_ : gravDataList.size());
    // Acceleration and gravity are paired by index. If the detector's own two lists differ in
    // length, no pairing is possible and every candidate is kept.
    if (n == 0 || (!lent && n != static_cast<int64_t>(rawData.size()))) return;

    // The verdicts of one window, a pure function of the samples in it.
    std::vector<Vector3> accel, gravity;
    const auto judge = [&](const IndexRange& window) {
        HybridPassCache::Locomotion verdict;
        const auto from = static_cast<size_t>(window.begin);
        const auto count = static_cast<size_t>(window.size());
        accel.resize(count);
        // Lent samples are copied out into buffers that are reused from window to window.
        // Otherwise only the acceleration is converted, and gravity is viewed in place.
        if (lent) {
            gravity.resize(count);
            lentAccel_->copyOut(from, count, accel.data());
            lentGravity_->copyOut(from, count, gravity.data());
        } else {
            for (size_t k = 0; k < count; ++k) {
                const auto& r = rawData[from + k];
                accel[k] = {r[0], r[1], r[2]};
            }
        }
        const std::span<const Vector3> windowGravity =
            lent ? std::span<const Vector3>(gravity) : std::span<const Vector3>(gravDataList).subspan(from, count);
        const auto [vertical, horizontal] = LocomotionMonophasic::verticalHorizontalSplit(accel, windowGravity);
        verdict.periodicity = stepRhythmPeriodicity(vertical);
        const double varV = variance(vertical);
        const double varH = variance(horizontal);
        // Flatness is tested first, so the division happens only with a usable varV. With varV
        // 0.020, a varH of 0.003 gives 0.15 and counts as low, while 0.005 gives 0.25 and does
        // not. A flat window counts as low and is not dropped for horizontal movement.
        verdict.lowHorizontal = varV < kFlatVariance || varH / varV <= kHorizontalShare;
        verdict.monophasic =
            varV >= kFlatVariance && highPassedVariance(vertical) / varV >= kOneWayShare;
        return verdict;
    };

    const bool squat = workoutType == "squat";
    using Lead = HybridPassCache::LocomotionLead;
    std::vector<Lead>* lead = passCache_ ? &passCache_->locomotionLead : nullptr;
    std::vector<size_t>* leadDrops = passCache_ ? &passCache_->locomotionLeadDrops : nullptr;
    size_t reused = 0;
    if (lead) {
        // Counts the leading candidates whose centre, start and end all match the previous run.
        // The first mismatch ends the reuse, since entries are matched by place in the list.
        while (reused < lead->size() && reused < candidates.size()) {
            const Lead& l = (*lead)[reused];
            const Candidate& c = candidates[reused];
            if (l.sample != c.sample || l.startSample != c.startSample || l.endSample != c.endSample) break;
            ++reused;
        }
        // Entries behind the mismatch are stale. The drop list holds ascending indices into lead,
        // so it is trimmed from its end to the same length.
        lead->resize(reused);
        while (!leadDrops->empty() && leadDrops->back() >= reused) leadDrops->pop_back();
    }
    bool leading = lead != nullptr;
    int64_t dropped = 0;
    size_t kept = 0;
    // The reused candidates keep their verdicts: the runs between the dropped ones move down whole.
    if (reused > 0) {
        size_t from = 0;
        // With five reused candidates and drops at 1 and 3, candidate 0 stays put, 2 moves to
        // place 1 and the final run moves 4 to place 2, leaving kept at 3.
        for (size_t d : *leadDrops) {
            if (kept != from) std::move(candidates.begin() + from, candidates.begin() + d, candidates.begin() + kept);
            kept += d - from;
            from = d + 1;
            ++dropped;
        }
        if (kept != from) std::move(candidates.begin() + from, candidates.begin() + reused, candidates.begin() + kept);
        kept += reused - from;
    }
    for (size_t k = reused; k < candidates.size(); ++k) {
        const Candidate& c = candidates[k];
        const int64_t span = c.endSample - c.startSample;
        const int64_t t = c.sample;
        // Clipped to the series, so a trough near either end is judged on fewer samples: for t =
        // 30 the window holds samples 0 to 130.
        const IndexRange window = clippedInclusive(t - kLocoHalfWindow, t + kLocoHalfWindow, n);

        HybridPassCache::Locomotion verdict;
        if (window.size() >= kLocoLeastWindow) {
            if (passCache_) {
                // Start and length identify the window. Span is not part of the key because it
                // affects only the periodicity limit, which is applied after the lookup.
                const std::pair<int64_t, int64_t> key{window.begin, window.size()};
                if (const HybridPassCache::Locomotion* known = passCache_->locomotion.find(key)) {
                    verdict = *known;
                } else {
                    verdict = judge(window);
                    passCache_->locomotion.note(key, verdict);
                }
            } else {
                verdict = judge(window);
            }
        }
        const double periodicity = verdict.periodicity;
        const bool lowHorizontal = verdict.lowHorizontal;
        const bool monophasic = verdict.monophasic;

        // Step rhythm: a long cycle must be clearly periodic before it counts as walking.
        const double periodicLimit = span >= kLongCycle ? kPeriodicLong : kPeriodicShort;
        // A periodicity of 0.5 drops a cycle of 200 samples but not one of 300, which would need
        // more than 0.6.
        bool drop = periodicity > periodicLimit;
        if (!drop && squat && monophasic) drop = true;
        if (!drop) drop = !lowHorizontal;
        // A window that ends before the series does stays as it is in every later recount.
        if (leading && t + kLocoHalfWindow < n) {
            // Recorded before the entry is appended, so the size of lead is exactly the index that
            // entry will get.
            if (drop) leadDrops->push_back(lead->size());
            lead->push_back({t, c.startSample, c.endSample, drop});
        } else {
            // Once a window touches the end of the series its verdict may still change. Nothing
            // after it is stored either, so that lead remains an unbroken front of the list.
            leading = false;
        }

        if (drop) {
            ++dropped;
        } else {
            // kept is at most k, so the write lands on a place already read and the order of the
            // survivors is preserved.
            if (kept != k) candidates[kept] = c;
            ++kept;
        }
    }
    candidates.resize(kept);
    if (dropped > 0) {
        OrvexLogger::motion("HybridDetector loco/mono filter: removed " + std::to_string(dropped));
    }
}

}  // namespace orvex
