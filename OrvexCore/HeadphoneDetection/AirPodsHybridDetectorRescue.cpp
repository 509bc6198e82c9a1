// Rescue passes of the squat chain: they only append candidates that the offline rebuild
// passed over (two halves of one slow over-ear repetition, a last repetition the curve ends
// on, a lone repetition, rejected triples in the set's rhythm, a trailing trough). The
// filters that follow may take them back.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/HeadphoneDetection/AirPodsHybridDetector.hpp"
#include "OrvexCore/HeadphoneDetection/HybridPassSupport.hpp"
#include "OrvexCore/HeadphoneDetection/SquatPassLead.hpp"
#include "OrvexCore/Signal/OrderStatistics.hpp"
#include "OrvexCore/Signal/Statistics.hpp"

namespace orvex {

using namespace hybrid;
using namespace signal;

namespace {

constexpr double kVelocityFloor = 0.012;

// Pair merge.
constexpr int64_t kLongSpan = 199;
constexpr double kLongSpanVALimit = -0.025;
constexpr double kVALimit = -0.06;
constexpr int64_t kLeastSpan = 40;

// Terminal rescue.
constexpr double kTerminalTolerance = 0.35;
constexpr double kTerminalDescent = 0.07;
constexpr int64_t kStillWindow = 100;
constexpr int64_t kLeastStillWindow = 11;
constexpr double kStillDeviation = 0.03;
constexpr double kLeastAscent = 0.01;

// Lone-rep rescue.
constexpr double kLoneHalf = 0.2;
constexpr int64_t kLoneTail = 5;

// Rhythm rescue.
constexpr double kRhythmTolerance = 0.55;
constexpr double kRhythmReach = 1.5;
constexpr double kRhythmVelocity = 0.02;
constexpr double kWideGapSide = 0.5;
constexpr double kWideGap = 2.5;
constexpr double kWideGapBalance = 1.4;
constexpr double kWideGapHalf = 0.06;

// Trailing trough rescue.
constexpr int64_t kTrailingTail = 10;
constexpr double kTrailingHalf = 0.04;
constexpr double kTrailingTolerance = 0.12;

double faster(const Candidate& c) { return std::max(c.descentVelocity, c.ascentVelocity); }

// The last entry of sortedTimes(list), without the sort: dividing keeps the order. The list
// must not be empty; `sorted` says it ascends by centre.
double latestTime(const std::vector<Candidate>& list, bool sorted) {
    if (sorted) return static_cast<double>(list.back().sample) / kSampleRate;
    int64_t latest = list.front().sample;
    for (const Candidate& c : list) latest = std::max(latest, c.sample);
    return static_cast<double>(latest) / kSampleRate;
}

}  // namespace

void AirPodsHybridDetector::mergeOverearPairHalves() {
    SquatPassScope scope(passCache_, SquatPass::pairHalves, candidates);
    if (!_useOverearThresholds || pairHalves.size() < 2) return;

    const std::vector<Candidate> half = sortedBySample(pairHalves);
    std::unordered_set<int64_t> taken;
    for (const Candidate& c : candidates) taken.insert(c.sample);
    const auto n = static_cast<int64_t>(smoothedPitch.size());
    auto inside = [n](int64_t p) { return p >= 0 && p < n; };
    auto pitch = [this](int64_t p) { return smoothedPitch[static_cast<size_t>(p)]; };

    for (size_t k = 0; k + 1 < half.size(); ++k) {
        const Candidate& a = half[k];
        const Candidate& b = half[k + 1];
        if (taken.contains(a.sample) || taken.contains(b.sample)) continue;
        if (secondsBetween(a, b) >= kHalfRepGap) continue;
        // The first half falls, the second rises: one slow repetition split in two.
        if (!areOppositeHalves(a, b)) continue;
        if (!inside(a.sample) || !inside(b.sample)) continue;

        const double desc = inside(a.startSample) ? pitch(a.startSample) - pitch(a.sample) : 0.0;
        const double asc = inside(b.endSample) ? pitch(b.endSample) - pitch(b.sample) : 0.0;
        const double vDesc = largestOver(velMag, a.startSample, a.sample + 1);
        const double vAsc = largestOver(velMag, a.sample, b.endSample + 1);
        const double minVA = smallestOver(smoothedVA, a.startSample, b.endSample + 1).value_or(0.0);

        if (desc < _minExcursion || asc < _minExcursion) continue;
        if (!(vDesc > kVelocityFloor) || !(vAsc > kVelocityFloor)) continue;
        const int64_t span = b.endSample - a.startSample;
        if (span > kLongSpan) {
            if (!(minVA <= kLongSpanVALimit)) continue;
        } else if (!(minVA <= kVALimit) || span < kLeastSpan) {
            continue;
        }

        Candidate joined =
            rescuedCandidate(a.sample, desc, asc, vDesc, vAsc, a.startSample, b.endSample);
        joined.pairMerged = true;
        candidates.push_back(joined);
    }
}

void AirPodsHybridDetector::rescueTerminalTrough() {
    SquatPassScope scope(passCache_, SquatPass::terminalTrough, candidates);
    if (candidates.size() < 3 || troughs.empty()) return;

    const int64_t N = smoothedCount;
    const double lastT = latestTime(candidates, scope.sorted());
    // The rhythm is read only once a trough after the last candidate asks for it.
    std::optional<double> rhythm;
    const auto medianInterval = [&] {
        if (!rhythm) {
            constexpr size_t site = HybridPassCache::terminalTroughRhythm;
            rhythm = scope.rhythm(site, [&] { return siteMedian(site, intervalsOf(sortedTimes(candidates))); });
        }
        return *rhythm;
    };

    struct Pick {
        int64_t t;
        double tv;
        int64_t prev;
        double desc;
        double vDesc;
    };
    std::optional<Pick> pick;
    for (auto it = troughs.rbegin(); it != troughs.rend(); ++it) {
        const auto [t, tv] = *it;
        // Later than every candidate's centre, so none of them is at t.
        if (static_cast<double>(t) / kSampleRate <= lastT) break;
        const double d = static_cast<double>(t) / kSampleRate - lastT;
        if (!(d > 0.0 && medianInterval() > 0.0 && relativeDeviation(d, medianInterval()) <= kTerminalTolerance)) {
            continue;
        }
        const std::optional<Extremum> prev = lastBelow(peaks, t, extremaAscending_);
        if (!prev) continue;
        const double desc = prev->second - tv;
        if (desc < kTerminalDescent) continue;
        if (clippedRange(prev->first, t + 1, static_cast<int64_t>(velMag.size())).empty()) continue;
        const double vDesc = largestOver(velMag, prev->first, t + 1);
        if (vDesc < kVelocityFloor) continue;

        // The head stays still after it. A curve that merely ends soon after does not do: a
        // glance down after the set would pass on its descent alone, while a last squat that
        // rises into the stance is closed by the rebuild, its rise tested.
        const int64_t w = std::min<int64_t>(N, t + kStillWindow) - t;
        const IndexRange after = clippedRange(t, t + w, static_cast<int64_t>(smoothedPitch.size()));
        const bool accept = w < kLeastStillWindow || standardDeviation(slice(smoothedPitch, after)) < kStillDeviation;
        if (accept) {
            pick = Pick{t, tv, prev->first, desc, vDesc};
            break;
        }
    }
    if (!pick) return;

    const int64_t t = pick->t;
    double asc = 0.0;
    int64_t end = t;
    double vAsc = 0.0;
    if (const std::optional<Extremum> next = firstAbove(peaks, t, extremaAscending_)) {
        asc = next->second - pick->tv;
        end = next->first;
        vAsc = largestOver(velMag, t, next->first + 1);
    } else {
        if (const std::optional<Extremum> top = firstMaximumFrom(smoothedPitch, t)) {
            end = top->first;
            asc = top->second - pick->tv;
        }
        vAsc = largestOver(velMag, t, std::min(N - 1, end) + 1);
    }
    if (asc <= kLeastAscent) asc = kLeastAscent;

    Candidate c = rescuedCandidate(t, pick->desc, asc, pick->vDesc, vAsc, pick->prev, end);
    c.terminalRescue = true;
    candidates.push_back(c);
    OrvexLogger::motion("HybridDetector terminal rescue: sample=" + std::to_string(t));
}

void AirPodsHybridDetector::rescueLoneRep() {
    SquatPassScope scope(passCache_, SquatPass::loneRep, candidates);
    if (!candidates.empty() || troughs.empty()) return;

    const int64_t N = smoothedCount;
    for (auto it = troughs.rbegin(); it != troughs.rend(); ++it) {
        const auto [t, tv] = *it;
        const std::optional<Extremum> prev = lastBelow(peaks, t, extremaAscending_);
        if (!prev) continue;
        if (anyAbove(peaks, t, extremaAscending_)) continue;
        const double desc = prev->second - tv;
        if (desc < kLoneHalf) continue;
        const std::optional<Extremum> top = firstMaximumFrom(smoothedPitch, t);
        if (!top || static_cast<int64_t>(smoothedPitch.size()) - t < kLoneTail) continue;
        const double asc = top->second - tv;
        if (asc < kLoneHalf) continue;

        const int64_t end = top->first;
        const double vDesc = largestOver(velMag, prev->first, t + 1);
        const double vAsc = largestOver(velMag, t, std::min(N - 1, end) + 1);
        Candidate c = rescuedCandidate(t, desc, asc, vDesc, vAsc, prev->first, end);
        c.loneRepRescue = true;
        candidates.push_back(c);
        return;
    }
}

void AirPodsHybridDetector::rescueRejectedInRhythm() {
    SquatPassScope scope(passCache_, SquatPass::rejectedInRhythm, candidates);
    if (candidates.size() < 3 || rejected.empty()) return;

    double slowest = faster(candidates.front());
    for (const Candidate& c : candidates) slowest = std::min(slowest, faster(c));
    const double bar = std::max(0.5 * slowest, kRhythmVelocity);

    // The rhythm of the accepted candidates, before any promotion; taken once a rejected
    // candidate is fast enough to ask for it.
    std::vector<double> times;
    double m = 0.0;
    double widest = 0.0;
    bool haveRhythm = false;
    auto nearOneInterval = [&m](double d) {
        return d > 0.0 && d < kRhythmReach * m && relativeDeviation(d, m) < kRhythmTolerance;
    };

    std::vector<Candidate> promoted;
    for (const Candidate& r : rejected) {
        const double rv = faster(r);
        if (rv < bar) continue;
        if (!haveRhythm) {
            haveRhythm = true;
            times = sortedTimes(candidates);
            const std::vector<double> intervals = intervalsOf(times);
            m = siteMedian(HybridPassCache::rejectedRhythm, intervals);
            widest = intervals.empty() ? 0.0 : *std::max_element(intervals.begin(), intervals.end());
        }
        const double rt = static_cast<double>(r.sample) / kSampleRate;

        bool promote = nearOneInterval(times.front() - rt) || nearOneInterval(rt - times.back());
        if (!promote) {
            size_t i = 1;
            while (i < times.size() && !(times[i - 1] < rt && rt < times[i])) ++i;
            if (i >= times.size()) continue;
            const double gap = times[i] - times[i - 1];
            const double left = rt - times[i - 1];
            const double right = times[i] - rt;
            // A repetition missing from a double-length gap.
            const bool doubleGap = m > 0.0 && std::abs(gap - 2.0 * m) / m < kRhythmTolerance &&
                                   relativeDeviation(left, m) < kRhythmTolerance;
            // Or a clear repetition in the middle of the widest pause.
            const double nearSide = std::min(left, right);
            const bool widePause = nearSide > kWideGapSide && gap > kWideGap && gap >= widest &&
                                   std::max(left, right) / nearSide < kWideGapBalance &&
                                   std::min(r.descent, r.ascent) >= kWideGapHalf &&
                                   rv >= kRhythmVelocity;
            promote = doubleGap || widePause;
        }
        if (!promote) continue;
        promoted.push_back(rescuedCandidate(r.sample, r.descent, r.ascent, r.descentVelocity,
                                            r.ascentVelocity, r.startSample, r.endSample));
    }
    candidates.insert(candidates.end(), promoted.begin(), promoted.end());
}

void AirPodsHybridDetector::rescueTrailingTrough() {
    SquatPassScope scope(passCache_, SquatPass::trailingTrough, candidates);
    if (candidates.size() < 3 || troughs.empty()) return;

    const int64_t N = smoothedCount;
    const auto [t, tv] = troughs.back();
    if (anyAbove(peaks, t, extremaAscending_) || t + kTrailingTail >= N) return;
    const std::optional<Extremum> prev = lastBelow(peaks, t, extremaAscending_);
    if (!prev) return;
    const std::optional<Extremum> top = firstMaximumFrom(smoothedPitch, t);
    if (!top) return;
    const int64_t end = top->first;
    const double asc = top->second - tv;
    const double desc = prev->second - tv;
    if (desc < kTrailingHalf || asc < kTrailingHalf || end - prev->first < kLeastSpan) return;

    const double vDesc = largestOver(velMag, prev->first, t + 1);
    const double vAsc = largestOver(velMag, t, std::min(N - 1, end) + 1);

    const double d = static_cast<double>(t) / kSampleRate - latestTime(candidates, scope.sorted());
    if (d <= 0.0) return;
    constexpr size_t site = HybridPassCache::trailingTroughRhythm;
    const double m = scope.rhythm(site, [&] { return siteMedian(site, intervalsOf(sortedTimes(candidates))); });
    // Out of rhythm near the end of the curve is out of rhythm too: a deep descent alone there
    // is also what a glance down after the set gives, and a last squat that rises into the
    // stance is closed by the rebuild, its rise tested.
    const bool inRhythm = relativeDeviation(d, m) < kTrailingTolerance;
    if (!inRhythm || !(d < kRhythmReach * m)) return;

    candidates.push_back(rescuedCandidate(t, desc, asc, vDesc, vAsc, prev->first, end));
    OrvexLogger::motion("HybridDetector trailing trough rescue: sample=" + std::to_string(t));
}

}  // namespace orvex
