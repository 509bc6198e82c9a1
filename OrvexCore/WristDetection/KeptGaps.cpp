/*
 * Keeps two lists in step: the samples last seen and their neighbour gaps in ascending order. An
 * update trims the common head and tail of the old and new samples, then swaps only the gaps in
 * between, so the medians read the middle of a sorted list without sorting. The queries rest on
 * the sorted list matching the stored samples exactly, which each update restores before it
 * returns.
 */
#include "OrvexCore/WristDetection/KeptGaps.hpp"

#include <algorithm>

#include "OrvexCore/Signal/CommonPrefix.hpp"

namespace orvex::wrist {

namespace {

// The middle of sorted[first ...], as signal::median() gives it for those values as Doubles.
double middleOf(const std::vector<int64_t>& sorted, size_t first) {
    const size_t m = sorted.size() - first;
    const size_t mid = first + m / 2;
    if (m % 2 == 1) return static_cast<double>(sorted[mid]);
    return (static_cast<double>(sorted[mid - 1]) + static_cast<double>(sorted[mid])) / 2.0;
}

}  // namespace

size_t KeptGaps::update(std::span<const int64_t> samples) { return update(samples, 0); }

size_t KeptGaps::update(std::span<const int64_t> samples, size_t samePrefix) {
    const size_t a = samples_.size(), b = samples.size();
    size_t prefix = std::min({samePrefix, a, b});
    while (prefix < a && prefix < b && samples_[prefix] == samples[prefix]) ++prefix;
    size_t suffix = 0;
    while (suffix < a - prefix && suffix < b - prefix &&
           samples_[a - 1 - suffix] == samples[b - 1 - suffix]) {
        ++suffix;
    }
    // Gap i joins samples i and i + 1; the ones with both ends in the common prefix or both in
    // the common suffix stay.
    const size_t from = prefix > 0 ? prefix - 1 : 0;
    const size_t keepAtEnd = std::max<size_t>(suffix, 1);
    // Both loops start at the gap joining the last common sample to the first changed one. From
    // {10, 20, 35, 50} to {10, 20, 30, 50}, prefix is 2 and suffix 1: gaps 15 and 15 go out, 10
    // and 20 come in, and the first 10 stays.
    for (size_t i = from; i + keepAtEnd < a; ++i) {
        const int64_t g = samples_[i + 1] - samples_[i];
        // An equal gap is present, since sorted_ still describes samples_; samples_ may therefore
        // be rewritten only after this loop.
        sorted_.erase(std::lower_bound(sorted_.begin(), sorted_.end(), g));
    }
    for (size_t i = from; i + keepAtEnd < b; ++i) {
        const int64_t g = samples[i + 1] - samples[i];
        sorted_.insert(std::upper_bound(sorted_.begin(), sorted_.end(), g), g);
    }
    samples_.resize(prefix);
    samples_.insert(samples_.end(), samples.begin() + static_cast<std::ptrdiff_t>(prefix),
                    samples.end());
    return prefix;
}

size_t KeptGaps::updateLong(std::span<const int64_t> samples) {
    return update(samples, signal::commonPrefixLong(samples, samples_));
}

double KeptGaps::median() const { return sorted_.empty() ? 0.0 : middleOf(sorted_, 0); }

double KeptGaps::medianWith(int64_t gap) const {
    const size_t m = sorted_.size() + 1;
    const auto at = static_cast<size_t>(std::upper_bound(sorted_.begin(), sorted_.end(), gap) -
                                        sorted_.begin());
    // The i-th smallest of the gaps and `gap`.
    auto nth = [&](size_t i) {
        return static_cast<double>(i < at ? sorted_[i] : i == at ? gap : sorted_[i - 1]);
    };
    if (m % 2 == 1) return nth(m / 2);
    return (nth(m / 2 - 1) + nth(m / 2)) / 2.0;
}

std::optional<double> KeptGaps::longGapMedian() const {
    if (sorted_.empty()) return std::nullopt;
    const double threshold = 0.7 * static_cast<double>(sorted_.back());
    // Gaps {20, 80, 100} give a threshold of about 70, so the median is that of 80 and 100: 90.
    const auto first = std::partition_point(sorted_.begin(), sorted_.end(), [&](int64_t g) {
        return !(static_cast<double>(g) >= threshold);
    });
    return middleOf(sorted_, static_cast<size_t>(first - sorted_.begin()));
}

}  // namespace orvex::wrist
