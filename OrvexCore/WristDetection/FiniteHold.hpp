#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>

#include "OrvexCore/WristDetection/WristSample.hpp"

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

// The hold for the sixteen values of a wrist sample.
class WristSampleHold {
public:
    WristSample operator()(const WristSample& s) {
        return WristSample{hold_(0, s.accelX), hold_(1, s.accelY), hold_(2, s.accelZ),
                           hold_(3, s.rotX),   hold_(4, s.rotY),   hold_(5, s.rotZ),
                           hold_(6, s.gravX),  hold_(7, s.gravY),  hold_(8, s.gravZ),
                           hold_(9, s.pitch),  hold_(10, s.roll),  hold_(11, s.yaw),
                           hold_(12, s.quatW), hold_(13, s.quatX), hold_(14, s.quatY),
                           hold_(15, s.quatZ)};
    }

private:
    FiniteHold<16> hold_;
};

}  // namespace orvex
