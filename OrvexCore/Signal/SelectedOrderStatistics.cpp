#include "OrvexCore/Signal/SelectedOrderStatistics.hpp"

#include <algorithm>
#include <cstdint>

#include "OrvexCore/Signal/OrderStatistics.hpp"

namespace orvex::signal {

namespace {

// Without zeros of either sign and NaNs, values that compare equal are the same value, so the
// k-th smallest is the k-th value of the stable sort whatever the order of selection.
bool plain(const std::vector<double>& v) {
    return std::none_of(v.begin(), v.end(), [](double x) { return x == 0.0 || x != x; });
}

// The k-th smallest, leaving the larger ones behind it.
double select(std::vector<double>& v, size_t k) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

double smallestAfter(const std::vector<double>& v, size_t k) {
    return *std::min_element(v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
}

}  // namespace

double percentileBySelection(std::vector<double>& values, double q) {
    if (values.empty() || !plain(values)) return percentile(values, q);
    const auto count = static_cast<int64_t>(values.size());
    const double pos = q * static_cast<double>(count - 1) / 100.0;
    const int64_t lo = std::clamp<int64_t>(truncatedToInt64(pos), 0, count - 1);
    const int64_t hi = std::min(lo + 1, count - 1);
    const double low = select(values, static_cast<size_t>(lo));
    const double high = hi == lo ? low : smallestAfter(values, static_cast<size_t>(hi));
    return low + (pos - static_cast<double>(lo)) * (high - low);
}

double medianBySelection(std::vector<double>& values) {
    if (values.empty() || !plain(values)) return median(values);
    const size_t n = values.size();
    const double upper = select(values, n / 2);
    if (n % 2 == 1) return upper;
    const double lower = *std::max_element(values.begin(),
                                            values.begin() + static_cast<std::ptrdiff_t>(n / 2));
    return (lower + upper) / 2.0;
}

}  // namespace orvex::signal
