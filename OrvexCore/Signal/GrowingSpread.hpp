#pragma once

#include <cstddef>
#include <span>

namespace orvex::signal {

// Whether standardDeviation(x) > limit, for a series that only grows at its end, without a pass
// over the whole series each time. Running sums of the values and of their squares give the
// variance to far better than a millionth of the mean square; only when the variance lies
// that close to limit² is it computed in full, by the same two passes as standardDeviation(),
// so every answer is the one standardDeviation() gives.
class GrowingSpread {
public:
    // The first values of x must be those of the earlier calls' x (a shorter x starts over).
    bool exceeds(std::span<const double> x, double limit);

private:
    size_t count_ = 0;
    double sum_ = 0.0;
    double squares_ = 0.0;
};

}  // namespace orvex::signal
