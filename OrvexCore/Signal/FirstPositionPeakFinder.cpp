/*
 * Works on one complete series per call and keeps nothing between calls. Local maxima are
 * collected first, then thinned by distance, and only those left are measured for prominence, so a
 * high maximum that fails on prominence has still cleared its neighbours. The windowed measure
 * runs the same search again and takes the depth around each peak it returns.
 */
#include "OrvexCore/Signal/FirstPositionPeakFinder.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace orvex::signal {

std::vector<int64_t> findPeaksFlatTopFirst(std::span<const double> x, int64_t distance,
                                           double prominence) {
    const int64_t n = static_cast<int64_t>(x.size());
    std::vector<int64_t> result;
    if (n < 3) return result;

    // Local maxima; a plateau counts at its first position when it falls afterwards.
    std::vector<int64_t> local;
    for (int64_t i = 1; i <= n - 2; ++i) {
        const double v = x[i];
        // Negated so that a NaN neighbour, for which `<` is false, rejects the position too. Later
        // positions of a flat top also fail here, so it counts once.
        if (!(x[i - 1] < v)) continue;
        if (x[i + 1] < v) {
            local.push_back(i);
        } else if (x[i + 1] == v) {
            // In 1, 3, 3, 2 the rise at position 1 takes j to 3, where 2 is lower, so 1 is
            // reported.
            int64_t j = i + 2;
            while (j < n && x[j] == v) ++j;
            if (j < n && x[j] < v) local.push_back(i);
        }
    }

    // Minimum distance: walk from the highest down; each kept peak clears its close neighbours.
    if (distance >= 2 && !local.empty()) {
        const size_t m = local.size();
        std::vector<size_t> order(m);
        for (size_t k = 0; k < m; ++k) order[k] = k;
        // The stable sort leaves equal heights in position order, which lets the earlier one win.
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return x[local[a]] > x[local[b]]; });
        std::vector<bool> keep(m, true);
        for (size_t k : order) {
            if (!keep[k]) continue;
            // Only a kept peak clears others. With distance 5, heights 5, 4, 3 at 10, 14, 18 leave
            // 10 and 18: 14 is cleared before its turn and cannot clear 18.
            for (size_t j = k; j > 0 && local[k] - local[j - 1] < distance; --j) keep[j - 1] = false;
            for (size_t j = k + 1; j < m && local[j] - local[k] < distance; ++j) keep[j] = false;
        }
        std::vector<int64_t> kept;
        for (size_t k = 0; k < m; ++k) {
            if (keep[k]) kept.push_back(local[k]);
        }
        local = std::move(kept);
    }

    // Prominence: each base is the lowest value before the curve climbs above the peak.
    for (int64_t i : local) {
        const double v = x[i];
        double leftBase = v;
        for (int64_t j = i - 1; j >= 0 && !(x[j] > v); --j) {
            if (x[j] < leftBase) leftBase = x[j];
        }
        double rightBase = v;
        for (int64_t j = i + 1; j < n && !(x[j] > v); ++j) {
            if (x[j] < rightBase) rightBase = x[j];
        }
        // In 0, 5, 3, 4, 1 the peak of height 4 has bases 3 and 1, so its prominence is 4 - 3 = 1.
        const double prom = v - std::max(leftBase, rightBase);
        if (prom >= prominence) result.push_back(i);
    }
    return result;
}

std::vector<double> windowedProminences(std::span<const double> x, int64_t distance,
                                        double prominence) {
    const int64_t n = static_cast<int64_t>(x.size());
    std::vector<double> result;
    for (int64_t p : findPeaksFlatTopFirst(x, distance, prominence)) {
        const int64_t lo = std::max<int64_t>(p - 50, 0);
        const int64_t hi = std::min<int64_t>(p + 50, n - 1);
        double leftMin = x[p];
        if (lo < p) {
            leftMin = x[lo];
            for (int64_t j = lo + 1; j < p; ++j) {
                if (x[j] < leftMin) leftMin = x[j];
            }
        }
        double rightMin = x[p];
        if (p < hi) {
            rightMin = x[p + 1];
            for (int64_t j = p + 2; j <= hi; ++j) {
                if (x[j] < rightMin) rightMin = x[j];
            }
        }
        result.push_back(x[p] - std::max(leftMin, rightMin));
    }
    return result;
}

}  // namespace orvex::signal
