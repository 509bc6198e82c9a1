// The offline recount: finishes the smoothing, finds the extrema of the whole pitch curve,
// rebuilds the candidates from them and runs the fixed chain of passes.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/HeadphoneDetection/AirPodsHybridDetector.hpp"
#include "OrvexCore/HeadphoneDetection/HybridPassSupport.hpp"
#include "OrvexCore/Signal/FirstPositionPeakFinder.hpp"
#include "OrvexCore/Signal/Negated.hpp"
#include "OrvexCore/Signal/OrderStatistics.hpp"
#include "OrvexCore/Signal/Statistics.hpp"
#include "OrvexCore/Signal/SortIfNeeded.hpp"

namespace orvex {

namespace {

constexpr int64_t kLeastSmoothedValues = 50;
constexpr int64_t kExtremaDistance = 30;
constexpr double kSampleRate = 50.0;

}  // namespace

std::vector<double> AirPodsHybridDetector::DelayedMovingAverage::drain() const {
    std::vector<double> out;
    if (halfWindow <= 0) return out;
    const auto n = static_cast<int64_t>(buffer.size());
    // The last halfWindow centres, still divided by the full window as they fall off the end.
    // Always halfWindow values, also for a buffer shorter than that: centres before position 0
    // average what the clipped window holds.
    for (int64_t c = n - halfWindow; c < n; ++c) {
        const int64_t from = std::max<int64_t>(c - halfWindow, 0);
        const int64_t to = std::min<int64_t>(c + halfWindow + 1, n);
        double sum = 0.0;
        for (int64_t i = from; i < to; ++i) sum += buffer[static_cast<size_t>(i)];
        out.push_back(sum / static_cast<double>(windowSize));
    }
    return out;
}

std::vector<int64_t> AirPodsHybridDetector::pitchExtrema(bool negated, int64_t distance,
                                                       double prominence) {
    if (passCache_) {
        signal::GrowingPeakSearch& search = negated ? passCache_->pitchTroughs : passCache_->pitchPeaks;
        std::vector<int64_t> found = search.find(smoothedPitch, streamedPitch_, distance, prominence);
        extremaFinal_[negated ? 1 : 0] = search.finalLead();
        extremaLineage_[negated ? 1 : 0] = search.lineage();
        return found;
    }
    if (!negated) return signal::findPeaksFlatTopFirst(smoothedPitch, distance, prominence);
    return signal::findPeaksFlatTopFirst(signal::negated(smoothedPitch), distance, prominence);
}

void AirPodsHybridDetector::fillExtrema(size_t k, const std::vector<int64_t>& found) {
    std::vector<std::pair<int64_t, double>>& list = k == 0 ? peaks : troughs;
    size_t keep = 0;
    if (passCache_) {
        // A final lead of the same lineage comes first in every later search, in the same
        // places; its values stay where the stream had produced them when it was built.
        HybridPassCache::BuiltExtrema& built = passCache_->builtExtrema[k];
        if (built.lead.lineage == extremaLineage_[k]) keep = std::min({built.lead.count, list.size(), found.size()});
        while (keep > 0 && static_cast<size_t>(list[keep - 1].first) >= built.streamed) --keep;
        built.lead = {extremaFinal_[k], extremaLineage_[k]};
        built.streamed = streamedPitch_;
    }
    list.resize(keep);
    for (size_t i = keep; i < found.size(); ++i) {
        list.emplace_back(found[i], smoothedPitch[static_cast<size_t>(found[i])]);
    }
}

double AirPodsHybridDetector::siteMedian(size_t site, std::span<const double> values, bool upper) {
    if (passCache_) {
        signal::ListMedian& kept = passCache_->medians[site];
        const double median = kept.assign(values).value_or(0.0);
        return upper ? kept.upper() : median;
    }
    return upper ? hybrid::selectedUpperMedian(values) : hybrid::selectedMedian(values);
}

int64_t AirPodsHybridDetector::flush() {
    // A second drain of the smoother would append its tail again and recount a longer curve.
    if (!flushedCount_) flushedCount_ = recount();
    return *flushedCount_;
}

int64_t AirPodsHybridDetector::recount() {
    _isFlushing = true;
    // The lists the last flush left stay theirs only if this one rebuilds through the same memo.
    const HybridRebuildMemo* held = passCache_ ? std::exchange(passCache_->listsFrom, nullptr) : nullptr;
    const size_t heldCandidates = passCache_ ? std::exchange(passCache_->candidatesFromRebuild, 0) : 0;
    if (passCache_) passCache_->candidatesFromLastFlush = 0;
    if (!(deviceType == "max" || deviceType == "pro")) classifyDevice();

    streamedPitch_ = smoothedPitch.size();
    for (double v : smoother.drain()) {
        smoothedPitch.push_back(v);
        smoothedCount += 1;
    }
    // The early returns keep what the stream left in repCount and candidates: the batch
    // detector reads those.
    if (smoothedCount < kLeastSmoothedValues) return 0;

    const std::vector<int64_t> P = pitchExtrema(false, kExtremaDistance, _minProminence);
    const std::vector<int64_t> T = pitchExtrema(true, kExtremaDistance, _minProminence);
    // A set of one repetition from standing has only its centre extreme: a squat its trough, a
    // deadlift its peak. The stance before and after frames it.
    const bool deadlift = workoutType == "deadlift";
    if ((deadlift ? P : T).empty()) return 0;

    fillExtrema(0, P);
    fillExtrema(1, T);

    // The peak searches return ascending positions, so the passes may look up the extrema by
    // halving until the recount returns.
    struct Ascending {
        bool& flag;
        ~Ascending() { flag = false; }
    } ascending{extremaAscending_};
    extremaAscending_ = true;

    rebuiltCandidates_ = true;
    heldLists_ = held;
    heldCandidates_ = held ? heldCandidates : 0;
    if (!held) {
        candidates.clear();
        rejected.clear();
        pairHalves.clear();
    }
    processedTroughs.clear();
    forgetPeaksWalk();
    firstRepSeeded = false;

    if (deadlift) {
        rebuildDeadliftCandidates(smoothedPitch, P, T);
        mergeDeadliftDoublePeaks();
        rescueDeadliftShortSpans(smoothedPitch, P, T);
        reconcileDeadliftWithExpectedReps(smoothedPitch, T);
        if (candidates.empty()) {
            repCount = 0;
            return 0;
        }
        applyDeadliftRateGate();
        trimDeadliftTail(smoothedPitch);
        if (passCache_) passCache_->candidatesFromRebuild = deadliftRebuiltLead();
        repCount = static_cast<int64_t>(candidates.size());
        return repCount;
    }

    buildCandidatesFromExtrema(smoothedPitch, P, T);
    mergeOverearPairHalves();
    rescueTerminalTrough();
    rescueLoneRep();
    filterLocomotionRate();
    filterVerticalAccelVariability();
    filterIsolatedSingleRep();
    rescueRejectedInRhythm();
    rescueTrailingTrough();
    validateFirstRepCadence();
    filterWeakFirstRep();
    filterMidSetVelRescues();
    mergeUniversalHitches();
    cleanOverearHalfReps();
    rescueOverearGapTroughs();
    rescueOverearShortCycles();
    rescueOverearLastTrough();
    filterOverearLowVelocity();
    filterStalledAscents();
    filterLocomotionAndMonophasic();
    reconcileWithExpectedReps();

    repCount = static_cast<int64_t>(candidates.size());
    OrvexLogger::motion("HybridDetector flush: final repCount=" + std::to_string(repCount));
    return repCount;
}

size_t AirPodsHybridDetector::deadliftRebuiltLead() const {
    // The tail trim found that lead this recount when it followed this recount's rebuild; the
    // reconciliation, which may remove as well as add, did not run. The trim itself removes at
    // most the latest candidate: past it, every candidate of the lead moved down one place.
    const HybridRebuildMemo& rebuilt = passCache_->deadliftRebuild;
    if (expectedReps || !passCache_->deadliftRebuildFollowed || passCache_->listsFrom != &rebuilt ||
        passCache_->deadliftTailAfterRebuild != rebuilt.rebuilds) {
        return 0;
    }
    const size_t lead = std::min(passCache_->deadliftTailRebuiltLead, rebuilt.made.size());
    if (lead == 0) return 0;
    const size_t read = rebuilt.made.size() + passCache_->deadliftAppended;
    if (candidates.size() == read) return lead;
    if (candidates.size() + 1 != read) return 0;
    // The lead's centres ascend strictly and lie below every later candidate's, so a place
    // holds the rebuild's centre exactly when the removed candidate came after it.
    size_t low = 0, high = lead;
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (candidates[mid].sample == rebuilt.made[mid].sample) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low;
}

void AirPodsHybridDetector::applyDeadliftRateGate() {
    constexpr double kLeastAllowed = 0.5;
    constexpr double kSteadyAllowed = 0.75;
    double allowed = kLeastAllowed;
    const double observed = static_cast<double>(candidates.size()) /
                            (static_cast<double>(nTotalSamples) / kSampleRate);
    // The rhythm only chooses an allowance between the two: outside them it cannot matter.
    if (candidates.size() >= 3 && observed > kLeastAllowed && observed <= kSteadyAllowed) {
        std::vector<double> times;
        times.reserve(candidates.size());
        for (const RepCandidate& c : candidates) {
            times.push_back(static_cast<double>(c.sample) / kSampleRate);
        }
        signal::stableSortIfNeeded(times.begin(), times.end());
        std::vector<double> intervals;
        for (size_t k = 1; k < times.size(); ++k) intervals.push_back(times[k] - times[k - 1]);
        const double m = siteMedian(HybridPassCache::deadliftRateRhythm, intervals);
        if (m > 0.0) {
            const double cv = standardDeviation(intervals) / m;
            if (cv < 0.3) {
                allowed = kSteadyAllowed;
            } else if (cv < 0.4) {
                allowed = 0.65;
            }
        }
    }
    if (observed > allowed) candidates.clear();
}

}  // namespace orvex
