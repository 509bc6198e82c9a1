#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "OrvexCore/Signal/KeptPercentile.hpp"

namespace orvex::signal {

// The peaks of a growing series whose value is at least `fraction` × the q-th percentile of
// the values at all of them (all peaks when there are fewer than two), asked again at every
// look. The caller names a stretch stableFrom ..< stableTo whose values no later look changes:
// the peaks in it are kept with their values sorted, so that a look reads only the peaks
// outside it, edits the kept ones where the list changed, and re-decides only the kept peaks
// whose value lies between the last threshold and the new one. Lists holding a zero or a NaN
// are left to `fallback`, and the results are always exactly the plain computation's.
class SettledStrongPeaks {
public:
    SettledStrongPeaks(double fraction, double q) : fraction_(fraction), q_(q) {}

    void select(std::span<const double> x, std::span<const int64_t> peaks, int64_t stableFrom,
                int64_t stableTo, KeptPercentile& fallback, std::vector<int64_t>& out);

private:
    using Entry = std::pair<double, int64_t>;  // value, position: ascending, none equal
    // Brings the kept peaks to `settled` (ascending, their values in x final).
    void keep(std::span<const double> x, std::span<const int64_t> settled);
    // The lo-th and hi-th smallest values of the kept peaks and of the others, `below` of
    // which lie below the bounds of the last look and those in band_ between them; false when
    // the bounds do not hold them.
    bool bounded(int64_t below, int64_t lo, int64_t hi, double& a, double& b);
    // The same from all values, taking new bounds.
    void takeAll(std::span<const double> x, std::span<const int64_t> front,
                 std::span<const int64_t> tail, int64_t lo, int64_t hi, double& a, double& b);
    // Brings strong_ to the kept peaks at or above threshold.
    void moveThreshold(double threshold);
    void rebuildStrong(double threshold);
    void eraseStrong(int64_t position);
    void insertStrong(int64_t position);

    static constexpr int64_t margin = 8;  // ranks kept to either side
    double fraction_, q_;
    std::vector<int64_t> positions_;  // the kept peaks, ascending
    std::vector<double> values_;      // their values
    std::vector<Entry> sorted_;       // those of them without a zero or a NaN
    size_t unplain_ = 0;              // kept values that are a zero or a NaN
    bool boundsSet_ = false;
    double low_ = 0.0, high_ = 0.0;
    std::vector<double> band_;
    std::vector<int64_t> strong_;     // the kept peaks at or above strongAt_, ascending
    bool strongSet_ = false;
    double strongAt_ = 0.0;
};

}  // namespace orvex::signal
