#pragma once

#include <algorithm>
#include <functional>

namespace orvex::signal {

// std::stable_sort, skipped when the range is in order already (the lists the live analyses
// sort again at every batch mostly are): a stable sort leaves a sorted range as it is.
template <typename It, typename Less = std::less<>>
void stableSortIfNeeded(It first, It last, Less less = Less{}) {
    if (!std::is_sorted(first, last, less)) std::stable_sort(first, last, less);
}

}  // namespace orvex::signal
