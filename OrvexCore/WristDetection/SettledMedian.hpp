#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvex::wrist {

// signal::medianBySelection() of a series' values at a list of positions, asked at every look
// of a growing set whose series settles: the values at positions from settledFrom ..< settledTo
// never change again, those before and after it may change at every look. The settled values
// are kept sorted and edited only where the list of settled positions changed; each look reads
// only the open ones, and takes the middle ranks from the few values near the last look's
// (between bounds a few ranks to either side). A zero or a NaN (whose equal-comparing values a
// sort orders by position) sends the look to the plain selection.
class SettledMedian {
public:
    // The median, and in `plain` whether none of the values is a zero or a NaN. `positions`
    // ascend; the values of x from settledFrom ..< settledTo are those every earlier look that
    // had them in its own settled range read.
    double median(std::span<const double> x, std::span<const int64_t> positions,
                  int64_t settledFrom, int64_t settledTo, bool& plain);

private:
    void keepSettled(std::span<const double> x, std::span<const int64_t> settled);

    static constexpr int64_t margin = 8;  // ranks kept to either side
    std::vector<int64_t> keptAt_;        // the settled positions of the last look
    std::vector<double> keptValues_;     // their values, in that order
    std::vector<double> sorted_;         // those that are neither zero nor NaN, ascending
    size_t odd_ = 0;                     // zeros and NaNs among them
    bool bounded_ = false;
    double low_ = 0.0, high_ = 0.0;
    std::vector<double> open_, band_;
};

}  // namespace orvex::wrist
