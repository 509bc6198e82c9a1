#pragma once

#include <cmath>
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

// One pass over the values of x at `positions` against the bounds of an earlier look: counts
// those below `low` into `below`, appends those from low to high to `band`, and says whether
// none is a zero or a NaN. Everything the loop reads stays in registers.
inline bool scanAgainstBounds(std::span<const double> x, std::span<const int64_t> positions,
                              double low, double high, int64_t& below, std::vector<double>& band) {
    bool plain = true;
    int64_t under = 0;
    for (const int64_t p : positions) {
        const double v = x[static_cast<size_t>(p)];
        plain &= std::fabs(v) > 0.0;
        under += v < low ? 1 : 0;
        if (v >= low && v <= high) [[unlikely]] band.push_back(v);
    }
    below += under;
    return plain;
}

// The lo-th and hi-th smallest of `values` (hi is lo or lo + 1, no zero or NaN among them)
// into a and b, and the values `margin` ranks below the one and above the other (as far as
// the list goes) into low and high; `values` is reordered.
void selectWithBounds(std::vector<double>& values, int64_t lo, int64_t hi, int64_t margin,
                      double& a, double& b, double& low, double& high);
// The same from a band of a longer list's values (no zero or NaN) that holds its ranks below
// ... below + band.size() - 1, lo and hi among them; `band` is sorted.
void selectFromBand(std::vector<double>& band, int64_t below, int64_t lo, int64_t hi,
                    int64_t margin, double& a, double& b, double& low, double& high);

}  // namespace orvex::signal
