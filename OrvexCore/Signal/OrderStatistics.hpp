#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The order statistics of both counters. Each analysis names which one it uses; they
// differ in how an even count and an empty list are treated, so they are kept apart here and
// nowhere else. Sorting puts NaN after every number (equal among themselves), which keeps
// every sort well defined on any input; a NaN then only ever lands at the top of a list.
namespace orvex::signal {

// Strict weak orders with NaN last, for std::stable_sort. Inline, so that sorts call them
// without an indirect call per comparison.
inline bool ascendingNaNLast(double a, double b) {
    if (a != a) return false;
    if (b != b) return true;
    return a < b;
}
inline bool descendingNaNLast(double a, double b) {
    if (a != a) return false;
    if (b != b) return true;
    return a > b;
}

// A stably sorted ascending copy.
std::vector<double> sortedAscending(std::span<const double> values);

// The middle value, or the mean of the two middle values for an even count; 0 for an empty
// list.
double median(std::span<const double> values);

// As median(), but absent for an empty list.
std::optional<double> medianIfAny(std::span<const double> values);

// The value at index count/2 (integer division) of the sorted list; 0 for an empty list.
double upperMedian(std::span<const double> values);
int64_t upperMedian(std::span<const int64_t> values);

// Linear-interpolation percentile, q in 0...100: pos = q × (count - 1) / 100, lo = pos
// truncated, hi = min(lo + 1, count - 1), v[lo] + (pos - lo) × (v[hi] - v[lo]). 0 for an empty
// list.
double percentile(std::span<const double> values, double q);

// The 75th percentile by rank: the value at index (3 × count) / 4 (integer division) of the
// sorted list. 0 for an empty list.
double percentile75(std::span<const double> values);

// Mean in list order; 0 for an empty list.
double mean(std::span<const double> values);

// Differences of neighbouring values (v[i+1] - v[i]) as doubles, in list order.
std::vector<double> neighbourDifferences(std::span<const int64_t> values);

// Conversions of a Double to a sample count. NaN gives 0; values beyond the Int64 range
// saturate. Truncation is toward zero; rounding takes halves away from zero.
int64_t truncatedToInt64(double value);
int64_t roundedToInt64(double value);

}  // namespace orvex::signal
