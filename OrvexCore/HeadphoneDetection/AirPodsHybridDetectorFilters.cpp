// Filter passes of the squat chain: they only remove candidates. Some judge the whole set
// (too many candidates per second, violent vertical motion, one lone weak candidate), some the
// first candidate against the rest, the others neighbours and single candidates in between
// (hitches, half repetitions, slow ascents).

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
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

// Locomotion rate.
constexpr double kOverearRate = 0.75;
constexpr double kInEarRate = 0.5;
constexpr double kRegularRate = 0.65;
constexpr double kRegularSpread = 0.4;

constexpr double kVerticalAccelSpread = 0.8;

// Isolated single rep.
constexpr double kLoneVelocity = 0.04;
constexpr double kLoneExcursion = 0.17;

// First repetition.
constexpr double kCadenceTolerance = 0.45;
constexpr double kWeakFirstShare = 0.46;
constexpr size_t kWeakFirstReferences = 5;

// Mid-set vel rescues.
constexpr double kShallowHalf = 0.07;
constexpr double kIsolation = 1.8;
constexpr double kDeepVA = -0.15;

// Hitches.
constexpr double kHitchLongFrom = 1.4;
constexpr double kHitchLongTo = 2.0;
constexpr double kHitchLongRatio = 1.8;
constexpr double kHitchFall = 1.7;
constexpr double kHitchRise = 1.5;
constexpr double kHitchShortRatio = 1.7;
constexpr double kHitchSlowShare = 0.6;
constexpr int64_t kHitchLongToSamples = samplesReaching(kHitchLongTo);
constexpr int64_t kHalfRepGapSamples = samplesReaching(kHalfRepGap);

// Half repetitions and slow ascents.
constexpr double kCloseGap = 1.4;
constexpr double kShallowShare = 0.55;
constexpr double kSlowAscent = 0.035;
constexpr double kStalledAscent = 0.025;
constexpr double kStalledShare = 3.0;

// Over-ear low velocity.
constexpr double kBothSlow = 0.02;
constexpr double kLastSlowShare = 0.45;
constexpr double kDoubleGap = 1.0;
constexpr double kPairSlowShare = 0.5;

double faster(const Candidate& c) { return std::max(c.descentVelocity, c.ascentVelocity); }
// The ascent stalls: slow, and much slower than the descent.
bool stalls(const Candidate& c) {
    return c.ascentVelocity < kStalledAscent &&
           kStalledShare * c.ascentVelocity < c.descentVelocity;
}

// dropMarkedNeighboursBy() of a chain pass: a list known to ascend is walked from the pair at
// which the last recount's walk can be resumed with no centre marked yet (`walk` keeps where
// that walk first marked one); any other list is walked as dropMarkedNeighboursBy() walks it.
template <typename Judge>
int64_t dropMarkedNeighboursInChain(SquatPassScope& scope, HybridPassCache::SquatLead::Walk* walk,
                                    uint64_t excursionBits, std::vector<Candidate>& list, Judge&& judge) {
    const size_t from = walk ? scope.resumableWalk(*walk, excursionBits) : SIZE_MAX;
    if (from == SIZE_MAX) {
        // The walk may sort the list; its marks are not kept.
        scope.edited();
        if (walk) *walk = {scope.rebuild(), 0, excursionBits};
        return dropMarkedNeighboursBy(list, judge);
    }
    std::unordered_set<int64_t> removal;
    size_t firstMark = SIZE_MAX;
    for (size_t k = from; k + 1 < list.size(); ++k) {
        if (!removal.empty() && removal.contains(list[k].sample)) continue;
        judge(list[k], list[k + 1], removal);
        if (firstMark == SIZE_MAX && !removal.empty()) firstMark = k;
    }
    *walk = {scope.rebuild(), firstMark, excursionBits};
    removeCentres(list, removal);
    return static_cast<int64_t>(removal.size());
}

}  // namespace

void AirPodsHybridDetector::filterLocomotionRate() {
    SquatPassScope scope(passCache_, SquatPass::locomotionRate, candidates);
    if (candidates.empty()) return;
    double allowed = _useOverearThresholds ? kOverearRate : kInEarRate;
    const auto count = static_cast<int64_t>(candidates.size());
    const double rate =
        static_cast<double>(count) / (static_cast<double>(nTotalSamples) / kSampleRate);
    // The rhythm can only raise the allowance to the regular rate: it is looked at only when
    // the rate lies between the two.
    const bool rhythmDecides = rate > allowed && rate <= std::max(allowed, kRegularRate);
    if (rhythmDecides && candidates.size() >= 3) {
        const std::vector<double> intervals = intervalsOf(sortedTimes(candidates));
        const double m = siteMedian(HybridPassCache::locomotionRhythm, intervals);
        // A steady rhythm is allowed a little faster.
        if (m > 0.0 && standardDeviation(intervals) / m < kRegularSpread) {
            allowed = std::max(allowed, kRegularRate);
        }
    }
    if (rate > allowed) {
        OrvexLogger::motion("HybridDetector locomotion filter: clearing all " +
                            std::to_string(count) + " candidates");
        candidates.clear();
    }
}

void AirPodsHybridDetector::filterVerticalAccelVariability() {
    SquatPassScope scope(passCache_, SquatPass::verticalAccel, candidates);
    if (candidates.empty() || vertAccel.empty()) return;
    const bool violent = passCache_ ? passCache_->verticalAccelSpread.exceeds(vertAccel, kVerticalAccelSpread)
                                    : standardDeviation(vertAccel) > kVerticalAccelSpread;
    if (violent) candidates.clear();
}

void AirPodsHybridDetector::filterIsolatedSingleRep() {
    SquatPassScope scope(passCache_, SquatPass::isolatedSingle, candidates);
    if (candidates.size() != 1) return;
    if (expectedReps == 1) return;
    const Candidate& c = candidates.front();
    if (faster(c) < kLoneVelocity) {
        OrvexLogger::motion("HybridDetector isolated single rep filtered");
        candidates.clear();
        return;
    }
    if (_useOverearThresholds && (c.descent < _minExcursion || c.excursion < kLoneExcursion)) {
        candidates.clear();
    }
}

void AirPodsHybridDetector::validateFirstRepCadence() {
    SquatPassScope scope(passCache_, SquatPass::firstRepCadence, candidates);
    if (candidates.size() < 4) return;
    std::vector<Candidate> scratch;
    const std::vector<Candidate>& sorted = scope.sorted() ? candidates : sortedBySample(candidates, scratch);
    const Candidate& first = sorted.front();
    if (!first.rescued) return;

    std::vector<Candidate> reference;
    for (size_t k = 1; k < sorted.size(); ++k) {
        if (!sorted[k].rescued) reference.push_back(sorted[k]);
    }
    if (reference.size() < 3) return;

    const std::vector<double> times = sortedTimes(reference);
    const double m = selectedMedian(intervalsOf(times));
    const double lead = times.front() - static_cast<double>(first.sample) / kSampleRate;
    if (lead > 0.0 && m > 0.0 && std::abs(lead - m) / m > kCadenceTolerance) {
        const int64_t centre = first.sample;
        removeCentres(candidates, {centre});
        OrvexLogger::motion("HybridDetector cadence validation: removed rescue first-rep sample=" +
                            std::to_string(centre));
    }
}

void AirPodsHybridDetector::filterWeakFirstRep() {
    SquatPassScope scope(passCache_, SquatPass::weakFirstRep, candidates);
    if (candidates.size() < 4) return;
    std::vector<Candidate> scratch;
    const std::vector<Candidate>& sorted = scope.sorted() ? candidates : sortedBySample(candidates, scratch);
    const double fv = faster(sorted.front());
    std::array<double, kWeakFirstReferences> ref{};
    size_t refs = 0;
    for (size_t k = 1; k < sorted.size() && refs < kWeakFirstReferences; ++k) ref[refs++] = faster(sorted[k]);
    if (refs < 3) return;
    const double typical = selectedMedian(std::span<const double>(ref.data(), refs));
    if (typical > 0.0 && fv < kWeakFirstShare * typical) {
        removeCentres(candidates, {sorted.front().sample});
    }
}

void AirPodsHybridDetector::filterMidSetVelRescues() {
    SquatPassScope scope(passCache_, SquatPass::midSetVelRescues, candidates);
    if (candidates.size() < 3) return;
    // Whether the candidate at k of a list sorted by centre goes: nothing when it is no shallow
    // velocity rescue.
    const auto flags = [this](const std::vector<Candidate>& sorted, size_t k) -> std::optional<bool> {
        const Candidate& c = sorted[k];
        if (!c.velocityRescue || !(c.descent < kShallowHalf && c.ascent < kShallowHalf)) return std::nullopt;
        // A shallow rescue survives only as a clearly separate, deep vertical movement.
        const std::optional<double> minVA =
            smallestOver(smoothedVA, std::max<int64_t>(c.startSample, 0), c.endSample + 1);
        const bool keep = secondsBetween(sorted[k - 1], c) >= kIsolation &&
                          secondsBetween(c, sorted[k + 1]) >= kIsolation && minVA && *minVA <= kDeepVA;
        return !keep;
    };
    std::unordered_set<int64_t> flagged;
    int64_t flaggedCount = 0;
    if (scope.sorted()) {
        // The verdicts of the last recount whose neighbours both lie in the lead were made on
        // the same candidates; those that read only values the series no longer changes stand.
        using Suspect = HybridPassCache::SquatLead::Suspect;
        HybridPassCache::SquatLead& chain = passCache_->squatLead;
        std::vector<Suspect>& suspects = chain.suspects;
        const size_t lead = chain.suspectsRebuild + 1 == scope.rebuild() ? scope.lead() : 0;
        suspects.resize(static_cast<size_t>(
            std::partition_point(suspects.begin(), suspects.end(), [lead](const Suspect& x) { return x.at + 1 < lead; }) -
            suspects.begin()));
        const auto vaCount = static_cast<int64_t>(smoothedVA.size());
        const auto settled = [vaCount](const Candidate& c) { return c.endSample + 1 <= vaCount; };
        for (Suspect& x : suspects) {
            if (x.final) continue;
            x.flagged = flags(candidates, x.at).value_or(false);
            x.final = settled(candidates[x.at]);
        }
        for (size_t k = std::max<size_t>(1, lead == 0 ? 0 : lead - 1); k + 1 < candidates.size(); ++k) {
            if (const std::optional<bool> f = flags(candidates, k)) suspects.push_back({k, *f, settled(candidates[k])});
        }
        chain.suspectsRebuild = scope.rebuild();
        for (const Suspect& x : suspects) {
            if (!x.flagged) continue;
            flagged.insert(candidates[x.at].sample);
            ++flaggedCount;
        }
    } else {
        // Walks the candidates in order of their centres, checking that order on the way: a list
        // found out of order is walked again as a sorted copy.
        const auto walk = [&](const std::vector<Candidate>& sorted, bool checkOrder) {
            for (size_t k = 1; k + 1 < sorted.size(); ++k) {
                if (checkOrder &&
                    (sorted[k].sample < sorted[k - 1].sample || sorted[k + 1].sample < sorted[k].sample)) {
                    return false;
                }
                if (flags(sorted, k).value_or(false)) {
                    flagged.insert(sorted[k].sample);
                    ++flaggedCount;
                }
            }
            return true;
        };
        if (!walk(candidates, true)) {
            flagged.clear();
            flaggedCount = 0;
            walk(sortedBySample(candidates), false);
        }
    }
    if (flagged.empty()) return;
    removeCentres(candidates, flagged);
    OrvexLogger::motion("HybridDetector mid-set vel rescue filter: removed " +
                        std::to_string(flaggedCount) + " reps");
}

void AirPodsHybridDetector::mergeUniversalHitches() {
    SquatPassScope scope(passCache_, SquatPass::universalHitches, candidates);
    if (candidates.size() < 2) return;
    const int64_t removed = dropMarkedNeighboursInChain(
        scope, passCache_ ? &passCache_->squatLead.hitches : nullptr, std::bit_cast<uint64_t>(_minExcursion),
        candidates,
        [this](const Candidate& a, const Candidate& b, std::unordered_set<int64_t>& removal) {
            // A hitch: a small rise and fall between two troughs of one deep repetition.
            // Both kinds lie closer than the long kind's upper bound.
            if (b.sample - a.sample >= kHitchLongToSamples) return;
            const double dt = secondsBetween(a, b);
            const double inner = a.ascent + b.descent;
            if (inner <= 0.0) return;
            const double outer = a.descent + b.ascent;
            if (outer < 3.0 * _minExcursion) return;
            const double ratio = outer / inner;

            if (dt >= kHitchLongFrom && dt < kHitchLongTo && ratio >= kHitchLongRatio &&
                guardedRatio(a.descent, a.ascent) >= kHitchFall &&
                guardedRatio(b.ascent, b.descent) >= kHitchRise) {
                removal.insert(smallerExcursionCentre(a, b));
                return;
            }
            if (dt < kHitchLongFrom && ratio >= kHitchShortRatio && b.ascentVelocity > 0.0 &&
                a.ascentVelocity < kHitchSlowShare * b.ascentVelocity && excursionOf(a) > 0.0 &&
                2.0 * excursionOf(a) <= excursionOf(b)) {
                removal.insert(a.sample);
            }
        });
    if (removed == 0) return;
    OrvexLogger::motion("HybridDetector universal hitch merge: removed " +
                        std::to_string(removed));
}

void AirPodsHybridDetector::cleanOverearHalfReps() {
    SquatPassScope scope(passCache_, SquatPass::overearHalfReps, candidates);
    if (!_useOverearThresholds || candidates.size() < 2) return;
    if (!scope.sorted()) scope.edited();  // the walk sorts the list
    dropMarkedNeighbours(
        candidates,
        [](const Candidate& a, const Candidate& b, std::unordered_set<int64_t>& removal) {
            const double dt = secondsBetween(a, b);
            if (dt >= kHalfRepGap) return;
            if (areOppositeHalves(a, b)) {
                removal.insert(smallerExcursionCentre(a, b));
            } else if ((dt < kCloseGap && b.descent < kShallowShare * a.descent &&
                        b.ascentVelocity < kSlowAscent) ||
                       stalls(b)) {
                removal.insert(b.sample);
            }
        });
}

void AirPodsHybridDetector::filterOverearLowVelocity() {
    SquatPassScope scope(passCache_, SquatPass::overearLowVelocity, candidates);
    // The over-ear rescues before this pass may have added anywhere.
    if (_useOverearThresholds) scope.restart();
    if (!_isOverear || candidates.size() < 2) return;
    if (!scope.sorted()) scope.edited();
    sortBySample(candidates);
    std::unordered_set<int64_t> removal;
    for (const Candidate& c : candidates) {
        if (c.descentVelocity < kBothSlow && c.ascentVelocity < kBothSlow) removal.insert(c.sample);
    }

    const Candidate& last = candidates.back();
    if (candidates.size() >= 3 && !removal.contains(last.sample)) {
        std::vector<double> others;
        for (size_t k = 0; k + 1 < candidates.size(); ++k) {
            if (!removal.contains(candidates[k].sample)) {
                others.push_back(candidates[k].ascentVelocity);
            }
        }
        if (others.size() >= 2 && last.ascentVelocity < kLastSlowShare * selectedUpperMedian(others)) {
            removal.insert(last.sample);
        }
    }

    for (size_t k = 0; k + 1 < candidates.size(); ++k) {
        const Candidate& a = candidates[k];
        const Candidate& b = candidates[k + 1];
        if (removal.contains(a.sample) || removal.contains(b.sample)) continue;
        if (!(secondsBetween(a, b) < kDoubleGap) || !(a.ascentVelocity > 0.0) ||
            !(b.ascentVelocity > 0.0)) {
            continue;
        }
        if (b.ascentVelocity < kPairSlowShare * a.ascentVelocity) {
            removal.insert(b.sample);
        } else if (a.ascentVelocity < kPairSlowShare * b.ascentVelocity) {
            removal.insert(a.sample);
        }
    }
    removeCentres(candidates, removal);
}

void AirPodsHybridDetector::filterStalledAscents() {
    SquatPassScope scope(passCache_, SquatPass::stalledAscents, candidates);
    if (candidates.size() < 2) return;
    dropMarkedNeighboursInChain(
        scope, passCache_ ? &passCache_->squatLead.stalled : nullptr, 0, candidates,
        [](const Candidate& a, const Candidate& b, std::unordered_set<int64_t>& removal) {
            if (b.sample - a.sample < kHalfRepGapSamples && stalls(b)) removal.insert(b.sample);
        });
}

}  // namespace orvex
