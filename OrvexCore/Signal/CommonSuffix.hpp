#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace orvex::signal {

// How many trailing entries of `a` and `b`, at most `limit`, are equal: compared in blocks with
// memcmp, like commonPrefix().
inline size_t commonSuffix(std::span<const int64_t> a, std::span<const int64_t> b, size_t limit) {
    constexpr size_t block = 32;
    const int64_t* ea = a.data() + a.size();
    const int64_t* eb = b.data() + b.size();
    size_t k = 0;
    while (k + block <= limit &&
           std::memcmp(ea - k - block, eb - k - block, block * sizeof(int64_t)) == 0) {
        k += block;
    }
    while (k < limit && *(ea - k - 1) == *(eb - k - 1)) ++k;
    return k;
}

}  // namespace orvex::signal
