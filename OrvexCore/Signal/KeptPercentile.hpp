#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvex::signal {

// percentile() or median() of the values of x at `positions`, asked again and again of a list
// whose values move only a little from one look to the next. The order statistics they take
// are picked out, with one pass over the list, from the values between two bounds kept from the
// last look a few ranks to either side of them. When they do not lie between the bounds (or
// the list holds a zero or a NaN, whose equal-comparing values a sort orders by position) the
// whole list is selected from again and new bounds are taken; the results are always exactly
// percentileBySelection()'s and medianBySelection()'s. One object serves one list.
class KeptPercentile {
public:
    double at(std::span<const double> x, std::span<const int64_t> positions, double q);
    double median(std::span<const double> x, std::span<const int64_t> positions);

private:
    // The lo-th and hi-th smallest values (lo <= hi); false, with band_ holding the values in
    // the list's order, when the list holds a zero or a NaN.
    bool orderStatistics(std::span<const double> x, std::span<const int64_t> positions,
                         int64_t lo, int64_t hi, double& a, double& b);

    static constexpr int64_t margin = 8;  // ranks kept to either side
    bool bounded_ = false;
    double low_ = 0.0, high_ = 0.0;
    std::vector<double> band_;
};

}  // namespace orvex::signal
