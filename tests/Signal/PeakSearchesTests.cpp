#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "OrvexCore/Signal/FirstPositionPeakFinder.hpp"
#include "OrvexCore/Signal/Negated.hpp"
#include "OrvexCore/Signal/PeakFinder.hpp"

namespace {

using V = std::vector<double>;
using I = std::vector<int64_t>;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

I indicesOf(const std::vector<orvex::signal::Peak>& peaks) {
    I out;
    for (const auto& p : peaks) out.push_back(p.index);
    return out;
}

// The two peak searches agree everywhere except where a flat top is placed: at its first
// position in one, at its middle in the other.
TEST(PeakSearches, DifferOnlyInWhereAFlatTopIsPlaced) {
    const struct {
        const char* name;
        V x;
        int64_t distance;
        double prominence;
        I flatTopFirst, flatTopMiddle;
    } cases[] = {
        {"empty", {}, 1, 0.0, {}, {}},
        {"tooShort", {0, 1}, 1, 0.0, {}, {}},
        {"single", {0, 1, 0}, 1, 0.5, {1}, {1}},
        {"endsAreNoPeaks", {2, 0, 2}, 1, 0.0, {}, {}},
        {"risingToTheEnd", {0, 1, 2}, 1, 0.0, {}, {}},
        {"flatTopOfTwo", {0, 1, 1, 0}, 1, 0.5, {1}, {1}},
        {"flatTopOfThree", {0, 1, 1, 1, 0}, 1, 0.5, {1}, {2}},
        {"flatTopOfFour", {0, 1, 1, 1, 1, 0}, 1, 0.5, {1}, {2}},
        {"flatTopToTheEnd", {0, 1, 1, 1}, 1, 0.0, {}, {}},
        {"flatTopThatClimbsOn", {0, 2, 2, 3, 0}, 1, 0.0, {3}, {3}},
        {"equalHeightsLowerPositionWins", {0, 5, 0, 5, 0}, 3, 0.5, {1}, {1}},
        {"highestWinsTheDistance", {0, 4, 0, 5, 0}, 30, 0.5, {3}, {3}},
        {"prominenceAtTheThreshold", {0, 3, 1, 4, 0}, 1, 2.0, {1, 3}, {1, 3}},
        {"prominenceJustAbove", {0, 3, 1, 4, 0}, 1, 2.0000001, {3}, {3}},
        // The flat top's placement moves it into or out of another peak's reach.
        {"placementDecidesTheDistance", {0, 3, 3, 3, 3, 0, 5, 0}, 5, 0.5, {1, 6}, {6}},
        {"nanIsNoPeak", {0, nan, 0, 2, 0}, 1, 1.0, {3}, {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(orvex::signal::findPeaksFlatTopFirst(c.x, c.distance, c.prominence),
                  c.flatTopFirst);
        EXPECT_EQ(indicesOf(orvex::signal::findPeaksFlatTopMiddle(c.x, c.distance, c.prominence)),
                  c.flatTopMiddle);
    }
}

// Negation flips the sign bit of every value, zeros and NaN included, and keeps the length.
TEST(Negated, FlipsEverySign) {
    const V x{1.5, 0.0, -0.0, std::numeric_limits<double>::infinity(), nan};
    const V y = orvex::signal::negated(x);
    ASSERT_EQ(y.size(), x.size());
    for (size_t k = 0; k < x.size(); ++k) {
        EXPECT_NE(std::signbit(y[k]), std::signbit(x[k])) << k;
        if (!std::isnan(x[k])) {
            EXPECT_EQ(y[k], -x[k]) << k;
        }
    }
    EXPECT_TRUE(std::isnan(y[4]));
    EXPECT_TRUE(orvex::signal::negated(V{}).empty());
}

}  // namespace
