/*
 * Passes each value of a sample through its own numbered slot of one FiniteHold and builds a new
 * sample from the results.
 */
#pragma once

#include "OrvexCore/Signal/FiniteHold.hpp"
#include "OrvexCore/WristDetection/WristSample.hpp"

namespace orvex {

// The hold for the sixteen values of a wrist sample.
class WristSampleHold {
public:
    // The braces fill WristSample in declaration order, so these rows must follow the struct's
    // order. Slots 0 to 15 use up the FiniteHold<16>; a further field needs a new slot and a
    // larger size.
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
