/*
 * Pins variance to the population form, dividing by n: {2, 4} gives (1 + 1) / 2 = 1, and an empty
 * input gives 0.
 */
#include <gtest/gtest.h>

#include <vector>

#include "OrvexCore/Signal/Statistics.hpp"

using namespace orvex;

TEST(Statistics, PopulationForms) {
    std::vector<double> empty, two{2, 4}, one{5};
    EXPECT_EQ(variance(empty), 0.0);
    EXPECT_EQ(standardDeviation(empty), 0.0);
    EXPECT_DOUBLE_EQ(variance(two), 1.0);
    EXPECT_DOUBLE_EQ(standardDeviation(two), 1.0);
    EXPECT_EQ(variance(one), 0.0);
}
