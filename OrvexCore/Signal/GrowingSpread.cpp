#include "OrvexCore/Signal/GrowingSpread.hpp"

#include <cmath>

#include "OrvexCore/Signal/Statistics.hpp"

namespace orvex::signal {

bool GrowingSpread::exceeds(std::span<const double> x, double limit) {
    if (x.size() < count_) *this = GrowingSpread();
    for (; count_ < x.size(); ++count_) {
        sum_ += x[count_];
        squares_ += x[count_] * x[count_];
    }
    if (count_ == 0) return standardDeviation(x) > limit;

    // Rounding moves either variance by a few n·ε of the mean square at most; the margin is
    // many orders of magnitude wider for any series a set can hold.
    const auto n = static_cast<double>(count_);
    const double meanSquare = squares_ / n;
    const double mean = sum_ / n;
    const double estimate = meanSquare - mean * mean;
    const double margin = 1e-6 * meanSquare + 1e-300;
    const double bound = limit * limit;
    if (std::isfinite(estimate) && std::isfinite(meanSquare) && limit >= 0.0 && std::isfinite(bound)) {
        if (estimate > bound + margin + 1e-6 * bound) return true;
        if (estimate < bound - margin - 1e-6 * bound) return false;
    }
    return standardDeviation(x) > limit;
}

}  // namespace orvex::signal
