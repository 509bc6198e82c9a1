#pragma once

#include <cmath>
#include <cstddef>
#include <span>

namespace orvex {

// Population variance: the mean of squared deviations from the mean (divided by the count);
// 0 for an empty list. Sums run in list order, as written, so results are reproducible.
inline double variance(std::span<const double> values) {
    if (values.empty()) return 0.0;
    double sum = 0.0;
    for (double v : values) sum += v;
    double mean = sum / static_cast<double>(values.size());
    double sq = 0.0;
    for (double v : values) {
        double d = v - mean;
        sq += d * d;
    }
    return sq / static_cast<double>(values.size());
}

// Population standard deviation; 0 for an empty list.
inline double standardDeviation(std::span<const double> values) {
    if (values.empty()) return 0.0;
    return std::sqrt(variance(values));
}

}  // namespace orvex
