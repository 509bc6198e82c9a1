#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <set>
#include <span>
#include <utility>

#include "OrvexCore/Signal/OrderSelection.hpp"
#include "OrvexCore/Signal/OrderStatistics.hpp"
#include "OrvexCore/Signal/SortIfNeeded.hpp"
#include "OrvexCore/WristDetection/AppleWatchDetector.hpp"
#include "OrvexCore/WristDetection/AppleWatchPassCache.hpp"

namespace orvex {

namespace {

// Neighbour differences of ascending starts, in seconds (those after the start at `from`).
std::vector<double> intervalsSeconds(const std::vector<int64_t>& starts, size_t from = 0) {
    std::vector<double> out;
    out.reserve(starts.size());
    for (size_t k = from + 1; k < starts.size(); ++k) {
        out.push_back(static_cast<double>(starts[k] - starts[k - 1]) * 0.02);
    }
    return out;
}

void sortByTrough(std::vector<RepCandidate>& list) {
    signal::stableSortIfNeeded(list.begin(), list.end(),
                               [](const RepCandidate& a, const RepCandidate& b) {
                                   return a.troughIdx < b.troughIdx;
                               });
}

void removeByTrough(std::vector<RepCandidate>& list, const std::set<int64_t>& troughs) {
    std::erase_if(list, [&](const RepCandidate& c) { return troughs.count(c.troughIdx) != 0; });
}

}  // namespace

std::vector<int64_t> indicesBelow(const std::vector<int64_t>& values, int64_t bound) {
    std::vector<int64_t> out;
    for (int64_t v : values) {
        if (v < bound) out.push_back(v);
    }
    return out;
}

bool isOnCadence(int64_t sample, const std::vector<int64_t>& starts, double period,
                 double tolerance) {
    if (starts.empty()) return false;
    const auto w = static_cast<int64_t>(period * 50 * 1.5);
    const int64_t x = sample;
    std::optional<int64_t> previous;
    if (starts[0] - w < x && x < starts[0]) {
        previous = starts[0] - w;
    } else {
        for (size_t i = 0; i < starts.size(); ++i) {
            const int64_t next = i + 1 < starts.size() ? starts[i + 1] : starts.back() + w;
            if (starts[i] < x && x < next) {
                previous = starts[i];
                break;
            }
        }
    }
    if (!previous) return false;
    const double gap = static_cast<double>(x - *previous) * 0.02;
    return std::fabs(gap - 1.0 * period) / period < tolerance ||
           std::fabs(gap - 2.0 * period) / period < tolerance;
}

int64_t AppleWatchDetector::flush(bool final) {
    flushInPlace(final);
    materializeCandidates();
    syncRepCount();
    return repCount;
}

void AppleWatchDetector::flushInPlace(bool final) {
    // Only a squat look's drain, and a provisional deadlift one's, leave the candidates unread
    // (they only append to them).
    const bool drainedDeadlift = isDeadlift() && !final && passCache_;
    if (!isSquat() && !drainedDeadlift) materializeCandidates();
    drainTail();
    if (drainedDeadlift) takeDrainedDeadliftToken();

    if (isSquat()) squatVerticalPass(final);
    if (final && !pendingDeadlift.empty()) resolvePendingDeadlifts(true, std::nullopt);

    // A provisional look that meets the candidates of the last one corrects them as it did.
    AppleWatchPassCache::Corrections* memo = passCache_ && !final ? &passCache_->corrections : nullptr;
    if (!memo || !reuseCorrections()) {
        if (memo) {
            memo->valid = false;
            memo->inputToken = candidatesToken_;
            memo->liveRejected = passCache_->live.rejected;
            if (candidatesToken_ != 0) {
                memo->candidatesIn.clear();
                memo->rejectedIn.assign(rejected.begin() + static_cast<std::ptrdiff_t>(passCache_->live.rejected),
                                        rejected.end());
            } else {
                materializeCandidates();
                memo->candidatesIn = candidates;
                memo->rejectedIn = rejected;
            }
            memo->waiting = !pendingDeadlift.empty();
            memo->bottomCount = vertical.bottoms.size();
            memo->ownDescents.clear();
            sizeDependent_ = false;
            ownDescents_ = &memo->ownDescents;
        }
        const bool rescuedNothing = runCorrections();
        candidatesToken_ = 0;
        if (memo) memo->rescuedNothing = !memo->waiting && rescuedNothing;
        if (memo) memo->sortedOut = correctionsSorted_;
        if (memo) {
            ownDescents_ = nullptr;
            memo->valid = !sizeDependent_;
            // The same result as the last one keeps its token, so the final passes still know it.
            if (memo->token == 0 || !sameCandidates(memo->candidatesOut, candidates)) {
                // Kept, and the candidates stand for it: the final passes copy it only when
                // they run again.
                memo->candidatesOut.swap(candidates);
                standFor(memo->candidatesOut);
                memo->token = ++passCache_->tokens;
            }
            takeToken(memo->token);
        }
    }

    runFinalPasses(final);
    correctionsSorted_ = false;
    syncRepCount();
}

bool AppleWatchDetector::reuseCorrections() {
    const AppleWatchPassCache::Corrections& memo = passCache_->corrections;
    // Only the squat passes read the vertical bottoms. Waiting deadlifts only skip the
    // rescues, which rescue nothing while no swing was rejected (the rejected ones are
    // compared below), nor where they rescued nothing then.
    const bool waiting = !pendingDeadlift.empty();
    if (!memo.valid || (isSquat() && memo.bottomCount != vertical.bottoms.size()) ||
        (memo.waiting != waiting && !rejected.empty() && !(waiting && memo.rescuedNothing)) ||
        memo.inputToken != candidatesToken_) {
        return false;
    }
    if (candidatesToken_ != 0) {
        // The candidates are the kept result of that token; the rejected swings are the live
        // ones (as many as then) and the drain's.
        const size_t liveRejected = passCache_->live.rejected;
        if (liveRejected != memo.liveRejected || rejected.size() < liveRejected || rejected.size() - liveRejected != memo.rejectedIn.size() ||
            !std::equal(memo.rejectedIn.begin(), memo.rejectedIn.end(),
                        rejected.begin() + static_cast<std::ptrdiff_t>(liveRejected))) {
            return false;
        }
    } else {
        materializeCandidates();
        if (!sameCandidates(candidates, memo.candidatesIn) || !sameCandidates(rejected, memo.rejectedIn)) return false;
    }
    if (!memo.ownDescents.empty()) {
        // Asked again of the valid bottoms there are (their count is checked) and the next
        // trough now (ascending troughs are searched).
        const AppleWatchPassCache::PhaseList& bottoms = passCache_->validBottoms;
        if (bottoms.seen != vertical.bottoms.size()) return false;
        const bool ascending = troughsAscendPastLive();
        const auto rollCount = static_cast<int64_t>(smoothedRoll.size());
        // The starts come in the candidates' order, mostly ascending: both searches walk
        // forward from the last start's answer, and search afresh after a step back.
        auto t = troughs.begin();
        auto own = bottoms.samples.begin();
        int64_t lastX = std::numeric_limits<int64_t>::min();
        for (const auto& [x, hadOwn] : memo.ownDescents) {
            if (x < lastX) {
                t = troughs.begin();
                own = bottoms.samples.begin();
            }
            lastX = x;
            int64_t next = rollCount;
            if (ascending) {
                while (t != troughs.end() && t->index <= x) ++t;
                if (t != troughs.end()) next = t->index;
            } else {
                for (const auto& u : troughs) {
                    if (u.index > x && u.index < next) next = u.index;
                }
            }
            // hasOwnDescent(): a valid bottom from shortly before the start up to the next trough.
            while (own != bottoms.samples.end() && *own < x - 30) ++own;
            if ((own != bottoms.samples.end() && *own < next) != hadOwn) return false;
        }
    }
    standFor(memo.candidatesOut);
    takeToken(memo.token);
    correctionsSorted_ = memo.sortedOut;
    return true;
}

bool AppleWatchDetector::runCorrections() {
    correctionsToken_ = passCache_ && candidatesToken_ != 0 && tokenCount_ == candidateCount() ? candidatesToken_ : 0;
    if (passCache_) ++passCache_->correctionRuns;
    rescueEdit_ = 0;
    materializeCandidates();
    bool rescuedNothing = false;
    // The weak trailing test sorts four candidates or more, and the rescues after it sort
    // again what they add.
    bool sortedByTrailing = false;
    if (!pendingDeadlift.empty()) {
        // A provisional look at a deadlift that is still waiting: no rescues yet.
        sortedByTrailing = candidates.size() >= 4;
        dropWeakTrailingRep();
    } else {
        // The rescues sort the candidates and move rescued swings out of the rejected ones.
        const size_t rejectedBefore = rejected.size();
        // The squat pass, which comes just before, leaves its candidates sorted.
        const bool sorted = isSquat() || std::is_sorted(candidates.begin(), candidates.end(),
                                                        [](const RepCandidate& a, const RepCandidate& b) {
                                                            return a.troughIdx < b.troughIdx;
                                                        });
        // Sorted candidates stay so: each rescue sorts again what it adds.
        rescueEdit_ = sorted ? candidates.size() : 0;
        if (candidates.size() > 2 && !rejected.empty()) rescueCadenceGaps(sorted);
        rescueSlowSet();
        rescueLongGaps();
        sortedByTrailing = sorted || candidates.size() >= 4;
        dropWeakTrailingRep(sorted ? candidates.size() : 0);
        rescueSlowCadence();
        rescueOnePeriod();
        rescueSteadyBeat();
        rescuedNothing = sorted && rejected.size() == rejectedBefore;
    }
    dropRotatedReps(sortedByTrailing);
    // The rotated test only drops candidates.
    const bool sortedPairs = pruneClosePairs(sortedByTrailing ? candidates.size() : 0);

    if (isSquat()) dropBetweenReps(sortedPairs ? candidates.size() : 0);
    dropSetStartReps();
    // The between-repetitions test sorts; the set-start pass only drops.
    correctionsSorted_ = isSquat() || sortedPairs;
    correctionsToken_ = 0;
    return rescuedNothing;
}

size_t AppleWatchDetector::correctionsKnown(uint64_t lastToken, size_t lastEdit) const {
    if (correctionsToken_ == 0 || lastToken == 0) return 0;
    size_t same = std::numeric_limits<size_t>::max();
    if (lastToken != correctionsToken_) {
        const AppleWatchPassCache::Lineage& line = passCache_->lineage;
        if (line.child != correctionsToken_ || line.parent != lastToken) return 0;
        same = line.same;
    }
    return std::min({same, rescueEdit_, lastEdit});
}

void AppleWatchDetector::noteRescuedAbove(int64_t trough, size_t count) {
    // A stable sort puts them after the leading candidates that start no later.
    const auto leading = candidates.begin() + static_cast<std::ptrdiff_t>(std::min(count, candidates.size()));
    noteRescueEdit(static_cast<size_t>(
        std::upper_bound(candidates.begin(), leading, trough,
                         [](int64_t t, const RepCandidate& c) { return t < c.troughIdx; }) -
        candidates.begin()));
}

void AppleWatchDetector::drainTail() {
    // The roll smoother's last centres; the other smoothers are not drained.
    const size_t fullWindow = smoothedRoll.size();
    for (double r : rollSmoother.flush()) takeSmoothedRoll(r, true);
    // A lifter who stands still after the last repetition never brings its roll down again.
    if (!isDeadlift()) closeOpenSwing(fullWindow);
}

void AppleWatchDetector::rescueRejected(const std::vector<RepCandidate>& walk,
                                        bool RepCandidate::*mark,
                                        const std::function<bool(const RepCandidate&)>& pick) {
    std::set<int64_t> taken;
    const size_t before = candidates.size();
    for (const auto& r : walk) {
        if (!pick(r)) continue;
        RepCandidate c = r;
        c.rescued = true;
        if (mark) c.*mark = true;
        candidates.push_back(c);
        taken.insert(r.troughIdx);
    }
    if (taken.empty()) return;
    noteRescuedAbove(*taken.begin(), before);
    removeByTrough(rejected, taken);
    sortCandidates();
    syncRepCount();
}

void AppleWatchDetector::rescueCadenceGaps(bool sorted) {
    // A rescued repetition is a beat of the set like the accepted ones: the beat after it is
    // looked for in turn, until nothing more fits.
    size_t before = 0;
    do {
        before = rejected.size();
        rescueCadenceGapsOnce(sorted);
    } while (!rejected.empty() && rejected.size() < before);
}

void AppleWatchDetector::rescueCadenceGapsOnce(bool sorted) {
    if (candidates.size() < 3) return;
    std::vector<int64_t> starts;
    if (sorted) {
        starts.reserve(candidates.size());
        for (const auto& c : candidates) starts.push_back(c.troughIdx);
    } else {
        sortCandidates();
        starts = sortedStarts();
    }
    double m = 0.0;
    if (passCache_) {
        // The spacings between the leading starts the last call met again are in the kept
        // median's list already.
        std::vector<int64_t>& kept = passCache_->cadenceStarts;
        const size_t most = std::min(kept.size(), starts.size());
        // Starts of candidates known to be the same are not compared.
        size_t common = std::min(most, correctionsKnown(passCache_->cadenceToken, passCache_->cadenceEdit));
        while (common < most && kept[common] == starts[common]) ++common;
        passCache_->cadenceToken = correctionsToken_;
        passCache_->cadenceEdit = rescueEdit_;
        const size_t from = common > 0 ? common - 1 : 0;
        signal::ListMedian& median = passCache_->median(AppleWatchPassCache::MedianSite::cadenceGaps);
        median.assignTail(from, intervalsSeconds(starts, from));
        m = median.upper();
        kept.resize(common);
        kept.insert(kept.end(), starts.begin() + static_cast<std::ptrdiff_t>(common), starts.end());
    } else {
        m = signal::selectedUpperMedian(intervalsSeconds(starts));
    }
    if (!(m > 0.0)) return;
    const double p = m / 0.02;
    const double tol = 0.55 * m;
    // The first of the set's repetitions: a swing that begins with the recording is none
    // (the candidates are sorted).
    std::optional<int64_t> firstStart;
    if (const int64_t first = firstOwnStartSorted(); first != std::numeric_limits<int64_t>::max()) {
        firstStart = first;
    }

    // A start one period before the swing, within the tolerance, lies in this reach around it
    // (two samples wider, far beyond any rounding): only the starts there are tried.
    const double reach = tol / 0.02 + 2.0;
    rescueRejected(rejected, nullptr, [&](const RepCandidate& r) {
        const auto x = static_cast<double>(r.troughIdx);
        bool rescue = false;
        const auto last = starts.end() - 1;  // a start with one after it
        auto k = std::lower_bound(starts.begin(), last, static_cast<int64_t>(std::floor(x - p - reach)));
        for (; k != last && !rescue && static_cast<double>(*k) <= x - p + reach; ++k) {
            const int64_t a = *k;
            const int64_t b = *(k + 1);
            if (a < b && static_cast<double>(b - a) * 0.02 > 1.55 * m &&
                std::fabs(x - (static_cast<double>(a) + p)) * 0.02 < tol) {
                rescue = true;
            }
        }
        if (!rescue && std::fabs(x - (static_cast<double>(starts.back()) + p)) * 0.02 < tol) {
            rescue = true;
        }
        // The same holds one period before the first accepted one: the set's first
        // repetition, when the swing leaves a wrist at rest (for at least the peak detector's
        // minimum distance), not a set-up motion.
        if (!rescue && firstStart &&
            std::fabs(x - (static_cast<double>(*firstStart) - p)) * 0.02 < tol &&
            stillThrough(r.troughIdx - peakDetector.minDistance, r.troughIdx)) {
            rescue = true;
        }
        return rescue;
    });
}

void AppleWatchDetector::rescueSlowSet() {
    // The accepted repetitions are already evenly spread, unless the rejected swings between
    // them keep a steady rhythm with them: then the accepted ones are only the pulls that
    // happened to pass the candidate test, and the set's rhythm is that of all its swings. A
    // swing that begins with the recording is none of the set's repetitions. Without rejected
    // swings there is nothing to rescue.
    if (rejected.empty()) return;
    const std::vector<int64_t> starts = sortedStarts();
    std::vector<int64_t> merged;
    for (const auto& c : candidates) {
        if (!beginsWithRecording(c)) merged.push_back(c.troughIdx);
    }
    bool interleaved = false;
    if (merged.size() >= 2) {
        const auto [first, last] = std::minmax_element(merged.begin(), merged.end());
        for (const auto& r : rejected) {
            interleaved = interleaved || (r.troughIdx > *first && r.troughIdx < *last);
        }
    }
    // Both parts usually ascend already: each is sorted only when it does not, then merged.
    const auto middle = static_cast<std::ptrdiff_t>(merged.size());
    for (const auto& r : rejected) merged.push_back(r.troughIdx);
    signal::stableSortIfNeeded(merged.begin(), merged.begin() + middle);
    signal::stableSortIfNeeded(merged.begin() + middle, merged.end());
    std::inplace_merge(merged.begin(), merged.begin() + middle, merged.end());
    if (starts.size() >= 3 && evenlySpread(starts)) {
        if (!interleaved) return;
        std::vector<int64_t> inside;
        for (int64_t t : merged) {
            if (t >= starts.front() && t <= starts.back()) inside.push_back(t);
        }
        if (!evenlySpread(inside)) return;
    }
    // Three swings make a rhythm, accepted or rejected.
    if (rejected.empty() || merged.size() < 3) return;
    const std::vector<double> intervals = intervalsSeconds(merged);
    const double m = siteMedian(passCache_, AppleWatchPassCache::MedianSite::slowSet, intervals);
    if (!(m > 4.0)) return;
    for (double iv : intervals) {
        if (iv < 0.5 * m || iv > 2.5 * m) return;
    }
    std::vector<RepCandidate> sorted = rejected;
    sortByTrough(sorted);
    for (const auto& r : sorted) {
        if (!(r.descentAmp >= 0.03 && r.largestVelocity() >= 0.003)) return;
    }
    if (!sorted.empty()) noteRescuedAbove(sorted.front().troughIdx, candidates.size());
    for (auto r : sorted) {
        r.rescued = true;
        r.isSlow = true;
        candidates.push_back(r);
    }
    rejected.clear();
    sortCandidates();
    syncRepCount();
}

bool AppleWatchDetector::evenlySpread(const std::vector<int64_t>& starts) {
    int64_t smallest = starts[1] - starts[0];
    int64_t largest = smallest;
    for (size_t k = 1; k < starts.size(); ++k) {
        smallest = std::min(smallest, starts[k] - starts[k - 1]);
        largest = std::max(largest, starts[k] - starts[k - 1]);
    }
    return smallest >= 1 && 2.5 * static_cast<double>(smallest) >= static_cast<double>(largest);
}

void AppleWatchDetector::rescueLongGaps() {
    if (rejected.empty() || candidates.size() < 2) return;
    const std::vector<int64_t> starts = sortedStarts();
    const double m = siteMedian(passCache_, AppleWatchPassCache::MedianSite::longGaps,
                                intervalsSeconds(starts));
    if (!(m > 0.0)) return;
    const double maxGap = 1.5 * m;

    std::vector<RepCandidate> sorted = rejected;
    sortByTrough(sorted);
    rescueRejected(sorted, &RepCandidate::gapFill, [&](const RepCandidate& r) {
        const double largestAmp = std::max({r.descentAmp, r.ascentAmp, 1e-9});
        if (!(r.descentAmp >= 0.06 && r.ascentAmp >= 0.06 &&
              std::min(r.descentAmp, r.ascentAmp) / largestAmp >= 0.5 &&
              r.largestVelocity() >= 0.006)) {
            return false;
        }
        auto b = std::upper_bound(starts.begin(), starts.end(), r.troughIdx);
        if (b == starts.end() || b == starts.begin()) return false;
        const int64_t a = *(b - 1);
        return static_cast<double>(*b - a) * 0.02 >= maxGap;
    });
}

void AppleWatchDetector::dropWeakTrailingRep(size_t sortedPrefix) {
    if (candidates.size() < 4) return;
    sortCandidates(sortedPrefix);
    const RepCandidate& last = candidates.back();
    // The others: every candidate before the last.
    const std::span<const RepCandidate> others(candidates.data(), candidates.size() - 1);

    AppleWatchPassCache::TrailingMedians* kept =
        passCache_ ? &passCache_->trailing[pendingDeadlift.empty() ? 0 : 1] : nullptr;
    // A live look fills the kept scratch list instead of a new one for each median.
    std::vector<double> own;
    std::vector<double>& values = kept ? passCache_->trailingValues : own;
    const auto median = [&](signal::ListMedian AppleWatchPassCache::TrailingMedians::*list) {
        return kept ? ((*kept).*list).assign(values).value_or(0.0) : signal::selectedMedian(values);
    };
    // The others of the last look of this kind again (bit for bit): their medians stand. The
    // leading others it met again keep their values in the medians' lists.
    size_t common = 0;
    if (kept) {
        const size_t most = std::min(kept->others.size(), others.size());
        // The leading others known to be the same are not compared.
        common = std::min(most, correctionsKnown(kept->inputToken, kept->inputEdit));
        while (common < most && AppleWatchPassCache::SwingBits::of(others[common]) == kept->others[common]) ++common;
        kept->inputToken = correctionsToken_;
        kept->inputEdit = rescueEdit_;
    }
    const bool sameOthers = kept && kept->others.size() == others.size() && common == others.size();
    double medAmp = 0.0;
    double medVel = 0.0;
    if (sameOthers) {
        medAmp = kept->ampMedian;
        medVel = kept->velocityMedian;
    } else if (kept) {
        const size_t fresh = others.size() - common;
        values.resize(fresh);
        for (size_t k = 0; k < fresh; ++k) values[k] = others[common + k].descentAmp;
        medAmp = kept->amps.assignTail(common, values).value_or(0.0);
        for (size_t k = 0; k < fresh; ++k) values[k] = others[common + k].descentVel;
        medVel = kept->velocities.assignTail(common, values).value_or(0.0);
        kept->others.resize(common);
        for (size_t k = common; k < others.size(); ++k) kept->others.push_back(AppleWatchPassCache::SwingBits::of(others[k]));
        kept->ampMedian = medAmp;
        kept->velocityMedian = medVel;
        kept->intervalMedian.reset();
    } else {
        values.resize(others.size());
        for (size_t k = 0; k < others.size(); ++k) values[k] = others[k].descentAmp;
        medAmp = median(&AppleWatchPassCache::TrailingMedians::amps);
        for (size_t k = 0; k < others.size(); ++k) values[k] = others[k].descentVel;
        medVel = median(&AppleWatchPassCache::TrailingMedians::velocities);
    }
    if (!(medAmp > 0.0 && medVel > 0.0)) return;

    bool drop = last.descentAmp < 0.3 * medAmp || last.descentVel < 0.3 * medVel;
    if (!drop) {
        // Putting the weight down: a smaller swing that comes early.
        double medInt = 0.0;
        if (kept && kept->intervalMedian) {
            medInt = *kept->intervalMedian;
        } else {
            // The others' starts ascend, the candidates being sorted.
            values.resize(others.size() - 1);
            for (size_t k = 1; k < others.size(); ++k) {
                values[k - 1] = static_cast<double>(others[k].troughIdx - others[k - 1].troughIdx) * 0.02;
            }
            medInt = median(&AppleWatchPassCache::TrailingMedians::intervals);
            if (kept) kept->intervalMedian = medInt;
        }
        const double gapRatio =
            static_cast<double>(last.troughIdx - others.back().troughIdx) * 0.02 / medInt;
        const double ampRatio = last.descentAmp / medAmp;
        drop = (gapRatio < 0.5 && ampRatio < 0.7) || (gapRatio < 0.6 && ampRatio < 0.5);
    }
    if (!drop) return;
    candidates.pop_back();
    noteRescueEdit(candidates.size());
    syncRepCount();
}

void AppleWatchDetector::rescueSlowCadence() {
    if (candidates.size() < 3 || rejected.empty()) return;
    std::vector<int64_t> starts = sortedStarts();
    const std::vector<double> intervals = intervalsSeconds(starts);
    const double period = *std::min_element(intervals.begin(), intervals.end());
    if (!(period > 4.0)) return;

    bool rescuedAny = true;
    const size_t before = candidates.size();
    int64_t lowest = std::numeric_limits<int64_t>::max();
    while (rescuedAny && !rejected.empty()) {
        rescuedAny = false;
        std::vector<RepCandidate> kept;
        for (const auto& r : rejected) {
            if (r.descentAmp >= 0.03 && r.largestVelocity() >= 0.003 &&
                isOnCadence(r.troughIdx, starts, period, 0.25)) {
                RepCandidate c = r;
                c.rescued = true;
                candidates.push_back(c);
                lowest = std::min(lowest, r.troughIdx);
                starts.insert(std::upper_bound(starts.begin(), starts.end(), r.troughIdx),
                              r.troughIdx);
                rescuedAny = true;
            } else {
                kept.push_back(r);
            }
        }
        rejected = std::move(kept);
    }
    if (candidates.size() > before) noteRescuedAbove(lowest, before);
    sortCandidates();
    syncRepCount();
}

void AppleWatchDetector::rescueOnePeriod() {
    if (candidates.size() < 3 || rejected.empty()) return;
    // The median swing does not depend on the order; the starts are the troughs sorted.
    std::vector<double> amps;
    amps.reserve(candidates.size());
    for (const auto& c : candidates) amps.push_back(c.descentAmp);
    if (siteMedian(passCache_, AppleWatchPassCache::MedianSite::onePeriodAmps, amps) < 0.3) return;
    const std::vector<int64_t> starts = sortedStarts();
    std::vector<double> diffs;
    for (size_t k = 1; k < starts.size(); ++k) {
        diffs.push_back(static_cast<double>(starts[k] - starts[k - 1]));
    }
    const double med =
        siteUpperMedian(passCache_, AppleWatchPassCache::MedianSite::onePeriodSpacings, diffs);  // samples
    if (med * 0.02 < 3.0) return;
    const double tol = 0.55 * med;

    rescueRejected(rejected, &RepCandidate::isSlow, [&](const RepCandidate& r) {
        if (!(r.descentAmp >= 0.25 && r.minSVA <= -0.04 && r.largestVelocity() >= 0.003)) {
            return false;
        }
        const auto x = static_cast<double>(r.troughIdx);
        bool rescue = std::fabs(x - (static_cast<double>(starts.front()) - med)) < tol ||
                      std::fabs(x - (static_cast<double>(starts.back()) + med)) < tol;
        for (size_t k = 0; k + 1 < starts.size() && !rescue; ++k) {
            rescue = std::fabs(x - (static_cast<double>(starts[k]) + med)) < tol;
        }
        return rescue;
    });
}

void AppleWatchDetector::rescueSteadyBeat() {
    // Pulls vary: one may lift a little less or dip a little less deeply than the candidate
    // test asks and still keep the set's beat. When the lockouts (roll peaks) of all the set's
    // swings, at least three and one of them accepted, follow one steady beat, a rejected swing
    // in it that is at least half the accepted pulls' typical swing and dips like a slow one is
    // a pull. Lockouts, not troughs: the first pull's trough lies anywhere in the still set-up
    // before it, which stretches the first spacing of troughs.
    if (!isDeadlift() || rejected.empty()) return;
    std::vector<int64_t> lockouts;
    std::vector<double> amps;
    for (const auto& c : candidates) {
        if (beginsWithRecording(c)) continue;
        lockouts.push_back(c.peakIdx);
        amps.push_back(c.descentAmp);
    }
    if (lockouts.empty()) return;
    for (const auto& r : rejected) lockouts.push_back(r.peakIdx);
    if (lockouts.size() < 3) return;
    std::stable_sort(lockouts.begin(), lockouts.end());
    const std::vector<double> spacings = signal::neighbourDifferences(lockouts);
    const double beat = signal::selectedMedian(spacings);
    if (!(beat > 0.0)) return;
    for (double s : spacings) {
        if (std::fabs(s - beat) > 0.25 * beat) return;
    }
    const double typicalAmp = signal::selectedMedian(amps);
    rescueRejected(rejected, nullptr, [&](const RepCandidate& r) {
        return r.descentAmp >= 0.5 * typicalAmp && r.largestVelocity() >= 0.003 &&
               r.minSVA <= -0.02;
    });
}

int64_t AppleWatchDetector::firstOwnStart() const {
    int64_t first = std::numeric_limits<int64_t>::max();
    for (const auto& other : candidates) {
        if (!beginsWithRecording(other)) first = std::min(first, other.troughIdx);
    }
    return first;
}

int64_t AppleWatchDetector::firstSwingSetUpEnd(const RepCandidate& c) const {
    // The set's first swing: whatever the wrist did before it came to rest at the trough
    // (walking to the bar, gripping it) is the set-up, not part of the swing.
    if (c.troughIdx > static_cast<int64_t>(rawRot.size()) - 1) sizeDependent_ = true;
    // A trough among the samples there are reads only samples before it: its answer is kept.
    const bool keep = passCache_ && c.troughIdx <= static_cast<int64_t>(rawRot.size()) - 1;
    if (keep) {
        for (const auto& [trough, end] : passCache_->setUps) {
            if (trough == c.troughIdx) return end;
        }
    }
    int64_t k = std::min<int64_t>(c.troughIdx, static_cast<int64_t>(rawRot.size()) - 1);
    if (k >= 0 && stillThrough(k, k)) {
        while (k > 0 && stillThrough(k - 1, k - 1)) --k;
    } else {
        k = 0;
    }
    if (keep) {
        auto& kept = passCache_->setUps;
        std::move_backward(kept.begin(), kept.end() - 1, kept.end());
        kept.front() = {c.troughIdx, k};
    }
    return k;
}

void AppleWatchDetector::dropRotatedReps(bool sorted) {
    using Rotated = AppleWatchPassCache::RotatedReps;
    Rotated* kept = passCache_ ? &passCache_->rotated[pendingDeadlift.empty() ? 0 : 1] : nullptr;
    rotatedSame_ = 0;
    rotatedLastRun_ = kept ? kept->run : 0;
    if (candidates.empty() || rawQuat.empty() || rawRot.empty()) return;
    // rawQuat and rawRot grow together; the smaller bound keeps every read inside both.
    const auto limit = static_cast<int64_t>(std::min(rawQuat.size(), rawRot.size()));
    std::vector<char> drops(candidates.size(), 0);
    size_t dropped = 0;
    size_t hint = 0;
    bool turnedAscending = true;
    if (passCache_) passCache_->turnedNow.clear();
    const int64_t ownStart = sorted ? firstOwnStartSorted() : firstOwnStart();
    const auto keepTurned = [&](int64_t from, int64_t to, bool drop) {
        auto& now = passCache_->turnedNow;
        if (!now.empty() && (now.back().from > from || (now.back().from == from && now.back().to > to))) {
            turnedAscending = false;
        }
        now.push_back({from, to, drop});
    };

    // A live look takes the answers of the leading candidates its last look of the same kind
    // met, while they stay the same: each answer reads only that candidate, the set's first
    // own start and samples that were there already.
    size_t reuse = 0;
    if (kept && kept->ownStart == ownStart) {
        const size_t n = std::min(kept->reps.size(), candidates.size());
        // The leading candidates known to be the same are not compared.
        const size_t known = correctionsKnown(kept->inputToken, kept->inputEdit);
        // Their answers are taken up to the first one the samples to come may change.
        reuse = std::min({known, n, kept->firstLater});
        const auto droppedEnd = std::lower_bound(kept->droppedAt.begin(), kept->droppedAt.end(), reuse);
        for (auto at = kept->droppedAt.begin(); at != droppedEnd; ++at) drops[*at] = 1;
        dropped = static_cast<size_t>(droppedEnd - kept->droppedAt.begin());
        while (reuse < n) {
            const Rotated::Rep& r = kept->reps[reuse];
            const RepCandidate& c = candidates[reuse];
            if (r.state == Rotated::later ||
                (reuse >= known && (r.troughIdx != c.troughIdx || r.prevPeakIdx != c.prevPeakIdx ||
                                    r.peakIdx != c.peakIdx || r.isSlow != c.isSlow))) {
                break;
            }
            if (r.state == Rotated::dropped) {
                drops[reuse] = 1;
                ++dropped;
            }
            ++reuse;
        }
        // The taken answers' pairs, in their order, are those the last call listed first.
        const size_t pairs = reuse < kept->reps.size() ? kept->reps[reuse].pairsBefore : kept->pairs.size();
        // Taken over from the kept list, which is written anew below (the walk looks up the
        // last call's answers in a list of their own).
        std::vector<AppleWatchPassCache::Turned>& now = passCache_->turnedNow;
        now.swap(kept->pairs);
        now.resize(pairs);
        turnedAscending = reuse < kept->reps.size() ? kept->reps[reuse].ascendingBefore : kept->pairsAscending;
        // The answers taken pass on what the last call passed on of those candidates.
        rotatedSame_ = reuse - dropped;
    }
    if (kept) {
        kept->ownStart = ownStart;
        kept->reps.resize(reuse);
        // The answers taken are none the samples may change.
        kept->firstLater = Rotated::none;
        while (!kept->droppedAt.empty() && kept->droppedAt.back() >= reuse) kept->droppedAt.pop_back();
        kept->inputToken = correctionsToken_;
        kept->inputEdit = rescueEdit_;
        kept->run = passCache_->correctionRuns;
    }
    // After the taken answers the last call's are searched for afresh.
    bool jump = reuse > 0;

    for (size_t i = reuse; i < candidates.size(); ++i) {
        const RepCandidate& c = candidates[i];
        Rotated::Rep* rec = nullptr;
        if (kept) {
            kept->reps.push_back({c.troughIdx, c.prevPeakIdx, c.peakIdx, c.isSlow});
            rec = &kept->reps.back();
            rec->pairsBefore = passCache_->turnedNow.size();
            rec->ascendingBefore = turnedAscending;
        }
        if (c.isSlow || c.prevPeakIdx < 0) continue;
        // An answer that the samples still to come can change is no answer to keep.
        const bool outer = sizeDependent_;
        sizeDependent_ = false;
        // Early in the recording the previous peak may lie far before the descent: mirror
        // the ascent back from the trough instead.
        const int64_t from = std::max(c.prevPeakIdx <= 29
                                          ? std::max(2 * c.troughIdx - c.peakIdx, c.prevPeakIdx)
                                          : c.prevPeakIdx,
                                      setUpEnd(c, ownStart));
        const int64_t to = c.peakIdx;
        if (to > from && to >= limit) sizeDependent_ = true;
        // A trough past the samples is cut as well: the set-up rest found for it may move.
        if (rec && (sizeDependent_ || c.troughIdx >= limit)) {
            rec->state = Rotated::later;
            kept->firstLater = std::min(kept->firstLater, i);
        }
        sizeDependent_ = outer || sizeDependent_;
        if (to <= from || to >= limit) continue;
        // Whether the wrist turned too far between the two samples: a pure function of them.
        const auto turned = [&] {
            const Quat& q0 = rawQuat[static_cast<size_t>(from)];
            const Quat& q1 = rawQuat[static_cast<size_t>(to)];
            const double dot = q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3];
            const double angle = 2 * std::acos(std::min(std::fabs(dot), 1.0));
            if (angle > 0.6) return true;

            Vec3 sum{0.0, 0.0, 0.0};
            for (int64_t k = from; k < to; ++k) {
                const Vec3& r0 = rawRot[static_cast<size_t>(k)];
                const Vec3& r1 = rawRot[static_cast<size_t>(k + 1)];
                for (size_t axis = 0; axis < 3; ++axis) sum[axis] += (r0[axis] + r1[axis]) / 2;
            }
            const double ix = sum[0] / 50;
            const double iy = sum[1] / 50;
            const double iz = sum[2] / 50;
            return std::sqrt(ix * ix + iy * iy + iz * iz) > 0.6;
        };
        bool drop = false;
        if (passCache_) {
            // The pairs ascend with the candidates: the last call's answers are walked
            // forward, and looked up afresh where a pair lies before the one before.
            const std::vector<AppleWatchPassCache::Turned>& last = passCache_->turned;
            const auto before = [&](const AppleWatchPassCache::Turned& t) {
                return t.from < from || (t.from == from && t.to < to);
            };
            if (jump || (hint > 0 && !before(last[hint - 1]))) {
                hint = static_cast<size_t>(
                    std::partition_point(last.begin(), last.end(), before) - last.begin());
                jump = false;
            } else {
                while (hint < last.size() && before(last[hint])) ++hint;
            }
            drop = hint < last.size() && last[hint].from == from && last[hint].to == to
                       ? last[hint].turned
                       : turned();
            keepTurned(from, to, drop);
            if (rec && rec->state != Rotated::later) {
                rec->from = from;
                rec->to = to;
                rec->state = drop ? Rotated::dropped : Rotated::kept;
                if (drop) kept->droppedAt.push_back(i);
            }
        } else {
            drop = turned();
        }
        if (drop) {
            drops[i] = 1;
            ++dropped;
        }
    }
    if (passCache_) {
        // Kept ascending for the walk above; a list out of order is not kept.
        auto& now = passCache_->turnedNow;
        if (kept) {
            kept->pairs = now;
            kept->pairsAscending = turnedAscending;
        }
        if (!turnedAscending) now.clear();
        passCache_->turned.swap(now);
    }
    if (dropped == 0) return;
    eraseFlaggedCandidates(drops);
}

bool AppleWatchDetector::pruneClosePairs(size_t sortedPrefix) {
    if (candidates.size() < 2) return true;
    // A goal that still needs every candidate keeps them all.
    const auto target = goal.rescueTarget();
    if (target && *target >= static_cast<int64_t>(candidates.size())) return sortedPrefix >= candidates.size();
    sortCandidates(sortedPrefix);
    // The marked starts, ascending (a sorted list, not a tree: a mark is looked up at every pair).
    std::vector<int64_t> marked;
    const auto isMarked = [&](int64_t start) { return std::binary_search(marked.begin(), marked.end(), start); };
    const auto addMarked = [&](int64_t start) {
        const auto at = std::lower_bound(marked.begin(), marked.end(), start);
        if (at == marked.end() || *at != start) marked.insert(at, start);
    };
    // The pairs among the leading candidates the last call read the same come out as there
    // (a pair's verdict reads the two and the marks before it): the walk resumes after them.
    size_t from = 1;
    AppleWatchPassCache::ClosePairs* kept = passCache_ ? &passCache_->closePairs[pendingDeadlift.empty() ? 0 : 1] : nullptr;
    std::vector<AppleWatchPassCache::SwingBits>* inputs = kept ? &kept->inputs : nullptr;
    const auto inputOf = AppleWatchPassCache::SwingBits::of;
    if (inputs) {
        size_t same = 0;
        const size_t most = std::min(candidates.size(), inputs->size());
        // Met in order right after the rotated test, as the last call was in its run: what
        // that test passed on again is what the last call read.
        const bool inOrder = sortedPrefix >= candidates.size();
        if (inOrder && kept->inOrder && kept->run != 0 && kept->run == rotatedLastRun_) same = std::min(most, rotatedSame_);
        while (same < most && (*inputs)[same] == inputOf(candidates[same])) ++same;
        kept->run = passCache_->correctionRuns;
        kept->inOrder = inOrder;
        from = std::max<size_t>(same, 1);
        auto& marks = kept->marks;
        while (!marks.empty() && marks.back().first >= from) marks.pop_back();
        for (const auto& mark : marks) addMarked(mark.second);
        inputs->resize(same);
        for (size_t k = same; k < candidates.size(); ++k) inputs->push_back(inputOf(candidates[k]));
    }
    const auto mark = [&](size_t k, int64_t start) {
        addMarked(start);
        if (kept) kept->marks.emplace_back(k, start);
    };
    for (size_t k = from; k < candidates.size(); ++k) {
        const RepCandidate& a = candidates[k - 1];
        const RepCandidate& b = candidates[k];
        if (!marked.empty() && (isMarked(a.troughIdx) || isMarked(b.troughIdx))) continue;
        // The set-start pass drops a swing that begins with the recording: it removes none of
        // its neighbours first.
        if (beginsWithRecording(a) || beginsWithRecording(b)) continue;
        if (!(static_cast<double>(b.troughIdx - a.troughIdx) * 0.02 < 2.0 && a.descentAmp > 0 &&
              b.descentAmp > 0)) {
            continue;
        }
        if (a.descentAmp < 0.4 * b.descentAmp) {
            mark(k, a.troughIdx);
        } else if (b.descentAmp < 0.4 * a.descentAmp) {
            mark(k, b.troughIdx);
        } else if (std::min(a.descentAmp, b.descentAmp) / std::max(a.descentAmp, b.descentAmp) >=
                       0.7 &&
                   a.descentVel > 0 && b.descentVel > 0) {
            if (a.descentVel < 0.5 * b.descentVel) {
                mark(k, a.troughIdx);
            } else if (b.descentVel < 0.5 * a.descentVel) {
                mark(k, b.troughIdx);
            }
        }
    }
    if (marked.empty()) return true;
    // The candidates are sorted: those before the first marked start stay where they are, and
    // the marks are met in order by the others.
    const auto first = std::partition_point(candidates.begin(), candidates.end(),
                                            [&](const RepCandidate& c) { return c.troughIdx < marked.front(); });
    auto out = first;
    auto next = marked.begin();
    for (auto it = first; it != candidates.end(); ++it) {
        while (next != marked.end() && *next < it->troughIdx) ++next;
        if (next != marked.end() && *next == it->troughIdx) continue;
        if (out != it) *out = std::move(*it);
        ++out;
    }
    candidates.erase(out, candidates.end());
    syncRepCount();
    return true;
}

void AppleWatchDetector::dropSetStartReps() {
    const size_t before = candidates.size();
    std::erase_if(candidates, [](const RepCandidate& c) { return beginsWithRecording(c); });
    if (candidates.size() != before) syncRepCount();
}

}  // namespace orvex
