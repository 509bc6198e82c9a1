#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "OrvexCore/HeadphoneDetection/GrowingMedian.hpp"
#include "OrvexCore/Signal/OrderStatistics.hpp"

using orvex::GrowingMedian;

// A list that grows, has its tail rewritten and cut back now and then, with repeated values and
// the odd zero or NaN: both medians equal those of a full sort, bit for bit, at every step.
TEST(GrowingMedian, EqualsTheMedianOfAFullSortWhileTheTailChanges) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> step(0, 9);
    std::uniform_int_distribution<int> value(-40, 40);
    GrowingMedian lower;
    GrowingMedian upper;
    std::vector<double> list;
    for (int round = 0; round < 3000; ++round) {
        const int what = step(rng);
        if (what < 5 || list.empty()) {
            list.push_back(value(rng) * 0.25);
        } else if (what < 8) {
            list.back() = value(rng) * 0.25;
        } else if (what == 8) {
            list.resize(list.size() / 2 + list.size() / 4);
        } else {
            list.back() = round % 2 == 0 ? std::numeric_limits<double>::quiet_NaN() : -0.0;
        }
        const double m = lower.median(list);
        const double u = upper.upperMedian(list);
        const double wantM = orvex::signal::median(list);
        const double wantU = orvex::signal::upperMedian(list);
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
    }
}
