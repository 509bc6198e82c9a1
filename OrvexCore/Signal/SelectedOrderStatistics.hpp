#pragma once

#include <vector>

// percentile() and median() of OrderStatistics by selection instead of a full sort: the same
// values, for lists an analysis re-reads at every look at a growing set.
namespace orvex::signal {

// percentile(values, q), reordering `values`.
double percentileBySelection(std::vector<double>& values, double q);

// median(values), reordering `values`.
double medianBySelection(std::vector<double>& values);

}  // namespace orvex::signal
