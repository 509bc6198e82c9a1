/*
 * Overflow-checked 64-bit arithmetic, in which sum folds a list through add.
 */
#pragma once

// Repetition sums and products saturate at the 64-bit limits instead of overflowing.

#include <cstdint>
#include <limits>
#include <vector>

namespace orvex::countmath {

inline int64_t add(int64_t a, int64_t b) {
    int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) {
        // Addition overflows only when both operands have the same sign, so b alone tells which
        // limit was passed.
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return out;
}

inline int64_t multiply(int64_t a, int64_t b) {
    int64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out)) {
        return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min()
                                  : std::numeric_limits<int64_t>::max();
    }
    return out;
}

// Clamping happens at each step, so order matters: {max, 1, -1} gives max - 1, but {1, -1, max}
// gives max.
inline int64_t sum(const std::vector<int64_t>& values) {
    int64_t total = 0;
    for (int64_t v : values) total = add(total, v);
    return total;
}

}  // namespace orvex::countmath
