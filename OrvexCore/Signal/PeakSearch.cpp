// The looks of PeakSearch that keep their verdicts between updates.
#include <algorithm>
#include <bit>
#include <limits>
#include <numeric>

#include "OrvexCore/Signal/OrderStatistics.hpp"
#include "OrvexCore/Signal/PeakFinder.hpp"
#include "OrvexCore/Signal/RewrittenTail.hpp"

namespace orvex::signal {

namespace {
constexpr int64_t unsettled = std::numeric_limits<int64_t>::max();
}  // namespace

int64_t PeakSearch::reachOf(const Maximum& m) {
    if (m.rightTo < 0) return unsettled;
    if (m.rightDone) return m.rightTo;
    // Walked up to the unchanged values' end, deep enough for the left side to decide.
    if (m.leftKnown && !(m.rightMin > m.leftMin)) return m.rightTo - 1;
    return unsettled;
}

void PeakSearch::refreshRuns(const PeakSearch* negation, const RewrittenTail* tail) {
    const std::span<const double> x = x_;
    const size_t from = std::min(stable_, runsOf_);
    constexpr auto factor = size_t{1} << runShift;
    if (negation && negation->runsOf_ == x.size()) {
        // The highest value of a run of -x is minus the lowest of x, the first one met of
        // equal ones (signed zeros) either way; NaN is ignored in both.
        runs_.resize(negation->runs_.size());
        size_t size = 1;
        for (size_t level = 0; level < runs_.size(); ++level) {
            size *= factor;
            const Runs& other = negation->runs_[level];
            Runs& r = runs_[level];
            r.high.resize(other.high.size());
            r.low.resize(other.low.size());
            for (size_t b = from / size; b < other.high.size(); ++b) {
                r.high[b] = -other.low[b];
                r.low[b] = -other.high[b];
            }
        }
        runsOf_ = x.size();
        return;
    }
    size_t below = x.size();  // values (or runs) of the level below
    size_t size = 1;
    for (size_t level = 0; level == 0 || below > 1; ++level) {
        if (runs_.size() <= level) runs_.emplace_back();
        Runs& r = runs_[level];
        size *= factor;
        const size_t count = (x.size() + size - 1) / size;
        r.high.resize(count);
        r.low.resize(count);
        // The runs of 8 a rewriting pass noted.
        const size_t noted = level == 0 && tail && tail->size() == x.size()
                                 ? std::clamp(tail->runsFrom(), from / size, count)
                                 : count;
        for (size_t b = noted; b < count; ++b) {
            r.high[b] = tail->runHigh()[b];
            r.low[b] = tail->runLow()[b];
        }
        for (size_t b = from / size; b < noted; ++b) {
            double hi = -std::numeric_limits<double>::infinity();
            double lo = std::numeric_limits<double>::infinity();
            const size_t first = b * factor, last = std::min(below, first + factor);
            const double* highs = level == 0 ? x.data() : runs_[level - 1].high.data();
            const double* lows = level == 0 ? x.data() : runs_[level - 1].low.data();
            if (last - first == factor) {
                // A whole run: a fixed count the compiler unrolls.
                for (size_t i = first; i < first + factor; ++i) {
                    hi = highs[i] > hi ? highs[i] : hi;
                    lo = lows[i] < lo ? lows[i] : lo;
                }
            } else {
                for (size_t i = first; i < last; ++i) {
                    hi = highs[i] > hi ? highs[i] : hi;
                    lo = lows[i] < lo ? lows[i] : lo;
                }
            }
            r.high[b] = hi;
            r.low[b] = lo;
        }
        below = count;
    }
    runsOf_ = x.size();
}

void PeakSearch::forgetWalksFrom(int64_t stable) {
    for (auto m = maxima_.rbegin(); m != maxima_.rend() && m->index >= stable; ++m) {
        m->leftKnown = false;
    }
    // Right walks ending at walkFloor_ or later are listed; a lower stable end sweeps them all.
    // The margin is about twice the tail a growing set's filters rewrite per analysis, so such
    // a set never sweeps and the list stays short.
    constexpr int64_t margin = 1024;
    const auto forget = [&](Maximum& m) {
        if (m.rightTo > stable || (m.rightDone && m.rightTo >= stable)) {
            m.rightTo = -1;
            m.rightDone = false;
        }
    };
    if (stable < walkFloor_) {
        walkFloor_ = std::max<int64_t>(0, stable - margin);
        recentWalks_.clear();
        for (Maximum& m : maxima_) {
            forget(m);
            m.listed = m.rightTo >= walkFloor_;
            if (m.listed) recentWalks_.push_back(static_cast<size_t>(&m - maxima_.data()));
        }
        return;
    }
    if (stable - walkFloor_ > 2 * margin) walkFloor_ = stable - margin;
    size_t kept = 0;
    for (size_t k : recentWalks_) {
        if (k >= maxima_.size()) continue;
        Maximum& m = maxima_[k];
        forget(m);
        m.listed = m.rightTo >= walkFloor_;
        if (m.listed) recentWalks_[kept++] = k;
    }
    recentWalks_.resize(kept);
}

const std::vector<Peak>& PeakSearch::peaks(int64_t distance, double minProminence,
                                           size_t* unchanged, size_t* sameIndices) {
    Query* q = nullptr;
    for (Query& c : queries_) {
        if (c.distance == distance &&
            std::bit_cast<uint64_t>(c.minProminence) == std::bit_cast<uint64_t>(minProminence)) {
            q = &c;
        }
    }
    if (!q) {
        queries_.push_back(Query{});
        q = &queries_.back();
        q->distance = distance;
        q->minProminence = minProminence;
    }
    const int64_t dirtyFrom = q->dirtyFrom;
    q->dirtyFrom = unsettled;
    std::vector<Peak>& out = q->out;
    std::vector<Query::Kept>& kept = q->kept;
    const std::span<const double> x = x_;
    if (x.size() < 3) {
        kept.clear();
        out.clear();
        q->outBefore.clear();
        q->watch.clear();
        if (unchanged) *unchanged = 0;
        if (sameIndices) *sameIndices = 0;
        return out;
    }

    // A run whose last maximum lies at least `distance` before every redone scan position has
    // the same members and heights as before (later maxima are found no earlier than that),
    // so the same survivors; a survivor whose walks read only unchanged values keeps its
    // prominence. The output is rebuilt from the first survivor that went or changed.
    while (!kept.empty() && kept.back().runLast > dirtyFrom - distance) kept.pop_back();
    size_t firstChanged = kept.size();

    // Only the survivors whose walks read values from the watch floor on can need measuring
    // again; the others are not listed, and a lower redone position lists them all again.
    constexpr int64_t margin = 1024;
    std::vector<size_t>& repriced = repriced_;
    repriced.clear();
    const auto remeasure = [&](size_t k) {
        Query::Kept& e = kept[k];
        if (e.reach < dirtyFrom) return;
        Maximum& m = maxima_[e.maximum];
        const double prom = prominence(m);
        e.reach = reachOf(m);
        if (std::bit_cast<uint64_t>(prom) != std::bit_cast<uint64_t>(e.prominence)) {
            // A peak that stays in the output only changes its prominence there.
            if ((prom >= minProminence) == (e.prominence >= minProminence) &&
                prom >= minProminence) {
                repriced.push_back(k);
            } else {
                firstChanged = std::min(firstChanged, k);
            }
        }
        e.prominence = prom;
    };
    std::vector<size_t>& watch = q->watch;
    if (dirtyFrom < q->watchFloor) {
        q->watchFloor = std::max<int64_t>(0, dirtyFrom - margin);
        watch.clear();
        for (size_t k = 0; k < kept.size(); ++k) {
            remeasure(k);
            if (kept[k].reach >= q->watchFloor) watch.push_back(k);
        }
    } else {
        if (dirtyFrom != unsettled && dirtyFrom - q->watchFloor > 2 * margin) {
            q->watchFloor = dirtyFrom - margin;
        }
        size_t w = 0;
        for (size_t k : watch) {
            if (k >= kept.size()) continue;
            remeasure(k);
            if (kept[k].reach >= q->watchFloor) watch[w++] = k;
        }
        watch.resize(w);
    }

    const size_t count = maxima_.size();
    std::vector<size_t>& order = order_;
    std::vector<char>& survives = survives_;
    for (size_t first = kept.empty() ? 0 : kept.back().runEnd; first < count;) {
        size_t end = first + 1;
        while (end < count && maxima_[end].index - maxima_[end - 1].index < distance) ++end;
        const int64_t runLast = maxima_[end - 1].index;
        survives.assign(end - first, 1);
        if (end - first > 1) {
            order.resize(end - first);
            std::iota(order.begin(), order.end(), first);
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                return descendingNaNLast(x[maxima_[a].index], x[maxima_[b].index]);
            });
            for (size_t k : order) {
                if (!survives[k - first]) continue;
                const int64_t p = maxima_[k].index;
                for (size_t j = k; j-- > first;) {
                    if (p - maxima_[j].index >= distance) break;
                    survives[j - first] = 0;
                }
                for (size_t j = k + 1; j < end; ++j) {
                    if (maxima_[j].index - p >= distance) break;
                    survives[j - first] = 0;
                }
            }
        }
        for (size_t k = first; k < end; ++k) {
            if (!survives[k - first]) continue;
            Maximum& m = maxima_[k];
            const double prom = prominence(m);
            const int64_t reach = reachOf(m);
            if (reach >= q->watchFloor) watch.push_back(kept.size());
            kept.push_back({k, runLast, end, reach, prom});
        }
        first = end;
    }

    // The output before the first survivor that went or came stays, with new prominences.
    if (firstChanged < q->outBefore.size()) out.resize(q->outBefore[firstChanged]);
    if (sameIndices) *sameIndices = out.size();
    size_t same = out.size();
    for (size_t k : repriced) {
        if (k >= firstChanged) continue;
        out[q->outBefore[k]].prominence = kept[k].prominence;
        same = std::min(same, q->outBefore[k]);
    }
    if (unchanged) *unchanged = same;
    q->outBefore.resize(kept.size());
    for (size_t k = firstChanged; k < kept.size(); ++k) {
        q->outBefore[k] = out.size();
        const Query::Kept& e = kept[k];
        if (e.prominence >= minProminence) out.push_back({maxima_[e.maximum].index, e.prominence});
    }
    return out;
}

std::vector<Peak> PeakSearch::peaksWithin(int64_t lo, int64_t hi, double minProminence) {
    std::vector<Peak> out;
    if (x_.size() < 3) return out;
    auto it = std::lower_bound(maxima_.begin(), maxima_.end(), lo,
                               [](const Maximum& m, int64_t v) { return m.index < v; });
    for (; it != maxima_.end() && it->index <= hi; ++it) {
        const double prom = prominence(*it);
        if (prom >= minProminence) out.push_back({it->index, prom});
    }
    return out;
}

int64_t PeakSearch::highestMaximumWithin(int64_t lo, int64_t hi) const {
    auto it = std::lower_bound(maxima_.begin(), maxima_.end(), lo,
                               [](const Maximum& m, int64_t v) { return m.index < v; });
    int64_t at = -1;
    double high = 0.0;
    for (; it != maxima_.end() && it->index <= hi; ++it) {
        // A flat top's first value is where the scan found it.
        const double v = x_[static_cast<size_t>(it->scanFrom)];
        if (at < 0 || v > high) {
            at = it->scanFrom;
            high = v;
        }
    }
    return at;
}

double PeakSearch::lowestIn(int64_t first, int64_t last) const {
    if (last == static_cast<int64_t>(x_.size()) - 1 && notedToEnd(first)) return lowestToEnd(first);
    return extremeIn<false>(first, last);
}

template <bool highest>
double PeakSearch::extremeIn(int64_t first, int64_t last) const {
    const std::span<const double> x = x_;
    const auto levels = static_cast<int>(runs_.size());
    constexpr int64_t fine = int64_t{1} << runShift;
    constexpr double none = highest ? -std::numeric_limits<double>::infinity()
                                    : std::numeric_limits<double>::infinity();
    double extreme = none;
    const auto beyond = [&](double v) { return highest ? v > extreme : v < extreme; };
    for (int64_t j = std::max<int64_t>(first, 0); j <= last;) {
        if ((j & (fine - 1)) == 0) {
            // The largest run starting at j that ends by `last`.
            int level = std::min(levels - 1,
                                 std::countr_zero(static_cast<uint64_t>(j)) / runShift - 1);
            for (; level >= 0; --level) {
                const int shift = runShift * (level + 1);
                if (j + (int64_t{1} << shift) - 1 <= last) break;
            }
            if (level >= 0) {
                const int shift = runShift * (level + 1);
                const Runs& r = runs_[static_cast<size_t>(level)];
                const double v = (highest ? r.high : r.low)[static_cast<size_t>(j >> shift)];
                if (beyond(v)) extreme = v;
                j += int64_t{1} << shift;
                continue;
            }
        }
        if (beyond(x[j])) extreme = x[j];
        ++j;
    }
    return extreme;
}

template double PeakSearch::extremeIn<true>(int64_t, int64_t) const;
template double PeakSearch::extremeIn<false>(int64_t, int64_t) const;

int64_t PeakSearch::firstAtMost(int64_t first, int64_t end, double v) const {
    const std::span<const double> x = x_;
    const auto levels = static_cast<int>(runs_.size());
    constexpr int64_t fine = int64_t{1} << runShift;
    for (int64_t j = std::max<int64_t>(first, 0); j < end;) {
        if ((j & (fine - 1)) == 0) {
            // The largest run starting at j within the range that holds nothing at most v.
            int level = std::min(levels - 1,
                                 std::countr_zero(static_cast<uint64_t>(j)) / runShift - 1);
            bool skipped = false;
            for (; level >= 0 && !skipped; --level) {
                const int shift = runShift * (level + 1);
                const int64_t size = int64_t{1} << shift;
                if (j + size > end) continue;
                const double low =
                    runs_[static_cast<size_t>(level)].low[static_cast<size_t>(j >> shift)];
                if (!(low <= v)) {
                    j += size;
                    skipped = true;
                }
            }
            if (skipped) continue;
        }
        if (x[j] <= v) return j;
        ++j;
    }
    return end;
}

}  // namespace orvex::signal
