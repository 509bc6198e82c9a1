/*
 * Keeps a list and an ascending copy of it in step, and reads the median from the copy. Each
 * assign function works out which stretch changed and calls edit() before touching list_, because
 * edit() reads the outgoing values from there. When edit() asks for a fresh sort, the copy is
 * rebuilt only after list_ holds the new values.
 */
#include "OrvexCore/Signal/ListMedian.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "OrvexCore/Signal/CommonEnds.hpp"
#include "OrvexCore/Signal/OrderStatistics.hpp"

namespace orvex::signal {

namespace {

// Compares bits, so 0.0 replaced by -0.0 counts as a change and a NaN matches an identical NaN; ==
// would get both wrong.
bool same(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }
// Values that compare equal to another value without being it: with none of them in the list,
// equal values are the same value and any ascending order is the stable sort's.
bool unplain(double v) { return (v == 0.0 && std::signbit(v)) || v != v; }

}  // namespace

bool ListMedian::edit(size_t at, size_t removed, std::span<const double> added, size_t newCount) {
    const bool wasPlain = unplain_ == 0;
    for (size_t k = at; k < at + removed; ++k) unplain_ -= unplain(list_[k]) ? 1 : 0;
    for (double v : added) unplain_ += unplain(v) ? 1 : 0;
    // The count is already up to date here, so returning early keeps it right. For a new list of
    // 800 values, up to 116 removals and additions together are made in place.
    if (!wasPlain || unplain_ > 0 || removed + added.size() > 16 + newCount / 8) return true;
    for (size_t k = at; k < at + removed; ++k) {
        // Removes one copy per outgoing value; equal values are identical here, so it does not
        // matter which one goes.
        sorted_.erase(std::lower_bound(sorted_.begin(), sorted_.end(), list_[k]));
    }
    for (double v : added) sorted_.insert(std::upper_bound(sorted_.begin(), sorted_.end(), v), v);
    return false;
}

std::optional<double> ListMedian::middle() const {
    const size_t n = sorted_.size();
    if (n == 0) return std::nullopt;
    if (n % 2 == 1) return sorted_[n / 2];
    return (sorted_[n / 2 - 1] + sorted_[n / 2]) / 2.0;
}

std::optional<double> ListMedian::assign(std::span<const double> values) {
    const auto [prefix, suffix] =
        commonEnds(std::span<const double>(list_), values, same);
    const size_t removed = list_.size() - prefix - suffix;
    const size_t added = values.size() - prefix - suffix;
    // Going from 1 2 3 4 to 1 9 3 4 with prefix 1 and suffix 2 takes out the 2 and puts in the 9.
    const bool resort = edit(prefix, removed, values.subspan(prefix, added), values.size());
    list_.assign(values.begin(), values.end());
    if (resort) sorted_ = sortedAscending(list_);
    return middle();
}

std::optional<double> ListMedian::assignTail(size_t from, std::span<const double> tail) {
    from = std::min(from, list_.size());
    const bool resort = edit(from, list_.size() - from, tail, from + tail.size());
    list_.resize(from);
    list_.insert(list_.end(), tail.begin(), tail.end());
    if (resort) sorted_ = sortedAscending(list_);
    return middle();
}

std::optional<double> ListMedian::assignMiddle(size_t prefix, size_t suffix,
                                              std::span<const double> between) {
    prefix = std::min(prefix, list_.size());
    // Limiting the suffix to what the prefix leaves keeps the unsigned subtraction below from
    // wrapping around.
    suffix = std::min(suffix, list_.size() - prefix);
    const size_t removed = list_.size() - prefix - suffix;
    const bool resort = edit(prefix, removed, between, prefix + between.size() + suffix);
    const auto at = list_.begin() + static_cast<std::ptrdiff_t>(prefix);
    // erase() returns the position after the gap, which is where the new values belong.
    list_.insert(list_.erase(at, at + static_cast<std::ptrdiff_t>(removed)), between.begin(),
                 between.end());
    if (resort) sorted_ = sortedAscending(list_);
    return middle();
}

}  // namespace orvex::signal
