#pragma once

// Offline signal functions of the earbud detector's flush: a peak search over a whole curve,
// the median and peak prominences over a fixed window.
//
// These live in their own namespace: the wrist detectors have a peak search of the same name
// that places flat tops differently.

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace orvex::hybrid {

// Ascending positions of the peaks of x.
//
// A local maximum rises strictly from its left neighbour and then falls, possibly after a flat
// top; a flat top is reported at its first position, and one that lasts to the end is no peak.
// With distance >= 2 the highest peaks win and clear every other peak closer than distance
// (equal heights: the lower position wins). A peak is kept when its prominence (height above
// the higher of its two bases) is at least prominence.
//
// NaN values are never peaks and never lower a base.
std::vector<int64_t> findPeaks(std::span<const double> x, int64_t distance, double prominence);

// The two bases of peaks measured in earlier calls on one growing series. A left base is a
// pure function of the values up to its peak, a right base of those up to the first higher
// value after it; each is kept only when all of those values lay inside the part of the
// series that never changes.
struct PeakBaseCache {
    std::unordered_map<int64_t, double> left;
    std::unordered_map<int64_t, double> right;
};

// As above; the first `stable` values of x are the same in every call that shares `cache`.
std::vector<int64_t> findPeaks(std::span<const double> x, int64_t distance, double prominence,
                               PeakBaseCache* cache, size_t stable);

// Median of values: the mean of the two middle values for an even count, 0 when empty.
// NaN values sort after every number.
double median(std::span<const double> values);

// The element at position count / 2 of the ascending sorted copy (no averaging); 0 when empty.
double upperMedian(std::span<const double> values);
int64_t upperMedian(std::span<const int64_t> values);

// One value per peak that findPeaks returns for the same arguments, in the same order: the
// peak's height above the higher of the lowest values within 50 positions on each side
// (clipped to the array). Unlike the prominence of findPeaks, higher values in between do
// not end the window.
std::vector<double> windowedProminences(std::span<const double> x, int64_t distance,
                                        double prominence);

// Every value multiplied by -1.
std::vector<double> negated(std::span<const double> x);

}  // namespace orvex::hybrid
