#include "OrvexCore/Signal/KeptPercentile.hpp"

#include <algorithm>

#include "OrvexCore/Signal/OrderSelection.hpp"
#include "OrvexCore/Signal/OrderStatistics.hpp"

namespace orvex::signal {

double KeptPercentile::at(std::span<const double> x, std::span<const int64_t> positions,
                          double q) {
    if (positions.empty()) return 0.0;
    const auto count = static_cast<int64_t>(positions.size());
    const double pos = q * static_cast<double>(count - 1) / 100.0;
    const int64_t lo = std::clamp<int64_t>(truncatedToInt64(pos), 0, count - 1);
    const int64_t hi = std::min(lo + 1, count - 1);
    std::vector<double>& band = band_;
    band.clear();
    bool plain = true;
    if (bounded_) {
        // Sorted, the list is the values below low_, then those of the band, then the rest.
        int64_t below = 0;
        for (const int64_t p : positions) {
            const double v = x[static_cast<size_t>(p)];
            plain &= !(v == 0.0 || v != v);
            below += v < low_ ? 1 : 0;
            if (v >= low_ && v <= high_) [[unlikely]] band.push_back(v);
        }
        const auto inBand = static_cast<int64_t>(band.size());
        if (plain && below <= lo && hi < below + inBand) {
            std::sort(band.begin(), band.end());
            const double a = band[static_cast<size_t>(lo - below)];
            const double b = band[static_cast<size_t>(hi - below)];
            low_ = band[static_cast<size_t>(std::max<int64_t>(lo - below - margin, 0))];
            high_ = band[static_cast<size_t>(std::min(hi - below + margin, inBand - 1))];
            return a + (pos - static_cast<double>(lo)) * (b - a);
        }
        band.clear();
    }
    for (const int64_t p : positions) band.push_back(x[static_cast<size_t>(p)]);
    plain = std::none_of(band.begin(), band.end(), [](double v) { return v == 0.0 || v != v; });
    if (!plain) {
        bounded_ = false;
        return percentileBySelection(band, q);
    }
    auto at = [&](int64_t k) { return band.begin() + static_cast<std::ptrdiff_t>(k); };
    std::nth_element(band.begin(), at(lo), band.end());
    const double a = band[static_cast<size_t>(lo)];
    const double b = hi == lo ? a : *std::min_element(at(hi), band.end());
    const int64_t lowRank = std::max<int64_t>(lo - margin, 0);
    const int64_t highRank = std::min(hi + margin, count - 1);
    std::nth_element(band.begin(), at(lowRank), at(lo));
    low_ = lowRank == lo ? a : band[static_cast<size_t>(lowRank)];
    if (highRank > lo) {
        std::nth_element(at(lo + 1), at(highRank), band.end());
        high_ = band[static_cast<size_t>(highRank)];
    } else {
        high_ = a;
    }
    bounded_ = true;
    return a + (pos - static_cast<double>(lo)) * (b - a);
}

}  // namespace orvex::signal
