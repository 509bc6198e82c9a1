#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include "OrvexCore/Signal/CommonPrefix.hpp"
#include "OrvexCore/Signal/OrderSelection.hpp"
#include "OrvexCore/WristDetection/ShoulderPressDetector.hpp"

namespace orvex {

namespace {

constexpr int64_t fineRun = signal::PeakBlocks::fineSize;

// The last position of the run of 16 that holds k (k >= 0).
int64_t runEnd(int64_t k) {
    static_assert((fineRun & (fineRun - 1)) == 0);
    return k | (fineRun - 1);
}

// The position of the first extremum after d. The downward peaks mostly ascend from pair to
// pair, so each lookup goes on from where the last one ended: a few steps, then strides that
// double until one passes d and halving within it.
[[gnu::always_inline]] inline size_t firstAfter(std::span<const int64_t> extrema, size_t& at,
                                                int64_t d) {
    if (at > 0 && extrema[at - 1] > d) at = 0;
    for (int k = 0; k < 8; ++k) {
        if (at == extrema.size() || extrema[at] > d) return at;
        ++at;
    }
    size_t lo = at - 1, step = 1;
    while (lo + step < extrema.size() && extrema[lo + step] <= d) {
        lo += step;
        step *= 2;
    }
    const auto from = extrema.begin() + static_cast<std::ptrdiff_t>(lo);
    const auto to =
        extrema.begin() + static_cast<std::ptrdiff_t>(std::min(lo + step, extrema.size()));
    at = static_cast<size_t>(std::upper_bound(from, to, d) - extrema.begin());
    return at;
}

// The end of the lowering at downward peak d, -1 for none: the first position where the
// velocity is back at zero, unless before it the velocity, back at least half way from its
// lowest, stops rising, where the lowering has come to rest (a slow drift of the set, the arms
// raised before it say, can hold the high-passed velocity below zero long after). lastRead:
// the last position whose value (or whose run of 16) it read, -1 when it read up to the end.
class LoweringScanner {
public:
    LoweringScanner(const double* v, const double* fineHigh, int64_t n, bool strict,
                    std::span<const int64_t> maxima, std::span<const int64_t> minima)
        : v_(v), fineHigh_(fineHigh), n_(n), strict_(strict), maxima_(maxima), minima_(minima) {}

    // `hint`: the end this lowering had at the last look (-1: none), tried first.
    [[gnu::always_inline]] int64_t end(int64_t d, int64_t hint) {
        return strict_ ? byExtrema(d, hint) : byScan(d);
    }
    int64_t lastRead() const { return lastRead_; }

private:
    // One scan tests both; a run of 16 below zero and below the half way mark holds neither.
    int64_t byScan(int64_t d) {
        const double halfWay = 0.5 * v_[d];
        // Below both marks (or NaN) a value passes neither test.
        const double lowest = halfWay < 0.0 ? halfWay : 0.0;
        lastRead_ = -1;
        for (int64_t k = d + 1; k < n_;) {
            if (k % fineRun == 0 && fineHigh_[k / fineRun] < lowest) {
                k += fineRun;
                continue;
            }
            for (const int64_t end = std::min(n_, (k / fineRun + 1) * fineRun); k < end; ++k) {
                const double x = v_[k];
                if (!(x >= lowest)) continue;
                if (x >= 0.0) {
                    lastRead_ = runEnd(k);
                    return k;
                }
                if (x >= halfWay && k + 1 < n_) {
                    const double next = v_[k + 1];
                    if (next <= x && !(next >= 0.0)) {
                        lastRead_ = runEnd(k + 1);
                        return k;
                    }
                }
            }
        }
        return -1;
    }

    // After a scanned look the extrema are strict: between two neighbouring ones the velocity
    // rises or falls throughout. From d (a minimum) it rises to the next maximum: back at zero
    // on the way (found by halving; a rise crosses zero once, so the last look's crossing is
    // the one when it still lies in the rise and crosses there), or come to rest at that
    // maximum when it lies at least half way back (the value after it is lower, so below
    // zero); otherwise it falls to the next minimum, below both marks, and the same follows
    // from there.
    [[gnu::always_inline]] int64_t byExtrema(int64_t d, int64_t hint) {
        const double halfWay = 0.5 * v_[d];
        size_t nextMax = firstAfter(maxima_, maxAt_, d);
        size_t nextMin = minima_.size() + 1;  // not looked up yet
        lastRead_ = -1;
        for (int64_t from = d;;) {
            const int64_t top = nextMax == maxima_.size() ? n_ - 1 : maxima_[nextMax];
            if (hint > from && hint <= top && v_[hint] >= 0.0 &&
                (hint == from + 1 || !(v_[hint - 1] >= 0.0))) {
                lastRead_ = runEnd(hint);
                return hint;
            }
            // The first of from + 1 ... top at zero or above, if any: none when top is below.
            int64_t lo = v_[top] >= 0.0 ? from + 1 : top + 1, hi = top + 1;
            while (lo < hi) {
                const int64_t mid = lo + (hi - lo) / 2;
                if (v_[mid] >= 0.0) {
                    hi = mid;
                } else {
                    lo = mid + 1;
                }
            }
            if (lo <= top) {
                lastRead_ = runEnd(lo);
                return lo;
            }
            if (nextMax == maxima_.size()) return -1;
            if (v_[top] >= halfWay) {
                lastRead_ = runEnd(top + 1);
                return top;
            }
            if (nextMin > minima_.size()) nextMin = firstAfter(minima_, minAt_, d);
            while (nextMin != minima_.size() && minima_[nextMin] < top) ++nextMin;
            if (nextMin == minima_.size()) return -1;
            from = minima_[nextMin];
            ++nextMax;
        }
    }

    const double* v_;
    const double* fineHigh_;
    int64_t n_;
    bool strict_;
    std::span<const int64_t> maxima_, minima_;
    size_t maxAt_ = 0, minAt_ = 0;
    int64_t lastRead_ = -1;
};

}  // namespace

// The end of each live pair's lowering, the presses whose lowering has come to rest.
void ShoulderPressDetector::findLoweringEnds(const std::vector<PressPair>& pairs,
                                             const std::vector<int64_t>& reps, int64_t n,
                                             std::vector<int64_t>& complete,
                                             std::vector<int64_t>& loweringEnds) {
    const std::vector<double>& velHP = velHP_;
    // Where a lowering's scan read only values no later sample changes, its end is kept.
    const auto finalFrom = static_cast<int64_t>(rampSpan);
    const auto finalTo = static_cast<int64_t>(settledStretches_ * backBlock);
    LoweringScanner scanner(velHP.data(), blocks_.fineHigh.data(), n, negatedScanned_,
                            std::span<const int64_t>(posMax_.data(), posMaxCount_),
                            std::span<const int64_t>(negMax_.data(), negMaxCount_));
    const size_t count = pairs.size();
    std::vector<LoweringOutcome>& outcomes = lowerOutcomesScratch_;
    outcomes.resize(count);
    lowerUpsScratch_.resize(count);
    lowerEndsScratch_.resize(count);
    lowerPending_.clear();
    LoweringOutcome* out = outcomes.data();
    int64_t* ups = lowerUpsScratch_.data();
    int64_t* ends = lowerEndsScratch_.data();
    size_t upCount = 0, endCount = 0;

    // The last look's outcomes by downward peak; each lookup goes on from the last.
    const std::vector<LoweringOutcome>& byDown = lowerSorted_ ? lowerOutcomes_ : lowerByDown_;
    const LoweringOutcome* const oldBegin = byDown.data();
    const LoweringOutcome* const oldEnd = oldBegin + byDown.size();
    const LoweringOutcome* old = oldBegin;
    auto downBefore = [](const LoweringOutcome& o, int64_t x) { return o.down < x; };
    // Front ends certified at an earlier look hold while the front's comparisons are kept for
    // a range of the mean's rest that holds this look's rest; new ones are certified for it.
    const FrontSigns& signs = frontSigns_;
    bool certify = false;
    if (negatedScanned_ && signs.usable && signs.length == rampSpan &&
        static_cast<size_t>(n) >= rampSpan && finalTo >= finalFrom) {
        certify = meanRest_ >= signs.dLow && meanRest_ <= signs.dHigh;
    }
    const bool certifiedHold =
        certify && signs.dLow == lowerCertLow_ && signs.dHigh == lowerCertHigh_;
    if (certify) {
        lowerCertLow_ = signs.dLow;
        lowerCertHigh_ = signs.dHigh;
    } else {
        lowerCertLow_ = 1.0;
        lowerCertHigh_ = -1.0;
    }
    const uint32_t kept = certifiedHold ? lowerFinal | lowerCertified : lowerFinal;
    // Whether a press is a repetition: reps ascends, and so mostly do the presses.
    const int64_t* const repBegin = reps.data();
    const int64_t* const repEnd = repBegin + reps.size();
    const int64_t* rep = repBegin;
    size_t live = 0;
    // A live pair's outcome, given what became of it at the last look (null: nothing).
    auto decide = [&](size_t i, const PressPair p,
                      const LoweringOutcome* prev) __attribute__((always_inline)) {
        ++live;
        LoweringOutcome o{p.down, -1, lowerLive};
        if (prev != nullptr && (prev->flags & kept) != 0) {
            o.end = prev->end;
            o.flags |= prev->flags & (lowerFinal | lowerCertified | lowerScanned);
        } else {
            const int64_t hint =
                prev != nullptr && (prev->flags & lowerScanned) != 0 ? prev->end : -1;
            o.end = scanner.end(p.down, hint);
            o.flags |= lowerScanned;
            const int64_t read = scanner.lastRead();
            if (o.end >= 0 && p.down >= finalFrom && read >= 0 && read < finalTo) {
                o.flags |= lowerFinal;
            } else if (certify && p.down < finalFrom && o.end >= 0) {
                // Tried once per range: a lowering that could not be certified is not
                // tried again while the range holds.
                const bool tried =
                    certifiedHold && prev != nullptr && (prev->flags & lowerUncertain) != 0;
                o.flags |= !tried && certifiedFrontEnd(p.down, o.end) ? lowerCertified
                                                                      : lowerUncertain;
            }
        }
        if (o.end >= 0) {
            if (o.end + 15 < n) {
                o.flags |= lowerComplete;
                ups[upCount++] = p.up;
            }
            if (o.end + 20 < n) {
                o.flags |= lowerConfirmed;
                ends[endCount++] = o.end;
            } else {
                lowerPending_.push_back(i);  // decided once the median is known
            }
        }
        return o;
    };
    bool sorted = true, upsAscend = true;
    int64_t lastDown = std::numeric_limits<int64_t>::min(), lastUp = lastDown;
    // The front, whose values move with the set's mean, and whatever the kept run does not
    // cover, pair by pair.
    size_t runFrom = count, runUpsAt = 0, runEndsAt = 0, copied = 0;
    size_t i = 0;
    // Pairs i ..< i + same are the last look's from `at` on and ascend after the last pair:
    // each is decided from the outcome in its place.
    auto inPlace = [&](size_t same, size_t at) __attribute__((always_inline)) {
        const LoweringOutcome* prev = lowerOutcomes_.data() + at;
        for (const size_t e = i + same; i < e; ++i, ++prev) {
            out[i] = (prev->flags & lowerLive) != 0 ? decide(i, pairs[i], prev)
                                                    : LoweringOutcome{pairs[i].down, -1, 0};
        }
        lastDown = pairs[i - 1].down;
        lastUp = pairs[i - 1].up;
        rep = std::upper_bound(repBegin, repEnd, lastUp);
        old = std::lower_bound(oldBegin, oldEnd, lastDown + 1, downBefore);
    };
    if (lowerSorted_ && lowerUpsAscend_ && count > 0 && !lowerPairs_.empty()) {
        // The front's pairs, up to the first the kept run may start at.
        const auto frontEnd = std::lower_bound(oldBegin, oldEnd, finalFrom, downBefore);
        const size_t front =
            sameStretch(pairs, reps, 0, 0, static_cast<size_t>(frontEnd - oldBegin));
        if (front > 0) inPlace(front, 0);
    }
    while (i < count) {
        const PressPair p = pairs[i];
        if (runFrom == count && p.down >= finalFrom) {
            runFrom = i;
            runUpsAt = upCount;
            runEndsAt = endCount;
            copied = keptRun(pairs, reps, i, lastUp, lastDown);
            if (copied > 0) {
                std::memcpy(out + i, lowerOutcomes_.data() + lowerRunFrom_,
                            copied * sizeof(LoweringOutcome));
                std::memcpy(ups + upCount, lowerUps_.data() + lowerRunUpsAt_,
                            copied * sizeof(int64_t));
                std::memcpy(ends + endCount, lowerEnds_.data() + lowerRunEndsAt_,
                            copied * sizeof(int64_t));
                upCount += copied;
                endCount += copied;
                live += copied;
                i += copied;
                lastDown = pairs[i - 1].down;
                lastUp = pairs[i - 1].up;
                rep = std::upper_bound(repBegin, repEnd, lastUp);
                const size_t same = sameAfterRun(pairs, reps, i, lowerRunFrom_ + copied);
                if (same > 0) {
                    inPlace(same, lowerRunFrom_ + copied);
                } else {
                    // The downward peaks after the run are looked up from the run's last one on.
                    old = std::lower_bound(oldBegin, oldEnd, lastDown + 1, downBefore);
                }
                continue;
            }
        }
        sorted &= p.down > lastDown;
        upsAscend &= p.up > lastUp;
        lastDown = p.down;
        lastUp = p.up;
        if (rep != repBegin && rep[-1] >= p.up) rep = std::lower_bound(repBegin, rep, p.up);
        while (rep != repEnd && *rep < p.up) ++rep;
        if (rep != repEnd && *rep == p.up) {
            if (old != oldBegin && old[-1].down >= p.down) {
                old = std::lower_bound(oldBegin, old, p.down, downBefore);
            }
            while (old != oldEnd && old->down < p.down) ++old;
            const bool found = old != oldEnd && old->down == p.down;
            out[i] = decide(i, p, found ? old : nullptr);
        } else {
            out[i] = LoweringOutcome{p.down, -1, 0};
        }
        ++i;
    }
    if (runFrom == count) {
        runUpsAt = upCount;
        runEndsAt = endCount;
    }

    // A lowering that ends within 20 samples of the end counts when the velocity reaches 0.3 of
    // the median press within them. With every pair live the presses' values are the paired
    // presses' in another order, whose median, without zeros or NaNs among them, is the one
    // already taken.
    if (!lowerPending_.empty()) {
        double m = 0.0;
        if (live == pairs.size() && pairedUpsPlain_) {
            m = 0.3 * pairedUpsMedian_;
        } else {
            std::vector<double> scratch;
            scratch.reserve(live);
            for (size_t k = 0; k < pairs.size(); ++k) {
                if ((out[k].flags & lowerLive) != 0) scratch.push_back(velHP[pairs[k].up]);
            }
            m = 0.3 * signal::medianBySelection(scratch);
        }
        for (const size_t k : lowerPending_) {
            const int64_t j = out[k].end;
            bool confirmed = false;
            for (int64_t q = 0; q <= 19 && !confirmed && j + q < n; ++q) {
                confirmed = velHP[j + q] >= m;
            }
            if (confirmed) {
                out[k].flags |= lowerConfirmed;
                ends[endCount++] = j;
            }
        }
    }

    // The good run for the next look: from the front's end on, as long as the pairs are good
    // and ascend.
    size_t runTo = runFrom + copied;
    while (runTo < count && (out[runTo].flags & lowerGood) == lowerGood &&
           (runTo == runFrom || (pairs[runTo].up > pairs[runTo - 1].up &&
                                 pairs[runTo].down > pairs[runTo - 1].down))) {
        ++runTo;
    }
    lowerRunFrom_ = runFrom;
    lowerRunTo_ = runTo;
    lowerRunUpsAt_ = runUpsAt;
    lowerRunEndsAt_ = runEndsAt;
    lowerSorted_ = sorted;
    lowerUpsAscend_ = upsAscend;
    if (!sorted) {
        lowerByDown_ = outcomes;
        std::stable_sort(lowerByDown_.begin(), lowerByDown_.end(),
                         [](const LoweringOutcome& a, const LoweringOutcome& b) {
                             return a.down < b.down;
                         });
    }
    lowerUpsScratch_.resize(upCount);
    lowerEndsScratch_.resize(endCount);
    complete.assign(lowerUpsScratch_.begin(), lowerUpsScratch_.end());
    loweringEnds.assign(lowerEndsScratch_.begin(), lowerEndsScratch_.end());
    std::swap(lowerOutcomes_, outcomes);
    std::swap(lowerUps_, lowerUpsScratch_);
    std::swap(lowerEnds_, lowerEndsScratch_);
    lowerPairs_.assign(pairs.begin(), pairs.end());
    lowerReps_.assign(reps.begin(), reps.end());
}

bool ShoulderPressDetector::certifiedFrontEnd(int64_t d, int64_t j) const {
    // The scan from d passes over a value below zero that still rises, or below zero and the
    // half way mark, and stops at j, back at zero with a rise into it. Every comparison of
    // neighbours from d to j that no rest within the range can turn goes the same way for all
    // of them, so the scan passes each value before j for all of them when each maximum on the
    // way (d itself when the velocity falls from it) stays below zero and below half of the
    // value at d, and the value before j below zero, and stops at j when that stays at zero
    // or above. A front value, hc - rest·r rounded twice, lies within (|hc| + 2.01·|rest·r|)·u
    // of the exact one, linear in the rest: a sign holds over the range when the exact value
    // lies beyond eight times that bound at both ends.
    const auto front = static_cast<int64_t>(rampSpan);
    if (d < 1 || j <= d || j + 1 >= front) return false;
    if (rampResponse_.size() != rampSpan || hcFront_.size() != rampSpan) return false;
    const std::vector<size_t>& open = frontSigns_.open;
    const auto firstOpen = std::lower_bound(open.begin(), open.end(), static_cast<size_t>(d));
    if (firstOpen != open.end() && *firstOpen < static_cast<size_t>(j)) return false;
    constexpr double u = std::numeric_limits<double>::epsilon() / 2.0;
    const double lo = frontSigns_.dLow, hi = frontSigns_.dHigh;
    const double most = std::max(std::abs(lo), std::abs(hi));
    const double* hc = hcFront_.data();
    const double* ramp = rampResponse_.data();
    // Whether hc[a] - rest·r[a] - w·(hc[b] - rest·r[b]) keeps the sign `s` over the range.
    auto holds = [&](int64_t a, int64_t b, double w, int s) {
        const double h = hc[a] - w * hc[b], r = ramp[a] - w * ramp[b];
        const double bound = 8.0 * u *
                             (std::abs(hc[a]) + std::abs(w * hc[b]) +
                              3.0 * most * (std::abs(ramp[a]) + std::abs(w * ramp[b])));
        const double atLo = (h - lo * r) * s, atHi = (h - hi * r) * s;
        return atLo > bound && atHi > bound;
    };
    const double* v = velHP_.data();
    if (!(v[j - 1] < v[j]) || !holds(j, j, 0.0, 1) || !holds(j - 1, j - 1, 0.0, -1)) return false;
    for (int64_t k = d; k + 1 < j; ++k) {
        const bool rises = v[k] < v[k + 1];
        if (!rises && !(v[k + 1] < v[k])) return false;
        const bool peak = !rises && (k == d || v[k - 1] < v[k]);
        if (peak && (!holds(k, k, 0.0, -1) || !holds(k, d, 0.5, -1))) return false;
    }
    return true;
}

size_t ShoulderPressDetector::keptRun(const std::vector<PressPair>& pairs,
                                      const std::vector<int64_t>& reps, size_t i, int64_t lastUp,
                                      int64_t lastDown) const {
    if (lowerRunFrom_ >= lowerRunTo_ || lowerRunTo_ > lowerPairs_.size()) return 0;
    const PressPair first = pairs[i];
    if (first.up != lowerPairs_[lowerRunFrom_].up || first.down != lowerPairs_[lowerRunFrom_].down ||
        first.down <= lastDown || first.up <= lastUp) {
        return 0;
    }
    return sameStretch(pairs, reps, i, lowerRunFrom_, lowerRunTo_);
}

size_t ShoulderPressDetector::sameAfterRun(const std::vector<PressPair>& pairs,
                                          const std::vector<int64_t>& reps, size_t i,
                                          size_t at) const {
    // Only with the last look's pairs ascending by both peaks is each downward peak its own
    // and the stretch ascending as the run before it.
    if (!lowerSorted_ || !lowerUpsAscend_ || i >= pairs.size() || at >= lowerPairs_.size()) {
        return 0;
    }
    if (pairs[i].up <= pairs[i - 1].up || pairs[i].down <= pairs[i - 1].down) return 0;
    return sameStretch(pairs, reps, i, at, lowerPairs_.size());
}

size_t ShoulderPressDetector::sameStretch(const std::vector<PressPair>& pairs,
                                         const std::vector<int64_t>& reps, size_t i, size_t from,
                                         size_t to) const {
    static_assert(sizeof(PressPair) == 2 * sizeof(int64_t));
    const std::span<const int64_t> now(&pairs[i].up, 2 * (pairs.size() - i));
    const std::span<const int64_t> then(&lowerPairs_[from].up, 2 * (to - from));
    const size_t c = signal::commonPrefix(now, then) / 2;
    if (c == 0) return 0;
    // The repetitions from the first press on agree below `limit`: so does whether a press
    // below it is one.
    const int64_t up = pairs[i].up;
    const auto repsFrom = std::lower_bound(reps.begin(), reps.end(), up);
    const auto oldFrom = std::lower_bound(lowerReps_.begin(), lowerReps_.end(), up);
    const std::span<const int64_t> repsNow(repsFrom, reps.end());
    const std::span<const int64_t> repsThen(oldFrom, lowerReps_.end());
    const size_t same = signal::commonPrefix(repsNow, repsThen);
    int64_t limit = std::numeric_limits<int64_t>::max();
    if (same < repsNow.size()) limit = repsNow[same];
    if (same < repsThen.size()) limit = std::min(limit, repsThen[same]);
    const auto runBegin = pairs.begin() + static_cast<std::ptrdiff_t>(i);
    return static_cast<size_t>(
        std::partition_point(runBegin, runBegin + static_cast<std::ptrdiff_t>(c),
                             [&](const PressPair& p) { return p.up < limit; }) -
        runBegin);
}

}  // namespace orvex
