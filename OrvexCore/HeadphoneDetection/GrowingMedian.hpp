#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace orvex {

// The median of a list that one recount of a growing set hands over and the next hands over
// again with only its tail changed (a rhythm's intervals, the candidates' end pitches). Keeps
// the last list and its values in ascending order, and edits only what follows the part both
// lists share; the result is exactly the one of a full sort. Lists with a zero or a NaN (where a
// sort's order, not only its values, shows) take the selection path and are not kept.
class GrowingMedian {
public:
    // signal::median() of values.
    double median(std::span<const double> values);
    // signal::upperMedian() of values.
    double upperMedian(std::span<const double> values);

private:
    // Brings the kept lists to `values`; false when they hold a zero or a NaN.
    bool follow(std::span<const double> values);

    std::vector<double> last_;    // the last list, in its order
    std::vector<double> sorted_;  // the same values, ascending
};

}  // namespace orvex
