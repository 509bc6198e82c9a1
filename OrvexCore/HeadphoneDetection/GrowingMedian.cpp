#include "OrvexCore/HeadphoneDetection/GrowingMedian.hpp"

#include <algorithm>
#include <iterator>

#include "OrvexCore/HeadphoneDetection/HybridPassSupport.hpp"

namespace orvex {

namespace {

// Past this many edits a fresh sort is cheaper than inserting one by one.
constexpr size_t kLeastResort = 32;

bool plain(double x) { return x != 0.0 && x == x; }

}  // namespace

bool GrowingMedian::follow(std::span<const double> values) {
    // Plain values compare equal exactly when they are the same bits, so the shared part is the
    // same list and erasing by value removes one of the very values inserted.
    const size_t shared = static_cast<size_t>(
        std::mismatch(last_.begin(), last_.end(), values.begin(), values.end()).first - last_.begin());
    if (!std::all_of(values.begin() + static_cast<std::ptrdiff_t>(shared), values.end(), plain)) {
        last_.clear();
        sorted_.clear();
        return false;
    }
    const size_t edits = (last_.size() - shared) + (values.size() - shared);
    if (edits > kLeastResort) {
        last_.assign(values.begin(), values.end());
        sorted_ = last_;
        std::sort(sorted_.begin(), sorted_.end());
        return true;
    }
    for (size_t k = shared; k < last_.size(); ++k) {
        sorted_.erase(std::lower_bound(sorted_.begin(), sorted_.end(), last_[k]));
    }
    last_.resize(shared);
    for (size_t k = shared; k < values.size(); ++k) {
        const double v = values[k];
        sorted_.insert(std::upper_bound(sorted_.begin(), sorted_.end(), v), v);
        last_.push_back(v);
    }
    return true;
}

double GrowingMedian::median(std::span<const double> values) {
    if (values.empty()) return hybrid::selectedMedian(values);
    if (!follow(values)) return hybrid::selectedMedian(values);
    const size_t n = sorted_.size();
    if (n % 2 == 1) return sorted_[n / 2];
    return (sorted_[n / 2 - 1] + sorted_[n / 2]) / 2.0;
}

double GrowingMedian::upperMedian(std::span<const double> values) {
    if (values.empty()) return hybrid::selectedUpperMedian(values);
    if (!follow(values)) return hybrid::selectedUpperMedian(values);
    return sorted_[sorted_.size() / 2];
}

}  // namespace orvex
