#pragma once

#include <span>
#include <vector>

// The order statistics of OrderStatistics.hpp found by selection (linear time) instead of a
// full sort, with the very same results: lists holding a zero of either sign or a NaN, where
// the sorted order decides between values that compare equal, go through the sort.
namespace orvex::signal {

double selectedMedian(std::span<const double> values);       // = median()
double selectedUpperMedian(std::span<const double> values);  // = upperMedian()
double selectedPercentile75(std::span<const double> values); // = percentile75()

// In place, for lists an analysis builds anew at every look at a growing set: the same values,
// reordering `values`.
double percentileBySelection(std::vector<double>& values, double q);  // = percentile(values, q)
double medianBySelection(std::vector<double>& values);                 // = median(values)

}  // namespace orvex::signal
