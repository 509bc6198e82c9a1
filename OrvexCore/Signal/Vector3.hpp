#pragma once

#include <array>
#include <cmath>

namespace orvex {

// A three-component vector (x, y, z), as the motion analyses store acceleration and gravity.
using Vector3 = std::array<double, 3>;

// x² + y² + z², summed in that order.
inline double squaredLength(const Vector3& v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

// sqrt(x² + y² + z²).
inline double length(const Vector3& v) { return std::sqrt(squaredLength(v)); }

}  // namespace orvex
