#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvex::wrist {

// The gaps between neighbours of a list of samples (as signal::neighbourDifferences gives
// them), kept sorted from one analysis of a growing set to the next: only the gaps where the
// list changed are taken out and put in.
class KeptGaps {
public:
    // Returns how many leading samples equal the last update's.
    size_t update(std::span<const int64_t> samples);
    // update(samples) for a caller that knows the first `samePrefix` samples equal the last
    // update's: they are not compared again.
    size_t update(std::span<const int64_t> samples, size_t samePrefix);
    // update(samples) for long lists that mostly stay whole: the leading samples are compared
    // a stretch at a time rather than one by one.
    size_t updateLong(std::span<const int64_t> samples);

    size_t count() const { return sorted_.size(); }
    // signal::median() of the gaps (0 for none).
    double median() const;
    // median() of the gaps with one more, `gap`, among them: that of the samples with one
    // appended `gap` after the last.
    double medianWith(int64_t gap) const;
    // The smallest gap; requires count() > 0.
    int64_t smallest() const { return sorted_.front(); }
    // The median of the gaps at least 0.7 × the largest one; none without gaps.
    std::optional<double> longGapMedian() const;

private:
    std::vector<int64_t> samples_;
    std::vector<int64_t> sorted_;
};

}  // namespace orvex::wrist
