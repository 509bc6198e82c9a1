#pragma once

#include <span>
#include <vector>

namespace orvex::signal {

// Every value multiplied by -1: the series whose peaks are the troughs of x.
inline std::vector<double> negated(std::span<const double> x) {
    std::vector<double> out;
    out.reserve(x.size());
    for (double v : x) out.push_back(-v);
    return out;
}

}  // namespace orvex::signal
