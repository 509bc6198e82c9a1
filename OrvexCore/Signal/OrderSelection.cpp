#include "OrvexCore/Signal/OrderSelection.hpp"

#include <algorithm>
#include <vector>

#include "OrvexCore/Signal/OrderStatistics.hpp"

namespace orvex::signal {

namespace {

// Whether every value is a number other than zero: then equal values are the same value, and
// any order of them gives the sorted list's entries.
bool plain(std::span<const double> values) {
    return std::none_of(values.begin(), values.end(), [](double x) { return x == 0.0 || x != x; });
}

// A scratch copy of `values` in which the entry at `k` is the k-th smallest.
std::vector<double>& selected(std::span<const double> values, size_t k) {
    thread_local std::vector<double> scratch;
    scratch.assign(values.begin(), values.end());
    std::nth_element(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(k), scratch.end());
    return scratch;
}

}  // namespace

double selectedMedian(std::span<const double> values) {
    if (values.empty() || !plain(values)) return median(values);
    const size_t n = values.size();
    std::vector<double>& v = selected(values, n / 2);
    if (n % 2 == 1) return v[n / 2];
    const double below = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n / 2));
    return (below + v[n / 2]) / 2.0;
}

double selectedUpperMedian(std::span<const double> values) {
    if (values.empty() || !plain(values)) return upperMedian(values);
    return selected(values, values.size() / 2)[values.size() / 2];
}

double selectedPercentile75(std::span<const double> values) {
    if (values.empty() || !plain(values)) return percentile75(values);
    const size_t k = (3 * values.size()) / 4;
    return selected(values, k)[k];
}

}  // namespace orvex::signal
