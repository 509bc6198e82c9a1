/*
 * Picks from ascending peak positions those whose value reaches a fraction of a percentile of all
 * the peaks' values, carrying over work on the peaks of a stable stretch from look to look.
 * select() first has keep() bring the kept peaks up to date, then takes the percentile's two
 * neighbouring ranks from a narrow band of values, or from all values when the band misses them.
 * The strong ones among the kept peaks then move to the new threshold. Kept values are held both
 * by position and in sorted order; zeros and NaNs stay out of the sorted list, and while there are
 * some the percentile comes from the fallback.
 */
#include "OrvexCore/Signal/SettledStrongPeaks.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <cstdlib>

#include "OrvexCore/Signal/CommonPrefix.hpp"
#include "OrvexCore/Signal/OrderStatistics.hpp"

namespace orvex::signal {

namespace {

// True for a zero of either sign and for NaN, the one value unequal to itself. NaN would break the
// order the sorted list needs, and the two zeros compare equal though they differ.
bool unplain(double v) { return v == 0.0 || v != v; }

// Values that may be handled one at a time rather than by rebuilding: a few, or a small share.
bool few(size_t count, size_t size) { return count <= 16 + size / 8; }

}  // namespace

// A kept peak's value is read from x only when the peak joins, so values in the stable stretch
// must not change between looks. The result stays ascending: front, kept, tail.
void SettledStrongPeaks::select(std::span<const double> x, std::span<const int64_t> peaks,
                                int64_t stableFrom, int64_t stableTo, KeptPercentile& fallback,
                                std::vector<int64_t>& out) {
    // A lone peak is returned whatever its value, and the kept state stays as it was.
    if (peaks.size() < 2) {
        out.assign(peaks.begin(), peaks.end());
        return;
    }
    // Written in place without a test per peak: out keeps its length from look to look.
    if (out.size() < peaks.size()) out.resize(peaks.size());
    size_t written = 0;
    const auto a = static_cast<size_t>(
        std::lower_bound(peaks.begin(), peaks.end(), stableFrom) - peaks.begin());
    // The max makes the stretch empty, rather than reversed, when stableTo lies before stableFrom.
    const auto b = static_cast<size_t>(
        std::lower_bound(peaks.begin() + static_cast<std::ptrdiff_t>(a), peaks.end(),
                         std::max(stableFrom, stableTo)) -
        peaks.begin());
    // Must come before the scans: unplain_ below has to count the current kept peaks.
    keep(x, peaks.subspan(a, b - a));
    const std::span<const int64_t> front = peaks.first(a), tail = peaks.subspan(b);
    auto appendStrong = [&](std::span<const int64_t> from, double threshold) {
        int64_t* o = out.data();
        for (const int64_t p : from) {
            // A weak peak is overwritten by the next one. written never exceeds the number of
            // peaks already passed, so the write stays inside out.
            o[written] = p;
            written += x[static_cast<size_t>(p)] >= threshold ? 1 : 0;
        }
    };
    // One pass over the values outside the kept stretch: whether they are plain, and how they
    // lie against the bounds of the last look.
    const double low = boundsSet_ ? low_ : std::numeric_limits<double>::infinity();
    // No value lies between these two infinities; without bounds takeAll() gathers the values
    // itself.
    const double high = boundsSet_ ? high_ : -std::numeric_limits<double>::infinity();
    bool plain = unplain_ == 0;
    int64_t below = 0;
    band_.clear();
    plain &= scanAgainstBounds(x, front, low, high, below, band_);
    plain &= scanAgainstBounds(x, tail, low, high, below, band_);
    if (!plain) {
        const double threshold = fraction_ * fallback.at(x, peaks, q_);
        appendStrong(peaks, threshold);
        out.resize(written);
        // Makes the next look with plain values rebuild strong_ from the kept values.
        strongSet_ = false;
        return;
    }
    const auto count = static_cast<int64_t>(peaks.size());
    // With 11 peaks and q_ = 75, pos is 7.5: ranks 7 and 8, counted from 0, are interpolated
    // halfway. At the last rank hi equals lo.
    const double pos = q_ * static_cast<double>(count - 1) / 100.0;
    const int64_t lo = std::clamp<int64_t>(truncatedToInt64(pos), 0, count - 1);
    const int64_t hi = std::min(lo + 1, count - 1);
    double va = 0.0, vb = 0.0;
    if (!boundsSet_ || !bounded(below, lo, hi, va, vb)) takeAll(x, front, tail, lo, hi, va, vb);
    const double threshold = fraction_ * (va + (pos - static_cast<double>(lo)) * (vb - va));
    moveThreshold(threshold);
    appendStrong(front, threshold);
    std::copy(strong_.begin(), strong_.end(), out.begin() + static_cast<std::ptrdiff_t>(written));
    written += strong_.size();
    appendStrong(tail, threshold);
    out.resize(written);
}

void SettledStrongPeaks::keep(std::span<const double> x, std::span<const int64_t> settled) {
    const size_t s = settled.size();
    const auto [prefix, removed, added] = changedStretch(positions_, settled);
    if (removed == 0 && added == 0) return;
    // With 80 settled peaks, up to 26 changes (16 + 80 / 8) are made singly; more rebuild the
    // sorted list.
    const bool oneByOne = few(removed + added, s);
    auto byValue = [](const Entry& e, const Entry& f) { return e < f; };
    // Runs before the erasures below, while values_ and positions_ still hold the leaving entries.
    for (size_t k = prefix; k < prefix + removed; ++k) {
        const Entry e{values_[k], positions_[k]};
        if (unplain(e.first)) {
            --unplain_;
            if (strongSet_) eraseStrong(e.second);
        } else if (oneByOne) {
            // Value and position together are unique, so the search lands on this very entry even
            // among equal values.
            sorted_.erase(std::lower_bound(sorted_.begin(), sorted_.end(), e, byValue));
            if (strongSet_ && e.first >= strongAt_) eraseStrong(e.second);
        }
    }
    const auto at = static_cast<std::ptrdiff_t>(prefix);
    positions_.erase(positions_.begin() + at, positions_.begin() + at + static_cast<std::ptrdiff_t>(removed));
    values_.erase(values_.begin() + at, values_.begin() + at + static_cast<std::ptrdiff_t>(removed));
    positions_.insert(positions_.begin() + at, settled.begin() + at,
                      settled.begin() + at + static_cast<std::ptrdiff_t>(added));
    // Placeholders, filled from x in the loop below.
    values_.insert(values_.begin() + at, added, 0.0);
    for (size_t k = prefix; k < prefix + added; ++k) {
        const Entry e{x[static_cast<size_t>(positions_[k])], positions_[k]};
        values_[k] = e.first;
        if (unplain(e.first)) {
            ++unplain_;
            strongSet_ = false;
        } else if (oneByOne) {
            sorted_.insert(std::lower_bound(sorted_.begin(), sorted_.end(), e, byValue), e);
            if (strongSet_ && e.first >= strongAt_) insertStrong(e.second);
        }
    }
    if (!oneByOne) {
        sorted_.clear();
        for (size_t k = 0; k < s; ++k) {
            if (!unplain(values_[k])) sorted_.push_back({values_[k], positions_[k]});
        }
        std::sort(sorted_.begin(), sorted_.end());
        strongSet_ = false;
    }
}

namespace {

// The first kept entry whose value is at least v, and the first above it.
auto firstAtLeast(const std::vector<std::pair<double, int64_t>>& sorted, double v) {
    return std::lower_bound(sorted.begin(), sorted.end(), v,
                            [](const std::pair<double, int64_t>& e, double w) { return e.first < w; });
}
auto firstAbove(const std::vector<std::pair<double, int64_t>>& sorted, double v) {
    return std::upper_bound(sorted.begin(), sorted.end(), v,
                            [](double w, const std::pair<double, int64_t>& e) { return w < e.first; });
}

}  // namespace

// Expects band_ to hold the front and tail values within the bounds and below to count those under
// them; the kept ones are added here by binary search.
bool SettledStrongPeaks::bounded(int64_t below, int64_t lo, int64_t hi, double& a, double& b) {
    std::vector<double>& band = band_;
    const auto first = firstAtLeast(sorted_, low_), last = firstAbove(sorted_, high_);
    below += first - sorted_.begin();
    for (auto it = first; it < last; ++it) band.push_back(it->first);
    const auto inBand = static_cast<int64_t>(band.size());
    // The band covers ranks below to below + inBand - 1. With 40 below and 20 in the band these
    // are 40 to 59, so hi = 60 fails and takeAll() must run.
    if (below > lo || hi >= below + inBand) return false;
    selectFromBand(band, below, lo, hi, margin, a, b, low_, high_);
    return true;
}

void SettledStrongPeaks::takeAll(std::span<const double> x, std::span<const int64_t> front,
                                 std::span<const int64_t> tail, int64_t lo, int64_t hi,
                                 double& a, double& b) {
    std::vector<double>& band = band_;
    // The scans, and a failed bounded(), have left values here that would otherwise count twice.
    band.clear();
    for (const std::span<const int64_t> part : {front, tail}) {
        for (const int64_t p : part) band.push_back(x[static_cast<size_t>(p)]);
    }
    for (const Entry& e : sorted_) band.push_back(e.first);
    selectWithBounds(band, lo, hi, margin, a, b, low_, high_);
    boundsSet_ = true;
}

void SettledStrongPeaks::moveThreshold(double threshold) {
    // A NaN threshold has no place in the sorted order; the rebuild then finds no strong peak.
    if (!strongSet_ || threshold != threshold || strongAt_ != strongAt_) {
        rebuildStrong(threshold);
        return;
    }
    if (threshold == strongAt_) return;
    const bool rises = threshold > strongAt_;
    // Only values from the lower threshold up to, but not including, the higher one change sides.
    // Rising from 2.0 to 2.5 drops a value of 2.0 and keeps one of 2.5.
    const auto from = firstAtLeast(sorted_, rises ? strongAt_ : threshold);
    const auto to = firstAtLeast(sorted_, rises ? threshold : strongAt_);
    if (!few(static_cast<size_t>(to - from), sorted_.size())) {
        rebuildStrong(threshold);
        return;
    }
    for (auto it = from; it < to; ++it) {
        if (rises) {
            eraseStrong(it->second);
        } else {
            insertStrong(it->second);
        }
    }
    strongAt_ = threshold;
}

// Walks the kept peaks by position, so strong_ comes out ascending, as the binary searches in
// eraseStrong() and insertStrong() need.
void SettledStrongPeaks::rebuildStrong(double threshold) {
    strong_.clear();
    for (size_t k = 0; k < positions_.size(); ++k) {
        if (values_[k] >= threshold) strong_.push_back(positions_[k]);
    }
    strongAt_ = threshold;
    strongSet_ = true;
}

// A position that is not there is left alone, so keep() may pass an unplain peak without testing
// it against strongAt_.
void SettledStrongPeaks::eraseStrong(int64_t position) {
    const auto it = std::lower_bound(strong_.begin(), strong_.end(), position);
    if (it != strong_.end() && *it == position) strong_.erase(it);
}

// Does not look for duplicates: callers pass only positions that have just joined or just reached
// the threshold.
void SettledStrongPeaks::insertStrong(int64_t position) {
    strong_.insert(std::lower_bound(strong_.begin(), strong_.end(), position), position);
}

}  // namespace orvex::signal
