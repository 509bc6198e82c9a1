// The deadlift path of the flush. A deadlift repetition raises the head pitch: each candidate
// is centred on a pitch peak, opened by the trough before it and closed by the trough after it.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

#include "OrvexCore/HeadphoneDetection/AirPodsHybridDetector.hpp"
#include "OrvexCore/HeadphoneDetection/HybridPassSupport.hpp"
#include "OrvexCore/Signal/FirstPositionPeakFinder.hpp"
#include "OrvexCore/Signal/OrderStatistics.hpp"
#include "OrvexCore/Signal/SortIfNeeded.hpp"

namespace orvex {

namespace {

using hybrid::Candidate;
using hybrid::kSampleRate;

constexpr double kLeastVelocity = 0.012;

std::optional<int64_t> lastBelow(const std::vector<int64_t>& sorted, int64_t p) {
    auto it = std::lower_bound(sorted.begin(), sorted.end(), p);
    if (it == sorted.begin()) return std::nullopt;
    return *(it - 1);
}

std::optional<int64_t> firstAbove(const std::vector<int64_t>& sorted, int64_t p) {
    auto it = std::upper_bound(sorted.begin(), sorted.end(), p);
    if (it == sorted.end()) return std::nullopt;
    return *it;
}

// The index of the first entry of an ascending list at or after p.
size_t indexFrom(const std::vector<int64_t>& sorted, int64_t p) {
    return static_cast<size_t>(std::lower_bound(sorted.begin(), sorted.end(), p) - sorted.begin());
}

// How many leading entries of a list ascending in `position` lie below p.
template <typename Entry>
size_t leadingBelow(const std::vector<Entry>& list, int64_t Entry::*position, int64_t p) {
    return static_cast<size_t>(
        std::partition_point(list.begin(), list.end(), [&](const Entry& e) { return e.*position < p; }) -
        list.begin());
}

std::vector<int64_t> centresOf(const std::vector<Candidate>& list) {
    std::vector<int64_t> out;
    out.reserve(list.size());
    for (const Candidate& c : list) out.push_back(c.sample);
    return out;
}

std::vector<int64_t> gapsOf(const std::vector<int64_t>& centres) {
    std::vector<int64_t> out;
    for (size_t k = 1; k < centres.size(); ++k) out.push_back(centres[k] - centres[k - 1]);
    return out;
}

// The centres of a list, ascending, for membership tests.
std::vector<int64_t> sortedCentres(const std::vector<Candidate>& list) {
    std::vector<int64_t> out = centresOf(list);
    signal::stableSortIfNeeded(out.begin(), out.end());
    return out;
}

bool contains(const std::vector<int64_t>& ascending, int64_t p) {
    return std::binary_search(ascending.begin(), ascending.end(), p);
}

void sortPositions(std::vector<int64_t>& positions) {
    signal::stableSortIfNeeded(positions.begin(), positions.end());
}

// Makes `kept` the list of the n positions positionAt(0..n-1), changed only from where the two
// differ, and lowers `bound` to the first position where they do. False when the positions do
// not ascend strictly (`kept` is then left part-way). The first `trusted` entries are known to
// be the same; `unchanged`, when given, receives how many leading entries were.
template <typename PositionAt>
bool followAscending(std::vector<int64_t>& kept, size_t n, const PositionAt& positionAt, int64_t& bound,
                     size_t trusted = 0, size_t* unchanged = nullptr) {
    size_t same = std::min({trusted, n, kept.size()});
    while (same < n && same < kept.size() && positionAt(same) == kept[same]) ++same;
    if (unchanged) *unchanged = same;
    if (same < n) bound = std::min(bound, positionAt(same));
    if (same < kept.size()) bound = std::min(bound, kept[same]);
    kept.resize(same);
    for (size_t k = same; k < n; ++k) {
        const int64_t p = positionAt(k);
        if (!kept.empty() && p <= kept.back()) return false;
        kept.push_back(p);
    }
    return true;
}

// The leading entries of a kept extrema list that its search called final, when the list
// searched now comes from the same lineage of that search.
size_t trustedLead(const HybridPassCache::FinalLead& kept, uint64_t lineage) {
    return kept.lineage == lineage ? kept.count : 0;
}

std::array<HybridPassCache::FinalLead, 2> finalLeads(const std::array<size_t, 2>& counts,
                                                     const std::array<uint64_t, 2>& lineages) {
    return {{{counts[0], lineages[0]}, {counts[1], lineages[1]}}};
}

// Notes in the cache the candidates a pass appended to the list from `from` on.
void noteAppended(HybridPassCache* cache, const std::vector<Candidate>& list, size_t from) {
    if (!cache) return;
    cache->deadliftAppended += list.size() - from;
    for (size_t k = from; k < list.size(); ++k) {
        cache->deadliftLeastAppended = std::min(cache->deadliftLeastAppended, list[k].sample);
    }
}

double medianOf(const std::vector<int64_t>& values) {
    std::vector<double> d(values.begin(), values.end());
    return hybrid::selectedMedian(d);
}

}  // namespace

void AirPodsHybridDetector::rebuildDeadliftCandidates(const std::vector<double>& pitch,
                                                      const std::vector<int64_t>& peakList,
                                                      const std::vector<int64_t>& troughList) {
    const auto size = static_cast<int64_t>(pitch.size());
    HybridRebuildMemo* memo = rebuildMemo(true, peakList, troughList);
    if (passCache_) {
        passCache_->deadliftRebuildFollowed = memo != nullptr;
        passCache_->deadliftAppended = 0;
        passCache_->deadliftLeastAppended = std::numeric_limits<int64_t>::max();
    }
    const size_t from = memo ? resumeRebuild(*memo, peakList, troughList) : 0;
    for (size_t i = from; i < peakList.size(); ++i) {
        if (memo) markRebuildCentre(*memo);
        const int64_t p = peakList[i];
        const auto t1 = lastBelow(troughList, p);
        auto t2 = firstAbove(troughList, p);
        // A set pulled from standing has no minimum around its outer pulls: a steady start
        // opens the first (from position 0, as the squat's first repetition is seeded), and the
        // stance the last one comes down into closes it.
        if (!t2 && p == peakList.back()) t2 = stanceExtremumAfter(pitch, p, false);
        if (!t2 || p < 0 || *t2 >= size || p >= size) continue;
        if (t1) {
            if (*t1 < 0) continue;
            offerTriple(true, *t1, p, *t2, pitch[static_cast<size_t>(*t1)], pitch[static_cast<size_t>(p)],
                        pitch[static_cast<size_t>(*t2)]);
        } else if (p == peakList.front()) {
            if (const std::optional<double> startPitch = steadyStartPitch(size)) {
                offerTriple(true, 0, p, *t2, *startPitch, pitch[static_cast<size_t>(p)],
                            pitch[static_cast<size_t>(*t2)]);
            }
        }
    }
    if (memo) finishRebuild(*memo, peakList, troughList);
}

void AirPodsHybridDetector::mergeDeadliftDoublePeaks() {
    if (workoutType != "deadlift") return;

    using Memo = HybridPassCache::DeadliftMerge;
    using Untaken = Memo::Untaken;
    Memo* memo = passCache_ && _isFlushing ? &passCache_->deadliftMerge : nullptr;
    const uint64_t excursionBits = std::bit_cast<uint64_t>(_minExcursion);

    // A live recount keeps the lists it walks in the memo, changed only from where they differ
    // from the last recount's, as long as they ascend strictly (the offline searches' do); the
    // first change bounds what can be reused.
    int64_t bound = memo ? memo->settled : 0;
    // The flush's peaks and troughs hold its searches' lists; its candidates are what the
    // rebuild made just before, which kept a lead of the last rebuild's.
    const HybridRebuildMemo* rebuilt = memo ? &passCache_->deadliftRebuild : nullptr;
    const size_t takenTrusted =
        rebuilt && memo->takenAfterRebuild + 1 == rebuilt->rebuilds ? rebuilt->keptLead : 0;
    if (memo &&
        !(followAscending(memo->troughs, troughs.size(), [this](size_t k) { return troughs[k].first; }, bound,
                          trustedLead(memo->extremaFinal[1], extremaLineage_[1])) &&
          followAscending(memo->taken, candidates.size(), [this](size_t k) { return candidates[k].sample; }, bound,
                          takenTrusted) &&
          followAscending(memo->peaks, peaks.size(), [this](size_t k) { return peaks[k].first; }, bound,
                          trustedLead(memo->extremaFinal[0], extremaLineage_[0])))) {
        *memo = Memo();
        memo = nullptr;
    }
    if (memo) {
        memo->extremaFinal = finalLeads(extremaFinal_, extremaLineage_);
        memo->takenAfterRebuild = rebuilt->rebuilds;
    }

    std::vector<int64_t> localTroughs, localTaken, localPeaks;
    if (!memo) {
        localTroughs.reserve(troughs.size());
        for (const auto& t : troughs) localTroughs.push_back(t.first);
        sortPositions(localTroughs);
        localTroughs.erase(std::unique(localTroughs.begin(), localTroughs.end()), localTroughs.end());
        localTaken = sortedCentres(candidates);
        localPeaks.reserve(peaks.size());
        for (const auto& p : peaks) localPeaks.push_back(p.first);
        sortPositions(localPeaks);
    }
    const std::vector<int64_t>& troughPositions = memo ? memo->troughs : localTroughs;
    const std::vector<int64_t>& taken = memo ? memo->taken : localTaken;
    const std::vector<int64_t>& peakPositions = memo ? memo->peaks : localPeaks;

    const auto size = static_cast<int64_t>(smoothedPitch.size());
    auto inside = [size](int64_t i) { return i >= 0 && i < size; };
    auto at = [this](int64_t i) { return smoothedPitch[static_cast<size_t>(i)]; };

    // The peaks before the last trough below the bound are framed below it, in the same lists
    // and on the same values: the last recount's untaken maxima among them are the same, and so
    // is what the pairs among those appended.
    std::vector<Untaken> M;
    size_t reused = 0;
    size_t peakFrom = 0;
    if (memo && memo->excursionBits == excursionBits) {
        if (const std::optional<int64_t> framedBelow = lastBelow(troughPositions, bound)) {
            peakFrom = indexFrom(peakPositions, *framedBelow);
            reused = leadingBelow(memo->untaken, &Untaken::p, *framedBelow);
        }
        M = std::move(memo->untaken);
        M.resize(reused);
    }

    // Both lists ascend: the centres are walked along with the peaks.
    auto nextTaken = peakFrom < peakPositions.size()
                         ? std::lower_bound(taken.begin(), taken.end(), peakPositions[peakFrom])
                         : taken.end();
    for (size_t i = peakFrom; i < peakPositions.size(); ++i) {
        const int64_t p = peakPositions[i];
        while (nextTaken != taken.end() && *nextTaken < p) ++nextTaken;
        if (nextTaken != taken.end() && *nextTaken == p) continue;
        const auto t1 = lastBelow(troughPositions, p);
        const auto t2 = firstAbove(troughPositions, p);
        if (!t1 || !t2) continue;
        if (!inside(*t1) || !inside(*t2) || !inside(p)) continue;
        const double up = at(p) - at(*t1);
        const double down = at(p) - at(*t2);
        if (std::max(up, down) < _minExcursion) continue;
        M.push_back({p, up, down, *t1, *t2});
    }

    // Every neighbouring pair is tried; a peak may take part in two merges. The pairs among the
    // reused maxima appended what they appended last time.
    const size_t firstPair = reused > 0 ? reused - 1 : 0;
    const size_t before = memo ? candidates.size() : 0;
    const size_t appendedFrom = candidates.size();
    if (memo && firstPair > 0) {
        const auto keptMade = static_cast<std::ptrdiff_t>(memo->madeBefore[firstPair]);
        candidates.insert(candidates.end(), memo->made.begin(), memo->made.begin() + keptMade);
    }
    std::vector<size_t> madeBefore;
    if (memo) {
        madeBefore = std::move(memo->madeBefore);
        madeBefore.resize(firstPair);
    }
    for (size_t k = firstPair; k < M.size(); ++k) {
        if (memo) madeBefore.push_back(candidates.size() - before);
        if (k + 1 >= M.size()) continue;
        const Untaken& a = M[k];
        const Untaken& b = M[k + 1];
        if (!(static_cast<double>(b.p - a.p) / kSampleRate < 1.7)) continue;
        if (!(a.up >= _minExcursion) || !(b.down >= _minExcursion)) continue;
        const double top = std::max(at(a.p), at(b.p));
        const double up2 = top - at(a.t1);
        const double down2 = top - at(b.t2);
        if (!(up2 >= _minExcursion) || !(down2 >= _minExcursion)) continue;
        const double vDown = hybrid::largestOver(velMag, std::max(a.p, b.p), b.t2 + 1);
        const double vUp = hybrid::largestOver(velMag, a.t1, std::min(a.p, b.p) + 1);
        if (!(std::max(vDown, vUp) > kLeastVelocity)) continue;
        candidates.push_back(hybrid::rescuedCandidate(a.p, down2, up2, vDown, vUp, a.t1, b.t2));
    }
    noteAppended(passCache_, candidates, appendedFrom);
    if (!memo) return;

    memo->made.assign(candidates.begin() + static_cast<std::ptrdiff_t>(before), candidates.end());
    memo->madeBefore = std::move(madeBefore);
    memo->untaken = std::move(M);
    memo->settled = std::min(static_cast<int64_t>(streamedPitch_), static_cast<int64_t>(velMag.size()));
    memo->excursionBits = excursionBits;
}

void AirPodsHybridDetector::rescueDeadliftShortSpans(const std::vector<double>& pitch,
                                                     const std::vector<int64_t>& peakList,
                                                     const std::vector<int64_t>& troughList) {
    if (candidates.size() < 3) return;

    using Memo = HybridPassCache::DeadliftShortSpans;
    Memo* memo = passCache_ && _isFlushing && &pitch == &smoothedPitch ? &passCache_->deadliftShortSpans : nullptr;
    const uint64_t excursionBits = std::bit_cast<uint64_t>(_minExcursion);
    int64_t bound = memo ? memo->settled : 0;
    // The rhythm needs only the centres; the extrema lists are followed once it lets the
    // rescue run.
    // The candidates lead with what the rebuild made (the merge appends), which kept a lead of
    // the last rebuild's.
    const HybridRebuildMemo* rebuilt = memo ? &passCache_->deadliftRebuild : nullptr;
    const size_t takenTrusted =
        rebuilt && memo->takenAfterRebuild + 1 == rebuilt->rebuilds ? rebuilt->keptLead : 0;
    size_t sameTaken = 0;
    if (memo && !followAscending(memo->taken, candidates.size(), [this](size_t k) { return candidates[k].sample; },
                                 bound, takenTrusted, &sameTaken)) {
        *memo = Memo();
        memo = nullptr;
    }
    if (memo) memo->takenAfterRebuild = rebuilt->rebuilds;
    // What the memo keeps now holds below the bound only.
    if (memo) memo->settled = bound;

    // The followed centres are the candidates' times in order already; the intervals between
    // the unchanged ones are kept.
    std::vector<double> localIntervals;
    size_t keptIntervals = 0;
    if (memo) {
        std::vector<double>& kept = memo->intervals;
        kept.resize(std::min(kept.size(), sameTaken > 0 ? sameTaken - 1 : 0));
        keptIntervals = kept.size();
        for (size_t k = kept.size() + 1; k < memo->taken.size(); ++k) {
            kept.push_back(static_cast<double>(memo->taken[k]) / kSampleRate -
                           static_cast<double>(memo->taken[k - 1]) / kSampleRate);
        }
    } else {
        localIntervals = hybrid::intervalsOf(hybrid::sortedTimes(candidates));
    }
    const std::vector<double>& intervals = memo ? memo->intervals : localIntervals;
    // The rhythm's median last took the followed intervals when it is in step: only those past
    // the kept ones are handed over again.
    double m = 0.0;
    if (memo && memo->medianInStep) {
        signal::ListMedian& median = passCache_->medians[HybridPassCache::deadliftShortSpanRhythm];
        m = median.assignTail(keptIntervals, std::span<const double>(intervals).subspan(keptIntervals)).value_or(0.0);
    } else {
        m = siteMedian(HybridPassCache::deadliftShortSpanRhythm, intervals);
    }
    if (passCache_) passCache_->deadliftShortSpans.medianInStep = memo != nullptr;
    if (!(m > 0.0 && m < 2.5)) return;
    const size_t appendedFrom = candidates.size();

    const auto size = static_cast<int64_t>(pitch.size());
    auto inside = [size](int64_t i) { return i >= 0 && i < size; };
    auto at = [&pitch](int64_t i) { return pitch[static_cast<size_t>(i)]; };

    if (memo && !(followAscending(memo->troughs, troughList.size(), [&](size_t k) { return troughList[k]; }, bound,
                                  trustedLead(memo->extremaFinal[1], extremaLineage_[1])) &&
                  followAscending(memo->peaks, peakList.size(), [&](size_t k) { return peakList[k]; }, bound,
                                  trustedLead(memo->extremaFinal[0], extremaLineage_[0])))) {
        *memo = Memo();
        memo = nullptr;
    }
    if (memo) memo->extremaFinal = finalLeads(extremaFinal_, extremaLineage_);
    // A followed peak list ascends.
    const bool ascending = memo || std::is_sorted(peakList.begin(), peakList.end());

    // A live recount keeps the last one's rescues of the peaks before the last trough below
    // the bound: their frames lie below it, in the same lists and on the same values.
    size_t peakFrom = 0;
    if (memo) {
        size_t kept = 0;
        if (memo->excursionBits == excursionBits) {
            if (const std::optional<int64_t> framedBelow = lastBelow(troughList, bound)) {
                peakFrom = indexFrom(peakList, *framedBelow);
                kept = leadingBelow(memo->rescued, &Candidate::sample, *framedBelow);
            }
        }
        memo->rescued.resize(kept);
        candidates.insert(candidates.end(), memo->rescued.begin(), memo->rescued.end());
    }

    std::vector<int64_t> centres = memo ? std::vector<int64_t>() : sortedCentres(candidates);
    const std::vector<int64_t>& taken = memo ? memo->taken : centres;
    // An ascending peak list walks along the centres; a rescue joins them where the walk is.
    size_t walk = peakFrom < peakList.size() ? indexFrom(taken, peakList[peakFrom]) : taken.size();
    for (size_t i = peakFrom; i < peakList.size(); ++i) {
        const int64_t p = peakList[i];
        if (ascending) {
            while (walk < taken.size() && taken[walk] < p) ++walk;
            if (walk < taken.size() && taken[walk] == p) continue;
        } else if (contains(centres, p)) {
            continue;
        }
        const auto t1 = lastBelow(troughList, p);
        const auto t2 = firstAbove(troughList, p);
        if (!t1 || !t2) continue;
        const int64_t span = *t2 - *t1;
        if (span < 30 || span > 39) continue;
        if (!inside(*t1) || !inside(*t2) || !inside(p)) continue;
        const double up = at(p) - at(*t1);
        const double down = at(p) - at(*t2);
        if (!(up >= _minExcursion) || !(down >= _minExcursion)) continue;
        const double vDesc = hybrid::largestOver(velMag, p, *t2 + 1);
        if (!(*t1 < std::min<int64_t>(p + 1, static_cast<int64_t>(velMag.size())))) continue;
        const double vAsc = hybrid::largestOver(velMag, *t1, p + 1);
        if (!(vDesc > kLeastVelocity) || !(vAsc > kLeastVelocity)) continue;
        Candidate c = hybrid::rescuedCandidate(p, down, up, vDesc, vAsc, *t1, *t2);
        c.shortCycleRescue = true;
        candidates.push_back(c);
        if (memo) {
            memo->rescued.push_back(c);
        } else {
            centres.insert(std::upper_bound(centres.begin(), centres.end(), p), p);
        }
    }
    if (memo) {
        memo->settled = std::min(static_cast<int64_t>(streamedPitch_), static_cast<int64_t>(velMag.size()));
        memo->excursionBits = excursionBits;
    }
    noteAppended(passCache_, candidates, appendedFrom);
    hybrid::sortBySample(candidates);
}

void AirPodsHybridDetector::reconcileDeadliftWithExpectedReps(
    const std::vector<double>& pitch, const std::vector<int64_t>& troughList) {
    if (!expectedReps || *expectedReps < 1) return;
    const int64_t expected = *expectedReps;

    // Phase 1: too many candidates; drop the weaker of the closest pairs.
    if (expected < static_cast<int64_t>(candidates.size()) && candidates.size() >= 4) {
        hybrid::sortBySample(candidates);
        const std::vector<int64_t> gaps = gapsOf(centresOf(candidates));
        const double mg = medianOf(gaps);
        if (mg > 0.0) {
            struct Close {
                int64_t gap;
                int64_t weaker;
            };
            std::vector<Close> close;
            for (size_t k = 0; k < gaps.size(); ++k) {
                if (!(static_cast<double>(gaps[k]) < 0.6 * mg)) continue;
                const Candidate& a = candidates[k];
                const Candidate& b = candidates[k + 1];
                const bool firstWeaker = a.descent + a.ascent < b.descent + b.ascent;
                close.push_back({gaps[k], firstWeaker ? a.sample : b.sample});
            }
            std::stable_sort(close.begin(), close.end(),
                             [](const Close& x, const Close& y) { return x.gap < y.gap; });
            const auto excess = static_cast<size_t>(static_cast<int64_t>(candidates.size()) - expected);
            std::set<int64_t> removal;
            for (const Close& c : close) {
                if (removal.size() >= excess) break;
                removal.insert(c.weaker);
            }
            if (!removal.empty()) {
                std::erase_if(candidates,
                              [&](const Candidate& c) { return removal.count(c.sample) != 0; });
                hybrid::sortBySample(candidates);
            }
        }
    }

    // Phase 2: too few candidates in a steady rhythm; fill peaks near the expected positions.
    const auto count = static_cast<int64_t>(candidates.size());
    if (count >= 3 && count < expected) {
        hybrid::sortBySample(candidates);
        const std::vector<int64_t> centres = centresOf(candidates);
        const std::vector<int64_t> gaps = gapsOf(centres);
        const double mg = medianOf(gaps);
        if (!(mg > 0.0 && mg < 125.0)) return;

        const std::vector<int64_t> P2 = signal::findPeaksFlatTopFirst(pitch, 30, 0.02);
        const std::vector<double> prom = signal::windowedProminences(pitch, 30, 0.02);

        std::vector<double> totals;
        for (const Candidate& c : candidates) totals.push_back(c.descent + c.ascent);
        const double ampLimit = std::max(4.0 * hybrid::selectedMedian(totals), 0.5);
        const double halfExcursion = 0.5 * _minExcursion;

        const auto wholeMg = static_cast<int64_t>(mg);
        std::vector<int64_t> E;
        for (size_t k = 0; k < gaps.size(); ++k) {
            const int64_t n = std::llround(static_cast<double>(gaps[k]) / mg);
            for (int64_t j = 1; j < n; ++j) {
                E.push_back(centres[k] + static_cast<int64_t>(mg * static_cast<double>(j)));
            }
        }
        E.push_back(centres.back() + wholeMg);
        if (centres.front() - wholeMg >= 30) E.push_back(centres.front() - wholeMg);
        const auto tol = static_cast<int64_t>(0.25 * mg);

        const auto size = static_cast<int64_t>(pitch.size());
        auto at = [&pitch](int64_t i) { return pitch[static_cast<size_t>(i)]; };
        const std::unordered_set<int64_t> known(centres.begin(), centres.end());
        std::vector<Candidate> collected;
        for (size_t k = 0; k < P2.size(); ++k) {
            const int64_t p = P2[k];
            if (known.count(p) != 0) continue;
            if (p < 30) continue;
            if (k < prom.size() && prom[k] > ampLimit) continue;
            const bool near = std::any_of(E.begin(), E.end(),
                                          [&](int64_t e) { return std::abs(p - e) <= tol; });
            if (!near) continue;
            const auto t1 = lastBelow(troughList, p);
            const auto t2 = firstAbove(troughList, p);
            if (!t1 || !t2) continue;
            if (*t1 < 0 || *t2 >= size) continue;
            const double up = at(p) - at(*t1);
            const double down = at(p) - at(*t2);
            if (up < halfExcursion || down < halfExcursion) continue;
            Candidate c = hybrid::rescuedCandidate(p, down, up, 0.0, 0.0, *t1, *t2);
            c.gapFilled = true;
            collected.push_back(c);
        }
        std::stable_sort(collected.begin(), collected.end(), [](const Candidate& a, const Candidate& b) {
            return a.descent + a.ascent > b.descent + b.ascent;
        });
        const auto take = std::min<size_t>(collected.size(), static_cast<size_t>(expected - count));
        candidates.insert(candidates.end(), collected.begin(), collected.begin() + static_cast<std::ptrdiff_t>(take));
        hybrid::sortBySample(candidates);
    }
}

void AirPodsHybridDetector::trimDeadliftTail(const std::vector<double>& pitch) {
    if (candidates.size() < 2) return;
    const auto size = static_cast<int64_t>(pitch.size());
    auto inside = [size](int64_t i) { return i >= 0 && i < size; };

    // A live recount follows the last one's leading candidates while they read the same ends
    // where the values no longer change: their values, sorted, and the latest of them are kept.
    using Memo = HybridPassCache::DeadliftTail;
    Memo* memo = passCache_ && _isFlushing && &pitch == &smoothedPitch ? &passCache_->deadliftTail : nullptr;
    size_t lead = 0;
    if (memo) {
        std::vector<Memo::End>& ends = memo->ends;
        // The merge and the rescue append to the rebuild's list, which ascends, and the rescue
        // or the reconciliation may sort the whole; only the reconciliation removes. In a list
        // as long as the rebuild's and the appended together, the rebuild's candidates below the
        // least appended centre lead in their places. Where both this trim and the last read
        // such a lead, the part of it this rebuild kept of the last one is the same.
        const HybridRebuildMemo& rebuilt = passCache_->deadliftRebuild;
        size_t rebuiltLead = 0;
        if (passCache_->deadliftRebuildFollowed && rebuilt.base[0] == 0 &&
            candidates.size() == rebuilt.made.size() + passCache_->deadliftAppended) {
            rebuiltLead = leadingBelow(rebuilt.made, &Candidate::sample, passCache_->deadliftLeastAppended);
        }
        const size_t trusted =
            passCache_->deadliftTailAfterRebuild + 1 == rebuilt.rebuilds
                ? std::min({rebuilt.keptLead, rebuiltLead, passCache_->deadliftTailRebuiltLead})
                : 0;
        passCache_->deadliftTailAfterRebuild = rebuilt.rebuilds;
        passCache_->deadliftTailRebuiltLead = rebuiltLead;
        const size_t common = std::min(ends.size(), candidates.size());
        size_t same = std::min(trusted, common);
        while (same < common && ends[same].sample == candidates[same].sample &&
               ends[same].endSample == candidates[same].endSample) {
            ++same;
        }
        for (size_t k = same; k < ends.size(); ++k) {
            std::vector<double>& sorted = memo->sortedValues;
            sorted.erase(std::lower_bound(sorted.begin(), sorted.end(), ends[k].value));
        }
        ends.resize(same);
        memo->latest.resize(same);
        const auto settled = static_cast<int64_t>(std::min(streamedPitch_, pitch.size()));
        for (size_t k = same; k < candidates.size(); ++k) {
            const int64_t e = candidates[k].endSample;
            if (e < 0 || e >= settled) break;
            const double v = pitch[static_cast<size_t>(e)];
            if (v != v) break;
            const size_t before = k == 0 ? 0 : memo->latest.back();
            memo->latest.push_back(k > 0 && candidates[k].sample >= candidates[before].sample ? k : before);
            ends.push_back({candidates[k].sample, e, v});
            memo->sortedValues.insert(std::upper_bound(memo->sortedValues.begin(), memo->sortedValues.end(), v), v);
        }
        lead = ends.size();
    }

    // The list need not be sorted here (the merge appends); the tail is the latest repetition.
    size_t last = lead > 0 ? memo->latest[lead - 1] : 0;
    for (size_t k = std::max<size_t>(lead, 1); k < candidates.size(); ++k) {
        if (candidates[k].sample >= candidates[last].sample) last = k;
    }

    const int64_t lastEnd = candidates[last].endSample;
    if (!inside(lastEnd)) return;
    const double lastPitch = pitch[static_cast<size_t>(lastEnd)];
    // The trim asks whether the upper median of the other ends lies low; the question holds for
    // every value below one that it holds for, so it holds for the upper median exactly when it
    // holds for more than half the ends. Counting needs neither the list nor its order, as long
    // as no NaN (which sorts by position) is among them; the kept values, which hold none, are
    // counted by halving.
    const auto trims = [lastPitch](double u) { return u < -0.5 && u + 0.2 < lastPitch; };
    size_t count = 0;
    size_t low = 0;
    if (lead > 0) {
        const std::vector<double>& sorted = memo->sortedValues;
        count = lead;
        low = static_cast<size_t>(std::partition_point(sorted.begin(), sorted.end(), trims) - sorted.begin());
        if (last < lead) {
            --count;
            if (trims(memo->ends[last].value)) --low;
        }
    }
    bool nan = false;
    for (size_t k = lead; k < candidates.size(); ++k) {
        const int64_t e = candidates[k].endSample;
        if (k == last || !inside(e)) continue;
        const double v = pitch[static_cast<size_t>(e)];
        nan = nan || v != v;
        ++count;
        if (trims(v)) ++low;
    }
    if (count == 0) return;
    bool trim = low >= count / 2 + 1;
    if (nan) {
        std::vector<double> ends;
        ends.reserve(count);
        for (size_t k = 0; k < candidates.size(); ++k) {
            const int64_t e = candidates[k].endSample;
            if (k != last && inside(e)) ends.push_back(pitch[static_cast<size_t>(e)]);
        }
        trim = trims(siteMedian(HybridPassCache::deadliftTailEnds, ends, true));
    }
    if (trim) candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(last));
}

}  // namespace orvex
