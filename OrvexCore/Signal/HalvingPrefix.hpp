#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace orvex::signal {

// commonPrefix() for long lists that are mostly wholly the same as the last look's or part
// late: the whole common length is compared at once, and where it differs the stretch holding
// the first difference is halved, so about twice the list's bytes are compared in a handful of
// calls rather than one call per block.
inline size_t commonPrefixByHalving(std::span<const int64_t> a, std::span<const int64_t> b) {
    size_t hi = std::min(a.size(), b.size());
    if (hi == 0 || std::memcmp(a.data(), b.data(), hi * sizeof(int64_t)) == 0) return hi;
    size_t lo = 0;  // a[0 ..< lo] equal b's; a difference lies in lo ..< hi
    while (hi - lo > 16) {
        const size_t mid = lo + (hi - lo) / 2;
        if (std::memcmp(a.data() + lo, b.data() + lo, (mid - lo) * sizeof(int64_t)) == 0) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    while (lo < hi && a[lo] == b[lo]) ++lo;
    return lo;
}

}  // namespace orvex::signal
