#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "OrvexCore/Signal/LocomotionMonophasic.hpp"

using namespace orvex;
using LM = LocomotionMonophasic;

TEST(LocomotionMonophasic, SplitsAlongGravityAndTreatsZeroGravityAsUnitLength) {
    const std::vector<Vector3> accel{{0.3, 0.4, 0.5}, {0.3, 0.4, 0.5}, {1.0, 0.0, 0.0}};
    const std::vector<Vector3> gravity{{0.0, 0.0, -1.0}, {0.0, 0.0, -0.5}, {0.0, 0.0, 0.0}};
    const auto [vertical, horizontal] = LM::verticalHorizontalSplit(accel, gravity);
    ASSERT_EQ(vertical.size(), 3u);
    // Acceleration along +z points away from the ground when gravity points along -z.
    EXPECT_DOUBLE_EQ(vertical[0], 0.5);
    EXPECT_DOUBLE_EQ(horizontal[0], 0.5);
    EXPECT_DOUBLE_EQ(vertical[1], 0.5);  // only gravity's direction counts
    EXPECT_DOUBLE_EQ(vertical[2], 0.0);
    EXPECT_DOUBLE_EQ(horizontal[2], 1.0);
    // A shorter gravity list splits only the samples it covers.
    EXPECT_EQ(LM::verticalHorizontalSplit(accel, std::vector<Vector3>{{0, 0, -1}}).first.size(), 1u);
}

TEST(LocomotionMonophasic, AutocorrelationNeedsEnoughSamplesAndIsNeverNegative) {
    auto sine = [](size_t n, double period) {
        std::vector<double> x;
        for (size_t i = 0; i < n; ++i) x.push_back(std::sin(2.0 * M_PI * static_cast<double>(i) / period));
        return x;
    };
    EXPECT_EQ(LM::maxAutocorrelation(sine(54, 30.0), 20, 50), 0.0);
    const double r55 = LM::maxAutocorrelation(sine(55, 30.0), 20, 50);
    EXPECT_GT(r55, 0.3);  // lag 30 matches the period
    EXPECT_LT(r55, 1.0);
    EXPECT_EQ(LM::maxAutocorrelation(std::vector<double>(100, 0.7), 20, 50), 0.0);
    EXPECT_EQ(LM::maxAutocorrelation({}, 20, 50), 0.0);
    // Every lag from 20 to 50 correlates negatively here: the result is 0, not below.
    EXPECT_EQ(LM::maxAutocorrelation(sine(60, 70.0), 20, 50), 0.0);
    // Walking-like step rhythm at 0.5 s is strongly periodic.
    EXPECT_GT(LM::maxAutocorrelation(sine(201, 25.0), 20, 50), 0.8);
}

TEST(LocomotionMonophasic, HighPassStartsFromZeroState) {
    const std::vector<double> y = LM::highPass(std::vector<double>{1.0, 1.0, 1.0}, 2.5, 50.0);
    const double a = 0.7609427763893117;
    ASSERT_EQ(y.size(), 3u);
    EXPECT_NEAR(y[0], a, 1e-15);  // the step response of a signal starting at 1
    EXPECT_NEAR(y[1], a * a, 1e-15);
    EXPECT_NEAR(y[2], a * a * a, 1e-15);
    EXPECT_TRUE(LM::highPass({}, 2.5, 50.0).empty());
}

TEST(LocomotionMonophasic, HighFrequencyRatio) {
    EXPECT_EQ(LM::highFrequencyRatio(std::vector<double>(50, 2.0)), 0.0);
    EXPECT_EQ(LM::highFrequencyRatio({}), 0.0);
    std::vector<double> slow, fast;
    for (int i = 0; i < 200; ++i) {
        slow.push_back(std::sin(2.0 * M_PI * i / 100.0));  // 0.5 Hz
        fast.push_back(i % 2 == 0 ? 1.0 : -1.0);           // 25 Hz
    }
    EXPECT_LT(LM::highFrequencyRatio(slow), 0.1);
    EXPECT_GT(LM::highFrequencyRatio(fast), 0.5);
}
