#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "OrvexCore/Signal/OrderStatistics.hpp"

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double big = std::numeric_limits<double>::max();

// Equal as values, with the sign of a zero and NaN counted.
bool same(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

struct MedianCase {
    std::string name;
    std::vector<double> values;
    double median;
    double upperMedian;
};

// The inputs on which two sorts or two averagings could part: ties, flat runs, signed zeros
// (equal keys that are not the same value), NaN anywhere, infinities, overflow, empty.
const std::vector<MedianCase> medianCases = {
    {"empty", {}, 0.0, 0.0},
    {"one", {5.0}, 5.0, 5.0},
    {"odd", {3.0, 1.0, 2.0}, 2.0, 2.0},
    {"even", {4.0, 1.0, 3.0, 2.0}, 2.5, 3.0},
    {"ties", {2.0, 2.0, 1.0, 2.0}, 2.0, 2.0},
    {"flat", {1.0, 1.0, 1.0, 1.0}, 1.0, 1.0},
    {"zeroThenNegativeZero", {0.0, -0.0}, 0.0, -0.0},
    {"negativeZeroThenZero", {-0.0, 0.0}, 0.0, 0.0},
    {"negativeZerosOnly", {-0.0, -0.0, -0.0}, -0.0, -0.0},
    {"nanFirstOdd", {nan, 1.0, 2.0}, 2.0, 2.0},
    {"nanInTheMiddleEven", {1.0, nan}, nan, nan},
    {"nanBelowTheMiddle", {nan, 3.0, 1.0, 2.0, nan}, 3.0, 3.0},
    {"allNaN", {nan, nan}, nan, nan},
    {"infinities", {inf, -inf}, nan, inf},
    {"overflowingMean", {big, big}, inf, big},
};

TEST(Median, MiddleValuesWithNaNLastAndStableTies) {
    for (const auto& c : medianCases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(same(orvex::signal::median(c.values), c.median));
        EXPECT_TRUE(same(orvex::signal::upperMedian(c.values), c.upperMedian));
    }
}

// Sums run in list order, so a large value can absorb a small one before it cancels.
TEST(Mean, SumsInListOrder) {
    const struct {
        std::string name;
        std::vector<double> values;
        double mean;
    } cases[] = {
        {"empty", {}, 0.0},
        {"one", {-2.5}, -2.5},
        {"absorbedBeforeCancelling", {1e16, 1.0, -1e16}, 0.0},
        {"cancelledFirst", {1e16, -1e16, 1.0}, 1.0 / 3.0},
        {"nan", {1.0, nan}, nan},
        {"infinities", {inf, -inf}, nan},
        {"overflow", {big, big}, inf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(same(orvex::signal::mean(c.values), c.mean));
    }
}

TEST(NaNLastOrders, AreStrictWeakOrdersWithNaNAfterEveryNumber) {
    const struct {
        double a, b;
        bool ascending, descending;
    } cases[] = {
        {1.0, 2.0, true, false}, {2.0, 1.0, false, true}, {1.0, 1.0, false, false},
        {-0.0, 0.0, false, false}, {1.0, nan, true, true}, {nan, 1.0, false, false},
        {nan, nan, false, false}, {inf, nan, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
        EXPECT_EQ(orvex::signal::ascendingNaNLast(c.a, c.b), c.ascending);
        EXPECT_EQ(orvex::signal::descendingNaNLast(c.a, c.b), c.descending);
    }
}

}  // namespace
