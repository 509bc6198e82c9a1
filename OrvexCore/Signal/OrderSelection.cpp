/*
 * Finds medians and percentiles by partitioning around the wanted rank with nth_element. Every
 * entry point first sends empty lists and lists with a zero or NaN to its sorting counterpart, so
 * selection runs only where equal values are interchangeable. The span versions work in one buffer
 * per thread, while the vector versions reorder the caller's list.
 */
#include "OrvexCore/Signal/OrderSelection.hpp"

#include <algorithm>
#include <cstdint>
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
    // The buffer keeps its capacity between calls. The returned reference shows the next call's
    // values once this thread selects again, so callers must finish reading it first.
    thread_local std::vector<double> scratch;
    scratch.assign(values.begin(), values.end());
    std::nth_element(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(k), scratch.end());
    return scratch;
}

// The k-th smallest, leaving the larger ones behind it.
double select(std::vector<double>& v, size_t k) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

}  // namespace

double selectedMedian(std::span<const double> values) {
    if (values.empty() || !plain(values)) return median(values);
    const size_t n = values.size();
    std::vector<double>& v = selected(values, n / 2);
    if (n % 2 == 1) return v[n / 2];
    // Everything before n / 2 is now no larger than v[n / 2], so its maximum is the lower middle
    // value. For {4, 1, 3, 2}, v[2] is 3 and below is 2, giving 2.5.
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

double percentileBySelection(std::vector<double>& values, double q) {
    if (values.empty() || !plain(values)) return percentile(values, q);
    const auto count = static_cast<int64_t>(values.size());
    const double pos = q * static_cast<double>(count - 1) / 100.0;
    const int64_t lo = std::clamp<int64_t>(truncatedToInt64(pos), 0, count - 1);
    const int64_t hi = std::min(lo + 1, count - 1);
    // Selecting lo leaves the larger values behind it, so the smallest of those is the entry at hi
    // and no second selection is needed. At the last index nothing lies behind, hence the hi == lo
    // case.
    const double low = select(values, static_cast<size_t>(lo));
    const double high = hi == lo ? low
                                 : *std::min_element(values.begin() + static_cast<std::ptrdiff_t>(hi),
                                                     values.end());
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
