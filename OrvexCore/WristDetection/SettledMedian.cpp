/*
 * Computes the median of x at the given positions while reusing work from the call before.
 * Positions between settledFrom and settledTo are settled: their values stay in a sorted list that
 * keepSettled() updates only where the positions changed. The other, open positions are read
 * afresh on each call. median() first looks for the middle ranks in a narrow band of values left
 * by the last call, and falls back to selecting among all values. Positions must be ascending, and
 * x must not change at a position while it stays settled.
 */
#include "OrvexCore/WristDetection/SettledMedian.hpp"

#include <algorithm>

#include "OrvexCore/Signal/CommonPrefix.hpp"
#include "OrvexCore/Signal/KeptPercentile.hpp"
#include "OrvexCore/Signal/OrderSelection.hpp"

namespace orvex::wrist {

namespace {

bool odd(double v) { return v == 0.0 || v != v; }

}  // namespace

void SettledMedian::keepSettled(std::span<const double> x, std::span<const int64_t> settled) {
    const auto [prefix, removed, added] = signal::changedStretch(keptAt_, settled);
    if (removed == 0 && added == 0) return;
    const auto at = static_cast<std::ptrdiff_t>(prefix);
    // Each single insert or erase shifts the rest of the vector, so for many changes one rebuild
    // and one sort replace them.
    if (removed + added > 64) {
        keptAt_.assign(settled.begin(), settled.end());
        keptValues_.clear();
        sorted_.clear();
        odd_ = 0;
        for (const int64_t p : settled) {
            const double v = x[static_cast<size_t>(p)];
            keptValues_.push_back(v);
            if (odd(v)) {
                ++odd_;
            } else {
                sorted_.push_back(v);
            }
        }
        std::sort(sorted_.begin(), sorted_.end());
        return;
    }
    for (size_t k = prefix; k < prefix + removed; ++k) {
        const double v = keptValues_[k];
        if (odd(v)) {
            --odd_;
        } else {
            // The remembered value is searched, so x is not read for positions that leave. Among
            // duplicates one entry goes: removing 2 from 2, 2, 5 leaves 2, 5.
            sorted_.erase(std::lower_bound(sorted_.begin(), sorted_.end(), v));
        }
    }
    keptAt_.erase(keptAt_.begin() + at, keptAt_.begin() + at + static_cast<std::ptrdiff_t>(removed));
    keptValues_.erase(keptValues_.begin() + at,
                      keptValues_.begin() + at + static_cast<std::ptrdiff_t>(removed));
    keptAt_.insert(keptAt_.begin() + at, settled.begin() + at,
                   settled.begin() + at + static_cast<std::ptrdiff_t>(added));
    // Ascending k puts each value at the index its position already has in keptAt_.
    for (size_t k = prefix; k < prefix + added; ++k) {
        const double v = x[static_cast<size_t>(settled[k])];
        keptValues_.insert(keptValues_.begin() + static_cast<std::ptrdiff_t>(k), v);
        if (odd(v)) {
            ++odd_;
        } else {
            sorted_.insert(std::upper_bound(sorted_.begin(), sorted_.end(), v), v);
        }
    }
}

double SettledMedian::median(std::span<const double> x, std::span<const int64_t> positions,
                             int64_t settledFrom, int64_t settledTo, bool& plain) {
    const auto first = std::lower_bound(positions.begin(), positions.end(), settledFrom);
    // If settledTo lies before settledFrom, the settled range is empty rather than reversed.
    const auto last = std::max(first, std::lower_bound(positions.begin(), positions.end(), settledTo));
    keepSettled(x, std::span<const int64_t>(first, last));
    const auto count = positions.size();
    plain = odd_ == 0;
    if (count == 0) return 0.0;
    // The open values: those below the band are counted, those inside it kept.
    std::vector<double>& open = open_;
    open.clear();
    int64_t below = 0;
    plain &= signal::scanAgainstBounds(x, std::span<const int64_t>(positions.begin(), first), low_, high_,
                                       below, open);
    plain &= signal::scanAgainstBounds(x, std::span<const int64_t>(last, positions.end()), low_, high_,
                                       below, open);
    std::vector<double>& band = band_;
    // With an odd value present the sorted list is incomplete, so all values are gathered in
    // position order. The band is dropped, and the next plain call selects in full.
    if (!plain) {
        bounded_ = false;
        band.clear();
        for (const int64_t p : positions) band.push_back(x[static_cast<size_t>(p)]);
        return signal::medianBySelection(band);
    }
    // The ranks of the middle values, from 0: 2 and 2 for five values, 2 and 3 for six.
    const auto lo = static_cast<int64_t>(count % 2 == 1 ? count / 2 : count / 2 - 1);
    const auto hi = static_cast<int64_t>(count / 2);
    double va = 0.0, vb = 0.0;
    bool inside = false;
    if (bounded_) {
        const auto from = std::lower_bound(sorted_.begin(), sorted_.end(), low_);
        const auto to = std::upper_bound(sorted_.begin(), sorted_.end(), high_);
        const auto under = below + (from - sorted_.begin());
        // `under` values lie below the band, so its first entry has that rank. With under = 3 and
        // three values inside, the band covers ranks 3 to 5 and serves nine values, whose middle
        // rank is 4.
        if (under <= lo && hi < under + static_cast<int64_t>(open.size()) + (to - from)) {
            band.assign(from, to);
            band.insert(band.end(), open.begin(), open.end());
            signal::selectFromBand(band, under, lo, hi, margin, va, vb, low_, high_);
            inside = true;
        }
    }
    if (!inside) {
        // Here band holds every value, so lo and hi apply without an offset.
        band.assign(sorted_.begin(), sorted_.end());
        for (const int64_t p : std::span<const int64_t>(positions.begin(), first)) {
            band.push_back(x[static_cast<size_t>(p)]);
        }
        for (const int64_t p : std::span<const int64_t>(last, positions.end())) {
            band.push_back(x[static_cast<size_t>(p)]);
        }
        signal::selectWithBounds(band, lo, hi, margin, va, vb, low_, high_);
    }
    bounded_ = true;
    return lo == hi ? vb : (va + vb) / 2.0;
}

}  // namespace orvex::wrist
