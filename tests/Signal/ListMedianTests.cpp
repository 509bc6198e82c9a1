#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "OrvexCore/Signal/ListMedian.hpp"
#include "OrvexCore/Signal/OrderStatistics.hpp"

using namespace orvex::signal;

namespace {

std::optional<uint64_t> bitsOf(std::optional<double> v) {
    if (!v) return std::nullopt;
    return std::bit_cast<uint64_t>(*v);
}

}  // namespace

// Lists edited the way a set's repetitions change between looks (values appended, replaced or
// removed in one stretch, now and then everywhere, with repeats, zeros of both signs and NaN):
// every median is medianIfAny()'s, bit for bit.
TEST(ListMedian, GivesTheMedianOfEveryEditedListBitForBit) {
    std::mt19937 rng(5);
    const auto pick = [&](uint32_t n) { return static_cast<size_t>(rng() % n); };
    const double specials[] = {0.0, -0.0, std::numeric_limits<double>::quiet_NaN(), 150.0, 151.0};
    // Long lists of spacings with the odd special value, then short lists of mostly zeros of
    // either sign, where the median often is a zero.
    bool zeros = false;
    const auto value = [&]() {
        if (zeros) return pick(30) == 0 ? specials[2] : pick(3) == 0 ? 1.0 : specials[pick(2)];
        if (pick(40) == 0) return specials[pick(5)];
        return static_cast<double>(140 + pick(20)) + (pick(2) == 0 ? 0.5 : 0.0);
    };
    ListMedian median;
    ListMedian stretched;  // told which values at either end stayed
    std::vector<double> list, last;
    for (int step = 0; step < 6000; ++step) {
        zeros = step >= 3000;
        if (zeros && list.size() > 9) list.resize(5);
        switch (pick(6)) {
        case 0:
        case 1:
            list.push_back(value());
            break;
        case 2:
            if (!list.empty()) list[list.size() - 1 - pick(static_cast<uint32_t>(std::min<size_t>(list.size(), 5)))] = value();
            break;
        case 3:
            if (!list.empty()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(pick(static_cast<uint32_t>(list.size()))));
            break;
        case 4:
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(pick(static_cast<uint32_t>(list.size() + 1))), value());
            break;
        default:
            if (pick(50) == 0) {
                for (double& v : list) v = value();
            }
            break;
        }
        if (list.size() > 300) list.resize(100);
        ASSERT_EQ(bitsOf(median.assign(list)), bitsOf(medianIfAny(list))) << "step " << step;
        size_t prefix = 0, suffix = 0;
        const auto same = [](double a, double b) {
            return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
        };
        while (prefix < std::min(list.size(), last.size()) && same(list[prefix], last[prefix])) {
            ++prefix;
        }
        while (suffix < std::min(list.size(), last.size()) - prefix &&
               same(list[list.size() - 1 - suffix], last[last.size() - 1 - suffix])) {
            ++suffix;
        }
        const std::vector<double> middle(list.begin() + static_cast<std::ptrdiff_t>(prefix),
                                         list.end() - static_cast<std::ptrdiff_t>(suffix));
        ASSERT_EQ(bitsOf(stretched.assignMiddle(prefix, suffix, middle)), bitsOf(medianIfAny(list)))
            << "step " << step;
        last = list;
    }
}

// A list that grows, has its tail rewritten and cut back now and then, with repeated values and
// the odd zero or NaN: both medians, and the lower of the two middle values, equal those of a
// full sort, bit for bit, at every step, also when the list is told where each edit begins.
TEST(ListMedian, EqualsBothMediansOfAFullSortWhileTheTailChanges) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> step(0, 9);
    std::uniform_int_distribution<int> value(-40, 40);
    ListMedian lower;
    ListMedian upper;
    ListMedian tailed;  // told where each edit begins
    std::vector<double> list;
    for (int round = 0; round < 3000; ++round) {
        const int what = step(rng);
        size_t from = list.size();
        if (what < 5 || list.empty()) {
            list.push_back(value(rng) * 0.25);
        } else if (what < 8) {
            list.back() = value(rng) * 0.25;
            from = list.size() - 1;
        } else if (what == 8) {
            list.resize(list.size() / 2 + list.size() / 4);
            from = list.size();
        } else {
            list.back() = round % 2 == 0 ? std::numeric_limits<double>::quiet_NaN() : -0.0;
            from = list.size() - 1;
        }
        const std::optional<double> t = tailed.assignTail(from, std::span<const double>(list).subspan(from));
        EXPECT_EQ(bitsOf(t), bitsOf(medianIfAny(list))) << round;
        const double m = lower.assign(list).value_or(0.0);
        upper.assign(list);
        const double u = upper.upper();
        const double wantM = median(list);
        const double wantU = upperMedian(std::span<const double>(list));
        if (std::isnan(wantM)) {
            EXPECT_TRUE(std::isnan(m)) << round;
        } else {
            EXPECT_EQ(std::signbit(m), std::signbit(wantM)) << round;
            EXPECT_EQ(m, wantM) << round;
        }
        if (std::isnan(wantU)) {
            EXPECT_TRUE(std::isnan(u)) << round;
        } else {
            EXPECT_EQ(std::signbit(u), std::signbit(wantU)) << round;
            EXPECT_EQ(u, wantU) << round;
        }
        const std::vector<double> sorted = sortedAscending(list);
        const double wantL = sorted.empty() ? 0.0 : sorted[(sorted.size() - 1) / 2];
        EXPECT_EQ(std::bit_cast<uint64_t>(upper.lower()), std::bit_cast<uint64_t>(wantL)) << round;
        EXPECT_EQ(std::bit_cast<uint64_t>(tailed.lower()), std::bit_cast<uint64_t>(wantL)) << round;
        EXPECT_EQ(std::bit_cast<uint64_t>(tailed.upper()), std::bit_cast<uint64_t>(u)) << round;
    }
}
