#include "OrvexCore/Signal/ListMedian.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "OrvexCore/Signal/CommonEnds.hpp"
#include "OrvexCore/Signal/OrderStatistics.hpp"

namespace orvex::signal {

namespace {

bool same(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }
// Values that compare equal to another value without being it: with none of them in the list,
// equal values are the same value and any ascending order is the stable sort's.
bool unplain(double v) { return (v == 0.0 && std::signbit(v)) || v != v; }

}  // namespace

std::optional<double> ListMedian::assign(std::span<const double> values) {
    const size_t oldCount = list_.size();
    const size_t newCount = values.size();
    const auto [prefix, suffix] =
        commonEnds(std::span<const double>(list_), values, same);
    const size_t removed = oldCount - prefix - suffix;
    const size_t added = newCount - prefix - suffix;

    const bool wasPlain = unplain_ == 0;
    for (size_t k = prefix; k < prefix + removed; ++k) unplain_ -= unplain(list_[k]) ? 1 : 0;
    for (size_t k = prefix; k < prefix + added; ++k) unplain_ += unplain(values[k]) ? 1 : 0;

    if (!wasPlain || unplain_ > 0 || removed + added > 16 + newCount / 8) {
        sorted_ = sortedAscending(values);
    } else {
        for (size_t k = prefix; k < prefix + removed; ++k) {
            sorted_.erase(std::lower_bound(sorted_.begin(), sorted_.end(), list_[k]));
        }
        for (size_t k = prefix; k < prefix + added; ++k) {
            sorted_.insert(std::upper_bound(sorted_.begin(), sorted_.end(), values[k]), values[k]);
        }
    }
    list_.assign(values.begin(), values.end());

    const size_t n = sorted_.size();
    if (n == 0) return std::nullopt;
    if (n % 2 == 1) return sorted_[n / 2];
    return (sorted_[n / 2 - 1] + sorted_[n / 2]) / 2.0;
}

}  // namespace orvex::signal
