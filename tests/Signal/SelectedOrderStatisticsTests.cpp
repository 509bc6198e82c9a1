/*
 * Draws random lists from a fixed seed and checks that the percentile and median found by
 * selection equal those from the full sort, down to the sign of a zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "OrvexCore/Signal/OrderStatistics.hpp"
#include "OrvexCore/Signal/SelectedOrderStatistics.hpp"

namespace {

// Equal as values, with the sign of a zero and NaN counted.
bool same(double a, double b) {
    // NaN compares unequal even to itself, so two NaNs are matched here, whatever their bits.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    // The sign check is needed because -0.0 == 0.0 is true.
    return a == b && std::signbit(a) == std::signbit(b);
}

// Lists with ties, signed zeros, NaN and infinities mixed in, where a selection and a stable
// sort could part.
std::vector<double> randomList(std::mt19937_64& rng) {
    const double pool[] = {-0.0, 0.0, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(), -1.5, 2.0, 2.0, 7.25};
    std::uniform_int_distribution<int> size(1, 40), pick(0, 15);
    std::normal_distribution<double> value(0.0, 3.0);
    std::vector<double> v(static_cast<size_t>(size(rng)));
    const bool special = pick(rng) < 8;
    for (double& x : v) {
        const int k = pick(rng);
        // In about half the lists, k from 0 to 7 indexes the pool and 8 to 15 draws a normal
        // value; k = 5 and 6 both give 2.0, which makes ties.
        x = special && k < 8 ? pool[k] : value(rng);
    }
    return v;
}

}  // namespace

TEST(SelectedOrderStatistics, GivesThePercentileAndMedianOfTheFullSort) {
    std::mt19937_64 rng(7);
    for (int round = 0; round < 3000; ++round) {
        const std::vector<double> v = randomList(rng);
        for (double q : {0.0, 12.5, 50.0, 75.0, 99.0, 100.0}) {
            // A fresh copy for each q keeps v in its drawn order, whatever a call does to its
            // scratch list.
            std::vector<double> scratch = v;
            ASSERT_TRUE(same(orvex::signal::percentileBySelection(scratch, q),
                             orvex::signal::percentile(v, q)))
                << "round " << round << " q " << q;
        }
        std::vector<double> scratch = v;
        ASSERT_TRUE(same(orvex::signal::medianBySelection(scratch), orvex::signal::median(v)))
            << "round " << round;
    }
    // randomList() draws at least one value, so the empty list is checked apart.
    std::vector<double> empty;
    EXPECT_EQ(orvex::signal::percentileBySelection(empty, 75.0), 0.0);
    EXPECT_EQ(orvex::signal::medianBySelection(empty), 0.0);
}
