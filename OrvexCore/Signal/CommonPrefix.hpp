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

// commonPrefix() for long lists that mostly part only near their ends: compared in stretches
// that double in length, and the stretch where they part halved down to one block.
inline size_t commonPrefixLong(std::span<const int64_t> a, std::span<const int64_t> b) {
    constexpr size_t block = 32;
    const size_t n = std::min(a.size(), b.size());
    auto same = [&](size_t from, size_t count) {
        return std::memcmp(a.data() + from, b.data() + from, count * sizeof(int64_t)) == 0;
    };
    size_t k = 0, step = block;
    while (k < n) {
        size_t count = std::min(step, n - k);
        if (!same(k, count)) {
            // They part in k ..< k + count.
            while (count > block) {
                const size_t half = count / 2;
                if (same(k, half)) {
                    k += half;
                    count -= half;
                } else {
                    count = half;
                }
            }
            while (a[k] == b[k]) ++k;
            return k;
        }
        k += count;
        step *= 2;
    }
    return n;
}

// Where a list parts from its last form `kept` in one stretch at most: their common leading
// entries, and how many of `kept`'s entries after them are gone and of `now`'s came in (the
// rest of both ends alike).
struct ChangedStretch {
    size_t at = 0, removed = 0, added = 0;
};
inline ChangedStretch changedStretch(std::span<const int64_t> kept, std::span<const int64_t> now) {
    const size_t prefix = commonPrefixLong(kept, now);
    const size_t suffix = commonSuffix(kept, now, std::min(kept.size(), now.size()) - prefix);
    return {prefix, kept.size() - prefix - suffix, now.size() - prefix - suffix};
}

}  // namespace orvex::signal
