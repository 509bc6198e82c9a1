#pragma once

// The peak search of the earbud counter's flush, and peak prominences over a fixed window.
// Its troughs are the peaks of negated(x).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvex::signal {

// Ascending positions of the peaks of x.
// Unlike findPeaksFlatTopMiddle, a flat top counts at its first position.
//
// A local maximum rises strictly from its left neighbour and then falls, possibly after a flat
// top; a flat top is reported at its first position, and one that lasts to the end is no peak.
// With distance >= 2 the highest peaks win and clear every other peak closer than distance
// (equal heights: the lower position wins). A peak is kept when its prominence (height above
// the higher of its two bases) is at least prominence.
//
// NaN values are never peaks and never lower a base.
std::vector<int64_t> findPeaksFlatTopFirst(std::span<const double> x, int64_t distance,
                                           double prominence);

// One value per peak that findPeaksFlatTopFirst returns for the same arguments, in the same
// order: the peak's height above the higher of the lowest values within 50 positions on each
// side (clipped to the array). Unlike its prominence, higher values in between do
// not end the window.
std::vector<double> windowedProminences(std::span<const double> x, int64_t distance,
                                        double prominence);

}  // namespace orvex::signal
