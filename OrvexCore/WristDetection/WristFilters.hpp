/*
 * Constant filter designs for the wrist detectors, each pairing seven coefficients with a rule for
 * input too short to be extended: the low passes still filter it, the high pass leaves it
 * unchanged.
 */
#pragma once

#include "OrvexCore/Signal/ZeroPhaseFilter.hpp"

namespace orvex::wrist {

// The wrist detectors' Butterworth designs at 50 Hz; the coefficients are used exactly as written.
inline constexpr signal::ZeroPhaseFilter benchLowPass1_5Hz{
    {0.007820208033497191, 0.015640416066994383, 0.007820208033497191, -1.734725768809275,
     0.7660066009432638, 0.9921797919665016, -0.7581863929097657},
    signal::ShortInputHandling::twoPassesWithoutExtension};

inline constexpr signal::ZeroPhaseFilter curlLowPass1_2Hz{
    {0.005129268366107149, 0.010258536732214298, 0.005129268366107149, -1.7874325179564847,
     0.8079495914209134, 0.994870731633892, -0.8028203230548054},
    signal::ShortInputHandling::twoPassesWithoutExtension};

// The seven numbers of a design belong together and can only be replaced as a set: the first and
// sixth add up to 1 in the low passes and cancel here, to within rounding.
inline constexpr signal::ZeroPhaseFilter pressHighPass0_05Hz{
    {0.9955669720176472, -1.9911339440352944, 0.9955669720176472, -1.9911142922016536,
     0.9911535958689355, -0.9955669720205022, 0.995566972020477},
    signal::ShortInputHandling::unchanged};

}  // namespace orvex::wrist
