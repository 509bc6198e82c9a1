/*
 * Computes order statistics by indexing into a sorted copy, so the caller's data is never
 * reordered. The double versions share one sorting routine that also copes with NaN and signed
 * zeros. Plain averages, neighbour differences and saturating conversions to integers complete the
 * set, and the percentile uses such a conversion to find its index.
 */
#include "OrvexCore/Signal/OrderStatistics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvex::signal {

std::vector<double> sortedAscending(std::span<const double> values) {
    std::vector<double> v(values.begin(), values.end());
    // Only zeros of either sign and NaNs compare equal without being the same value; without
    // them any sort gives the stable sort's order.
    const bool plain = std::none_of(v.begin(), v.end(), [](double x) { return x == 0.0 || x != x; });
    if (plain) {
        std::sort(v.begin(), v.end());
    } else {
        // With NaN present, plain < is not a strict weak order, which sorting requires. Stability
        // keeps -0.0 and 0.0 in input order.
        std::stable_sort(v.begin(), v.end(),
                         [](double a, double b) { return ascendingNaNLast(a, b); });
    }
    return v;
}

double median(std::span<const double> values) { return medianIfAny(values).value_or(0.0); }

std::optional<double> medianIfAny(std::span<const double> values) {
    if (values.empty()) return std::nullopt;
    auto v = sortedAscending(values);
    size_t n = v.size();
    if (n % 2 == 1) return v[n / 2];
    return (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

double upperMedian(std::span<const double> values) {
    if (values.empty()) return 0.0;
    auto v = sortedAscending(values);
    return v[v.size() / 2];
}

int64_t upperMedian(std::span<const int64_t> values) {
    if (values.empty()) return 0;
    std::vector<int64_t> v(values.begin(), values.end());
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double percentile(std::span<const double> values, double q) {
    if (values.empty()) return 0.0;
    auto v = sortedAscending(values);
    int64_t count = static_cast<int64_t>(v.size());
    double pos = q * static_cast<double>(count - 1) / 100.0;
    // The clamp keeps both indices inside the list even when q is out of range or NaN. For {10,
    // 20, 30, 40} and q = 75, pos is 2.25, so the result is 30 + 0.25 × 10 = 32.5, whereas
    // percentile75 picks index 3 and returns 40.
    int64_t lo = std::clamp<int64_t>(truncatedToInt64(pos), 0, count - 1);
    int64_t hi = std::min(lo + 1, count - 1);
    return v[lo] + (pos - static_cast<double>(lo)) * (v[hi] - v[lo]);
}

double percentile75(std::span<const double> values) {
    if (values.empty()) return 0.0;
    auto v = sortedAscending(values);
    return v[(3 * v.size()) / 4];
}

double mean(std::span<const double> values) {
    if (values.empty()) return 0.0;
    double sum = 0.0;
    for (double x : values) sum += x;
    return sum / static_cast<double>(values.size());
}

std::vector<double> neighbourDifferences(std::span<const int64_t> values) {
    std::vector<double> d;
    // Also keeps the unsigned size() - 1 below from wrapping on an empty list.
    if (values.size() < 2) return d;
    d.reserve(values.size() - 1);
    for (size_t i = 1; i < values.size(); ++i) {
        // Subtracting as integers keeps small differences exact between values too large for a
        // double; the difference must itself fit in int64_t.
        d.push_back(static_cast<double>(values[i] - values[i - 1]));
    }
    return d;
}

namespace {
int64_t saturated(double integral) {
    // 2^63 is exactly representable; anything at or beyond it saturates.
    constexpr double limit = 9223372036854775808.0;
    // NaN fails both range comparisons, so without this test it would reach the cast, which is
    // undefined for it.
    if (std::isnan(integral)) return 0;
    if (integral >= limit) return std::numeric_limits<int64_t>::max();
    // Strictly less, because -2^63 itself is a valid int64_t and converts exactly.
    if (integral < -limit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(integral);
}
}  // namespace

int64_t truncatedToInt64(double value) { return saturated(std::trunc(value)); }

int64_t roundedToInt64(double value) { return saturated(std::round(value)); }

}  // namespace orvex::signal
