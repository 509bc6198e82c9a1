#pragma once

#include <algorithm>
#include <functional>
#include <iterator>

namespace orvex::signal {

// std::stable_sort, skipped when the range is in order already (the lists the live analyses
// sort again at every batch mostly are): a stable sort leaves a sorted range as it is.
template <typename It, typename Less = std::less<>>
void stableSortIfNeeded(It first, It last, Less less = Less{}) {
    if (!std::is_sorted(first, last, less)) std::stable_sort(first, last, less);
}

// What std::stable_sort gives, for a range whose leading part is mostly in order already (a
// sorted list with a few entries appended): the part after the longest sorted prefix is sorted
// alone and merged in, which keeps equal entries in their order as the whole sort does.
template <typename It, typename Less = std::less<>>
void stableSortAfterSortedPrefix(It first, It last, Less less = Less{}) {
    const It middle = std::is_sorted_until(first, last, less);
    if (middle == last) return;
    std::stable_sort(middle, last, less);
    std::inplace_merge(first, middle, last, less);
}

// stableSortAfterSortedPrefix() of a range whose entries before `sortedEnd` the caller knows to
// be in order: the search for the end of the sorted prefix starts there.
template <typename It, typename Less = std::less<>>
void stableSortAfterSortedPrefix(It first, It sortedEnd, It last, Less less = Less{}) {
    const It middle = std::is_sorted_until(sortedEnd == first ? first : std::prev(sortedEnd), last, less);
    if (middle == last) return;
    std::stable_sort(middle, last, less);
    std::inplace_merge(first, middle, last, less);
}

}  // namespace orvex::signal
