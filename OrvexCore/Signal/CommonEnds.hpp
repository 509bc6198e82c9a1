#pragma once

#include <cstddef>
#include <span>
#include <utility>

namespace orvex::signal {

// How many leading and, of the rest, trailing entries of `before` and `now` match: what a list
// that changed in one stretch kept at either end.
template <typename A, typename B, typename Same>
std::pair<size_t, size_t> commonEnds(std::span<const A> before, std::span<const B> now, Same same) {
    const size_t m = before.size();
    const size_t n = now.size();
    size_t prefix = 0;
    while (prefix < m && prefix < n && same(before[prefix], now[prefix])) ++prefix;
    size_t suffix = 0;
    while (suffix < m - prefix && suffix < n - prefix &&
           same(before[m - 1 - suffix], now[n - 1 - suffix])) {
        ++suffix;
    }
    return {prefix, suffix};
}

}  // namespace orvex::signal
