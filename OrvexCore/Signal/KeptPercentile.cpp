/*
 * Turns a percentile or median request into two neighbouring ranks, lo and hi, and fetches the
 * values at those ranks. orderStatistics() first tries the bounds left in low_ and high_ by the
 * previous request, and selects from the whole list when they no longer enclose both ranks. Either
 * way it leaves new bounds for the next request. When it returns false instead, band_ holds the
 * values in list order, and the callers pass that to the plain selection functions.
 */
#include "OrvexCore/Signal/KeptPercentile.hpp"

#include <algorithm>

#include "OrvexCore/Signal/OrderSelection.hpp"
#include "OrvexCore/Signal/OrderStatistics.hpp"

namespace orvex::signal {

double KeptPercentile::at(std::span<const double> x, std::span<const int64_t> positions,
                          double q) {
    if (positions.empty()) return 0.0;
    const auto count = static_cast<int64_t>(positions.size());
    // Fractional rank: with 11 values and q = 25, pos is 2.5, so lo is 2, hi is 3 and the result
    // lies halfway between those two values.
    const double pos = q * static_cast<double>(count - 1) / 100.0;
    const int64_t lo = std::clamp<int64_t>(truncatedToInt64(pos), 0, count - 1);
    const int64_t hi = std::min(lo + 1, count - 1);
    double a = 0.0, b = 0.0;
    if (!orderStatistics(x, positions, lo, hi, a, b)) return percentileBySelection(band_, q);
    return a + (pos - static_cast<double>(lo)) * (b - a);
}

double KeptPercentile::median(std::span<const double> x, std::span<const int64_t> positions) {
    if (positions.empty()) return 0.0;
    const auto count = static_cast<int64_t>(positions.size());
    // For 5 values both ranks are 2; for 6 values they are 2 and 3.
    const int64_t hi = count / 2, lo = count % 2 == 1 ? hi : hi - 1;
    double a = 0.0, b = 0.0;
    if (!orderStatistics(x, positions, lo, hi, a, b)) return medianBySelection(band_);
    return lo == hi ? b : (a + b) / 2.0;
}

bool KeptPercentile::orderStatistics(std::span<const double> x,
                                     std::span<const int64_t> positions, int64_t lo, int64_t hi,
                                     double& a, double& b) {
    std::vector<double>& band = band_;
    band.clear();
    if (bounded_) {
        // Sorted, the list is the values below low_, then those of the band, then the rest.
        int64_t below = 0;
        const bool plain = scanAgainstBounds(x, positions, low_, high_, below, band);
        const auto inBand = static_cast<int64_t>(band.size());
        // The band covers ranks below to below + inBand - 1: with 40 values under low_ and 17 in
        // the band, ranks 40 to 56 can be answered.
        if (plain && below <= lo && hi < below + inBand) {
            selectFromBand(band, below, lo, hi, margin, a, b, low_, high_);
            return true;
        }
        // The failed attempt may have left part of the list here, which would be counted twice
        // once the whole list is appended.
        band.clear();
    }
    for (const int64_t p : positions) band.push_back(x[static_cast<size_t>(p)]);
    if (std::any_of(band.begin(), band.end(), [](double v) { return v == 0.0 || v != v; })) {
        // Dropping the bounds sends the next call straight to the full copy.
        bounded_ = false;
        return false;
    }
    selectWithBounds(band, lo, hi, margin, a, b, low_, high_);
    bounded_ = true;
    return true;
}

// Subtracting below turns a list rank into a band index: with below 40, lo 48 and hi 49, the
// values sit at indexes 8 and 9. New bounds cannot reach past the band's ends, so they tighten on
// one side as the ranks drift, until a full selection widens them again.
void selectFromBand(std::vector<double>& band, int64_t below, int64_t lo, int64_t hi,
                    int64_t margin, double& a, double& b, double& low, double& high) {
    const auto inBand = static_cast<int64_t>(band.size());
    std::sort(band.begin(), band.end());
    a = band[static_cast<size_t>(lo - below)];
    b = band[static_cast<size_t>(hi - below)];
    low = band[static_cast<size_t>(std::max<int64_t>(lo - below - margin, 0))];
    high = band[static_cast<size_t>(std::min(hi - below + margin, inBand - 1))];
}

void selectWithBounds(std::vector<double>& values, int64_t lo, int64_t hi, int64_t margin,
                      double& a, double& b, double& low, double& high) {
    const auto count = static_cast<int64_t>(values.size());
    auto at = [&](int64_t k) { return values.begin() + static_cast<std::ptrdiff_t>(k); };
    // This leaves nothing greater before rank lo and nothing smaller after it, so the later steps
    // each need to search only one side.
    std::nth_element(values.begin(), at(lo), values.end());
    a = values[static_cast<size_t>(lo)];
    // hi is lo + 1 or lo: the hi-th smallest is the least of those after the lo-th.
    b = hi == lo ? a : *std::min_element(at(lo + 1), values.end());
    const int64_t lowRank = std::max<int64_t>(lo - margin, 0);
    const int64_t highRank = std::min(hi + margin, count - 1);
    std::nth_element(values.begin(), at(lowRank), at(lo));
    // When lo is 0 the range before it is empty and lowRank equals lo, so a itself is the lower
    // bound.
    low = lowRank == lo ? a : values[static_cast<size_t>(lowRank)];
    if (highRank > lo) {
        std::nth_element(at(lo + 1), at(highRank), values.end());
        high = values[static_cast<size_t>(highRank)];
    } else {
        high = a;
    }
}

}  // namespace orvex::signal
