#include "OrvexCore/Signal/SettledPeakIndices.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "OrvexCore/Signal/OrderStatistics.hpp"

namespace orvex::signal {

namespace {

size_t firstAtLeast(std::span<const int64_t> v, int64_t x) {
    return static_cast<size_t>(std::lower_bound(v.begin(), v.end(), x) - v.begin());
}

// Whether the walk from a peak of height `top` away from it, from `from` by `step`, meets a
// value at least `enough` below top before a higher one: the walk of findPeakIndicesAmong(),
// which takes a run of 64 or 16 at once at its first position in the walk's direction when
// it can, value by value otherwise.
template <int step>
bool deepEnough(std::span<const double> x, const PeakBlocks& blocks, int64_t from, double top,
                double enough) {
    constexpr int64_t big = PeakBlocks::size, fine = PeakBlocks::fineSize;
    const int64_t n = static_cast<int64_t>(x.size());
    const double* v = x.data();
    double lowest = top;
    int64_t j = from;
    while (j >= 0 && j < n) {
        const bool runStart = step > 0 ? j % fine == 0 : (j + 1) % fine == 0 || j == n - 1;
        if (runStart) {
            const bool bigStart = step > 0 ? j % big == 0 : (j + 1) % big == 0 || j == n - 1;
            const int64_t b = j / big, f = j / fine;
            if (bigStart && takeRun(blocks.high[static_cast<size_t>(b)],
                                    blocks.low[static_cast<size_t>(b)], top, lowest)) {
                if (top - lowest >= enough) return true;
                j = step > 0 ? (b + 1) * big : b * big - 1;
                continue;
            }
            if (takeRun(blocks.fineHigh[static_cast<size_t>(f)],
                        blocks.fineLow[static_cast<size_t>(f)], top, lowest)) {
                if (top - lowest >= enough) return true;
                j = step > 0 ? (f + 1) * fine : f * fine - 1;
                continue;
            }
        }
        // The values up to the next run's first position.
        const int64_t last = step > 0 ? std::min(n, (j / fine + 1) * fine) - 1 : j / fine * fine;
        for (;; j += step) {
            const double value = v[j];
            if (value > top) return top - lowest >= enough;
            if (value < lowest) {
                lowest = value;
                if (top - lowest >= enough) return true;
            }
            if (j == last) break;
        }
        j += step;
    }
    return top - lowest >= enough;
}

// One past the run of maxima that starts at `first`: each closer than distance to the one
// before it.
inline size_t runEnd(const int64_t* maxima, size_t m, size_t first, int64_t distance) {
    size_t end = first + 1;
    while (end < m && maxima[end] - maxima[end - 1] < distance) ++end;
    return end;
}

// The distance rule over a run maxima[first ..< end] of two or more: its maxima, highest
// first (higher(a, b), stably), each suppress those closer than distance; judge(k) takes the
// others in index order.
template <class Higher, class Judge>
void settleRun(const int64_t* maxima, size_t first, size_t end, int64_t distance,
               const Higher& higher, const Judge& judge, std::vector<size_t>& order,
               std::vector<char>& suppressed) {
    const size_t length = end - first;
    if (length == 2) {
        // The two are closer than distance: the higher (the first when neither is) stays.
        judge(higher(first + 1, first) ? first + 1 : first);
        return;
    }
    if (length <= 16) {
        // Short runs: an insertion sort, as stable as the sort, and the suppressed maxima as
        // bits, without the sort's buffer or a list to clear.
        std::array<size_t, 16> shortOrder;  // each of the first `length` written before read
        for (size_t k = 0; k < length; ++k) {
            const size_t v = first + k;
            size_t j = k;
            for (; j > 0 && higher(v, shortOrder[j - 1]); --j) shortOrder[j] = shortOrder[j - 1];
            shortOrder[j] = v;
        }
        uint32_t bits = 0;
        for (size_t t = 0; t < length; ++t) {
            const size_t k = shortOrder[t];
            if ((bits >> (k - first) & 1U) != 0) continue;
            const int64_t p = maxima[k];
            for (size_t j = k; j-- > first && p - maxima[j] < distance;) bits |= 1U << (j - first);
            for (size_t j = k + 1; j < end && maxima[j] - p < distance; ++j) {
                bits |= 1U << (j - first);
            }
        }
        for (size_t k = first; k < end; ++k) {
            if ((bits >> (k - first) & 1U) == 0) judge(k);
        }
        return;
    }
    order.resize(length);
    for (size_t k = 0; k < order.size(); ++k) order[k] = first + k;
    std::stable_sort(order.begin(), order.end(), higher);
    suppressed.assign(length, 0);
    for (size_t k : order) {
        if (suppressed[k - first] != 0) continue;
        const int64_t p = maxima[k];
        for (size_t j = k; j-- > first && p - maxima[j] < distance;) suppressed[j - first] = 1;
        for (size_t j = k + 1; j < end && maxima[j] - p < distance; ++j) suppressed[j - first] = 1;
    }
    for (size_t k = first; k < end; ++k) {
        if (suppressed[k - first] == 0) judge(k);
    }
}

// The extrema of a series: its values, the strict local maxima and minima, ascending.
struct Extrema {
    const double* x;
    size_t n;
    const int64_t *maxima, *minima;
    size_t maxCount, minCount;
};

// Whether both walks from the maximum e.maxima[k] go at least `enough` deep (e.minima holds
// i minima before it). Between two neighbouring extrema the series is strictly monotone: a
// walk's lowest value so far is that of the last minimum it passed (or of the series' end
// after a falling stretch), and it stops in the rise to the first maximum above the top,
// which lowers nothing.
[[gnu::always_inline]] inline bool deepAtExtrema(const Extrema& e, size_t k, size_t i,
                                                 double enough) {
    const double* x = e.x;
    const double top = x[e.maxima[k]];
    // To the right: minima i, i + 1, ... and maxima k + 1, k + 2, ... alternate.
    double lowest = top;
    for (size_t a = i, b = k + 1;; ++a, ++b) {
        const double low = x[a < e.minCount ? static_cast<size_t>(e.minima[a]) : e.n - 1];
        lowest = low < lowest ? low : lowest;
        if (a == e.minCount || b == e.maxCount || top - lowest >= enough) break;
        if (x[e.maxima[b]] > top) break;
    }
    if (!(top - lowest >= enough)) return false;
    // To the left: minima i - 1, i - 2, ... and maxima k - 1, k - 2, ...
    lowest = top;
    for (size_t a = i, b = k;; --a, --b) {
        const double low = x[a > 0 ? static_cast<size_t>(e.minima[a - 1]) : 0];
        lowest = low < lowest ? low : lowest;
        if (a == 0 || b == 0 || top - lowest >= enough) break;
        if (x[e.maxima[b - 1]] > top) break;
    }
    return top - lowest >= enough;
}

}  // namespace

void SettledPeakIndices::appendPeaks(std::span<const double> x, std::span<const int64_t> maxima,
                                     const PeakBlocks& blocks, std::vector<int64_t>& out) {
    if (x.size() < 3 || maxima.empty()) return;
    // A peak's prominence reaches minProminence exactly when one side's walk does while the
    // other side's does not stop higher first, that is when both walks go deep enough.
    const int64_t* mx = maxima.data();
    const size_t m = maxima.size();
    const int64_t distance = distance_;
    const double enough = minProminence_;
    const double* v = x.data();
    const auto higher = [v, mx](size_t a, size_t b) {
        return descendingNaNLast(v[static_cast<size_t>(mx[a])], v[static_cast<size_t>(mx[b])]);
    };
    // The distance rule: runs of maxima each closer than distance to the next are settled
    // each on its own, highest first (stably, NaN last); a lone maximum stays.
    auto settle = [&](const auto& judge) {
        for (size_t first = 0; first < m;) {
            const size_t end = runEnd(mx, m, first, distance);
            if (end - first == 1) {
                judge(first);
            } else {
                settleRun(mx, first, end, distance, higher, judge, order_, suppressed_);
            }
            first = end;
        }
    };
    if (!minima_.empty()) {
        // `maxima` is a stretch of allMaxima_ (the call's maxima): a maximum's place among
        // them is its place in the stretch past the stretch's start. Maxima and minima
        // alternate, so the minima before the k-th maximum are k, or k + 1 when a minimum
        // comes first.
        const Extrema e{v, x.size(), allMaxima_.data(), minima_.data(), allMaxima_.size(),
                        minima_.size()};
        const auto maximaBefore = static_cast<size_t>(mx - e.maxima);
        const size_t minimaBefore = maximaBefore + (e.minima[0] < e.maxima[0] ? 1 : 0);
        settle([&](size_t at) __attribute__((always_inline)) {
            if (deepAtExtrema(e, maximaBefore + at, minimaBefore + at, enough)) {
                out.push_back(mx[at]);
            }
        });
        return;
    }
    settle([&](size_t at) {
        const int64_t p = mx[at];
        const double top = v[static_cast<size_t>(p)];
        if (deepEnough<-1>(x, blocks, p - 1, top, enough) &&
            deepEnough<+1>(x, blocks, p + 1, top, enough)) {
            out.push_back(p);
        }
    });
}

void SettledPeakIndices::clear() {
    keptFrom_ = keptTo_ = -1;
    kept_.clear();
}

int64_t SettledPeakIndices::walkEnd(std::span<const double> x, int64_t p, int step) const {
    // A side's verdict is whether a value at least minProminence below the top comes before a
    // higher one: it reads the values up to the first of the two.
    const double top = x[p];
    int64_t j = p + step;
    while (j >= stableFrom_ && j < stableTo_ && !(x[j] > top) && !(top - x[j] >= minProminence_)) {
        j += step;
    }
    return j;
}

void SettledPeakIndices::extend(std::span<const double> x, std::span<const int64_t> maxima,
                                const PeakBlocks& blocks) {
    const size_t m = maxima.size();
    auto runStart = [&](size_t i) { return i == 0 || maxima[i] - maxima[i - 1] >= distance_; };
    // A maximum at j reads x[j - 1 ... j + 1]: those of keptFrom_ - distance ... keptTo_ are
    // stable, so no maximum comes into or leaves the kept runs or the gaps before them.
    if (keptFrom_ < 0) {
        size_t i = firstAtLeast(maxima, stableFrom_ + distance_ + 1);
        while (i < m && !runStart(i)) ++i;
        if (i == m || maxima[i] + 1 >= stableTo_) return;
        keptFrom_ = keptTo_ = maxima[i];
    }
    for (;;) {
        const size_t from = firstAtLeast(maxima, keptTo_);
        size_t to = firstAtLeast(maxima, stableTo_ - 1);
        while (to > from && !runStart(to - 1)) --to;
        if (to == 0 || --to <= from) return;  // the last run start with stable neighbours
        // A verdict either way reads the walks of the maxima the distance rule keeps: those of
        // every maximum are looked at.
        const std::span<const int64_t> runs = maxima.subspan(from, to - from);
        const auto open = std::find_if(runs.begin(), runs.end(), [&](int64_t p) {
            return walkEnd(x, p, -1) < stableFrom_ || walkEnd(x, p, +1) >= stableTo_;
        });
        // The runs before the open maximum's are kept.
        size_t end = from + static_cast<size_t>(open - runs.begin());
        while (end < to && !runStart(end)) --end;
        appendPeaks(x, maxima.subspan(from, end - from), blocks, kept_);
        keptTo_ = maxima[end];
        if (open == runs.end()) return;
        // A walk that reaches the stretch's end may settle later; one that reaches before its
        // start never does: with nothing kept yet, the kept runs start after that maximum's.
        if (keptTo_ != keptFrom_ || walkEnd(x, *open, -1) >= stableFrom_) return;
        size_t next = firstAtLeast(maxima, *open + 1);
        while (next < m && !runStart(next)) ++next;
        if (next == m || maxima[next] + 1 >= stableTo_) {
            clear();
            return;
        }
        keptFrom_ = keptTo_ = maxima[next];
    }
}

const std::vector<int64_t>& SettledPeakIndices::find(std::span<const double> x,
                                                     std::span<const int64_t> maxima,
                                                     const PeakBlocks& blocks, int64_t distance,
                                                     double minProminence, int64_t stableFrom,
                                                     int64_t stableTo,
                                                     std::span<const int64_t> minima) {
    allMaxima_ = maxima;
    minima_ = minima;
    if (distance != distance_ || minProminence != minProminence_ || stableFrom != stableFrom_ ||
        stableTo < stableTo_) {
        clear();
    }
    distance_ = distance;
    minProminence_ = minProminence;
    stableFrom_ = stableFrom;
    stableTo_ = std::min(stableTo, static_cast<int64_t>(x.size()));
    if (distance_ >= 1 && stableFrom_ >= 0) extend(x, maxima, blocks);
    const size_t from = firstAtLeast(maxima, std::max<int64_t>(keptFrom_, 0));
    const size_t to = firstAtLeast(maxima, std::max<int64_t>(keptTo_, 0));
    if (keptFrom_ < 0 || to >= maxima.size() || maxima[from] != keptFrom_ ||
        maxima[to] != keptTo_) {
        clear();
        out_.clear();
        appendPeaks(x, maxima, blocks, out_);
        return out_;
    }
    out_.clear();
    appendPeaks(x, maxima.first(from), blocks, out_);
    out_.insert(out_.end(), kept_.begin(), kept_.end());
    appendPeaks(x, maxima.subspan(to), blocks, out_);
    return out_;
}

}  // namespace orvex::signal
