#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "OrvexCore/Signal/GrowingPeakIndex.hpp"
#include "OrvexCore/Signal/Negated.hpp"
#include "OrvexCore/Signal/PeakFinder.hpp"

using namespace orvex::signal;

namespace {

std::vector<int64_t> wholeSeriesPeaks(const std::vector<double>& x, int64_t distance,
                                      double prominence, std::optional<double> minHeight,
                                      bool negated) {
    std::vector<int64_t> out;
    const std::vector<double> y = negated ? orvex::signal::negated(x) : x;
    for (const auto& p : findPeaksFlatTopMiddle(y, distance, prominence, minHeight)) {
        out.push_back(p.index);
    }
    return out;
}

// Dips and bumps of varied depth on noise, rounded so that flat tops (also at the very end)
// occur, with runs of exact zeros and the odd NaN.
std::vector<double> series(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> x(n);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        phase += 0.04 + 0.03 * u(rng);
        const double v = 0.45 * std::sin(phase) * (1.0 + 0.6 * std::sin(0.002 * static_cast<double>(i))) + 0.05 * u(rng);
        x[i] = std::round(v * 40.0) / 40.0;
    }
    for (size_t i = 300; i < 340 && i < n; ++i) x[i] = 0.0;
    if (n > 900) x[900] = std::numeric_limits<double>::quiet_NaN();
    return x;
}

}  // namespace

// Grown by uneven steps, the kept index finds at every look what a search of the whole series
// finds, for either sign, with and without a height floor, after a restart on a shorter series.
TEST(GrowingPeakIndex, FindsAtEveryLookWhatTheWholeSeriesSearchFinds) {
    struct Case {
        int64_t distance;
        double prominence;
        std::optional<double> minHeight;
        bool negated;
    };
    const Case cases[] = {{25, 0.2, 0.25, true}, {25, 0.2, 0.25, false}, {1, 0.0, std::nullopt, false},
                          {40, 0.05, std::nullopt, true}, {7, 0.3, -0.1, true}};
    for (uint32_t seed : {1u, 2u, 3u}) {
        const std::vector<double> all = series(2400, seed);
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << " distance " << c.distance
                                              << " negated " << c.negated);
            GrowingPeakIndex index(c.distance, c.prominence, c.minHeight, c.negated);
            std::mt19937 steps(seed);
            std::vector<double> x;
            int64_t nonEmpty = 0;
            for (size_t n = 0; n < all.size();) {
                n = std::min(all.size(), n + 1 + steps() % 23);
                x.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
                const auto want = wholeSeriesPeaks(x, c.distance, c.prominence, c.minHeight, c.negated);
                ASSERT_EQ(index.update(x), want) << "at " << n;
                if (!want.empty()) ++nonEmpty;
            }
            EXPECT_GT(nonEmpty, 0);
            x.resize(500);
            EXPECT_EQ(index.update(x), wholeSeriesPeaks(x, c.distance, c.prominence, c.minHeight, c.negated));
        }
    }
}
