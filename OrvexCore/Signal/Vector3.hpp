#pragma once

#include <array>

namespace orvex {

// A three-component vector (x, y, z), as the motion analyses store acceleration and gravity.
using Vector3 = std::array<double, 3>;

}  // namespace orvex
