#include "OrvexCore/Signal/PeakFinder.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <numeric>

#include "OrvexCore/Signal/OrderStatistics.hpp"
#include "OrvexCore/Signal/RewrittenTail.hpp"

namespace orvex::signal {

PeakBlocks::PeakBlocks(std::span<const double> x) {
    const size_t count = (x.size() + size - 1) / size;
    high.resize(count);
    low.resize(count);
    hasNaN.resize(count);
    for (size_t b = 0; b < count; ++b) {
        const size_t end = std::min(x.size(), (b + 1) * size);
        double hi = -std::numeric_limits<double>::infinity();
        double lo = std::numeric_limits<double>::infinity();
        bool nan = false;
        for (size_t i = b * size; i < end; ++i) {
            const double v = x[i];
            hi = v > hi ? v : hi;
            lo = v < lo ? v : lo;
            nan = nan || v != v;
        }
        high[b] = hi;
        low[b] = lo;
        hasNaN[b] = nan;
    }
    const size_t fineCount = (x.size() + fineSize - 1) / fineSize;
    fineHigh.resize(fineCount);
    fineLow.resize(fineCount);
    for (size_t b = 0; b < fineCount; ++b) {
        const size_t end = std::min(x.size(), (b + 1) * fineSize);
        double hi = -std::numeric_limits<double>::infinity();
        double lo = std::numeric_limits<double>::infinity();
        for (size_t i = b * fineSize; i < end; ++i) {
            const double v = x[i];
            hi = v > hi ? v : hi;
            lo = v < lo ? v : lo;
        }
        fineHigh[b] = hi;
        fineLow[b] = lo;
    }
}

// The walks only compare against the runs' values, so a negated run is as good as one built
// from the negated series.
void PeakBlocks::assignNegated(const PeakBlocks& other) {
    const size_t count = other.high.size();
    high.resize(count);
    low.resize(count);
    for (size_t b = 0; b < count; ++b) {
        high[b] = -other.low[b];
        low[b] = -other.high[b];
    }
    hasNaN = other.hasNaN;
    const size_t fineCount = other.fineHigh.size();
    fineHigh.resize(fineCount);
    fineLow.resize(fineCount);
    for (size_t b = 0; b < fineCount; ++b) {
        fineHigh[b] = -other.fineLow[b];
        fineLow[b] = -other.fineHigh[b];
    }
}

namespace {

using Blocks = PeakBlocks;

// Walks from `from` away from a peak of height `top` (step -1 or +1) while no value is higher,
// tracking the lowest value met. With `enough`, the walk also stops once top - lowest reaches
// `enough`: the lowest value can only fall further, and the difference only grow.
template <bool stopWhenEnough = false>
void walk(std::span<const double> x, const Blocks& blocks, int64_t from, int step, double top,
          double& lowest, double enough = 0.0) {
    constexpr int64_t big = Blocks::size, fine = Blocks::fineSize;
    const int64_t n = static_cast<int64_t>(x.size());
    int64_t j = from;
    while (j >= 0 && j < n) {
        if (step > 0 ? j % fine == 0 : (j + 1) % fine == 0 || j == n - 1) {
            const int64_t b = j / big;
            if ((step > 0 ? j % big == 0 : (j + 1) % big == 0 || j == n - 1) &&
                takeRun(blocks.high[b], blocks.low[b], top, lowest)) {
                if (stopWhenEnough && top - lowest >= enough) return;
                j = step > 0 ? (b + 1) * big : b * big - 1;
                continue;
            }
            const int64_t f = j / fine;
            if (takeRun(blocks.fineHigh[f], blocks.fineLow[f], top, lowest)) {
                if (stopWhenEnough && top - lowest >= enough) return;
                j = step > 0 ? (f + 1) * fine : f * fine - 1;
                continue;
            }
        }
        if (x[j] > top) return;
        if (x[j] < lowest) {
            lowest = x[j];
            if (stopWhenEnough && top - lowest >= enough) return;
        }
        j += step;
    }
}

// As walk(), for the loops that run while values are at most `top` (so NaN ends them too) and
// start at the peak itself: only runs without NaN are skipped.
void walkNotAbove(std::span<const double> x, const Blocks& blocks, int64_t from, int step,
                  double top, double& lowest, int64_t& base) {
    const int64_t n = static_cast<int64_t>(x.size());
    int64_t j = from;
    while (j >= 0 && j < n) {
        const int64_t b = j / Blocks::size;
        const bool atBlockStart = step > 0 ? j % Blocks::size == 0 : (j + 1) % Blocks::size == 0 ||
                                                                         j == n - 1;
        if (atBlockStart && !blocks.hasNaN[b] && !(blocks.high[b] > top) &&
            !(blocks.low[b] < lowest)) {
            j = step > 0 ? (b + 1) * Blocks::size : b * Blocks::size - 1;
            continue;
        }
        if (!(x[j] <= top)) return;
        if (x[j] < lowest) {
            lowest = x[j];
            base = j;
        }
        j += step;
    }
}

}  // namespace

std::vector<int64_t> localMaxima(std::span<const double> x) {
    const int64_t n = static_cast<int64_t>(x.size());
    std::vector<int64_t> maxima;
    for (int64_t i = 1; i <= n - 2; ++i) {
        if (!(x[i - 1] < x[i])) continue;
        if (x[i + 1] < x[i]) {
            maxima.push_back(i);
        } else if (x[i + 1] == x[i]) {
            int64_t j = i + 1;
            while (j <= n - 1 && x[j] == x[i]) ++j;
            if (j <= n - 1 && x[j] < x[i]) maxima.push_back((i + j - 1) / 2);
        }
    }
    return maxima;
}

std::vector<Peak> findPeaksFlatTopMiddle(std::span<const double> x, int64_t distance,
                                         double minProminence, std::optional<double> minHeight) {
    if (x.size() < 3) return {};
    return findPeaksAmong(x, localMaxima(x), Blocks(x), distance, minProminence, minHeight);
}

namespace {
// The maxima (of at least minHeight) that the distance rule keeps, in index order.
std::vector<int64_t> keptByDistance(std::span<const double> x, std::span<const int64_t> allMaxima,
                                    int64_t distance, std::optional<double> minHeight) {
    std::vector<int64_t> maxima(allMaxima.begin(), allMaxima.end());
    if (minHeight) {
        std::erase_if(maxima, [&](int64_t p) { return !(x[p] >= *minHeight); });
    }

    // Maxima are in index order, so the neighbours closer than `distance` lie next to a peak on
    // either side. Runs of maxima each closer than `distance` to the next never reach into one
    // another, so each run is settled on its own, highest first.
    const size_t m = maxima.size();
    std::vector<bool> kept(m, true);
    std::vector<size_t> order;
    for (size_t first = 0; first < m;) {
        size_t end = first + 1;
        while (end < m && maxima[end] - maxima[end - 1] < distance) ++end;
        if (end - first > 1) {
            order.resize(end - first);
            std::iota(order.begin(), order.end(), first);
            const auto higher = [&](size_t a, size_t b) {
                return descendingNaNLast(x[maxima[a]], x[maxima[b]]);
            };
            if (order.size() <= 16) {
                // Short runs: an insertion sort, stable like the sort below, without its buffer.
                for (size_t i = 1; i < order.size(); ++i) {
                    const size_t v = order[i];
                    size_t j = i;
                    for (; j > 0 && higher(v, order[j - 1]); --j) order[j] = order[j - 1];
                    order[j] = v;
                }
            } else {
                std::stable_sort(order.begin(), order.end(), higher);
            }
            for (size_t k : order) {
                if (!kept[k]) continue;
                const int64_t p = maxima[k];
                for (size_t j = k; j-- > first;) {
                    if (p - maxima[j] >= distance) break;
                    kept[j] = false;
                }
                for (size_t j = k + 1; j < end; ++j) {
                    if (maxima[j] - p >= distance) break;
                    kept[j] = false;
                }
            }
        }
        first = end;
    }
    size_t w = 0;
    for (size_t k = 0; k < m; ++k) {
        if (kept[k]) maxima[w++] = maxima[k];
    }
    maxima.resize(w);
    return maxima;
}
}  // namespace

std::vector<Peak> findPeaksAmong(std::span<const double> x, std::span<const int64_t> allMaxima,
                                 const PeakBlocks& blocks, int64_t distance,
                                 double minProminence, std::optional<double> minHeight) {
    std::vector<Peak> out;
    if (x.size() < 3) return out;
    for (int64_t p : keptByDistance(x, allMaxima, distance, minHeight)) {
        const double top = x[p];
        double leftMin = top;
        walk(x, blocks, p - 1, -1, top, leftMin);
        double rightMin = top;
        walk(x, blocks, p + 1, +1, top, rightMin);
        double prominence = top - std::max(leftMin, rightMin);
        if (prominence >= minProminence) out.push_back({p, prominence});
    }
    return out;
}

std::vector<int64_t> findPeakIndicesAmong(std::span<const double> x,
                                          std::span<const int64_t> allMaxima,
                                          const PeakBlocks& blocks, int64_t distance,
                                          double minProminence) {
    // Each side walks only until it is deep enough: with either side's lowest value so far, or
    // its last, top - max(left, right) reaches minProminence exactly when the full walks' does.
    std::vector<int64_t> out;
    if (x.size() < 3) return out;
    for (int64_t p : keptByDistance(x, allMaxima, distance, std::nullopt)) {
        const double top = x[p];
        double leftMin = top;
        walk<true>(x, blocks, p - 1, -1, top, leftMin, minProminence);
        double rightMin = top;
        walk<true>(x, blocks, p + 1, +1, top, rightMin, minProminence);
        if (top - std::max(leftMin, rightMin) >= minProminence) out.push_back(p);
    }
    return out;
}

void PeakSearch::update(std::span<const double> x, size_t unchanged) {
    update(x, unchanged, *this);
}

void PeakSearch::update(std::span<const double> x, size_t unchanged, const PeakSearch& negation) {
    const int64_t from = prepareUpdate(x, unchanged, &negation == this ? nullptr : &negation);
    const int64_t n = static_cast<int64_t>(x.size());
    // Positions that rise from the left and do not rise to the right are marked 64 at a time
    // without branching (a smooth series turns too irregularly for branches on each comparison
    // to be foreseen); only the marked ones are looked at.
    for (int64_t block = from; block <= n - 2; block += 64) {
        const int64_t count = std::min<int64_t>(64, n - 1 - block);
        uint64_t marked = 0;
        for (int64_t k = 0; k < count; ++k) {
            const int64_t i = block + k;
            const bool candidate = (x[i - 1] < x[i]) & (x[i + 1] <= x[i]);
            marked |= static_cast<uint64_t>(candidate) << k;
        }
        for (; marked != 0; marked &= marked - 1) maximumAt(block + std::countr_zero(marked));
    }
    scanned_ = std::max<int64_t>(1, n - 1);
}

void PeakSearch::updateWithNegation(std::span<const double> x, size_t unchanged,
                                    PeakSearch& negation, std::span<const double> negated) {
    const int64_t from = prepareUpdate(x, unchanged, nullptr);
    const int64_t negatedFrom = negation.prepareUpdate(negated, unchanged, this);
    if (from != negatedFrom || negated.size() != x.size()) {
        // Not scanned alike so far: each scans on its own.
        update(x, unchanged);
        negation.update(negated, unchanged, *this);
        return;
    }
    markPair(from, static_cast<int64_t>(x.size()) - 1, negation);
}

void PeakSearch::updateWithNegation(std::span<const double> x, size_t unchanged,
                                    PeakSearch& negation, std::span<const double> negated,
                                    const RewrittenTail& tail, bool withoutNaN) {
    if (tail.size() != x.size()) {
        updateWithNegation(x, unchanged, negation, negated);
        return;
    }
    const int64_t from = prepareUpdate(x, unchanged, nullptr, &tail);
    const int64_t negatedFrom = negation.prepareUpdate(negated, unchanged, this, &tail, true);
    if (from != negatedFrom || negated.size() != x.size()) {
        update(x, unchanged);
        negation.update(negated, unchanged, *this);
        return;
    }
    const int64_t n = static_cast<int64_t>(x.size());
    const int64_t marked = std::max(from, static_cast<int64_t>(tail.markedFrom()));
    markPair(from, std::min(marked, n - 1), negation);
    // The marked positions, in index order, 64 at a time.
    for (int64_t word = marked >> 6; word <= (n - 2) >> 6 && marked <= n - 2; ++word) {
        const uint64_t below = word == (marked >> 6) ? (uint64_t{1} << (marked & 63)) - 1 : 0;
        // Bits past n - 2 are any.
        const uint64_t beyond =
            word == ((n - 2) >> 6) && ((n - 2) & 63) != 63 ? ~((uint64_t{2} << ((n - 2) & 63)) - 1) : 0;
        uint64_t maxima = tail.maxima(static_cast<size_t>(word)) & ~below & ~beyond;
        uint64_t minima = tail.minima(static_cast<size_t>(word)) & ~below & ~beyond;
        for (; maxima != 0; maxima &= maxima - 1) maximumAt(word * 64 + std::countr_zero(maxima));
        for (; minima != 0; minima &= minima - 1) {
            negation.maximumAt(word * 64 + std::countr_zero(minima));
        }
    }
    scanned_ = std::max<int64_t>(1, n - 1);
    negation.scanned_ = scanned_;
    if (withoutNaN) {
        negationWithoutNaN_ = &negation;
        negation.negationWithoutNaN_ = this;
    }
}

void PeakSearch::markPair(int64_t from, int64_t end, PeakSearch& negation) {
    const std::span<const double> x = x_;
    // One pass marks both: -x rises from the left where x falls, and so on (NaN compares
    // false either way).
    for (int64_t block = from; block < end; block += 64) {
        const int64_t count = std::min<int64_t>(64, end - block);
        uint64_t marked = 0, negatedMarked = 0;
        for (int64_t k = 0; k < count; ++k) {
            const int64_t i = block + k;
            const bool candidate = (x[i - 1] < x[i]) & (x[i + 1] <= x[i]);
            const bool negatedCandidate = (x[i - 1] > x[i]) & (x[i + 1] >= x[i]);
            marked |= static_cast<uint64_t>(candidate) << k;
            negatedMarked |= static_cast<uint64_t>(negatedCandidate) << k;
        }
        for (; marked != 0; marked &= marked - 1) maximumAt(block + std::countr_zero(marked));
        for (; negatedMarked != 0; negatedMarked &= negatedMarked - 1) {
            negation.maximumAt(block + std::countr_zero(negatedMarked));
        }
    }
    scanned_ = std::max<int64_t>(1, static_cast<int64_t>(x.size()) - 1);
    negation.scanned_ = scanned_;
}

int64_t PeakSearch::prepareUpdate(std::span<const double> x, size_t unchanged,
                                  const PeakSearch* negation, const RewrittenTail* tail,
                                  bool tailNegated) {
    const auto stable = static_cast<int64_t>(std::min(unchanged, x.size()));
    x_ = x;
    negationWithoutNaN_ = nullptr;
    tail_ = tail && tail->size() == x.size() ? tail : nullptr;
    tailNegated_ = tailNegated;
    stable_ = static_cast<size_t>(stable);
    tailKnown_ = false;

    // A scan position's verdict reads its neighbours and, on a flat top, the values up to the
    // first different one: redo every position from the start of the run of equal values
    // holding the last unchanged one (and the one before it).
    int64_t from = std::max<int64_t>(1, stable - 2);
    if (stable >= 1) {
        int64_t r = stable - 1;
        while (r > 0 && x[r - 1] == x[r]) --r;
        from = std::max<int64_t>(1, std::min(from, r));
    }
    from = std::min(from, scanned_);
    while (!maxima_.empty() && maxima_.back().scanFrom >= from) maxima_.pop_back();
    for (Query& q : queries_) q.dirtyFrom = std::min(q.dirtyFrom, from);
    refreshRuns(negation, tailNegated ? nullptr : tail);

    forgetWalksFrom(stable);
    return from;
}

void PeakSearch::maximumAt(int64_t i) {
    const std::span<const double> x = x_;
    const int64_t n = static_cast<int64_t>(x.size());
    if (x[i + 1] < x[i]) {
        maxima_.push_back({i, i});
    } else {
        int64_t j = i + 1;
        while (j <= n - 1 && x[j] == x[i]) ++j;
        if (j <= n - 1 && x[j] < x[i]) maxima_.push_back({(i + j - 1) / 2, i});
    }
}

double PeakSearch::prominence(Maximum& m) {
    const int64_t n = static_cast<int64_t>(x_.size());
    const auto stable = static_cast<int64_t>(stable_);
    const int64_t p = m.index;
    const double top = x_[p];
    if (!m.leftKnown) {
        double leftMin = top;
        if (!walkByMaxima(static_cast<size_t>(&m - maxima_.data()), -1, top, leftMin)) {
            walkWhileNotHigher(p - 1, -1, n, top, leftMin);
        }
        m.leftMin = leftMin;
        m.leftKnown = p < stable;
    }
    if (m.rightTo >= 0 && m.rightDone) return top - std::max(m.leftMin, m.rightMin);
    double rightMin = top;
    int64_t j = p + 1;
    if (m.rightTo >= 0) {
        rightMin = m.rightMin;
        j = m.rightTo;
    }
    // The part of the walk lying in unchanged values is remembered. Once it has gone as low as
    // the left side, the rest can only go lower: the left side decides, whatever the changing
    // values hold.
    if (j <= stable) {
        j = walkWhileNotHigher(j, +1, stable, top, rightMin);
        m.rightTo = j;
        if (j >= walkFloor_ && !m.listed) {
            m.listed = true;
            recentWalks_.push_back(static_cast<size_t>(&m - maxima_.data()));
        }
        m.rightMin = rightMin;
        m.rightDone = j < stable;
        if (m.rightDone || (m.leftKnown && !(rightMin > m.leftMin))) {
            return top - std::max(m.leftMin, rightMin);
        }
    } else {
        m.rightTo = -1;
    }
    if (j == stable && stable < n) {
        // Every undecided peak before the changed values walks all of them unless one is
        // higher: their highest and lowest, found once an update, settle such a walk at once.
        if (!tailKnown_) {
            tailHigh_ = notedToEnd(stable) ? highestToEnd(stable) : extremeIn<true>(stable, n - 1);
            tailLow_ = notedToEnd(stable) ? lowestToEnd(stable) : extremeIn<false>(stable, n - 1);
            tailKnown_ = true;
        }
        if (!(tailHigh_ > top)) {
            if (tailLow_ < rightMin) rightMin = tailLow_;
            return top - std::max(m.leftMin, rightMin);
        }
    }
    if (notedToEnd(j) && !(highestToEnd(j) > top)) {
        // Nothing higher up to the end: the walk would end with the lowest value there.
        const double low = lowestToEnd(j);
        if (low < rightMin) rightMin = low;
        return top - std::max(m.leftMin, rightMin);
    }
    if (!(j == p + 1 && walkByMaxima(static_cast<size_t>(&m - maxima_.data()), +1, top, rightMin))) {
        walkWhileNotHigher(j, +1, n, top, rightMin);
    }
    return top - std::max(m.leftMin, rightMin);
}

bool PeakSearch::walkByMaxima(size_t k, int step, double top, double& lowest) const {
    const PeakSearch* minima = negationWithoutNaN_;
    if (!minima) return false;
    constexpr size_t farthest = 16;
    const int64_t p = maxima_[k].index;
    // The first higher maximum.
    int64_t higher = -1;
    for (size_t d = 1; d <= farthest; ++d) {
        if (step > 0 ? k + d >= maxima_.size() : d > k) return false;
        const int64_t q = maxima_[step > 0 ? k + d : k - d].index;
        if (x_[static_cast<size_t>(q)] > top) {
            higher = q;
            break;
        }
    }
    if (higher < 0) return false;
    // The lowest start of a local minimum between them, the first met of equal ones.
    const int64_t lo = std::min(p, higher), hi = std::max(p, higher);
    const std::vector<Maximum>& m = minima->maxima_;
    auto it = std::lower_bound(m.begin(), m.end(), lo + 1,
                               [](const Maximum& a, int64_t v) { return a.index < v; });
    auto end = std::lower_bound(it, m.end(), hi,
                                [](const Maximum& a, int64_t v) { return a.index < v; });
    if (it == end) return false;
    double low = lowest;
    const auto meet = [&](const Maximum& a) {
        const double v = -minima->x_[static_cast<size_t>(a.scanFrom)];
        if (v < low) low = v;
    };
    if (step > 0) {
        for (auto a = it; a != end; ++a) meet(*a);
    } else {
        for (auto a = end; a != it;) meet(*--a);
    }
    if (low == 0.0) return false;
    lowest = low;
    return true;
}

bool PeakSearch::notedToEnd(int64_t i) const {
    return tail_ && i >= static_cast<int64_t>(tail_->toEndFrom()) &&
           i < static_cast<int64_t>(x_.size());
}

template <bool highest>
double PeakSearch::extremeToEnd(int64_t i) const {
    // The values before the next run of 8, then what the pass noted from that run on; without
    // NaN, the earlier of equal ones is kept.
    const std::span<const double> x = x_;
    const int64_t n = static_cast<int64_t>(x.size());
    const int64_t run = (i + 7) & ~int64_t{7};
    double e = highest ? -std::numeric_limits<double>::infinity()
                       : std::numeric_limits<double>::infinity();
    for (int64_t j = i; j < std::min(run, n); ++j) {
        if (highest ? x[j] > e : x[j] < e) e = x[j];
    }
    if (run >= n) return e;
    const auto b = static_cast<size_t>(run >> 3);
    // Of the negated series, the highest is minus the lowest, and the other way round.
    const double rest = highest != tailNegated_ ? tail_->highestToEnd8(b) : tail_->lowestToEnd8(b);
    const double v = tailNegated_ ? -rest : rest;
    return (highest ? v > e : v < e) ? v : e;
}

double PeakSearch::highestToEnd(int64_t i) const { return extremeToEnd<true>(i); }

double PeakSearch::lowestToEnd(int64_t i) const { return extremeToEnd<false>(i); }

int64_t PeakSearch::walkWhileNotHigher(int64_t j, int step, int64_t end, double top,
                                       double& lowest) const {
    return step > 0 ? walkWhileNotHigherTo<+1>(j, end, top, lowest)
                    : walkWhileNotHigherTo<-1>(j, end, top, lowest);
}

template <int step>
int64_t PeakSearch::walkWhileNotHigherTo(int64_t j, int64_t end, double top,
                                         double& lowest) const {
    const double* x = x_.data();
    const auto levels = static_cast<int>(runs_.size());
    constexpr int64_t fine = int64_t{1} << runShift;
    double low = lowest;
    if (j >= end) return j;
    while (step > 0 ? j < end : j >= 0) {
        // The largest run starting (or, walking left, ending) at j that nothing in it ends.
        const int64_t edge = step > 0 ? j : j + 1;
        if ((edge & (fine - 1)) == 0) {
            int level = std::min(
                levels - 1, std::countr_zero(static_cast<uint64_t>(edge)) / runShift - 1);
            bool taken = false;
            for (; level >= 0 && !taken; --level) {
                const int shift = runShift * (level + 1);
                const int64_t size = int64_t{1} << shift;
                if (step > 0 && j + size > end) continue;
                const Runs& r = runs_[static_cast<size_t>(level)];
                const auto at = static_cast<size_t>(j >> shift);
                taken = takeRun(r.high[at], r.low[at], top, low);
                if (taken) j += step * size;
            }
            if (taken) continue;
        }
        // One value at a time up to the next run's edge.
        if (step > 0) {
            for (const int64_t stop = std::min(end, (j | (fine - 1)) + 1); j < stop; ++j) {
                if (x[j] > top) {
                    lowest = low;
                    return j;
                }
                if (x[j] < low) low = x[j];
            }
        } else {
            for (const int64_t stop = (j & ~(fine - 1)) - 1; j > stop; --j) {
                if (x[j] > top) {
                    lowest = low;
                    return j;
                }
                if (x[j] < low) low = x[j];
            }
        }
    }
    lowest = low;
    return j;
}

std::vector<Peak> PeakSearch::find(int64_t distance, double minProminence,
                                   std::optional<double> minHeight) {
    const std::span<const double> x = x_;
    std::vector<Peak> out;
    if (x.size() < 3) return out;
    std::vector<Maximum*> maxima;
    maxima.reserve(maxima_.size());
    for (Maximum& m : maxima_) {
        if (!minHeight || x[m.index] >= *minHeight) maxima.push_back(&m);
    }

    const size_t count = maxima.size();
    std::vector<bool> kept(count, true);
    if (distance > 1) {
        std::vector<size_t> order(count);
        std::iota(order.begin(), order.end(), size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return descendingNaNLast(x[maxima[a]->index], x[maxima[b]->index]);
        });
        for (size_t k : order) {
            if (!kept[k]) continue;
            const int64_t p = maxima[k]->index;
            for (size_t j = k; j-- > 0;) {
                if (p - maxima[j]->index >= distance) break;
                kept[j] = false;
            }
            for (size_t j = k + 1; j < count; ++j) {
                if (maxima[j]->index - p >= distance) break;
                kept[j] = false;
            }
        }
    }
    for (size_t k = 0; k < count; ++k) {
        if (!kept[k]) continue;
        const double prom = prominence(*maxima[k]);
        if (prom >= minProminence) out.push_back({maxima[k]->index, prom});
    }
    return out;
}

namespace {
// The walks stop at the first value not at most the peak: a higher one, or NaN.
PeakBases withBases(std::span<const double> x, const Blocks& blocks, int64_t i) {
    const int64_t n = static_cast<int64_t>(x.size());
    PeakBases b{0.0, i, i};
    if (i < 0 || i >= n) return b;
    const double top = x[i];
    double leftMin = top;
    double rightMin = top;
    if (top == top) {
        walkNotAbove(x, blocks, i, -1, top, leftMin, b.leftBase);
        walkNotAbove(x, blocks, i, +1, top, rightMin, b.rightBase);
    }
    b.prominence = top - std::max(leftMin, rightMin);
    return b;
}
}  // namespace

PeakBases peakProminenceWithBases(std::span<const double> x, int64_t i) {
    return withBases(x, Blocks(x), i);
}

double peakWidth(std::span<const double> x, const PeakBlocks& blocks, int64_t i,
                 double relHeight) {
    PeakBases b = withBases(x, blocks, i);
    const double h = x[i] - relHeight * b.prominence;

    int64_t k = i;
    while (k > b.leftBase && h < x[k]) --k;
    double left = static_cast<double>(k);
    if (x[k] < h) left += (h - x[k]) / (x[k + 1] - x[k]);

    k = i;
    while (k < b.rightBase && h < x[k]) ++k;
    double right = static_cast<double>(k);
    if (x[k] < h) right -= (h - x[k]) / (x[k - 1] - x[k]);

    return right - left;
}

std::map<int64_t, double> peakWidths(std::span<const double> x, std::span<const int64_t> peaks,
                                     double relHeight) {
    const int64_t n = static_cast<int64_t>(x.size());
    std::map<int64_t, double> widths;
    const Blocks blocks(x);
    for (int64_t i : peaks) {
        if (i < 0 || i >= n) continue;
        widths[i] = peakWidth(x, blocks, i, relHeight);
    }
    return widths;
}

}  // namespace orvex::signal
