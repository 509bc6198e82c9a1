#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace orvex::signal {

// How many leading entries of `a` and `b` are equal. Lists that a live analysis rebuilds at
// every batch mostly keep a long prefix: it is compared in blocks with memcmp, and only the
// block where they part is looked at entry by entry.
inline size_t commonPrefix(std::span<const int64_t> a, std::span<const int64_t> b) {
    constexpr size_t block = 32;
    const size_t n = std::min(a.size(), b.size());
    size_t k = 0;
    while (k + block <= n && std::memcmp(a.data() + k, b.data() + k, block * sizeof(int64_t)) == 0) {
        k += block;
    }
    while (k < n && a[k] == b[k]) ++k;
    return k;
}

}  // namespace orvex::signal
