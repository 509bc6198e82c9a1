#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "OrvexCore/Signal/FirstPositionPeakFinder.hpp"
#include "OrvexCore/Signal/GrowingPeakSearch.hpp"
#include "OrvexCore/Signal/Negated.hpp"
#include "OrvexCore/Signal/OrderStatistics.hpp"

using namespace orvex::signal;
using V = std::vector<double>;
using I = std::vector<int64_t>;

TEST(HybridFindPeaks, LocalMaximumEdges) {
    struct Case { V x; I expected; };
    const Case cases[] = {
        {{}, {}},
        {{0, 1}, {}},
        {{0, 1, 0}, {1}},
        {{0, 1, 1, 0}, {1}},           // flat top at its first position
        {{0, 1, 1}, {}},               // flat top up to the end
        {{0, 1, 2}, {}},               // rising to the end
        {{1, 0, 1}, {}},               // ends are never peaks
        {{1, 1, 0}, {}},               // equal to the left neighbour only
        {{0, 2, 2, 2, 1, 3, 0}, {1, 5}},
        {{0, 2, 2, 3, 0}, {3}},        // a plateau that climbs on is no peak
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findPeaksFlatTopFirst(c.x, 1, 0.5), c.expected) << ::testing::PrintToString(c.x);
        if (c.expected.size() <= 1) {
            EXPECT_EQ(findPeaksFlatTopFirst(c.x, 30, 0.5), c.expected) << ::testing::PrintToString(c.x);
        }
    }
}

TEST(HybridFindPeaks, DistanceKeepsHighestThenLowerPosition) {
    EXPECT_EQ(findPeaksFlatTopFirst(V{0, 5, 0, 5, 0}, 30, 0.5), (I{1}));
    EXPECT_EQ(findPeaksFlatTopFirst(V{0, 5, 0, 5, 0}, 1, 0.5), (I{1, 3}));
    EXPECT_EQ(findPeaksFlatTopFirst(V{0, 4, 0, 5, 0}, 30, 0.5), (I{3}));
    // Distance is exclusive: peaks exactly distance apart both stay.
    EXPECT_EQ(findPeaksFlatTopFirst(V{0, 5, 0, 5, 0}, 2, 0.5), (I{1, 3}));
    EXPECT_EQ(findPeaksFlatTopFirst(V{0, 5, 0, 5, 0}, 3, 0.5), (I{1}));
    // A cleared peak clears nothing: 1 is cleared by 3, so 5 (too close to 3 only) falls, but
    // the peak at 7, 4 away from 3, stays.
    EXPECT_EQ(findPeaksFlatTopFirst(V{0, 4, 0, 9, 0, 4, 0, 4, 0}, 3, 0.5), (I{3, 7}));
}

TEST(HybridFindPeaks, ProminenceUsesHigherBaseAndKeepsEquality) {
    // Peak 3 at 1: bases 0 (left) and 1 (right, stopping at the 5); prominence 2.
    const V x{0, 3, 1, 5, 0};
    EXPECT_EQ(findPeaksFlatTopFirst(x, 1, 2.0), (I{1, 3}));
    EXPECT_EQ(findPeaksFlatTopFirst(x, 1, 2.0000001), (I{3}));
    // The highest peak's bases extend to both ends.
    EXPECT_EQ(findPeaksFlatTopFirst(x, 1, 5.0), (I{3}));
    EXPECT_EQ(findPeaksFlatTopFirst(x, 1, 5.1), (I{}));
}

TEST(HybridFindPeaks, NaNIsNeitherPeakNorBase) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(findPeaksFlatTopFirst(V{0, nan, 0, 2, 0}, 1, 1.0), (I{3}));
    EXPECT_EQ(findPeaksFlatTopFirst(V{0, 1, nan, 0}, 1, 0.5), (I{}));
    // A NaN inside a base walk leaves the base a number.
    EXPECT_EQ(findPeaksFlatTopFirst(V{0, 3, 1, nan, 0}, 1, 3.0), (I{1}));
}

TEST(HybridMedian, EvenOddEmpty) {
    EXPECT_EQ(median(V{}), 0.0);
    EXPECT_EQ(median(V{3, 1}), 2.0);
    EXPECT_EQ(median(V{5, 1, 3}), 3.0);
    EXPECT_EQ(upperMedian(V{}), 0.0);
    EXPECT_EQ(upperMedian(V{3, 1}), 3.0);
    EXPECT_EQ(upperMedian(V{4, 1, 3, 2}), 3.0);
    EXPECT_EQ(upperMedian(I{50, 10, 30, 20}), 30);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(median(V{nan, 2, 1}), 2.0);
}

TEST(HybridWindowedProminences, FixedWindowIgnoresHigherValues) {
    // A peak of 1 at 60 next to a higher peak of 5 at 30, with a dip to -2 at 40 and to 0 at 70:
    // the window of 50 crosses the higher peak.
    V x(121, 0.0);
    for (int i = 0; i <= 30; ++i) x[i] = 5.0 * i / 30.0;
    for (int i = 30; i <= 40; ++i) x[i] = 5.0 - 7.0 * (i - 30) / 10.0;
    for (int i = 40; i <= 60; ++i) x[i] = -2.0 + 3.0 * (i - 40) / 20.0;
    for (int i = 60; i <= 70; ++i) x[i] = 1.0 - (i - 60) / 10.0;
    for (int i = 71; i <= 120; ++i) x[i] = 0.0;
    const auto peaks = findPeaksFlatTopFirst(x, 1, 0.5);
    ASSERT_EQ(peaks, (I{30, 60}));
    const auto prom = windowedProminences(x, 1, 0.5);
    ASSERT_EQ(prom.size(), 2u);
    EXPECT_DOUBLE_EQ(prom[0], 5.0 - 0.0);  // left min x[0] = 0, right min -2: higher is 0
    EXPECT_DOUBLE_EQ(prom[1], 1.0 - 0.0);  // left min -2, right min 0
    // Peaks at the array's ends of the window use the peak itself for an empty side.
    EXPECT_EQ(windowedProminences(V{0, 1, 0}, 1, 0.5), (V{1.0}));
    EXPECT_TRUE(windowedProminences(V{0, 1}, 1, 0.5).empty());
}

TEST(HybridFindPeaks, AGrowingSearchGivesTheSamePeaksAsAGrowingSeriesIsSearchedAgain) {
    // A noisy swing with plateaus; each search sees a longer series whose last three values
    // are provisional (they differ in every search), as with the flush's drained tail.
    std::vector<double> series;
    uint64_t state = 5;
    auto noise = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 40) / static_cast<double>(1ull << 24) - 0.5;
    };
    for (int i = 0; i < 1200; ++i) {
        double v = std::sin(i * 0.06) + 0.3 * std::sin(i * 0.011) + 0.08 * noise();
        if (i % 97 < 3) v = std::round(v * 10) / 10;
        series.push_back(v);
    }
    GrowingPeakSearch peaks, troughs(true);
    for (size_t n = 60; n <= series.size(); n += 25) {
        std::vector<double> x(series.begin(), series.begin() + static_cast<std::ptrdiff_t>(n));
        for (size_t k = 1; k <= 3; ++k) x[n - k] += 0.3 * noise();
        const std::vector<double> negatedX = negated(x);
        for (int64_t distance : {2, 20}) {
            EXPECT_EQ(peaks.find(x, n - 3, distance, 0.05),
                      findPeaksFlatTopFirst(x, distance, 0.05)) << n;
            EXPECT_EQ(troughs.find(x, n - 3, distance, 0.05),
                      findPeaksFlatTopFirst(negatedX, distance, 0.05)) << n;
        }
    }
}
