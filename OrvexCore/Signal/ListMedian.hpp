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
    // upperMedian() of the list last assigned.
    double upper() const { return sorted_.empty() ? 0.0 : sorted_[sorted_.size() / 2]; }
    // The lower of the two middle values of the list last assigned (the middle one for an odd
    // count; 0.0 when empty).
    double lower() const { return sorted_.empty() ? 0.0 : sorted_[(sorted_.size() - 1) / 2]; }

private:
    std::vector<double> list_;    // the list, in its order
    std::vector<double> sorted_;  // its values ascending
    size_t unplain_ = 0;          // negative zeros and NaNs in the list
};

}  // namespace orvex::signal
