#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>

namespace orvex {

// Stands in for a reading that is not a number or infinite with the same channel's last finite
// reading (0 before the first). The whole-set filters would spread one bad value over the set,
// and a bad value read as 0 looks like a real reading (a level watch, a flat head). Every
// detector that takes raw motion runs its input through one of these before storing it.
template <size_t Channels>
class FiniteHold {
public:
    double operator()(size_t channel, double x) {
        if (std::isfinite(x)) last_[channel] = x;
        return last_[channel];
    }
    // An absent value stays absent and leaves the channel's last reading as it was.
    std::optional<double> operator()(size_t channel, std::optional<double> x) {
        if (!x) return x;
        return (*this)(channel, *x);
    }

private:
    std::array<double, Channels> last_{};
};

}  // namespace orvex
