#pragma once

// Locale-independent number text for log lines and coded text.

#include <cstdint>
#include <string>

namespace orvex {

// Shortest text that reads back as the same double, in the platform's default style:
// whole values keep ".0" ("3.0"), exponents below -4 or from 16 up use "e" ("1e-05", "1e+16"),
// and the non-finite values read "nan", "inf" and "-inf".
std::string formatDouble(double value);

// Fixed decimals, like printf "%.Nf" in the C locale ("%.2f" of 0.125 is "0.12").
std::string formatFixed(double value, int decimals);

}  // namespace orvex
