#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace orvex::signal {

// medianIfAny() and upperMedian() of a list that changes only a little from one look to the next
// (a few values replaced, added or removed in one stretch), without sorting it again: the kept
// ascending copy takes out the values of the stretch that changed and puts in the new ones.
// Lists holding a negative zero or a NaN, whose equal-comparing values the stable sort orders by
// position, and lists that changed in a long stretch are sorted afresh, so every median is
// exactly the sorting one's.
class ListMedian {
public:
    // Makes `values` the list and returns medianIfAny(values).
    std::optional<double> assign(std::span<const double> values);
    // assign() of a list whose first `from` values are, as the caller knows, those of the list
    // last assigned, followed by `tail`: nothing before `from` is read.
    std::optional<double> assignTail(size_t from, std::span<const double> tail);
    // assign() of a list that, as the caller knows, keeps the first `prefix` and the last
    // `suffix` values of the list last assigned, with `between` between them: nothing else is
    // read.
    std::optional<double> assignMiddle(size_t prefix, size_t suffix,
                                       std::span<const double> between);
    // upperMedian() of the list last assigned.
    double upper() const { return sorted_.empty() ? 0.0 : sorted_[sorted_.size() / 2]; }
    // The lower of the two middle values of the list last assigned (the middle one for an odd
    // count; 0.0 when empty).
    double lower() const { return sorted_.empty() ? 0.0 : sorted_[(sorted_.size() - 1) / 2]; }

private:
    // Takes the `removed` values from `at` out of the sorted copy and puts `added` in, unless a
    // fresh sort is due (then it returns true and leaves the copy for the caller to sort).
    bool edit(size_t at, size_t removed, std::span<const double> added, size_t newCount);
    std::optional<double> middle() const;

    std::vector<double> list_;    // the list, in its order
    std::vector<double> sorted_;  // its values ascending
    size_t unplain_ = 0;          // negative zeros and NaNs in the list
};

}  // namespace orvex::signal
