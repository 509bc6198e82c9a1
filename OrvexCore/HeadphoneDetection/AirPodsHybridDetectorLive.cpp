/*
 * Turns newly found pitch peaks and troughs into repetition candidates while data streams in, and
 * separately counts repetitions with a small state machine. The extremum handlers frame a centre
 * with its neighbours on both sides and pass the triple to an evaluation, which may refuse it.
 * Squats and the trough-driven path note each centre in processedTroughs first, so it is evaluated
 * once. Lookups use binary search as long as the trough list is ascending and fall back to a walk
 * otherwise. The first squat has no peak before it and borrows a start pitch from the steadiness
 * and baseline calculations. The state machine keeps its own state and shares only the sample
 * counter smoothedCount.
 */
#include <algorithm>
#include <cmath>
#include <span>
#include <utility>
#include <vector>

#include "OrvexCore/HeadphoneDetection/AirPodsHybridDetector.hpp"
#include "OrvexCore/Signal/OrderStatistics.hpp"
#include "OrvexCore/Signal/Statistics.hpp"

namespace orvex {

namespace {

constexpr size_t kLeastStartSamples = 10;
constexpr double kStartSteadiness = 0.015;
constexpr double kWarmUpJump = 0.4;
constexpr double kSteadyTail = 0.005;

constexpr double kGyroDescent = 0.05;
constexpr double kGyroRise = 0.02;
constexpr double kGyroFastRate = 0.05;
constexpr double kGyroLevelRate = 0.02;
// Counted in smoothedCount steps from the start of the descent, not from the latest state change,
// so it limits the whole movement.
constexpr int64_t kGyroTimeout = 251;
constexpr int64_t kGyroSettling = 10;
constexpr int64_t kGyroRisingSamples = 5;
constexpr int64_t kGyroLeastDescent = 5;

using Extremum = std::pair<int64_t, double>;
// Compares positions and ignores values, so a probe such as {idx, 0.0} works in the binary
// searches.
bool byPosition(const Extremum& a, const Extremum& b) { return a.first < b.first; }

}  // namespace

// Called for a new peak, which closes a cycle. From two peaks on, the troughs between the last two
// are evaluated; with a single peak the start of the recording stands in for the earlier one.
std::vector<AirPodsHybridDetector::RepCandidate> AirPodsHybridDetector::handleSquatPeak() {
    std::vector<RepCandidate> accepted;
    if (peaks.size() >= 2) {
        const auto prev = peaks[peaks.size() - 2];
        const auto last = peaks.back();
        // Copy: an evaluation never touches troughs, but the list must stay stable here. The
        // stream keeps the list ascending, and then only the troughs between the two peaks can
        // be taken.
        auto from = troughs.cbegin();
        auto to = troughs.cend();
        if (troughsInOrder()) {
            // Both ends are exclusive: upper_bound skips a trough at the earlier peak's position
            // and lower_bound stops before one at the later peak's. With peaks at 100 and 180 and
            // troughs at 60, 100, 140 and 180, only 140 is taken.
            from = std::upper_bound(troughs.cbegin(), troughs.cend(), Extremum{prev.first, 0.0}, byPosition);
            to = std::lower_bound(from, troughs.cend(), Extremum{last.first, 0.0}, byPosition);
        }
        const std::vector<Extremum> troughList(from, to);
        for (const auto& [t, tv] : troughList) {
            if (processedTroughs.contains(t)) continue;
            // Still needed when the list is out of order, because then all troughs are walked.
            if (prev.first < t && t < last.first) {
                // Noted before the evaluation, so a refused trough is not tried again at the next
                // peak.
                processedTroughs.insert(t);
                if (auto c = evaluateCandidate(prev.first, t, last.first, prev.second, tv,
                                               last.second)) {
                    accepted.push_back(*c);
                }
            }
        }
        return accepted;
    }
    if (peaks.size() == 1) {
        // The first repetition starts from standing: no maximum before its trough, so it is
        // seeded from a virtual maximum at position 0 with the steady start pitch.
        if (firstRepSeeded || !_initialSmoothedPitch ||
            initialPitchSamples.size() < kLeastStartSamples) {
            return accepted;
        }
        const double m = signal::mean(initialPitchSamples);
        const double sd = initialPitchSteadiness();
        // Leaves firstRepSeeded unset, so an unsteady start can be tried again as long as there is
        // still just one peak.
        if (sd >= kStartSteadiness) return accepted;
        // Prefers the filtered baseline and falls back to the plain mean of the initial samples
        // when there is none.
        const double startPitch = overearBaselinePitch().value_or(m);
        const auto first = peaks.front();
        // Set before the troughs are examined: the seeding is spent even if no trough lies before
        // the peak or the evaluation refuses it.
        firstRepSeeded = true;
        const auto troughList = troughs;
        for (const auto& [t, tv] : troughList) {
            if (processedTroughs.contains(t)) continue;
            if (t >= 0 && t < first.first) {
                processedTroughs.insert(t);
                if (auto c = evaluateCandidate(0, t, first.first, startPitch, tv, first.second)) {
                    accepted.push_back(*c);
                }
            }
        }
    }
    return accepted;
}

// Evaluates the new peak as the centre of an inverted repetition between the troughs on either
// side. Without a trough on both sides the result is empty. processedTroughs is neither read nor
// changed here.
std::vector<AirPodsHybridDetector::RepCandidate> AirPodsHybridDetector::handlePeak(int64_t idx,
                                                                                  double val) {
    const std::pair<int64_t, double>* before = nullptr;
    const std::pair<int64_t, double>* after = nullptr;
    if (troughsInOrder()) {
        // The stream keeps the list ascending: both neighbours are found by halving.
        const auto below = std::lower_bound(troughs.begin(), troughs.end(), Extremum{idx, 0.0}, byPosition);
        if (below != troughs.begin()) before = &*(below - 1);
        // A trough exactly at idx is neither neighbour. With troughs at 40, 90 and 150 and idx 90,
        // before is 40 and after is 150.
        const auto above = std::upper_bound(below, troughs.end(), Extremum{idx, 0.0}, byPosition);
        if (above != troughs.end()) after = &*above;
    } else {
        for (const auto& entry : troughs) {
            if (entry.first < idx) before = &entry;
            if (entry.first > idx && !after) after = &entry;
        }
    }
    if (!before || !after) return {};
    // Copied out of the list, so the evaluation does not depend on pointers into troughs.
    const auto b = *before;
    const auto a = *after;
    if (auto c = evaluateInvertedCandidate(b.first, idx, a.first, b.second, val, a.second)) {
        return {*c};
    }
    return {};
}

// Tells whether the troughs ascend, equal positions allowed, without checking the whole list on
// each call. It remembers how many leading entries were in order and continues from there. During
// a flush it checks everything and leaves that memory untouched.
bool AirPodsHybridDetector::troughsInOrder() {
    if (_isFlushing) return std::is_sorted(troughs.begin(), troughs.end(), byPosition);
    // A shorter list or a different first entry means entries were removed or shifted, so the
    // remembered count no longer applies.
    if (troughs.size() < troughsAscending_ || (!troughs.empty() && troughs.front().first != troughsFront_)) {
        troughsAscending_ = 0;
    }
    // The entries before the last one checked are where they were then.
    size_t k = std::max<size_t>(troughsAscending_, 2) - 1;
    while (k < troughs.size() && !(troughs[k].first < troughs[k - 1].first)) ++k;
    // With five entries checked earlier and seven now, the scan resumes at index 4, so the last
    // checked entry is compared once more in case it was replaced. The minimum covers an empty
    // list, where k starts at 1.
    troughsAscending_ = std::min(k, troughs.size());
    if (!troughs.empty()) troughsFront_ = troughs.front().first;
    return troughsAscending_ == troughs.size();
}

// The new trough closes inverted repetitions: every unprocessed peak before it is framed by the
// latest trough before that peak and by this one. peaksWalked_ mirrors peaks by index and holds a
// position once that peak is processed, which saves looking it up again.
std::vector<AirPodsHybridDetector::RepCandidate> AirPodsHybridDetector::handleTrough(int64_t idx,
                                                                                    double val) {
    std::vector<RepCandidate> accepted;
    // Every maximum not yet processed, in list order; those the last walks found processed, at
    // the same position still, are skipped without looking them up.
    if (processedTroughs.size() < peaksProcessed_ || peaks.size() < peaksWalked_.size() ||
        (!peaksUnwalked_.empty() && peaksUnwalked_.back() >= peaksWalked_.size())) {
        forgetPeaksWalk();
    }
    std::vector<size_t> walk;
    size_t recheckFrom = 0;
    if (!_isFlushing && !peaksWalked_.empty()) {
        // The last peak walked may since have been replaced by another position, so it is compared
        // again. During a flush recheckFrom stays 0 and every entry is compared.
        recheckFrom = peaksWalked_.size() - 1;
        walk = peaksUnwalked_;
    }
    for (size_t k = recheckFrom; k < peaksWalked_.size(); ++k) {
        if (peaks[k].first != peaksWalked_[k]) walk.push_back(k);
    }
    for (size_t k = peaksWalked_.size(); k < peaks.size(); ++k) walk.push_back(k);
    peaksWalked_.resize(peaks.size(), kNotProcessed);
    std::vector<Extremum> peakList;
    peakList.reserve(walk.size());
    for (size_t k : walk) peakList.push_back(peaks[k]);
    const bool ascending = troughsInOrder();
    for (size_t w = 0; w < peakList.size(); ++w) {
        const auto [p, pv] = peakList[w];
        int64_t& walked = peaksWalked_[walk[w]];
        walked = kNotProcessed;
        if (processedTroughs.contains(p)) {
            walked = p;
            continue;
        }
        // A peak at or after the new trough stays unprocessed and waits for a later one. So does a
        // peak with no trough before it.
        if (!(p < idx)) continue;
        const std::pair<int64_t, double>* prev = nullptr;
        if (ascending) {
            const auto below = std::lower_bound(troughs.begin(), troughs.end(), Extremum{p, 0.0}, byPosition);
            if (below != troughs.begin()) prev = &*(below - 1);
        } else {
            for (const auto& entry : troughs) {
                if (entry.first < p) prev = &entry;
            }
        }
        if (!prev) continue;
        const auto start = *prev;
        processedTroughs.insert(p);
        walked = p;
        if (auto c = evaluateInvertedCandidate(start.first, p, idx, start.second, pv, val)) {
            accepted.push_back(*c);
        }
    }
    // If the set is smaller at the next call, positions were removed from it and the remembered
    // walk is discarded.
    peaksProcessed_ = processedTroughs.size();
    // Every entry left unprocessed was walked; those before the last are walked again by list.
    peaksUnwalked_.clear();
    for (size_t k : walk) {
        // The last index is left out because the recheck at the next call covers it; listing it
        // here would walk it twice.
        if (k + 1 < peaksWalked_.size() && peaksWalked_[k] == kNotProcessed) peaksUnwalked_.push_back(k);
    }
    return accepted;
}

// Standard deviation of the first smoothed pitch values, at most 25, with the warm-up left out. No
// samples give 0.0, which would pass as steady, so handleSquatPeak asks for at least ten first.
double AirPodsHybridDetector::initialPitchSteadiness() const {
    const std::vector<double>& s = initialPitchSamples;
    const size_t n = s.size();
    if (n == 0) return 0.0;
    if (n <= 4) return standardDeviation(s);
    const std::span<const double> all(s);
    const size_t upTo25 = std::min<size_t>(n, 25);
    // The first values are the smoother's warm-up (a constant pitch p gives 4p/7, 5p/7, 6p/7):
    // a still start with the head tilted would look unsteady. Judge from the first full-window
    // value on.
    const auto warmUp = static_cast<size_t>(smoother.halfWindow);
    // A large step between the first and fifth value suggests a start that settled abruptly. If
    // the values from the fifth on are nearly constant, they alone are judged; otherwise the usual
    // warm-up cut applies.
    if (std::fabs(s[0] - s[4]) > kWarmUpJump) {
        const size_t upTo30 = std::min<size_t>(n, 30);
        const double tailSd = standardDeviation(all.subspan(4, upTo30 - 4));
        if (tailSd < kSteadyTail) return standardDeviation(all.subspan(4, upTo25 - 4));
    }
    return standardDeviation(all.subspan(warmUp, upTo25 - warmUp));
}

// Estimates the resting pitch from the first samples by a filter whose gain depends on movement.
// No value is returned if the result still varies too much.
std::optional<double> AirPodsHybridDetector::overearBaselinePitch() const {
    if (!_useOverearThresholds || pitchArr.size() < 10 || gravDataList.size() < 10) {
        return std::nullopt;
    }
    const size_t n = std::min({pitchArr.size(), rawData.size(), gravDataList.size()});
    // Only the first 25 filtered values decide, and they read no acceleration beyond the first
    // 50 samples, so nothing later is computed.
    const size_t k = std::min<size_t>(n, 25);
    const size_t m = std::min<size_t>(n, 50);

    std::vector<double> a(m);
    for (size_t i = 0; i < m; ++i) {
        const auto& r = rawData[i];
        const auto& gr = gravDataList[i];
        const double g = std::sqrt(gr[0] * gr[0] + gr[1] * gr[1] + gr[2] * gr[2]);
        // Acceleration along the gravity direction. A gravity vector that is nearly zero has no
        // usable direction and yields 0 instead of a division.
        a[i] = g >= 0.01 ? (r[0] * gr[0] + r[1] * gr[1] + r[2] * gr[2]) / g : 0.0;
    }
    const std::span<const double> all(a);
    // Ten times the overall variance, but at least 0.0005: a variance of 0.0001 gives 0.001, while
    // 0.00002 is raised to the floor.
    const double threshold = std::max(variance(all) * 10.0, 0.0005);

    // Follow the pitch closely while the head moves, barely while it is still.
    std::vector<double> f(k);
    f[0] = pitchArr[0];
    for (size_t i = 1; i < k; ++i) {
        const size_t from = i >= 25 ? i - 25 : 0;
        const double v = variance(all.subspan(from, i - from + 1));
        // From 0.10 with a new pitch of 0.20, the filter goes to 0.19 while moving and only to
        // 0.101 while still.
        const double gain = threshold < v ? 0.9 : 0.01;
        f[i] = gain * pitchArr[i] + (1.0 - gain) * f[i - 1];
    }
    const std::span<const double> head(f);
    if (standardDeviation(head) >= kStartSteadiness) return std::nullopt;
    return signal::mean(head);
}

// Takes one sample at a time through idle, descending, rising, ascending and settling, and counts
// a repetition when the ascent levels off. smoothedCount serves as the clock, so it must advance
// between calls for the timeouts to work.
void AirPodsHybridDetector::updateGyroTracker(double pitch, double rate) {
    const double s = pitch;
    // A rate that jumps from 0 to 1 reads 0.3, 0.51, 0.657 on successive calls, so a single spike
    // hardly moves the state.
    _gyroSmoothedRate = 0.3 * rate + 0.7 * _gyroSmoothedRate;
    const double r = _gyroSmoothedRate;
    const int64_t elapsed = smoothedCount - _gyroDescentStartSample;

    switch (_gyroState) {
        case GyroState::idle:
            // The reference is the highest pitch since idle began. The descent is measured from
            // it, so slow drift upwards does not count as movement.
            if (s > _gyroRecentPeakPitch) _gyroRecentPeakPitch = s;
            if (_gyroRecentPeakPitch - s >= kGyroDescent) {
                _gyroState = GyroState::descending;
                _gyroTroughPitch = s;
                _gyroDescentStartSample = smoothedCount;
            }
            break;
        case GyroState::descending:
            if (s < _gyroTroughPitch) _gyroTroughPitch = s;
            if (elapsed >= kGyroTimeout) {
                _gyroState = GyroState::idle;
                _gyroRecentPeakPitch = s;
            } else if (s - _gyroTroughPitch > kGyroRise &&
                       _gyroRecentPeakPitch - _gyroTroughPitch >= kGyroDescent &&
                       elapsed >= kGyroLeastDescent && r > 0) {
                _gyroState = GyroState::rising;
                _gyroPositiveSamples = 0;
            }
            break;
        case GyroState::rising:
            if (elapsed >= kGyroTimeout) {
                _gyroState = GyroState::idle;
                // Giving up restarts the reference at the present pitch; keeping the old peak
                // could trigger a new descent at once.
                _gyroRecentPeakPitch = s;
            } else if (r > kGyroFastRate) {
                _gyroPositiveSamples += 1;
                if (_gyroPositiveSamples >= kGyroRisingSamples) _gyroState = GyroState::ascending;
            } else {
                // The fast samples must be consecutive: four of them followed by one slower sample
                // start the count again.
                _gyroPositiveSamples = 0;
            }
            break;
        case GyroState::ascending:
            if (elapsed >= kGyroTimeout) {
                _gyroState = GyroState::idle;
                _gyroRecentPeakPitch = s;
            } else if (r < kGyroLevelRate) {
                // Raised before the callback runs, so the listener receives the total including
                // this repetition.
                gyroRepCount += 1;
                if (onRepDetected) onRepDetected(gyroRepCount);
                _gyroState = GyroState::settling;
                _gyroSettlingCountdown = kGyroSettling;
            }
            break;
        case GyroState::settling:
            // Pitch and rate are ignored for ten calls, so the wobble after standing up cannot
            // start another descent. The tenth call returns to idle with the current pitch as the
            // new reference.
            _gyroSettlingCountdown -= 1;
            if (_gyroSettlingCountdown <= 0) {
                _gyroState = GyroState::idle;
                _gyroRecentPeakPitch = s;
                _gyroTroughPitch = 1e30;
            }
            break;
    }
}

}  // namespace orvex
