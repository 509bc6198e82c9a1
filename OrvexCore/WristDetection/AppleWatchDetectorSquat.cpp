#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>

#include "OrvexCore/Signal/OrderSelection.hpp"
#include "OrvexCore/Signal/OrderStatistics.hpp"
#include "OrvexCore/Signal/SortIfNeeded.hpp"
#include "OrvexCore/WristDetection/AppleWatchDetector.hpp"
#include "OrvexCore/WristDetection/AppleWatchPassCache.hpp"

namespace orvex {

namespace {

using PhaseInfo = AppleWatchDetector::PhaseInfo;
using PhaseList = AppleWatchPassCache::PhaseList;

// The tracker's phases (ascending samples: it closes one phase per update at most) that pass
// `valid`, from `from` on, appended to `out`.
template <typename Valid>
void collectPhases(const std::vector<int64_t>& samples, const VerticalTracker& vertical,
                   size_t from, Valid valid, PhaseList& out) {
    for (size_t k = from; k < samples.size(); ++k) {
        auto it = vertical.eventInfo.find(samples[k]);
        if (it == vertical.eventInfo.end() || !valid(it->second)) continue;
        out.samples.push_back(samples[k]);
        out.infos.push_back(it->second);
    }
}

bool isValidTop(const PhaseInfo& info) { return info.svaMax >= 0.15 && info.svaMin <= -0.08; }
bool isValidBottom(const PhaseInfo& info) { return info.svaMin <= -0.15 && info.svaMax >= 0.08; }

// The valid phases of `samples`: kept in `kept` and extended by the phases closed since, when
// given (the tracker only appends, and a closed phase never changes), else collected afresh.
template <typename Valid>
const PhaseList& validPhases(const std::vector<int64_t>& samples, const VerticalTracker& vertical,
                             Valid valid, PhaseList* kept, PhaseList& own) {
    if (!kept) {
        collectPhases(samples, vertical, 0, valid, own);
        return own;
    }
    if (kept->seen > samples.size()) *kept = PhaseList{};
    collectPhases(samples, vertical, kept->seen, valid, *kept);
    kept->seen = samples.size();
    return *kept;
}

const PhaseInfo& infoOf(const PhaseList& list, int64_t sample) {
    auto it = std::lower_bound(list.samples.begin(), list.samples.end(), sample);
    return list.infos[static_cast<size_t>(it - list.samples.begin())];
}

std::vector<int64_t> sortedTroughSamples(const std::vector<AppleWatchDetector::RollExtremum>& troughs) {
    std::vector<int64_t> out;
    out.reserve(troughs.size());
    for (const auto& t : troughs) out.push_back(t.index);
    signal::stableSortIfNeeded(out.begin(), out.end());
    return out;
}

// The first trough above x, or the end of the smoothed roll.
int64_t nextTroughAfter(const std::vector<int64_t>& sortedTroughs, int64_t x, int64_t rollCount) {
    auto it = std::upper_bound(sortedTroughs.begin(), sortedTroughs.end(), x);
    return it == sortedTroughs.end() ? rollCount : *it;
}

struct VerticalPair {
    int64_t top = 0;
    int64_t bottom = 0;
    bool leadIn = false;  // a top with no descent before it in the recording
};

// The candidates still open for matching, in list order: the first open one at or after a
// position and the last one at or before it (union-find with path halving).
class OpenSet {
public:
    // Over n candidates, in the room of `next` and `prev` (whatever they held).
    OpenSet(size_t n, std::vector<size_t>& next, std::vector<size_t>& prev) : next_(next), prev_(prev) {
        next_.resize(n + 1);
        prev_.resize(n + 1);
        for (size_t k = 0; k <= n; ++k) {
            next_[k] = k;
            prev_[k] = k;
        }
    }
    // The first open index >= k; n when none.
    size_t firstFrom(size_t k) {
        while (next_[k] != k) {
            next_[k] = next_[next_[k]];
            k = next_[k];
        }
        return k;
    }
    // The last open index < k (as k itself, 1-based); 0 when none, else that index + 1.
    size_t lastBefore(size_t k) {
        while (prev_[k] != k) {
            prev_[k] = prev_[prev_[k]];
            k = prev_[k];
        }
        return k;
    }
    void close(size_t k) {
        next_[k] = k + 1;
        prev_[k + 1] = k;
    }

private:
    std::vector<size_t>& next_;
    std::vector<size_t>& prev_;  // over positions 1..n: position k + 1 stands for index k
};

}  // namespace

std::span<const RepCandidate> AppleWatchDetector::candidatesFrom(size_t from) {
    if (keptCandidates_ && from != keptCandidates_->size()) materializeCandidates();
    if (keptCandidates_) return candidates;
    return std::span<const RepCandidate>(candidates).subspan(std::min(from, candidates.size()));
}

void AppleWatchDetector::squatVerticalPass(bool final) {
    // A provisional live look runs the pass twice (before its flush and in it); each place
    // keeps the last look's result, which holds while the pass's inputs stay the same.
    if (!passCache_ || final) {
        matchVertical(final);
        candidatesToken_ = 0;
        return;
    }
    // The pass itself reads the candidates: matchVertical() copies a kept list out first.
    const size_t place = std::min<size_t>(squatPassesRun_++, 1);
    AppleWatchPassCache::SquatPass& kept = passCache_->squatPass[place];
    const AppleWatchPassCache::LiveSizes& live = passCache_->live;
    bool known = false;  // the inputs can be told apart from the kept ones
    // The running descent matters through the answers it gave.
    bool same = kept.valid && sameDescentAnswers(kept.descents);
    if (place == 0) {
        const AppleWatchPassCache::LiveSizes now{candidateCount(), rejected.size(),
                                                 troughs.size(),    peaks.size(),
                                                 vertical.tops.size(), vertical.bottoms.size()};
        known = now == live;
        // The pass does not read the rejected swings. Troughs that came after the kept ones
        // (ascending) matter only through the answers it read about the starts from the last
        // trough then on.
        AppleWatchPassCache::LiveSizes read = live;
        read.rejected = kept.sizes.rejected;
        const bool troughsAdded = live.troughs > kept.sizes.troughs;
        if (troughsAdded) read.troughs = kept.sizes.troughs;
        same = same && known && kept.sizes == read &&
               (!troughsAdded || (troughsAscendPastLive() && sameSquatReads(kept.reads)));
    } else {
        // The drain's troughs follow the live ones: only answers about the end can involve them.
        known = candidatesToken_ != 0 && troughsAscendPastLive();
        // A token names the candidates only (a recomputed result that came out the same keeps
        // it): the vertical phases are checked here.
        same = same && known && kept.inputToken == candidatesToken_ &&
               kept.sizes.tops == live.tops && kept.sizes.bottoms == live.bottoms &&
               sameCandidates(candidatesFrom(tokenCount_), kept.drainedCandidates) && sameSquatReads(kept.reads);
    }
    if (!known) {
        matchVertical(final);
        candidatesToken_ = 0;
        return;
    }
    if (same || (place == 1 && keepsDrainedMatching())) {
        standFor(kept.candidatesOut);
        takeToken(kept.token);
        return;
    }
    kept.valid = false;
    kept.descents.clear();
    descentReads_ = &kept.descents;
    kept.sizes = live;
    kept.inputToken = candidatesToken_;
    kept.reads = AppleWatchSquatReads{};
    if (place == 1) {
        const std::span<const RepCandidate> drained = candidatesFrom(tokenCount_);
        kept.drainedCandidates.assign(drained.begin(), drained.end());
    }
    squatReads_ = &kept.reads;
    const bool outer = sizeDependent_;
    sizeDependent_ = false;
    // In the flush the candidates begin with the first place's result, which is in order.
    matchVertical(final, place == 1 ? tokenCount_ : 0);
    squatReads_ = nullptr;
    descentReads_ = nullptr;
    // Sorted by answer, then peak, for sameDescentAnswers() (the peaks come nearly in order).
    const auto firstRunning = std::stable_partition(kept.descents.begin(), kept.descents.end(),
                                                    [](const auto& d) { return !d.second; });
    signal::stableSortIfNeeded(kept.descents.begin(), firstRunning);
    signal::stableSortIfNeeded(firstRunning, kept.descents.end());
    kept.valid = !sizeDependent_;
    sizeDependent_ = outer || sizeDependent_;
    // The same result as the last one keeps its token, so the next stages still know it.
    // Kept, and the candidates stand for it: a later stage copies it only when it reads them.
    if (kept.token == 0 || place == 0) {
        if (kept.token == 0 || !sameCandidates(kept.candidatesOut, candidates)) {
            kept.candidatesOut.swap(candidates);
            kept.token = ++passCache_->tokens;
        }
    } else {
        // The corrections read this result: what it has in common with the last one is noted.
        const size_t same = static_cast<size_t>(
            std::mismatch(kept.candidatesOut.begin(), kept.candidatesOut.end(), candidates.begin(), candidates.end(),
                          sameCandidate)
                .first -
            kept.candidatesOut.begin());
        if (same != kept.candidatesOut.size() || same != candidates.size()) {
            kept.candidatesOut.swap(candidates);
            passCache_->lineage = {++passCache_->tokens, kept.token, same};
            kept.token = passCache_->lineage.child;
        }
    }
    standFor(kept.candidatesOut);
    takeToken(kept.token);
}

bool AppleWatchDetector::keepsDrainedMatching() {
    // The pass reads of a candidate its start and, for the no-ascent test, its peak, and
    // copies everything else through. Drained candidates at the same starts as the kept
    // result's, whose new peaks give that test the answers the old ones gave, are matched as
    // there: the kept result takes their other values.
    const AppleWatchPassCache::SquatPass& first = passCache_->squatPass[0];
    AppleWatchPassCache::SquatPass& kept = passCache_->squatPass[1];
    const AppleWatchPassCache::LiveSizes& live = passCache_->live;
    if (!kept.valid || kept.inputToken != candidatesToken_ || kept.sizes.tops != live.tops ||
        kept.sizes.bottoms != live.bottoms || first.token != candidatesToken_ ||
        first.candidatesOut.size() != tokenCount_ || live.troughs == 0) {
        return false;
    }
    const std::span<const RepCandidate> drained = candidatesFrom(tokenCount_);
    const std::vector<RepCandidate>& old = kept.drainedCandidates;
    if (drained.empty() || drained.size() != old.size()) return false;
    const auto byStart = [](const RepCandidate& c, int64_t x) { return c.troughIdx < x; };
    // Only starts from the last live trough on have their test's answers among the reads.
    const int64_t lastLiveTrough = troughs[live.troughs - 1].index;
    AppleWatchSquatReads reads = kept.reads;
    std::vector<std::pair<int64_t, bool>> descents = kept.descents;
    for (size_t j = 0; j < drained.size(); ++j) {
        const int64_t t = drained[j].troughIdx;
        if (old[j].troughIdx != t || t < lastLiveTrough) return false;
        // One candidate per start, so the result's entry at a start is that candidate's.
        for (size_t i = 0; i < j; ++i) {
            if (drained[i].troughIdx == t) return false;
        }
        auto same = std::lower_bound(first.candidatesOut.begin(), first.candidatesOut.end(), t, byStart);
        if (same != first.candidatesOut.end() && same->troughIdx == t) return false;
        const int64_t was = old[j].peakIdx;
        const int64_t now = drained[j].peakIdx;
        if (was == now) continue;
        AppleWatchSquatReads::Descent* read = nullptr;
        for (auto& q : reads.descents) {
            if (q.start != t) continue;
            if (read) return false;
            read = &q;
        }
        // No read: the candidate was matched, and its peak was never asked about.
        if (!read) continue;
        read->peak = now;
        if (read->answer) continue;
        // It was asked whether a descent runs from its peak (one answer per peak).
        auto at = std::find_if(descents.begin(), descents.end(), [&](const auto& d) { return d.first == was; });
        if (at == descents.end()) return false;
        const std::pair<int64_t, bool> moved{now, at->second};
        descents.erase(at);
        descents.insert(std::upper_bound(descents.begin(), descents.end(), moved,
                                         [](const auto& a, const auto& b) {
                                             return std::pair{a.second, a.first} < std::pair{b.second, b.first};
                                         }),
                        moved);
    }
    if (!sameDescentAnswers(descents) || !sameSquatReads(reads)) return false;
    // The first candidate of the result rewritten.
    size_t changed = kept.candidatesOut.size();
    for (size_t j = 0; j < drained.size(); ++j) {
        const int64_t t = drained[j].troughIdx;
        auto from = std::lower_bound(kept.candidatesOut.begin(), kept.candidatesOut.end(), t, byStart);
        if (from == kept.candidatesOut.end() || from->troughIdx != t) continue;  // dropped by the pass
        RepCandidate next = drained[j];
        next.topIdx = from->topIdx;
        next.noAscent = from->noAscent;
        next.descentStart = from->descentStart;
        if (next == *from) continue;
        *from = next;
        changed = std::min(changed, static_cast<size_t>(from - kept.candidatesOut.begin()));
    }
    kept.drainedCandidates.assign(drained.begin(), drained.end());
    kept.reads = std::move(reads);
    kept.descents = std::move(descents);
    if (changed != kept.candidatesOut.size()) {
        passCache_->lineage = {++passCache_->tokens, kept.token, changed};
        kept.token = passCache_->lineage.child;
    }
    return true;
}

namespace {

// Whether the wrist went down after the roll peak without coming up in the cycle: a strong
// bottom (ascending list) after the peak and before the next trough `n`, or before the matching
// window ahead of it when `n` is a trough (a bottom within the window is the next repetition's
// own descent, which may reach its lowest point a little before the roll does).
int64_t noAscentBound(int64_t n, int64_t rollCount, int64_t w) {
    return n < rollCount ? std::min(n, n - w) : n;
}
bool strongBottomBefore(const std::vector<int64_t>& strong, int64_t peak, int64_t n,
                        int64_t rollCount, int64_t w) {
    auto b = std::upper_bound(strong.begin(), strong.end(), peak);
    return b != strong.end() && *b < noAscentBound(n, rollCount, w);
}

// A third of a typical roll cycle (the upper median of the trough spacings), at most 30.
int64_t windowOfSpacing(int64_t spacing) {
    return std::min<int64_t>(static_cast<int64_t>(static_cast<double>(spacing) * 0.3), 30);
}

}  // namespace

std::optional<int64_t> AppleWatchDetector::keptUpperMedianSpacingWindow() {
    const std::optional<int64_t> spacing = keptUpperMedianSpacing();
    if (!spacing) return std::nullopt;
    return windowOfSpacing(*spacing);
}

int64_t AppleWatchDetector::matchingWindow(const std::vector<int64_t>& sortedTroughs) {
    if (sortedTroughs.size() < 2) return 30;
    const auto window = windowOfSpacing;
    if (passCache_) {
        if (const std::optional<int64_t> kept = keptUpperMedianSpacing()) return window(*kept);
    }
    std::vector<int64_t> diffs;
    diffs.reserve(sortedTroughs.size() - 1);
    for (size_t k = 1; k < sortedTroughs.size(); ++k) diffs.push_back(sortedTroughs[k] - sortedTroughs[k - 1]);
    // The value a sort would put in the middle.
    auto mid = diffs.begin() + static_cast<std::ptrdiff_t>(diffs.size() / 2);
    std::nth_element(diffs.begin(), mid, diffs.end());
    return window(*mid);
}

bool AppleWatchDetector::troughsAscendPastLive() {
    // The live troughs' spacings are kept sorted as they come.
    AppleWatchPassCache::TroughSpacings& kept = passCache_->troughSpacings;
    const size_t live = passCache_->live.troughs;
    if (troughs.size() < live) return false;
    for (; kept.count < live; ++kept.count) {
        if (kept.count == 0) continue;
        const int64_t d = troughs[kept.count].index - troughs[kept.count - 1].index;
        if (d <= 0) kept.ascending = false;
        kept.sorted.insert(std::upper_bound(kept.sorted.begin(), kept.sorted.end(), d), d);
    }
    if (!kept.ascending || live == 0) return false;
    for (size_t k = live; k < troughs.size(); ++k) {
        if (troughs[k].index <= troughs[k - 1].index) return false;
    }
    return true;
}

const std::vector<int64_t>& AppleWatchDetector::sortedTroughList(std::vector<int64_t>& own) {
    if (!passCache_ || !troughsAscendPastLive()) {
        own = sortedTroughSamples(troughs);
        return own;
    }
    std::vector<int64_t>& kept = passCache_->troughSamples;
    kept.resize(passCache_->troughSamplesLive);
    for (size_t k = kept.size(); k < troughs.size(); ++k) kept.push_back(troughs[k].index);
    passCache_->troughSamplesLive = passCache_->live.troughs;
    return kept;
}

std::optional<int64_t> AppleWatchDetector::keptUpperMedianSpacing() {
    // The drain's troughs (after the live ones, ascending) add a few spacings to the kept ones.
    // Both must ascend, or the sorted troughs would be another list.
    if (!troughsAscendPastLive()) return std::nullopt;
    const AppleWatchPassCache::TroughSpacings& kept = passCache_->troughSpacings;
    const size_t live = passCache_->live.troughs;
    std::vector<int64_t> extra;
    for (size_t k = live; k < troughs.size(); ++k) extra.push_back(troughs[k].index - troughs[k - 1].index);
    std::sort(extra.begin(), extra.end());
    // The entry at index total/2 of both lists merged: split the first k + 1 entries between
    // them so that neither side's largest exceeds the other's next one.
    const std::vector<int64_t>& a = kept.sorted;
    const size_t total = a.size() + extra.size();
    if (total == 0) return std::nullopt;
    const size_t want = total / 2 + 1;  // entries up to and including the middle one
    constexpr int64_t low = std::numeric_limits<int64_t>::min();
    constexpr int64_t high = std::numeric_limits<int64_t>::max();
    for (size_t j = 0; j <= extra.size() && j <= want; ++j) {
        if (want - j > a.size()) continue;
        const size_t i = want - j;
        const int64_t leftA = i > 0 ? a[i - 1] : low;
        const int64_t leftB = j > 0 ? extra[j - 1] : low;
        const int64_t rightA = i < a.size() ? a[i] : high;
        const int64_t rightB = j < extra.size() ? extra[j] : high;
        if (leftA <= rightB && leftB <= rightA) return std::max(leftA, leftB);
    }
    return std::nullopt;
}

bool AppleWatchDetector::sameSquatReads(const AppleWatchSquatReads& reads) {
    // Asked only while the troughs ascend (troughsAscendPastLive()): they are their sorted list.
    if (reads.window) {
        const std::optional<int64_t> w = troughs.size() < 2 ? 30 : keptUpperMedianSpacingWindow();
        if (w != reads.window) return false;
    }
    const auto byIndex = [](const RollExtremum& e, int64_t x) { return e.index < x; };
    const auto rollCount = static_cast<int64_t>(smoothedRoll.size());
    const auto next = [&](int64_t x) {
        auto t = std::lower_bound(troughs.begin(), troughs.end(), x + 1, byIndex);
        return t == troughs.end() ? rollCount : t->index;
    };
    for (const auto& q : reads.cycles) {
        if ((next(q.start) <= q.bottom) != q.answer) return false;
    }
    if (!reads.descents.empty()) {
        // The strong bottoms kept are those of the bottoms there are (their count is checked).
        const AppleWatchPassCache::PhaseList& valid = passCache_->validBottoms;
        if (valid.seen != vertical.bottoms.size() || passCache_->strongFor != valid.samples.size()) return false;
        for (const auto& q : reads.descents) {
            if (strongBottomBefore(passCache_->strongBottoms, q.peak, next(q.start), rollCount, *reads.window) != q.answer) {
                return false;
            }
        }
    }
    if (!reads.ownDescents.empty()) {
        const AppleWatchPassCache::PhaseList& valid = passCache_->validBottoms;
        if (valid.seen != vertical.bottoms.size()) return false;
        for (const auto& [start, own] : reads.ownDescents) {
            if (hasOwnDescent(valid.samples, start, next(start)) != own) return false;
        }
    }
    for (const auto& [bottom, near] : reads.nearTroughs) {
        auto t = std::lower_bound(troughs.begin(), troughs.end(), bottom - *reads.window, byIndex);
        if ((t != troughs.end() && t->index <= bottom + *reads.window) != near) return false;
    }
    for (const auto& [bottom, previous] : reads.previousPeaks) {
        if (previousPeak(bottom) != previous) return false;
    }
    return true;
}

bool AppleWatchDetector::sameDescentAnswers(const std::vector<std::pair<int64_t, bool>>& answers) const {
    // The running descent, when there is one, runs from every peak from its start up to the
    // tracker's count, and from none otherwise: the peaks it ran from must be those, and no
    // other peak may lie there. `answers` sorted by answer, then peak.
    const auto firstRunning = std::partition_point(answers.begin(), answers.end(),
                                                   [](const auto& a) { return !a.second; });
    const RunningDescent descent = runningDescent();
    if (!descent.running) return firstRunning == answers.end();
    const int64_t from = descent.from;
    const int64_t to = descent.to;
    if (firstRunning != answers.end() &&
        (firstRunning->first < from || std::prev(answers.end())->first >= to)) {
        return false;
    }
    const auto other = std::lower_bound(answers.begin(), firstRunning, std::pair(from, false));
    return other == firstRunning || other->first >= to;
}

bool AppleWatchDetector::hasOwnDescent(const std::vector<int64_t>& bottoms, int64_t trough, int64_t next) {
    // A valid bottom (ascending list) from shortly before the trough up to the next trough.
    auto own = std::lower_bound(bottoms.begin(), bottoms.end(), trough - 30);
    return own != bottoms.end() && *own < next;
}

int64_t AppleWatchDetector::previousPeak(int64_t bottom) const {
    // The last peak below the bottom in the list's order, -1 when none.
    const bool ascending = std::is_sorted(peaks.begin(), peaks.end(),
                                          [](const RollExtremum& a, const RollExtremum& b) {
                                              return a.index < b.index;
                                          });
    if (ascending) {
        auto pk = std::lower_bound(peaks.begin(), peaks.end(), bottom,
                                   [](const RollExtremum& e, int64_t x) { return e.index < x; });
        return pk == peaks.begin() ? -1 : std::prev(pk)->index;
    }
    int64_t previous = -1;
    for (const auto& pk : peaks) {
        if (pk.index < bottom) previous = pk.index;
    }
    return previous;
}

void AppleWatchDetector::matchVertical(bool final, size_t sortedPrefix) {
    materializeCandidates();
    sortCandidates(sortedPrefix);
    // The matching reads the candidates' starts in a list of their own.
    std::vector<int64_t> ownStarts;
    std::vector<int64_t>& starts = passCache_ ? passCache_->matchStarts : ownStarts;
    const size_t count = candidates.size();
    starts.resize(count);
    for (size_t k = 0; k < count; ++k) {
        RepCandidate& c = candidates[k];
        c.topIdx.reset();
        c.noAscent = false;
        c.descentStart.reset();
        starts[k] = c.troughIdx;
    }
    if (candidates.empty() && vertical.tops.empty()) return;

    std::vector<int64_t> ownTroughs;
    const std::vector<int64_t>& sortedTroughs = sortedTroughList(ownTroughs);
    const auto rollCount = static_cast<int64_t>(smoothedRoll.size());
    const auto vCount = static_cast<int64_t>(vertical.vHist.size());

    const int64_t w = matchingWindow(sortedTroughs);
    // What a live look's pass in the flush reads of the troughs and peaks the drain appended:
    // the window, and the answers that can involve them.
    AppleWatchSquatReads* reads = squatReads_;
    const int64_t lastLiveTrough =
        passCache_ && passCache_->live.troughs > 0 ? troughs[passCache_->live.troughs - 1].index
                                                   : std::numeric_limits<int64_t>::min();
    const auto next = [&](int64_t x) { return nextTroughAfter(sortedTroughs, x, rollCount); };
    if (reads) reads->window = w;

    PhaseList ownTops, ownBottoms;
    const PhaseList& tops = validPhases(vertical.tops, vertical, isValidTop,
                                        passCache_ ? &passCache_->validTops : nullptr, ownTops);
    const PhaseList& bottoms =
        validPhases(vertical.bottoms, vertical, isValidBottom,
                    passCache_ ? &passCache_->validBottoms : nullptr, ownBottoms);

    // The strong bottoms change only with the bottoms.
    std::vector<int64_t> ownStrong;
    std::vector<int64_t>* strongList = &ownStrong;
    if (passCache_) strongList = &passCache_->strongBottoms;
    if (!passCache_ || passCache_->strongFor != bottoms.samples.size()) {
        std::vector<double> bottomDisps;
        bottomDisps.reserve(bottoms.infos.size());
        for (const PhaseInfo& info : bottoms.infos) bottomDisps.push_back(info.disp);
        const double p75b = signal::selectedPercentile75(bottomDisps);
        strongList->clear();
        for (size_t k = 0; k < bottoms.samples.size(); ++k) {
            if (bottoms.infos[k].disp >= 0.5 * p75b) strongList->push_back(bottoms.samples[k]);
        }
        if (passCache_) passCache_->strongFor = bottoms.samples.size();
    }
    const std::vector<int64_t>& strong = *strongList;

    // Pair each strong bottom with the largest top before the next strong bottom (the first of
    // equal ones). Both lists ascend, so each bottom's tops are one stretch of the tops.
    std::vector<VerticalPair> pairs;
    pairs.reserve(strong.size() + tops.samples.size());
    for (size_t j = 0; j < strong.size(); ++j) {
        const int64_t bottom = strong[j];
        const int64_t next = j + 1 < strong.size() ? strong[j + 1] : vCount;
        auto first = std::upper_bound(tops.samples.begin(), tops.samples.end(), bottom);
        auto last = std::upper_bound(first, tops.samples.end(), next);
        std::optional<size_t> best;
        for (auto it = first; it < last; ++it) {
            const auto k = static_cast<size_t>(it - tops.samples.begin());
            if (!best || tops.infos[k].disp > tops.infos[*best].disp) best = k;
        }
        if (best) pairs.push_back({tops.samples[*best], bottom, false});
    }
    const int64_t leadInLimit = strong.empty() ? vCount : strong.front();
    for (int64_t t : tops.samples) {
        if (t < leadInLimit) pairs.push_back({t, 0, true});
    }
    signal::stableSortIfNeeded(pairs.begin(), pairs.end(),
                               [](const VerticalPair& a, const VerticalPair& b) { return a.top < b.top; });

    // Matching over the candidates (sorted by troughIdx) not matched yet.
    std::vector<size_t> ownNext, ownPrev;
    OpenSet open(count, passCache_ ? passCache_->openNext : ownNext, passCache_ ? passCache_->openPrev : ownPrev);
    // Each match closes another candidate: as many have a top.
    int64_t matched = 0;
    const auto distance = [&](size_t k, int64_t sample) {
        return std::llabs(candidates[k].troughIdx - sample);
    };
    std::vector<VerticalPair> unmatchedPairs;
    // The first start above the last bottom: the pairs' bottoms ascend with their tops, so it is
    // walked forward, and searched afresh after a step back.
    size_t above = 0;
    int64_t lastBottom = std::numeric_limits<int64_t>::min();
    for (const auto& pair : pairs) {
        std::optional<size_t> match;
        // The end of the roll stands for "no trough after" below: it lies beyond every bottom.
        if (pair.bottom >= rollCount) sizeDependent_ = true;
        if (!pair.leadIn) {
            // The nearest open candidate to the bottom, the first of equal distances: the first
            // open one of the last run of starts at or below it, or the first open one above.
            if (pair.bottom < lastBottom) {
                above = static_cast<size_t>(
                    std::upper_bound(starts.begin(), starts.end(), pair.bottom) - starts.begin());
            } else {
                while (above < count && starts[above] <= pair.bottom) ++above;
            }
            lastBottom = pair.bottom;
            std::optional<size_t> nearest;
            if (const size_t below = open.lastBefore(above); below > 0) {
                size_t runStart = below - 1;
                while (runStart > 0 && starts[runStart - 1] == starts[below - 1]) --runStart;
                nearest = open.firstFrom(runStart);
            }
            if (const size_t after = open.firstFrom(above); after < count) {
                if (!nearest || distance(after, pair.bottom) < distance(*nearest, pair.bottom)) {
                    nearest = after;
                }
            }
            if (nearest) {
                if (distance(*nearest, pair.bottom) <= w) {
                    match = nearest;
                } else {
                    // The bottom lies inside a candidate's roll cycle: the first open candidate
                    // at or below it whose next trough lies above it (the next trough only
                    // moves on with the start).
                    const auto cycleStart = static_cast<size_t>(
                        std::partition_point(starts.begin(), starts.begin() + static_cast<std::ptrdiff_t>(above),
                                             [&](int64_t t) {
                                                 const bool before = next(t) <= pair.bottom;
                                                 if (reads && t >= lastLiveTrough) {
                                                     reads->cycles.push_back({t, pair.bottom, before});
                                                 }
                                                 return before;
                                             }) -
                        starts.begin());
                    if (const size_t u = open.firstFrom(cycleStart); u < above) match = u;
                }
            }
        } else {
            const auto below = static_cast<size_t>(
                std::lower_bound(starts.begin(), starts.end(), pair.top) - starts.begin());
            if (const size_t k = open.lastBefore(below); k > 0) match = k - 1;
        }
        if (!match) {
            unmatchedPairs.push_back(pair);
            continue;
        }
        open.close(*match);
        matched += 1;
        candidates[*match].topIdx = pair.top;
        if (!pair.leadIn) candidates[*match].descentStart = infoOf(bottoms, pair.bottom).phaseStart;
    }

    // No ascent: the wrist went down after the roll peak and did not come up in the cycle.
    // The candidates to remove, ascending.
    std::vector<size_t> remove;
    // The candidates ascend by start: the trough after each start, and the strong bottom after
    // each peak while the peaks ascend too, are found walking forward.
    auto troughAfter = sortedTroughs.begin();
    auto strongAfter = strong.begin();
    int64_t lastPeak = std::numeric_limits<int64_t>::min();
    // The starts from the last live trough on (they ascend) are those whose reads are kept.
    const auto liveEnd = static_cast<size_t>(
        std::lower_bound(starts.begin(), starts.begin() + static_cast<std::ptrdiff_t>(count), lastLiveTrough) -
        starts.begin());
    const size_t recordFrom = reads ? liveEnd : count;
    std::vector<std::pair<int64_t, bool>>* const descentAnswers = final ? nullptr : descentReads_;
    const RunningDescent descent = runningDescent();
    const size_t candidateTotal = candidates.size();
    const bool hasStrong = !strong.empty();
    for (size_t k = 0; k < candidateTotal; ++k) {
        RepCandidate& c = candidates[k];
        if (c.topIdx) continue;
        if (hasStrong) {
            if (c.peakIdx < lastPeak) {
                strongAfter = std::upper_bound(strong.begin(), strong.end(), c.peakIdx);
            } else {
                while (strongAfter != strong.end() && *strongAfter <= c.peakIdx) ++strongAfter;
            }
            lastPeak = c.peakIdx;
        }
        const bool recorded = k >= recordFrom;
        bool discard = false;
        // The next trough matters only after a strong bottom, or for the record: it is
        // searched for then, from where the last search ended.
        if (strongAfter != strong.end() || recorded) {
            troughAfter = std::upper_bound(troughAfter, sortedTroughs.end(), c.troughIdx);
            const int64_t n = troughAfter == sortedTroughs.end() ? rollCount : *troughAfter;
            discard = strongAfter != strong.end() && *strongAfter < noAscentBound(n, rollCount, w);
        }
        if (recorded) reads->descents.push_back({c.troughIdx, c.peakIdx, discard});
        // A provisional look also counts a descent still running from the peak on.
        if (!discard && !final) {
            discard = descent.runsFrom(c.peakIdx);
            // A peak before the phase now running is before every later one too (phases start
            // at the sample they begin on): no later descent runs from it, and its answer is
            // not kept, but for the starts whose reads the drain can change.
            if (descentAnswers && (c.peakIdx >= descent.from || k >= liveEnd)) {
                descentAnswers->emplace_back(c.peakIdx, discard);
            }
        }
        if (!discard) continue;
        if (matched < 2) {
            c.noAscent = true;
        } else {
            remove.push_back(k);
            squatDiscarded.push_back({c.troughIdx, "no_ascent"});
        }
    }
    if (!remove.empty()) {
        // Closed up in place: the candidates before the first removed one stay where they are.
        size_t out = remove.front();
        auto next = remove.begin();
        for (size_t k = remove.front(); k < candidates.size(); ++k) {
            if (next != remove.end() && *next == k) {
                ++next;
                continue;
            }
            candidates[out++] = std::move(candidates[k]);
        }
        candidates.resize(out);
    }

    // The candidates so far ascend; proposals are appended after them.
    const size_t ascending = candidates.size();
    // Proposals: a strong vertical repetition that no candidate explains.
    const bool bottomPairLeft = std::any_of(unmatchedPairs.begin(), unmatchedPairs.end(),
                                            [](const VerticalPair& p) { return !p.leadIn; });
    if (matched >= 1 && bottomPairLeft) {
        std::vector<double> topDisps;
        for (const auto& c : candidates) {
            if (c.topIdx) topDisps.push_back(infoOf(tops, *c.topIdx).disp);
        }
        const double thr = 0.5 * signal::selectedPercentile75(topDisps);

        for (const auto& pair : unmatchedPairs) {
            if (pair.leadIn) continue;
            const int64_t top = pair.top;
            const int64_t bottom = pair.bottom;
            if (!(infoOf(tops, top).disp >= thr)) continue;
            auto near = std::lower_bound(candidates.begin(),
                                         candidates.begin() + static_cast<std::ptrdiff_t>(ascending),
                                         bottom - w, [](const RepCandidate& c, int64_t x) {
                                             return c.troughIdx < x;
                                         });
            bool covered = near != candidates.begin() + static_cast<std::ptrdiff_t>(ascending) &&
                           near->troughIdx <= bottom + w;
            for (size_t k = ascending; k < candidates.size() && !covered; ++k) {
                if (std::llabs(candidates[k].troughIdx - bottom) <= w) covered = true;
            }
            if (covered) continue;
            if (matched == 1) {
                auto t = std::lower_bound(sortedTroughs.begin(), sortedTroughs.end(), bottom - w);
                const bool nearTrough = t != sortedTroughs.end() && *t <= bottom + w;
                if (reads) reads->nearTroughs.emplace_back(bottom, nearTrough);
                if (!nearTrough) continue;
            }

            RepCandidate c;
            c.troughIdx = bottom;
            double amplitude = 0.0;
            const int64_t end = std::min<int64_t>(rollCount - 1, top);
            // Roll values from the vertical tracker's count on may be the drain's padded ones.
            if (end >= vCount || top >= static_cast<int64_t>(std::min(velMag.size(), smoothedVA.size()))) {
                sizeDependent_ = true;
            }
            if (bottom >= 0 && bottom <= end) {
                auto first = smoothedRoll.begin() + bottom;
                auto last = smoothedRoll.begin() + end + 1;
                amplitude = *std::max_element(first, last) - *std::min_element(first, last);
            }
            c.descentAmp = amplitude;
            c.ascentAmp = amplitude;
            c.descentVel = maxVelMag(bottom, top);
            c.ascentVel = c.descentVel;
            c.minSVA = minSmoothedVA(bottom, top);
            c.prevPeakIdx = previousPeak(bottom);
            if (reads) reads->previousPeaks.emplace_back(bottom, c.prevPeakIdx);
            c.peakIdx = top;
            c.rescued = true;
            c.proposed = true;
            c.topIdx = top;
            c.descentStart = infoOf(bottoms, bottom).phaseStart;
            candidates.push_back(c);
            squatProposed.push_back(bottom);
        }
    }

    // dropBetweenReps() sorts the candidates first.
    syncRepCount();
    dropBetweenReps(ascending);
}

void AppleWatchDetector::dropBetweenReps(size_t sortedPrefix) {
    sortCandidates(sortedPrefix);
    PhaseList ownBottoms;
    // Ascending, as the tracker closes its phases.
    const std::vector<int64_t>& bottoms =
        validPhases(vertical.bottoms, vertical, isValidBottom,
                    passCache_ ? &passCache_->validBottoms : nullptr, ownBottoms)
            .samples;
    if (bottoms.size() < 3) return;
    // Two matched candidates are enough.
    int64_t matched = 0;
    for (auto c = candidates.begin(); c != candidates.end() && matched < 2; ++c) {
        if (c->topIdx) matched += 1;
    }
    if (matched < 2) return;
    int64_t minGap = bottoms[1] - bottoms[0];
    for (size_t k = 1; k < bottoms.size(); ++k) minGap = std::min(minGap, bottoms[k] - bottoms[k - 1]);

    std::vector<int64_t> tops;
    for (const auto& c : candidates) {
        if (c.topIdx) tops.push_back(*c.topIdx);
    }
    signal::stableSortIfNeeded(tops.begin(), tops.end());
    std::vector<int64_t> ownTroughs;
    const std::vector<int64_t>& sortedTroughs = sortedTroughList(ownTroughs);
    const auto rollCount = static_cast<int64_t>(smoothedRoll.size());

    AppleWatchSquatReads* reads = squatReads_;
    const int64_t lastLiveTrough =
        passCache_ && passCache_->live.troughs > 0 ? troughs[passCache_->live.troughs - 1].index
                                                   : std::numeric_limits<int64_t>::min();
    std::vector<size_t> marked;
    for (size_t k = 0; k < candidates.size(); ++k) {
        const RepCandidate& c = candidates[k];
        if (c.topIdx) continue;
        const int64_t n = nextTroughAfter(sortedTroughs, c.troughIdx, rollCount);
        const bool ownDescent = hasOwnDescent(bottoms, c.troughIdx, n);
        if (ownDescents_) ownDescents_->emplace_back(c.troughIdx, ownDescent);
        if (reads && c.troughIdx >= lastLiveTrough) reads->ownDescents.emplace_back(c.troughIdx, ownDescent);
        if (ownDescent) continue;
        auto topIt = std::lower_bound(tops.begin(), tops.end(), c.troughIdx);
        auto bottomIt = std::upper_bound(bottoms.begin(), bottoms.end(), c.troughIdx);
        if (topIt == tops.begin() || bottomIt == bottoms.end()) continue;
        const int64_t prevTop = *(topIt - 1);
        const int64_t nextBottom = *bottomIt;
        // The candidate sits inside one repetition's movement.
        if (nextBottom - prevTop <= 2 * minGap) marked.push_back(k);
    }
    if (marked.empty()) {
        syncRepCount();
        return;
    }
    for (auto it = marked.rbegin(); it != marked.rend(); ++it) {
        squatDiscarded.push_back({candidates[*it].troughIdx, "between_reps"});
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    syncRepCount();
}

}  // namespace orvex
